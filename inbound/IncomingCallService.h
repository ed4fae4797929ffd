#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>

class CallController;
class GraphQLClient;
class GrpcWebNotificationClient;
class ClipPlayer;
class QJsonObject;
class QNetworkAccessManager;
class QTimer;
class Store;

// One call offered to this agent and waiting in the queue.
struct IncomingCall
{
    QString callId;
    QString number;        // caller number shown to the agent, leading zeros removed
    QString name;          // caller name shown to the agent
    QString agentId;       // AI agent of the call
    QString agentName;
    QString language = QStringLiteral("hi");
    QString ownerClientId; // tenant that owns the call
    QString ownerToken;    // bearer for the owner tenant's data
    bool ringNotified = false;
    int pollCount = 0;
    // Tells a call apart from an earlier one with the same id that has left
    // the queue, so replies and timers of the earlier one never touch it.
    quint64 serial = 0;
};

// Inbound calls: keeps the notification stream open while an agent is signed
// in, queues the calls it announces, decides from the presence and the call
// controller's state whether to answer at once, ring or let a call wait,
// enriches each call (owner token, metadata, caller name), polls its ring
// status, records pickups and missed calls, and hands an accepted call to the
// call controller.
class IncomingCallService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ringing READ ringing NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QVariantList incomingCalls READ incomingCalls NOTIFY changed)
    Q_PROPERTY(QString callerNumber READ callerNumber NOTIFY changed)
    Q_PROPERTY(QString callerName READ callerName NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
public:
    // Length parameter of the ringtone clip, in seconds.
    static constexpr int kRingtoneSeconds = 70;
    static constexpr int kRingPollIntervalMs = 3000;
    static constexpr int kReRegisterIntervalMs = 300000;
    // A call that rings waits this long before its OS notification.
    static constexpr int kRingDelayMs = 1600;
    // Ring-status queries before a call still queued counts as missed.
    static constexpr int kMaxRingPolls = 20;
    // At most this many calls wait in the queue; a call announced while it
    // is full is not queued (it stays with the routing service for others).
    static constexpr int kMaxQueuedCalls = 20;

    IncomingCallService(QNetworkAccessManager *nam, GraphQLClient *gql, Store *store, CallController *call,
                        QObject *parent = nullptr);
    // A ringtone still playing stops with the service.
    ~IncomingCallService() override;

    bool ringing() const { return !queue.isEmpty(); }
    int count() const { return int(queue.size()); }
    QVariantList incomingCalls() const;
    QString callerNumber() const;
    QString callerName() const;
    bool connected() const { return m_connected; }

    Q_INVOKABLE void accept(const QString &callId);
    Q_INVOKABLE void accept() { accept(QString()); }
    Q_INVOKABLE void reject(const QString &callId);
    Q_INVOKABLE void reject() { reject(QString()); }

    void start();
    void stop();
    void registerForClient(const QString &clientId);
    // The session's renewed token goes with the stream's next request; a
    // stream that is not live (refused, waiting to reconnect) subscribes
    // again with it at once.
    void updateStreamToken();
    // A stream that is not live subscribes again at once (the service is
    // reached again).
    void reconnectIfDown();
    // While the session's credentials stand refused the stream sends
    // nothing again with its token (a live stream goes on).
    void setCredentialsRefused(bool refused);
    void onPresenceChanged();

    // The queue as it stands, first call first.
    QList<IncomingCall> queuedCalls() const { return queue; }
    GrpcWebNotificationClient *notificationClient() const { return grpc; }

    // Shorter durations for tests; the defaults are the constants above.
    void setRingPollIntervalMs(int ms);
    void setReRegisterIntervalMs(int ms);
    void setRingDelayMs(int ms) { ringDelayMs = ms; }

signals:
    void changed();
    void connectedChanged();
    // The gateway refused the stream's token (the session renews it).
    void streamCredentialsRefused(const QString &token);
    // The gateway could not be reached.
    void streamUnanswered();
    void ringStarted(const QString &number, const QString &name);
    void missedLogged();

private:
    friend class TestRingtone;

    void onNotification(const QString &callId, const QString &clientId, const QString &type,
                        const QString &extraDetails);
    void onCallStateChanged();
    void processQueued();
    void acceptNextIfIdle();
    void ringCall(const QString &callId);
    void dismiss(const QString &callId);
    int indexOfCall(const QString &callId) const;
    int indexOfEntry(const QString &callId, quint64 serial) const;
    // Runs accept for the entry from the event loop, if it is still queued then.
    void acceptLater(const IncomingCall &call);
    bool controllerIdle() const;
    QString presence() const;

    // Backend side: registration, enrichment, ring tracking, missed calls.
    void reRegister();
    void mintOwnerToken(const QString &ownerClientId, std::function<void(const QString &token)> done);
    void enrichCallMetadata(const QString &callId, quint64 serial, const QString &ownerToken);
    void onMetadata(const QString &callId, quint64 serial, const QJsonObject &data, const QString &error);
    void resolveProspectName(const QString &clientId, const QString &phone, const QString &callId, quint64 serial);
    void pollRingStatus();
    void onRingStatus(const QString &callId, quint64 serial, const QJsonObject &data, const QString &error);
    void markNotified(const QString &callId, const QString &status);
    void logMissed(const QString &callId);
    void recordPickup(const IncomingCall &call);
    // The bearer for a queued call's tenant data.
    QString callBearer(const IncomingCall &call) const;

    // Plays the ringtone once; nothing while one exists or a call is active.
    void startRingtone();
    void stopRingtone();

    QNetworkAccessManager *nam;
    GraphQLClient *gql;
    GrpcWebNotificationClient *grpc;
    bool m_connected = false;
    Store *store;
    CallController *callController;
    QTimer *ringPollTimer;
    QTimer *reRegisterTimer;
    QString registeredMappedClientId;
    // Plays the ringtone on the interface sounds' thread: a ring never waits
    // on the audio server.
    ClipPlayer *ringtone;
    QList<IncomingCall> queue;

    int ringDelayMs = kRingDelayMs;
    quint64 nextSerial = 0;
    // Queue entries (by serial) whose ring-status query has not been answered
    // yet: a poll tick sends no second one for them.
    QSet<quint64> ringPollsInFlight;
    // Raised by stop(): replies of an earlier sign-in are dropped.
    quint64 generation = 0;
};
