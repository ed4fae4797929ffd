/*
 * Plays a scripted HTTP/1.1 server on the loopback address, over plain TCP or TLS. Bytes from each
 * socket gather in that socket's buffer until a whole request is there; it is then recorded,
 * announced and matched to a handler, by GraphQL operation name first and by path second. The
 * handler's FakeResponse decides what follows: an answer now, later or never, a full or halved
 * body, timed chunks, or a stream that the test feeds and ends by its id. Everything runs from
 * signals and timers, so the thread that owns the server must run an event loop.
 */
#include "tests/support/FakeHttpServer.h"

#include <QSslServer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// A body that isn't a JSON object gives an empty object, so lookups on it yield defaults.
QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QJsonObject RecordedRequest::variables() const
{
    return json().value(QStringLiteral("variables")).toObject();
}

// Cuts the seven characters of "Bearer " off, so "Bearer abc" gives "abc". The match is
// case-sensitive, and another scheme or no header gives an empty string.
QString RecordedRequest::bearer() const
{
    const QByteArray h = header("authorization");
    if (!h.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(h.mid(7));
}

FakeResponse FakeResponse::json(const QJsonObject &obj, int status)
{
    return json(QJsonDocument(obj).toJson(QJsonDocument::Compact), status);
}

FakeResponse FakeResponse::json(const QByteArray &raw, int status)
{
    FakeResponse r;
    r.status = status;
    r.body = raw;
    return r;
}

FakeResponse FakeResponse::graphQLData(const QJsonObject &data)
{
    return json(QJsonObject{{QStringLiteral("data"), data}});
}

FakeResponse FakeResponse::graphQLError(const QString &message)
{
    QJsonObject err{{QStringLiteral("message"), message}};
    return json(QJsonObject{{QStringLiteral("errors"), QJsonArray{err}}});
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // This signal comes once a connection is in the pending queue; for a TLS server that is after
    // the handshake, so onNewConnection() gets sockets ready to read.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::onNewConnection);
}

// The map is emptied and each socket cut off from this object before the deletes, because closing
// a socket can emit disconnected, whose handler would change the map and call deleteLater() on a
// socket being deleted.
FakeHttpServer::~FakeHttpServer()
{
    m_server->close();
    const auto sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket *s : sockets) {
        s->disconnect(this);
        delete s;
    }
}

// Port 0 lets the system choose a free port, which port() then reports.
bool FakeHttpServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

// Call it in place of listen(), before any client connects: the plain server is deleted together
// with the sockets it owns. The signal connection went with it and has to be made again for the
// new server.
bool FakeHttpServer::listenTls(const QSslConfiguration &config, quint16 port)
{
    delete m_server;
    auto *tls = new QSslServer(this);
    tls->setSslConfiguration(config);
    m_server = tls;
    m_tls = true;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::onNewConnection);
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeHttpServer::port() const
{
    return m_server->serverPort();
}

QString FakeHttpServer::baseUrl() const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1")).arg(port());
}

QString FakeHttpServer::url(const QString &path) const
{
    return baseUrl() + path;
}

// The response is copied into the handler and returned for each request to this path. Registering
// a path again replaces its handler.
void FakeHttpServer::on(const QString &path, const FakeResponse &response)
{
    m_pathHandlers.insert(path, [response](const RecordedRequest &) { return response; });
}

void FakeHttpServer::on(const QString &path, Handler handler)
{
    m_pathHandlers.insert(path, std::move(handler));
}

void FakeHttpServer::onGraphQL(const QString &operationName, const FakeResponse &response)
{
    m_opHandlers.insert(operationName, [response](const RecordedRequest &) { return response; });
}

void FakeHttpServer::onGraphQL(const QString &operationName, Handler handler)
{
    m_opHandlers.insert(operationName, std::move(handler));
}

void FakeHttpServer::clearHandlers()
{
    m_pathHandlers.clear();
    m_opHandlers.clear();
}

QList<RecordedRequest> FakeHttpServer::requestsFor(const QString &pathOrOperation) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests)
        if (r.path == pathOrOperation || r.operationName == pathOrOperation)
            out.append(r);
    return out;
}

// Each accepted socket has a buffer entry from onNewConnection() until it disconnects, so the
// map's size is the count.
int FakeHttpServer::openConnections() const
{
    return int(m_buffers.size());
}

// Lets the system pick a free port and gives it up again, for tests that need a connection to be
// refused. The number is read before close(), after which serverPort() returns 0.
quint16 FakeHttpServer::closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

// Falls back to the name in the query text: "query Foo($id: ID!) { ... }" gives "Foo". An
// anonymous query or a body that isn't JSON gives an empty name, and respond() then goes by path.
QString FakeHttpServer::operationNameOf(const QByteArray &body)
{
    const QJsonObject obj = QJsonDocument::fromJson(body).object();
    const QString explicitName = obj.value(QStringLiteral("operationName")).toString();
    if (!explicitName.isEmpty())
        return explicitName;
    static const QRegularExpression re(QStringLiteral("\\b(?:query|mutation|subscription)\\s+([A-Za-z_][A-Za-z0-9_]*)"));
    const QRegularExpressionMatch m = re.match(obj.value(QStringLiteral("query")).toString());
    return m.hasMatch() ? m.captured(1) : QString();
}

void FakeHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *sock = m_server->nextPendingConnection()) {
        m_buffers.insert(sock, QByteArray());
        connect(sock, &QTcpSocket::readyRead, this, [this, sock] { onReadyRead(sock); });
        connect(sock, &QTcpSocket::disconnected, this, [this, sock] {
            m_buffers.remove(sock);
            sock->deleteLater();
        });
    }
}

// Called for each batch of bytes, which may hold part of a request or several. Nothing is taken
// from the buffer until a request is complete; an early return leaves it for the next batch, which
// parses it from the start.
void FakeHttpServer::onReadyRead(QTcpSocket *sock)
{
    QByteArray &buf = m_buffers[sock];
    buf += sock->readAll();
    for (;;) {
        const int headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        RecordedRequest req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        const QUrl target(QString::fromUtf8(first.value(1)));
        req.path = target.path();
        req.query = QUrlQuery(target);
        // A request without Content-Length is taken to have no body.
        qint64 length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.insert(name, value);
            if (name == "content-length")
                length = value.toLongLong();
        }
        // With the blank line found at 100 and a length of 20, 100 + 4 + 20 = 124 bytes must be
        // there.
        if (buf.size() < headerEnd + 4 + length)
            return;
        req.body = buf.mid(headerEnd + 4, length);
        // Removes just this request; a following one in the same batch is handled by the next turn
        // of the loop.
        buf.remove(0, int(headerEnd + 4 + length));
        req.operationName = operationNameOf(req.body);
        // Recorded before the signal and the handler run, so both already find it through
        // requestsFor().
        m_requests.append(req);
        emit requestReceived(req);
        respond(sock, req);
    }
}

void FakeHttpServer::respond(QTcpSocket *sock, const RecordedRequest &req)
{
    FakeResponse r;
    // GraphQL operations usually share one path, so the operation name has to win over the path.
    if (!req.operationName.isEmpty() && m_opHandlers.contains(req.operationName))
        r = m_opHandlers.value(req.operationName)(req);
    else if (m_pathHandlers.contains(req.path))
        r = m_pathHandlers.value(req.path)(req);
    else
        r = FakeResponse::json(QByteArrayLiteral("not scripted"), 404);
    // The socket stays open without an answer, which leaves the client to its own timeout.
    if (r.neverReply)
        return;
    // The client may go away during the delay; the guard then turns null and send() does nothing.
    QPointer<QTcpSocket> guard(sock);
    if (r.delayMs > 0)
        QTimer::singleShot(r.delayMs, this, [this, guard, r, req] { send(guard, r, req); });
    else
        send(guard, r, req);
}

// Frames data for a chunked stream with its size in hex, so 26 bytes are preceded by "1a"; a
// stream with a Content-Length gets the bare bytes. Returns false, and forgets the id, when the
// stream is unknown or its socket gone.
bool FakeHttpServer::pushChunk(int streamId, const QByteArray &data)
{
    QPointer<QTcpSocket> sock = m_streams.value(streamId);
    if (!sock || sock->state() != QAbstractSocket::ConnectedState) {
        m_streams.remove(streamId);
        return false;
    }
    if (m_plainStreams.contains(streamId))
        sock->write(data);
    else if (!data.isEmpty()) // an empty chunk would end the response
        sock->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    return true;
}

bool FakeHttpServer::endStream(int streamId)
{
    // take() forgets the id at once, so ending or aborting the same stream again returns false.
    QPointer<QTcpSocket> sock = m_streams.take(streamId);
    if (!sock || sock->state() != QAbstractSocket::ConnectedState)
        return false;
    if (!m_plainStreams.remove(streamId)) // a Content-Length ends itself
        sock->write("0\r\n\r\n");
    return true;
}

// Drops the connection without a closing chunk, so the client sees a response that broke off.
bool FakeHttpServer::abortStream(int streamId)
{
    QPointer<QTcpSocket> sock = m_streams.take(streamId);
    if (!sock || sock->state() != QAbstractSocket::ConnectedState)
        return false;
    sock->abort();
    return true;
}

QList<int> FakeHttpServer::openStreamIds() const
{
    QList<int> ids;
    for (auto it = m_streams.cbegin(); it != m_streams.cend(); ++it)
        if (it.value() && it.value()->state() == QAbstractSocket::ConnectedState)
            ids.append(it.key());
    // Ids count up, so sorting puts the streams in the order they were opened.
    std::sort(ids.begin(), ids.end());
    return ids;
}

static QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void FakeHttpServer::send(QPointer<QTcpSocket> sock, const FakeResponse &r, const RecordedRequest &req)
{
    if (!sock || sock->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' '
        + (r.reason.isEmpty() ? reasonPhrase(r.status) : r.reason) + "\r\n";
    if (!r.contentType.isEmpty())
        head += "Content-Type: " + r.contentType + "\r\n";
    for (const auto &h : r.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (r.openStream) {
        const int id = m_nextStreamId++;
        // A known length lets the client tell the end by counting bytes; otherwise chunked framing
        // needs the closing chunk from endStream().
        if (r.streamLength >= 0) {
            head += "Content-Length: " + QByteArray::number(r.streamLength) + "\r\n\r\n";
            m_plainStreams.insert(id);
        } else {
            head += "Transfer-Encoding: chunked\r\n\r\n";
        }
        sock->write(head);
        m_streams.insert(id, sock);
        int at = 0;
        for (const auto &chunk : r.chunks) {
            // Delays add up, each counted from the chunk before: 100 and 50 send at 100 and 150
            // ms.
            at += chunk.first;
            QTimer::singleShot(at, this, [this, id, data = chunk.second] { pushChunk(id, data); });
        }
        // Emitted once the id is registered, so a slot may push to the stream right away. This
        // branch doesn't emit responseWritten.
        emit streamOpened(id, req);
        return;
    }
    if (!r.chunks.isEmpty()) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        sock->write(head);
        int at = 0;
        for (int i = 0; i < r.chunks.size(); ++i) {
            at += r.chunks[i].first;
            const QByteArray data = r.chunks[i].second;
            QTimer::singleShot(at, this, [sock, data] {
                if (sock && sock->state() == QAbstractSocket::ConnectedState)
                    sock->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            });
        }
        // Without endChunked the closing chunk is left out: the client keeps waiting for more, and
        // responseWritten isn't emitted.
        if (r.endChunked) {
            QTimer::singleShot(at, this, [this, sock, req] {
                if (sock && sock->state() == QAbstractSocket::ConnectedState)
                    sock->write("0\r\n\r\n");
                emit responseWritten(req);
            });
        }
        return;
    }
    head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n\r\n";
    // The header promises the whole body but half is sent: for 100 bytes the client gets 50 and
    // then a closed connection.
    if (r.closeMidBody) {
        sock->write(head + r.body.left(r.body.size() / 2));
        sock->flush();
        sock->disconnectFromHost();
        emit responseWritten(req);
        return;
    }
    // The connection stays open, so the client can send its next request on it.
    sock->write(head + r.body);
    emit responseWritten(req);
}
