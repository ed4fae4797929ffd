#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Completion of every request: (data, error). An empty error is success.
using GraphQLCallback = std::function<void(const QJsonObject &data, const QString &error)>;

// What the reply of a failed request was, for callers that must tell a
// service's own answer (an "errors" message, an HTTP 401/403) from a failure
// with no such answer (refused, time-out, host lookup, a proxy's 502).
struct GraphQLReplyInfo
{
    int httpStatus = 0;         // 0 when no HTTP status arrived
    bool serviceAnswered = false; // the error text is the service's own word
};
using GraphQLDetailedCallback =
    std::function<void(const QJsonObject &data, const QString &error, const GraphQLReplyInfo &info)>;

// Sends GraphQL operations and JSON requests to the remote services and hands
// each outcome to its callback, exactly once, on the main thread.
class GraphQLClient : public QObject
{
    Q_OBJECT
public:
    explicit GraphQLClient(QNetworkAccessManager *nam, QObject *parent = nullptr);

    static constexpr int kDefaultTransferTimeoutMs = 30000;
    // Replies larger than this are cut off and reported as an error.
    static constexpr qint64 kMaxReplyBytes = 32 * 1024 * 1024;

    void query(const QString &url, const QString &document, const QJsonObject &variables,
               const QString &bearer, GraphQLCallback callback);
    void query(const QString &url, const QString &document, const QJsonObject &variables,
               const QString &bearer, GraphQLDetailedCallback callback);
    void postJson(const QString &url, const QJsonObject &body, const QString &bearer, GraphQLCallback callback);
    void postWithApiKey(const QString &url, const QString &apiKey, GraphQLCallback callback);

    // Requests that do not finish within this time fail with a time-out error.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int transferTimeout() const { return m_transferTimeoutMs; }

    QNetworkAccessManager *networkAccessManager() const { return m_nam; }

signals:
    // A GraphQL service answered a request with a status of its own (not a
    // gateway's that could not reach it): the backend is reachable.
    void serviceAnswered();

public:
    static QString timeoutErrorText();
    // Cuts a reply off once more than maxBytes of it have arrived.
    static void limitReplySize(QNetworkReply *reply, qint64 maxBytes);
    // Ends a reply for its size; its error text says so.
    static void abortTooLarge(QNetworkReply *reply);
    // A failed reply's error text: one cut off for size says so, and a
    // cancelled one reads as a time-out when cancelIsTimeout is set (the
    // transfer time-out cancels it) rather than as "Operation canceled".
    static QString replyErrorText(QNetworkReply *reply, bool cancelIsTimeout = true);

private:
    QNetworkReply *post(const QString &url, const QByteArray &body, const QByteArray &headerName,
                        const QString &headerValue);

    QNetworkAccessManager *m_nam;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
};
