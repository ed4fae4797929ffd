#pragma once

#include "core/Endpoints.h"
#include "core/Session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <limits>

class GraphQLClient;
class Store;
enum class BackendAnswer;

// The routing service's API key (the "pelix_api_key" setting, by default the
// built-in key) and its heartbeat acknowledgement URL.
QString pelixApiKey();
QString pelixHeartbeatAckUrl();

// Whether the signed-in agent is mapped to another account admin, whether the
// agent is available and in which presence, and whether this device is ready
// to be offered calls (told to the routing service).
class AvailabilityService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool updating READ updating NOTIFY changed)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY changed)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY changed)
    Q_PROPERTY(bool canDial READ canDial NOTIFY changed)
    Q_PROPERTY(bool showToggle READ showToggle NOTIFY changed)
    Q_PROPERTY(QString accountAdminId READ accountAdminId NOTIFY changed)
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
public:
    AvailabilityService(GraphQLClient *gql, Store *store, QObject *parent = nullptr);

    static constexpr int kDefaultRetryBaseMs = 2000;
    static constexpr int kMaxRetries = 4;

    bool loading() const { return m_loading; }
    bool updating() const { return m_updating; }
    bool isAvailable() const { return m_isAvailable; }
    bool isAdmin() const { return m_isAdmin; }
    bool canDial() const { return m_isAdmin || m_isAvailable; }
    bool showToggle() const { return true; }
    QString accountAdminId() const { return m_accountAdminId; }
    QString mode() const { return m_mode; }
    QString mappingId() const { return m_mappingId; }
    bool legacyMapping() const { return m_legacy; }
    bool deviceBusy() const { return m_deviceBusy; }
    // The last fetch ended in a failure (and no fetch is under way).
    bool fetchFailed() const { return m_fetchFailed && !m_loading; }

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void setMode(const QString &mode);

    void fetch();
    void reset();
    void setDeviceBusy(bool busy);
    // This device takes no more calls (sign-out, quit): the routing service
    // hears "not ready", and that stays the last word about the device: no
    // "ready" push follows until reset() starts a new session, and when
    // earlier pushes were still unanswered, the last word is said again once
    // they are, so none of them can overtake it. Nothing is sent in "dnd",
    // whose "not ready" has been said already.
    //
    // The last word is the newest session's: when a new session pushes for
    // the same user and device while an earlier session's pushes are still
    // unanswered, what is said again once they are is the new session's
    // latest readiness, never the earlier session's "not ready".
    //
    // Nothing is said again when every earlier push still unanswered says
    // the same as the last word: whichever arrives last, the routing service
    // ends on that word.
    void withdrawDevice();
    bool withdrawn() const { return m_withdrawn; }

    // Readiness pushes sent and not yet answered, plus the repeats that wait
    // for them.
    int pendingReadinessPushes() const { return int(m_pushesInFlight.size() + m_sayAgain.size()); }

    // The first automatic retry waits this long, the n-th n times as long.
    void setRetryBaseMs(int ms) { m_retryBaseMs = ms; }
    // The session whose slow-down a retry waits out, and whose credentials
    // a fetch refused for them waits for.
    void setSession(Session *session);

    static bool isSchemaError(const QString &message);

signals:
    void changed();
    void error(const QString &message);
    // A readiness push has been answered (or failed).
    void readinessPushFinished(bool ready, bool ok);

private:
    void sendPermissions();
    void applyMapping(bool mapped, const QString &mappingId, bool available, const QString &adminId, bool legacy);
    void fetchMappingViaTable();
    void fetchLegacyMapping();
    // `bearer`: the token the failed request carried.
    void handleFetchError(const QString &message, BackendAnswer answer, const QString &bearer);
    void writeDbAvailability(bool available);
    void writeDbAvailabilityDirect(bool available);
    void pushPelixAvailability(bool ready);
    // Sends one push; returns its number.
    quint64 sendReadiness(const QString &userId, const QString &deviceId, bool ready, quint64 session);
    // Whether a push for the user and device numbered below `serial` is
    // still unanswered.
    bool pushInFlightBelow(quint64 serial, const QString &userId, const QString &deviceId) const;
    // Whether a push for the user and device that says otherwise than
    // `ready`, sent by a session older than `olderThanSession`, is still
    // unanswered (it could overtake a push saying `ready`).
    bool otherWordInFlight(const QString &userId, const QString &deviceId, bool ready,
                           quint64 olderThanSession = std::numeric_limits<quint64>::max()) const;
    void sayAgainAfter(quint64 serial, const QString &userId, const QString &deviceId);
    void sayAgainWhenDue();
    // Ready unless the presence is "dnd" or a call keeps the device busy.
    bool readyForCalls() const;

    GraphQLClient *m_gql;
    Store *m_store;
    // Owned by the AppController, which may go before this object.
    QPointer<Session> m_session;
    bool m_loading = true;
    bool m_fetchFailed = false;
    // The session's mark of the fetch's first refusal for the session
    // (refused so again under a renewed session, the refusal is the fetch's
    // own), kept until a fetch succeeds; and whether the last fetch waits
    // for the session's credentials to be good again.
    Session::RefusalMark m_refusal;
    bool m_awaitingCredentials = false;
    bool m_updating = false;
    bool m_isAvailable = false;
    bool m_isAdmin = false;
    QString m_mappingId;
    QString m_accountAdminId;
    bool m_legacy = false;
    int m_retryCount = 0;
    QString m_mode;

    bool m_deviceBusy = false;
    // Readiness pushes by number, in the order they were sent; those not yet
    // answered are in flight, each with the session that sent it, the
    // user and device it names, and what it says.
    struct Push
    {
        quint64 session = 0;
        QString userId;
        QString deviceId;
        bool ready = false;
    };
    quint64 m_pushSerial = 0;
    QHash<quint64, Push> m_pushesInFlight;
    // The readiness last said for each user and device, and by which session.
    struct Word
    {
        bool ready = false;
        quint64 session = 0;
    };
    QHash<QString, Word> m_lastWord;
    // Set by withdrawDevice() until reset().
    bool m_withdrawn = false;
    // The last word about a user and device, to be said again once every
    // push for them numbered below `after` has been answered; one per user
    // and device.
    struct SayAgain
    {
        quint64 after = 0;
        QString userId;
        QString deviceId;
    };
    QList<SayAgain> m_sayAgain;
    int m_retryBaseMs = kDefaultRetryBaseMs;
    // Raised by reset(): replies of an earlier session are dropped.
    quint64 m_sessionGen = 0;
    // Raised by fetch() and reset(): replies and retries of an earlier fetch are dropped.
    quint64 m_fetchGen = 0;
};
