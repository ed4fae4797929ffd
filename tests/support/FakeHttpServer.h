#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;

// One request as the fake server received it.
struct RecordedRequest
{
    QByteArray method;
    QString path;                       // decoded path, without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QString operationName;              // GraphQL operation named in the query text

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QJsonObject json() const;           // the body as a JSON object
    QJsonObject variables() const;      // GraphQL "variables"
    QString bearer() const;             // the token after "Bearer ", empty without one
};

// What the fake server answers.
struct FakeResponse
{
    int status = 200;
    QByteArray reason; // the status line's reason phrase; empty: the usual one for the status
    QByteArray body;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;          // wait before answering
    bool neverReply = false;  // keep the connection open and say nothing
    bool closeMidBody = false; // announce the full length, send half the body, close
    // Chunked transfer: each chunk is written after its delay (ms) from the previous one.
    QList<QPair<int, QByteArray>> chunks;
    bool endChunked = true;   // write the terminating zero-length chunk
    // Chunked response left open after the scripted chunks: the test writes
    // more with pushChunk() and ends it with endStream() (see streamOpened).
    bool openStream = false;
    // With openStream: announce this many bytes as the Content-Length instead
    // of a chunked body; pushChunk() then writes its bytes as they are.
    qint64 streamLength = -1;

    static FakeResponse json(const QJsonObject &obj, int status = 200);
    static FakeResponse json(const QByteArray &raw, int status = 200);
    static FakeResponse graphQLData(const QJsonObject &data);
    static FakeResponse graphQLError(const QString &message);
};

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests. It records every
// request and answers from handlers registered by path or by GraphQL
// operation name; anything unscripted gets a 404.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen(quint16 port = 0);
    // The same server over TLS (QSslServer) with the given certificate and key;
    // baseUrl() then starts with "https://".
    bool listenTls(const QSslConfiguration &config, quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const;          // "http://127.0.0.1:<port>" (https after listenTls)
    QString url(const QString &path) const;

    void on(const QString &path, const FakeResponse &response);
    void on(const QString &path, Handler handler);
    void onGraphQL(const QString &operationName, const FakeResponse &response);
    void onGraphQL(const QString &operationName, Handler handler);
    void clearHandlers();

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requestsFor(const QString &pathOrOperation) const;
    void clearRequests() { m_requests.clear(); }
    int openConnections() const;

    // Open chunked responses (FakeResponse::openStream), by the id that
    // streamOpened announced. Each returns false when that response is gone.
    bool pushChunk(int streamId, const QByteArray &data);
    bool endStream(int streamId);   // terminating zero-length chunk, connection kept
    bool abortStream(int streamId); // drops the connection mid-response
    QList<int> openStreamIds() const;

    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();
    static QString operationNameOf(const QByteArray &body);

signals:
    void requestReceived(const RecordedRequest &request);
    // An openStream response has written its head; streamId addresses it.
    void streamOpened(int streamId, const RecordedRequest &request);
    // The whole response to a request has been handed to its connection
    // (for a delayed answer: after its delay). Not for neverReply or
    // openStream responses, which are never complete.
    void responseWritten(const RecordedRequest &request);

private:
    struct Conn;
    void onNewConnection();
    void onReadyRead(QTcpSocket *sock);
    void respond(QTcpSocket *sock, const RecordedRequest &req);
    void send(QPointer<QTcpSocket> sock, const FakeResponse &r, const RecordedRequest &req);

    QTcpServer *m_server;
    bool m_tls = false;
    QHash<QString, Handler> m_pathHandlers;
    QHash<QString, Handler> m_opHandlers;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<int, QPointer<QTcpSocket>> m_streams;
    QSet<int> m_plainStreams; // open streams with a Content-Length
    int m_nextStreamId = 1;
};
