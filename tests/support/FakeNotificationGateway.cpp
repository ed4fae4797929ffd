/*
 * Registers three handlers on a FakeHttpServer and then drives the streaming response that one of
 * them leaves open. The handlers read the members when a request arrives, so a setter takes effect
 * from the next request. When the server announces an open stream, its id becomes the target of
 * pushes, ends and aborts until a newer stream replaces it. Notifications are encoded by hand as
 * protobuf fields, wrapped in a gRPC-web frame and written as raw chunks.
 */
#include "tests/support/FakeNotificationGateway.h"

#include <QTest>

namespace {
// Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 300
// gives 0xAC 0x02.
QByteArray varint(quint64 v)
{
    QByteArray out;
    while (v >= 0x80) {
        out.append(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
    return out;
}

// Moves pos past the bytes it reads, also on failure. Returns false when the input ends mid-number
// or ten bytes pass without a final one.
bool readVarint(const QByteArray &d, int &pos, quint64 &v)
{
    v = 0;
    for (int shift = 0; pos < d.size() && shift < 64; shift += 7) {
        const quint8 b = quint8(d[pos++]);
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}
} // namespace

FakeNotificationGateway::FakeNotificationGateway(FakeHttpServer *server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    m_ackResponse = FakeResponse::json(QByteArrayLiteral("{}"));

    m_server->on(QString::fromLatin1(kAddConnectionPath), [this](const RecordedRequest &) {
        if (m_addConnectionResponse) {
            FakeResponse r = *m_addConnectionResponse;
            // A delay of 0 leaves the scripted response's own delay in force.
            if (m_addConnectionDelayMs > 0)
                r.delayMs = m_addConnectionDelayMs;
            return r;
        }
        FakeResponse r;
        r.contentType = "application/grpc-web+proto";
        QByteArray msg;
        if (!m_connectionId.isEmpty())
            msg = field(3, m_connectionId.toUtf8());
        // The 0x80 flag marks the trailer frame, which carries the gRPC status inside the body. An
        // empty id still sends a message frame, of length zero.
        r.body = frame(0x00, msg) + frame(0x80, "grpc-status:0\r\ngrpc-message:\r\n");
        r.delayMs = m_addConnectionDelayMs;
        return r;
    });
    m_server->on(QString::fromLatin1(kStreamPath), [this](const RecordedRequest &) {
        if (m_streamResponse) {
            const FakeResponse scripted = *m_streamResponse;
            // The copy above is what gets returned, so the script can be cleared here and the next
            // request gets the default open stream.
            if (m_streamResponseOnce)
                m_streamResponse.reset();
            return scripted;
        }
        FakeResponse r;
        r.contentType = "application/grpc-web+proto";
        r.headers = m_streamHeaders;
        r.openStream = true;
        return r;
    });
    m_server->on(QString::fromLatin1(kAckPath), [this](const RecordedRequest &) { return m_ackResponse; });
    connect(m_server, &FakeHttpServer::streamOpened, this, [this](int id, const RecordedRequest &req) {
        // The server reports open streams on any path; those of other handlers must not become the
        // push target.
        if (req.path != QLatin1String(kStreamPath))
            return;
        // Set before the signal, so a slot can push to the new stream at once.
        m_currentStream = id;
        emit streamOpened(id);
    });
}

bool FakeNotificationGateway::waitForStreams(int count, int timeoutMs) const
{
    // qWaitFor() runs the event loop, which lets the server make progress meanwhile. The count
    // covers all open streams on the server; the id check adds that this gateway has seen one of
    // its own.
    return QTest::qWaitFor([&] { return int(m_server->openStreamIds().size()) >= count && m_currentStream > 0; },
                           timeoutMs);
}

bool FakeNotificationGateway::pushRaw(const QByteArray &bytes)
{
    return m_server->pushChunk(m_currentStream, bytes);
}

bool FakeNotificationGateway::pushNotification(const QString &callId, const QString &clientId,
                                               const QString &type, const QString &extraDetails)
{
    return pushRaw(frame(0x00, notification(callId, clientId, type, extraDetails)));
}

bool FakeNotificationGateway::pushHeartbeat(const QString &callId)
{
    return pushNotification(callId, QString(), QStringLiteral("heartbeat"), QString());
}

bool FakeNotificationGateway::pushTrailer(const QByteArray &text)
{
    return pushRaw(frame(0x80, text));
}

bool FakeNotificationGateway::endStream()
{
    return m_server->endStream(m_currentStream);
}

bool FakeNotificationGateway::abortStream()
{
    return m_server->abortStream(m_currentStream);
}

QList<RecordedRequest> FakeNotificationGateway::addConnectionRequests() const
{
    return m_server->requestsFor(QString::fromLatin1(kAddConnectionPath));
}

QList<RecordedRequest> FakeNotificationGateway::streamRequests() const
{
    return m_server->requestsFor(QString::fromLatin1(kStreamPath));
}

QList<RecordedRequest> FakeNotificationGateway::ackRequests() const
{
    return m_server->requestsFor(QString::fromLatin1(kAckPath));
}

// The key is the number shifted by three plus wire type 2, followed by the length and the bytes:
// field(3, "conn-1") starts with 0x1A 0x06.
QByteArray FakeNotificationGateway::field(int number, const QByteArray &value)
{
    return varint(quint64(number) << 3 | 2) + varint(quint64(value.size())) + value;
}

QByteArray FakeNotificationGateway::varintField(int number, quint64 value)
{
    return varint(quint64(number) << 3) + varint(value);
}

// One flag byte, then the payload length in four bytes, highest first: 300 bytes give 00 00 01 2C.
QByteArray FakeNotificationGateway::frame(quint8 flag, const QByteArray &payload)
{
    QByteArray out(1, char(flag));
    const quint32 n = quint32(payload.size());
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + payload;
}

// Empty arguments are still written, as a key and a zero length: a heartbeat's client id becomes
// 0x2A 0x00.
QByteArray FakeNotificationGateway::notification(const QString &callId, const QString &clientId,
                                                 const QString &type, const QString &extraDetails)
{
    // Field order as a server might write it, with an unused field and a varint mixed in.
    return field(1, "n-1") + varintField(2, 300) + field(5, clientId.toUtf8()) + field(6, callId.toUtf8())
        + field(9, type.toUtf8()) + field(10, extraDetails.toUtf8());
}

// Skips the five-byte frame header without checking it, then walks the fields. A repeated field
// yields its last value, and a field that is not length-delimited ends the walk with whatever was
// found before it.
QString FakeNotificationGateway::requestField(const QByteArray &body, int number)
{
    if (body.size() < 5)
        return {};
    const QByteArray msg = body.mid(5);
    int pos = 0;
    QString found;
    while (pos < msg.size()) {
        quint64 key = 0, len = 0;
        if (!readVarint(msg, pos, key) || (key & 7) != 2 || !readVarint(msg, pos, len))
            break;
        if (int(key >> 3) == number)
            found = QString::fromUtf8(msg.mid(pos, int(len)));
        pos += int(len);
    }
    return found;
}
