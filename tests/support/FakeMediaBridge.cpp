/*
 * Accepts WebSocket clients on the loopback address and keeps one record per client, appended on
 * arrival and never removed, so a record outlives its socket. Each socket's handlers find their
 * record by index and update it before emitting the matching signal. Outgoing text, frames, closes
 * and aborts go to the newest record, and do nothing once its socket is gone. A repeating timer
 * sends audio along the same path.
 */
#include "tests/support/FakeMediaBridge.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <chrono>

FakeMediaBridge::FakeMediaBridge(QObject *parent)
    : QObject(parent)
    , m_server(QStringLiteral("fake-bridge"), QWebSocketServer::NonSecureMode)
{
    connect(&m_server, &QWebSocketServer::newConnection, this, &FakeMediaBridge::onNewConnection);
    // At the pace of a bridge's clock, not a timer's coarse one.
    m_audioTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_audioTimer, &QTimer::timeout, this, [this] {
        m_audioSentAtUs.append(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        sendBinary(m_audioFrame);
        // Counted before the comparison, so with a count of 0 the values 1, 2, 3 never match and
        // audio runs until stopAudio(); with 3, the third tick stops it.
        if (++m_audioSent == m_audioCount)
            m_audioTimer.stop();
    });
}

FakeMediaBridge::~FakeMediaBridge()
{
    m_audioTimer.stop();
    for (Connection &c : m_connections) {
        if (c.socket) {
            // Must come before abort(), which can emit disconnected: the handler would emit
            // clientClosed() from an object being destroyed.
            c.socket->disconnect(this);
            c.socket->abort();
        }
    }
    m_server.close();
}

bool FakeMediaBridge::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 FakeMediaBridge::port() const
{
    return m_server.serverPort();
}

QString FakeMediaBridge::httpBase() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString FakeMediaBridge::wsBase() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

void FakeMediaBridge::setGreeting(const QStringList &events)
{
    m_greeting = events;
}

void FakeMediaBridge::setWireAckCodec(const QString &codec)
{
    m_wireAckCodec = codec;
}

const FakeMediaBridge::Connection &FakeMediaBridge::connection(int i) const
{
    static const Connection none;
    // With two connections -1 becomes 1, the newest; with none it stays -1 and the range check
    // returns the empty record.
    if (i < 0)
        i = m_connections.size() - 1;
    if (i < 0 || i >= m_connections.size())
        return none;
    return m_connections.at(i);
}

QStringList FakeMediaBridge::eventsNamed(const QString &event, int i) const
{
    QStringList out;
    for (const QString &t : connection(i).texts) {
        if (QJsonDocument::fromJson(t.toUtf8()).object().value(QStringLiteral("event")).toString() == event)
            out.append(t);
    }
    return out;
}

void FakeMediaBridge::onNewConnection()
{
    while (QWebSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // The handlers keep the index, not a reference, because a later append can move the
        // records in memory.
        const int index = m_connections.size();
        Connection c;
        c.url = socket->requestUrl();
        c.socket = socket;
        m_connections.append(c);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString &text) {
            m_connections[index].texts.append(text);
            emit textReceived(text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray &frame) {
            m_connections[index].binaries.append(frame);
            emit binaryReceived(frame);
        });
        // The code and reason are copied while the socket exists; deleteLater() is needed because
        // the socket is still emitting this signal.
        connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            Connection &conn = m_connections[index];
            conn.closed = true;
            conn.closeCode = int(socket->closeCode());
            conn.closeReason = socket->closeReason();
            socket->deleteLater();
            emit clientClosed();
        });
        if (!m_wireAckCodec.isEmpty())
            socket->sendTextMessage(
                QStringLiteral("{\"event\":\"wireAck\",\"codec\":\"%1\"}").arg(m_wireAckCodec));
        for (const QString &event : m_greeting)
            socket->sendTextMessage(event);
        // Emitted last, so a slot finds the record in place and anything it sends follows the ack
        // and the greeting.
        emit clientConnected();
    }
}

void FakeMediaBridge::sendText(const QString &text)
{
    if (QWebSocket *s = connection().socket)
        s->sendTextMessage(text);
}

void FakeMediaBridge::sendBinary(const QByteArray &frame)
{
    if (QWebSocket *s = connection().socket)
        s->sendBinaryMessage(frame);
}

void FakeMediaBridge::startAudio(const QByteArray &frame, int intervalMs, int count)
{
    m_audioFrame = frame;
    m_audioCount = count;
    // A run started during another one counts from zero again, its first frame a full interval
    // away.
    m_audioSent = 0;
    m_audioSentAtUs.clear();
    m_audioTimer.start(intervalMs);
}

void FakeMediaBridge::stopAudio()
{
    m_audioTimer.stop();
}

void FakeMediaBridge::closeClient(int code, const QString &reason)
{
    if (QWebSocket *s = connection().socket)
        s->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeMediaBridge::dropClient()
{
    if (QWebSocket *s = connection().socket)
        s->abort();
}
