#pragma once

#include "core/BackendAnswer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One decoded message of the notification stream.
struct NotificationMessage
{
    QString field1;       // decoded, not used
    QString clientId;     // tenant that owns the call
    QString callId;
    QString type;         // "heartbeat" or the kind of call notification
    QString extraDetails; // JSON object text with caller information and flags
};

// gRPC-web framing and the small protobuf subset the notification gateway speaks.
namespace grpcweb {
inline constexpr char kAddConnectionPath[] = "/notification.NotificationService/AddConnection";
inline constexpr char kStreamNotificationsPath[] = "/notification.NotificationService/StreamNotifications";
inline constexpr char kContentType[] = "application/grpc-web+proto";

// Little-endian groups of 7 bits, bit 7 set on every byte but the last.
QByteArray encodeVarint(quint64 value);
// Reads a varint at pos; false (pos unchanged) when it runs past the end or is longer than 10 bytes.
bool readVarint(const QByteArray &data, qsizetype &pos, quint64 &value);
// One length-delimited field: key (field << 3 | 2), byte length, UTF-8 bytes. Empty values are written too.
void appendProtoField(QByteArray &out, int field, const QString &value);
// One message frame: flag 0x00, big-endian low 32 bits of the size, the message.
QByteArray messageFrame(const QByteArray &message);
// One trailer frame (flag 0x80) around the given text.
QByteArray trailerFrame(const QByteArray &text);

QByteArray encodeAddConnectionRequest(const QString &clientId, const QString &deviceId);
QByteArray encodeStreamNotificationsRequest(const QString &connectionId);

// Decodes one stream message; fields up to a key that cannot be decoded are kept.
NotificationMessage decodeNotification(const QByteArray &payload);
// The connection id an AddConnection reply body names: the last non-empty field 3
// of the message after the first five bytes, else the fallback.
QString connectionIdFromReply(const QByteArray &body, const QString &fallback);
// The status of a trailer block ("grpc-status: N" in any letter case), -1 when none.
int parseGrpcStatus(const QByteArray &trailer);
// The status a unary reply's body carries in its trailer frame, -1 when none.
int unaryReplyStatus(const QByteArray &body);

// The jittered wait for a nominal delay d and a random 32-bit value r:
// h + floor((h + 1) * r / 2^32) with h = d / 2, so h..2h inclusive.
int reconnectWaitMs(int nominalMs, quint32 random);
// The nominal delay after d: doubled, capped.
int nextReconnectDelayMs(int nominalMs, int capMs);
} // namespace grpcweb

// Keeps one server-push subscription open to the notification gateway
// (gRPC-web over HTTP/1.1): registers the device, streams notifications,
// acknowledges heartbeats to the routing service, and reconnects with a
// jittered back-off. Replies of a superseded or stopped attempt are dropped.
//
// A refusal of the token (gRPC status 16, HTTP 401 or 403) names the token
// the refused request carried. Refused for the token it holds, the client
// sends nothing more with it: it waits until its owner gives it the
// session's credentials again (reconnectIfDown, after setToken when they
// were renewed). Refused for a token it has replaced since, it subscribes
// again at once with the one it holds.
class GrpcWebNotificationClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kInitialReconnectDelayMs = 2000;
    static constexpr int kMaxReconnectDelayMs = 30000;
    static constexpr int kStaleTimeoutMs = 90000;
    static constexpr int kRequestTimeoutMs = 30000; // AddConnection and heartbeat acknowledgement
    static constexpr quint32 kMaxFrameBytes = 1024 * 1024;

    explicit GrpcWebNotificationClient(QNetworkAccessManager *nam, QObject *parent = nullptr);

    void connectStream(const QString &clientId, const QString &deviceId, const QString &token);
    void stop();
    // Subscribes again at once with the stored ids and token, unless stopped
    // or halted, the stream is live, or an attempt carrying the stored token
    // is under way (an open stream that has not delivered yet included):
    // what broke, waits for its back-off, waits for credentials, or carries
    // a token replaced since, is made again.
    void reconnectIfDown();

    void setHeartbeatAckUrl(const QString &url) { heartbeatAckUrl = url; }
    void setApiKey(const QString &key) { apiKey = key; }
    // Used from the next request on; the open stream is not restarted.
    void setToken(const QString &t) { token = t; }
    // The session's credentials stand refused (whichever request the
    // service refused): a live stream goes on, but nothing is sent again
    // with the token until they are good again (the owner's
    // reconnectIfDown then).
    void setCredentialsRefused(bool refused) { credentialsRefused = refused; }

    // Shorter durations for tests; the defaults are the constants above.
    void setStaleTimeoutMs(int ms);
    void setReconnectDelays(int initialMs, int maxMs);

    QString currentConnectionId() const { return connectionId; }
    QString currentToken() const { return token; }
    int currentReconnectDelayMs() const { return reconnectDelayMs; }
    int currentFailedPreconditionCount() const { return failedPreconditionCount; }
    bool isReconnectPending() const { return reconnectPending; }
    bool isHalted() const { return noRetry; }
    // The gateway refused the token the client holds: it waits for its
    // owner (reconnectIfDown) rather than sending it again.
    bool isWaitingForCredentials() const { return waitingForCredentials; }
    bool isStreamOpen() const { return streamReply != nullptr; }
    // The open stream has delivered a message (a heartbeat or a notification).
    bool isLive() const { return streamReply != nullptr && streamLive; }
    int staleTimeoutMs() const;

signals:
    void notificationReceived(const QString &callId, const QString &clientId, const QString &type,
                              const QString &extraDetails);
    void streamError(const QString &message);
    void connectedOk();
    // How the gateway took a request of the subscription (BackendAnswer),
    // and the bearer it carried: the session hears of a refused token, and
    // of a gateway it could not reach.
    void answered(BackendAnswer answer, const QString &token);

private slots:
    void onStreamData();
    void onStreamFinished();

private:
    QNetworkReply *makeGrpcRequest(const char *path, const QByteArray &message, int transferTimeoutMs);
    void onAddConnectionFinished(QNetworkReply *reply, qint64 gen, const QString &callClientId,
                                 const QString &sentToken);
    void startStream(const QString &connId);
    enum class BufferResult {
        Ok,         // every complete frame handled; the rest waits for more bytes
        TooLarge,   // a frame declared larger than the limit: the stream must end
        Superseded  // a receiver stopped or restarted the subscription meanwhile
    };
    BufferResult processBuffer();
    // Ends the open stream: reads what came with the end, reports, reconnects.
    void finishStream(QNetworkReply *reply);
    void ackHeartbeat();
    void onAckFinished(QNetworkReply *reply, qint64 gen);
    void scheduleReconnect();
    // The gateway refused the token a request carried.
    void afterTokenRefused(const QString &sentToken);
    void onStale();
    void dropReply(QNetworkReply *&reply);
    static void logGrpcReply(const QString &label, QNetworkReply *reply, const QByteArray &body);

    QNetworkAccessManager *nam;
    QNetworkReply *streamReply = nullptr;
    QNetworkReply *addConnectionReply = nullptr;
    QNetworkReply *ackReply = nullptr;
    QString connectionId;
    QString heartbeatAckUrl;
    QString apiKey;
    QByteArray buffer;
    QString token;
    // The tokens the registration under way and the open stream carry.
    QString addConnectionToken;
    QString streamToken;
    bool waitingForCredentials = false;
    bool credentialsRefused = false;
    QString clientId;
    QString deviceId;
    bool stopped = false;
    int reconnectDelayMs = kInitialReconnectDelayMs;
    bool streamLive = false;
    int grpcStatus = -1;
    int failedPreconditionCount = 0;
    bool noRetry = false;
    qint64 generation = 0;
    bool reconnectPending = false;
    QTimer *staleTimer;

    int initialReconnectDelayMs = kInitialReconnectDelayMs;
    int maxReconnectDelayMs = kMaxReconnectDelayMs;
};
