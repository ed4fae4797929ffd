#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QObject>
#include <QString>

#include <optional>

// A notification gateway for tests, on a FakeHttpServer: answers the gRPC-web
// AddConnection and StreamNotifications calls over HTTP/1.1 and the routing
// service's heartbeat acknowledgement. Streams are chunked responses kept
// open, so a test writes frames over time, trailers, or ends them.
// Its message encoding is its own, independent of the client's.
class FakeNotificationGateway : public QObject
{
    Q_OBJECT
public:
    static constexpr char kAddConnectionPath[] = "/notification.NotificationService/AddConnection";
    static constexpr char kStreamPath[] = "/notification.NotificationService/StreamNotifications";
    static constexpr char kAckPath[] = "/heartbeat_ack";

    explicit FakeNotificationGateway(FakeHttpServer *server, QObject *parent = nullptr);

    FakeHttpServer *server() const { return m_server; }
    QString baseUrl() const { return m_server->baseUrl(); }
    QString ackUrl() const { return m_server->url(QString::fromLatin1(kAckPath)); }

    // AddConnection: a message with field 3 = connectionId (none when empty)
    // and a trailer "grpc-status: 0"; or a scripted response instead.
    void setConnectionId(const QString &id) { m_connectionId = id; }
    void setAddConnectionDelayMs(int ms) { m_addConnectionDelayMs = ms; }
    void setAddConnectionResponse(const std::optional<FakeResponse> &r) { m_addConnectionResponse = r; }

    // StreamNotifications: by default an open chunked stream with these extra
    // headers; or a scripted response (e.g. trailers only) instead.
    void setStreamHeaders(const QList<QPair<QByteArray, QByteArray>> &headers) { m_streamHeaders = headers; }
    void setStreamResponse(const std::optional<FakeResponse> &r)
    {
        m_streamResponse = r;
        m_streamResponseOnce = false;
    }
    // The scripted response for the next StreamNotifications only.
    void setStreamResponseOnce(const FakeResponse &r)
    {
        m_streamResponse = r;
        m_streamResponseOnce = true;
    }

    // Heartbeat acknowledgement answer (default 200 "{}").
    void setAckResponse(const FakeResponse &r) { m_ackResponse = r; }

    // The newest open stream; -1 before the first.
    int currentStream() const { return m_currentStream; }
    bool waitForStreams(int count, int timeoutMs = 5000) const;
    int streamCount() const { return int(streamRequests().size()); }

    bool pushRaw(const QByteArray &bytes);
    bool pushNotification(const QString &callId, const QString &clientId, const QString &type,
                          const QString &extraDetails);
    bool pushHeartbeat(const QString &callId = QString());
    bool pushTrailer(const QByteArray &text);
    bool endStream();   // clean end of the HTTP response
    bool abortStream(); // connection dropped mid-response

    QList<RecordedRequest> addConnectionRequests() const;
    QList<RecordedRequest> streamRequests() const;
    QList<RecordedRequest> ackRequests() const;

    // Encoding on the gateway's side.
    static QByteArray field(int number, const QByteArray &value);
    static QByteArray varintField(int number, quint64 value);
    static QByteArray frame(quint8 flag, const QByteArray &payload);
    static QByteArray notification(const QString &callId, const QString &clientId, const QString &type,
                                   const QString &extraDetails);
    // Field of a request frame's message, decoded on the gateway's side.
    static QString requestField(const QByteArray &body, int number);

signals:
    void streamOpened(int streamId);

private:
    FakeHttpServer *m_server;
    QString m_connectionId = QStringLiteral("conn-1");
    int m_addConnectionDelayMs = 0;
    std::optional<FakeResponse> m_addConnectionResponse;
    std::optional<FakeResponse> m_streamResponse;
    bool m_streamResponseOnce = false;
    QList<QPair<QByteArray, QByteArray>> m_streamHeaders;
    FakeResponse m_ackResponse;
    int m_currentStream = -1;
};
