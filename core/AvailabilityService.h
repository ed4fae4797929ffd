#pragma once

#include "core/Endpoints.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class GraphQLClient;
class Store;
struct GraphQLReplyInfo;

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

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void setMode(const QString &mode);

    void fetch();
    void reset();
    void setDeviceBusy(bool busy);
    // This device takes no more calls (sign-out, quit): the routing service
    // hears "not ready", and that stays the last word about the device: no
    // "ready" push follows until reset() starts a new session, and when
    // earlier pushes were still unanswered, "not ready" is said again once
    // they are, so none of them can overtake it. Nothing is sent in "dnd",
    // whose "not ready" has been said already.
    void withdrawDevice();
    bool withdrawn() const { return m_withdrawn; }

    // Readiness pushes sent and not yet answered, plus a repeated "not
    // ready" that waits for them.
    int pendingReadinessPushes() const { return int(m_pushesInFlight.size()) + (m_repeatNotReady ? 1 : 0); }

    // The first automatic retry waits this long, the n-th n times as long.
    void setRetryBaseMs(int ms) { m_retryBaseMs = ms; }

    static bool isSchemaError(const QString &message);

signals:
    void changed();
    void error(const QString &message);
    void authExpired();
    // A readiness push has been answered (or failed).
    void readinessPushFinished(bool ready, bool ok);

private:
    void sendPermissions();
    void applyMapping(bool mapped, const QString &mappingId, bool available, const QString &adminId, bool legacy);
    void fetchMappingViaTable();
    void fetchLegacyMapping();
    void handleFetchError(const QString &message, bool serviceAnswered);
    void writeDbAvailability(bool available);
    void writeDbAvailabilityDirect(bool available);
    void pushPelixAvailability(bool ready);
    void sendReadiness(const QString &userId, const QString &deviceId, bool ready);
    void repeatNotReadyWhenDue();
    // Ready unless the presence is "dnd" or a call keeps the device busy.
    bool readyForCalls() const;

    GraphQLClient *m_gql;
    Store *m_store;
    bool m_loading = true;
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
    // answered are in flight.
    quint64 m_pushSerial = 0;
    QSet<quint64> m_pushesInFlight;
    // Set by withdrawDevice() until reset().
    bool m_withdrawn = false;
    // A "not ready" to send again once every push sent before the
    // withdrawal's own has been answered, for the identity it was made for.
    struct RepeatNotReady
    {
        quint64 after = 0; // pushes numbered below this one are awaited
        QString userId;
        QString deviceId;
    };
    std::optional<RepeatNotReady> m_repeatNotReady;
    int m_retryBaseMs = kDefaultRetryBaseMs;
    // Raised by reset(): replies of an earlier session are dropped.
    quint64 m_sessionGen = 0;
    // Raised by fetch() and reset(): replies and retries of an earlier fetch are dropped.
    quint64 m_fetchGen = 0;
};
