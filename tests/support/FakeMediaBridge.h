#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocketServer>

class QWebSocket;

// A stand-in for the media bridge's WebSocket on 127.0.0.1. It records every
// connection's URL, the text events and binary frames a client sends and how
// the client closed, and plays scripted events and audio back.
class FakeMediaBridge : public QObject
{
    Q_OBJECT
public:
    struct Connection
    {
        QUrl url;                 // the request URL as the client sent it
        QStringList texts;        // text messages received, in order
        QList<QByteArray> binaries; // binary messages received, in order
        bool closed = false;
        int closeCode = -1;       // the client's close code, when it closed
        QString closeReason;
        QPointer<QWebSocket> socket;
    };

    explicit FakeMediaBridge(QObject *parent = nullptr);
    ~FakeMediaBridge() override;

    bool listen();
    quint16 port() const;
    QString httpBase() const;     // "http://127.0.0.1:<port>" (the bridge base of the endpoints)
    QString wsBase() const;       // "ws://127.0.0.1:<port>"

    // Sent to each new connection right away, in order.
    void setGreeting(const QStringList &events);
    // A "wireAck" with this codec is sent first to each new connection (empty: none).
    void setWireAckCodec(const QString &codec);

    int connectionCount() const { return m_connections.size(); }
    const Connection &connection(int i = -1) const;
    // Text messages of the newest connection whose "event" is the given one.
    QStringList eventsNamed(const QString &event, int i = -1) const;

    // To the newest open connection.
    void sendText(const QString &text);
    void sendBinary(const QByteArray &frame);
    // Sends one binary message every intervalMs (the first one intervalMs
    // from now) until stopAudio, or until `count` were sent when it is above 0.
    void startAudio(const QByteArray &frame, int intervalMs = 20, int count = 0);
    void stopAudio();
    // Audio messages sent since the last startAudio, and the moment each of
    // them left (steady clock, microseconds).
    int audioSent() const { return m_audioSent; }
    const QList<qint64> &audioSentAtUs() const { return m_audioSentAtUs; }
    // Closes the newest connection from the bridge's side.
    void closeClient(int code = 1000, const QString &reason = QString());
    // Drops the newest connection without a close frame (a cut network).
    void dropClient();

signals:
    void clientConnected();
    void textReceived(const QString &text);
    void binaryReceived(const QByteArray &frame);
    void clientClosed();

private:
    void onNewConnection();

    QWebSocketServer m_server;
    QList<Connection> m_connections;
    QStringList m_greeting;
    QString m_wireAckCodec;
    QTimer m_audioTimer;
    QByteArray m_audioFrame;
    int m_audioCount = 0;
    int m_audioSent = 0;
    QList<qint64> m_audioSentAtUs;
};
