#pragma once

#include "core/Session.h"
#include "services/SaveOutcome.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>

class QTimer;
class Store;

// The saves of calls' data (a wrap-up's disposition, sub-disposition and
// note, a call's fields) on their way to the backend, and the one rule of
// what becomes of them. How the backend took a save is its BackendAnswer:
//
// - Kept: every save is kept in the settings store, under the agent who made
//   it, from the moment it is sent until the service takes or refuses it, so
//   that neither a quit, a crash nor a lost network loses it.
// - Taken or refused by the service: done with, whether it saved the data
//   (Data) or refused it with an error of its own (Refused, logged; the same
//   request would be refused again). Either makes the other kept saves go at
//   once: the service takes saves.
// - Not heard (NoAnswer: a refused connection, a time-out, the network gone,
//   a gateway's or front's 408, 429, 502, 503 or 504 whatever its body):
//   kept, and sent again after the saves' own pause, which doubles while
//   they go unheard (firstRetryMs up to maxRetryMs), and no sooner than a
//   slow-down the service asked for. Nothing else shortens that pause: the
//   service answering other requests, or coming back after an outage,
//   sends no kept save early.
// - Credentials refused (SessionRefused: an expired or unverifiable token,
//   401, 403): the data was not refused. What becomes of the save is the
//   session's judgement of the token it carried (Session::judgeRefusal): a
//   token replaced since it left, it goes again at once with the session's;
//   else it waits, with every save that comes due meanwhile, new ones
//   included, while the session's credentials stand refused, and they go
//   once the session says they are good again (renewed, or the token taken
//   by the service). Refused so again under a session renewed since its
//   first such refusal, it is the service's refusal of the save itself:
//   done with, as Refused. A save waits for the credentials only while the
//   session says they stand refused: while the stored token is taken, saves
//   go, whatever became of the session's last renewal.
// - Slowed down: while a front's Retry-After (Session) is in force, no save
//   goes, new ones included; what came due meanwhile goes in order once the
//   session says it has passed.
// - Whose: kept saves go only while the agent who made them is signed in and
//   that agent's session is open, with that session's credentials, never
//   under another agent's. Nothing goes again while a session is closing
//   (a sign-out, a quit); a sign-out keeps them for the agent's next session.
// - How old: a save of the signed-in agent still kept maxAgeMs after it was
//   first sent (a day) is dropped; its call's entry then says the data was
//   not saved ("notSaved": true). A save whose time cannot be read counts as
//   older than that.
// - In order: a later save of the same call takes the keys it carries from
//   the earlier ones still kept, and is held back while an earlier save of
//   that call carrying one of its keys is on its way, so that what is sent
//   again never undoes a later choice; this holds on every way a save goes
//   (its first sending, the kept saves' next try, a renewal, the end of a
//   slow-down). (A held save that a later one has taken every key of is not
//   sent at all.)
//
// A call with a save kept after it went without being taken (or left by an
// earlier run, or made while the call already had such a save) has not
// reached the backend yet: isUnsent() says so, and so does its call-log entry
// ("unsent": true) until all of it has.
class CallDataOutbox : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 5000;
    static constexpr int kMaxRetryMs = 60000;
    static constexpr int kMaxRetryAfterMs = 600000;
    static constexpr qint64 kMaxAgeMs = qint64(24) * 3600 * 1000;

    using Answered = std::function<void(SaveOutcome)>;
    // Sends one save to the backend with the signed-in agent's session;
    // done runs once, later, with its outcome.
    using Sender = std::function<void(const QString &callId, const QVariantList &items, Answered done)>;

    explicit CallDataOutbox(Store *store, QObject *parent = nullptr);

    // Data items ({key, value} maps) as the JSON array they are kept as.
    static QJsonArray itemsToJson(const QVariantList &items);

    void setSender(Sender sender) { m_sender = std::move(sender); }
    // The session whose credentials and slow-down the saves wait for (none:
    // credentials count as good, and only the pauses between tries hold
    // saves back).
    void setSession(Session *session);
    // Wall-clock milliseconds since the epoch (tests move time).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setRetryTimes(int firstMs, int maxMs);
    void setMaxAge(qint64 ms) { m_maxAgeMs = ms; }

    // Sends a call's data items for the signed-in agent, kept until the
    // backend takes them; `answered`, when given, hears how this sending
    // went once it has gone (not when it waits with the kept saves, or a
    // later save takes every key of it first).
    void send(const QString &callId, const QVariantList &items, Answered answered = {});

    // The signed-in agent's session is open (a start, a sign-in): what the
    // agent has kept goes now (once the credentials are good again, when
    // they stand refused).
    void openSession();
    // The session is closing or closed (a sign-out, an expired session, a
    // quit): nothing kept goes again until a session opens.
    void closeSession();
    bool sessionOpen() const { return m_open; }
    // Saves wait for the session's refused credentials to be good again.
    bool awaitingRenewal() const;
    // Saves wait for the slow-down the service asked for.
    bool slowedDown() const;
    // Saves that are due and wait only for the session (its credentials, a
    // slow-down).
    int waitingForSession() const { return int(m_due.size()); }

    // The call has data that went without being taken and is kept to go again.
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
    void settle(const QString &id, const QString &callId, const SaveOutcome &outcome);
    // The session holds every save back: its credentials stand refused, or
    // a slow-down is in force.
    bool heldBySession() const;
    // Keeps a save made while the session holds saves back for then.
    bool keepForLater(const QString &id);
    // Sends the save again now, unless the session or an earlier save of
    // its call on its way holds it.
    void goAgain(const QString &id);
    // Sends the saves that came due while the session held them back.
    void sendDue();
    // A save of the call on its way carries one of these keys: a save
    // carrying them now could be overtaken by it.
    bool overtakable(const QString &callId, const QSet<QString> &keys) const;
    // Sends the saves of the call held back for an earlier one on its way,
    // when that one has been answered and they may go.
    void releaseHeld(const QString &callId);
    // Drops the signed-in agent's saves past their age.
    void dropExpired();
    // Sends the signed-in agent's kept saves that may go now (those of a
    // call with an earlier save on its way held back for it).
    void sendKept();
    // Ends the pause early: a save was taken or refused by the service.
    void wake();
    // The saves' next try: their own pause, and no sooner than the
    // session's slow-down.
    void scheduleRetry();
    void refreshUnsent();
    qint64 now() const;

    Store *m_store;
    // Owned by the AppController, which may go before this object.
    QPointer<Session> m_session;
    Sender m_sender;
    std::function<qint64()> m_clock;
    QTimer *m_retryTimer;
    int m_firstRetryMs = kFirstRetryMs;
    int m_maxRetryMs = kMaxRetryMs;
    int m_nextRetryMs = kFirstRetryMs;
    // When the kept saves' own pause ends (the retry timer may wait longer,
    // for the session's slow-down).
    QDeadlineTimer m_pauseEnd;
    qint64 m_maxAgeMs = kMaxAgeMs;
    bool m_open = false;
    struct OnItsWay
    {
        QString callId;
        QSet<QString> keys;
    };
    // Saves refused for the session: the session's mark of their first
    // refusal (a refusal again under a renewed session is the save's own).
    QHash<QString, Session::RefusalMark> m_refusedForSession;
    // Ids of kept saves due to go that wait only for the session.
    QSet<QString> m_due;
    QHash<QString, OnItsWay> m_inFlight; // ids of saves on their way now: their calls and keys
    QHash<QString, Answered> m_held;     // ids of saves held back for an earlier one of their call
    QSet<QString> m_firstTry;            // ids of saves on their first way, not counted as unsent
    QSet<QString> m_unsentCalls;         // calls with data kept after going without being taken
};
