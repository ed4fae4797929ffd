#pragma once

#include "services/SaveOutcome.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>

class QTimer;
class Store;

// The saves of calls' data (a wrap-up's disposition, sub-disposition and
// note, a call's fields) on their way to the backend, and the one rule of
// what becomes of them:
//
// - Kept: every save is kept in the settings store, under the agent who made
//   it, from the moment it is sent until the backend answers it, so that
//   neither a quit, a crash nor a lost network loses it.
// - Answered: a save the backend answered is done with, whether it saved the
//   data or refused it with an error of its own (logged; the same request
//   would be refused again).
// - Unanswered: a save that got no answer (a refused connection, a time-out,
//   the network gone, a gateway that could not reach the backend) stays kept
//   and goes again: after a pause that doubles while the backend stays away
//   (firstRetryMs up to maxRetryMs), at once when the backend is heard from
//   again, and when its agent's session opens (the next start, a sign-in).
// - Whose: kept saves go only while the agent who made them is signed in and
//   that agent's session is open, with that session's credentials, never
//   under another agent's. Nothing goes again while a session is closing
//   (a sign-out, a quit); a sign-out keeps them for the agent's next session.
// - How old: a save still kept maxAgeMs after it was first sent (a day) is
//   dropped.
// - In order: a later save of the same call takes the keys it carries from
//   the earlier ones still kept, so a save sent again never undoes a later
//   choice.
//
// A call with a save kept after it went unanswered (or left by an earlier
// run) has not reached the backend yet: isUnsent() says so, and so does its
// call-log entry ("unsent": true) until all of it has.
class CallDataOutbox : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 5000;
    static constexpr int kMaxRetryMs = 60000;
    static constexpr qint64 kMaxAgeMs = qint64(24) * 3600 * 1000;

    using Answered = std::function<void(SaveOutcome)>;
    // Sends one save to the backend with the signed-in agent's session;
    // done runs once, later, with its outcome.
    using Sender = std::function<void(const QString &callId, const QVariantList &items, Answered done)>;

    explicit CallDataOutbox(Store *store, QObject *parent = nullptr);

    // Data items ({key, value} maps) as the JSON array they are kept as.
    static QJsonArray itemsToJson(const QVariantList &items);

    void setSender(Sender sender) { m_sender = std::move(sender); }
    // Wall-clock milliseconds since the epoch (tests move time).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setRetryTimes(int firstMs, int maxMs);
    void setMaxAge(qint64 ms) { m_maxAgeMs = ms; }

    // Sends a call's data items for the signed-in agent, kept until the
    // backend answers; `answered`, when given, hears how this sending went.
    void send(const QString &callId, const QVariantList &items, Answered answered = {});

    // The signed-in agent's session is open (a renewed session at start, a
    // sign-in): what the agent has kept goes now.
    void openSession();
    // The session is closing or closed (a sign-out, an expired session, a
    // quit): nothing kept goes again until a session opens.
    void closeSession();
    bool sessionOpen() const { return m_open; }
    // The backend answered a request: kept saves waiting for their next try
    // go now.
    void backendAnswered();

    // The call has data that went unanswered and is kept to go again.
    bool isUnsent(const QString &callId) const { return m_unsentCalls.contains(callId); }
    // Saves sent and not answered yet.
    int inFlight() const { return int(m_inFlight.size()); }
    // Kept saves of any agent.
    int keptCount() const;
    // The time until the next try of the kept saves; -1 when none waits.
    int nextTryInMs() const;

signals:
    // The calls whose data has not reached the backend changed.
    void unsentChanged();

private:
    struct Save
    {
        QString id;
        QString user;
        QString callId;
        QJsonArray items;
        qint64 at = 0;
    };
    QList<Save> load() const;
    void store(const QList<Save> &saves);
    void transmit(const Save &save, Answered answered);
    void settle(const QString &id, const QString &callId, SaveOutcome outcome);
    // Sends the signed-in agent's kept saves that are not on their way, and
    // drops the ones past their age.
    void sendKept();
    void scheduleRetry();
    void refreshUnsent();
    qint64 now() const;

    Store *m_store;
    Sender m_sender;
    std::function<qint64()> m_clock;
    QTimer *m_retryTimer;
    int m_firstRetryMs = kFirstRetryMs;
    int m_maxRetryMs = kMaxRetryMs;
    int m_nextRetryMs = kFirstRetryMs;
    qint64 m_maxAgeMs = kMaxAgeMs;
    bool m_open = false;
    QSet<QString> m_inFlight;     // ids of saves on their way now
    QSet<QString> m_firstTry;     // ids of saves on their first way, not counted as unsent
    QSet<QString> m_unsentCalls;  // calls with data kept after going unanswered
};
