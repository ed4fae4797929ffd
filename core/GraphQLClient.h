#pragma once

#include "core/BackendAnswer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Completion of every request: (data, error). An empty error is success.
using GraphQLCallback = std::function<void(const QJsonObject &data, const QString &error)>;

// What the reply of a request was: its reading (see BackendAnswer) and the
// facts it was read from, for callers that must tell the service's own
// answer from a failure with no such answer.
struct GraphQLReplyInfo
{
    int httpStatus = 0; // 0 when no HTTP status arrived
    BackendAnswer answer = BackendAnswer::NoAnswer;
    ReplyFacts facts;
    // A front asked the client to slow down (408, 429) or to come back
    // after retryAfterMs (its Retry-After; -1 when it gave none).
    bool slowDown = false;
    int retryAfterMs = -1;
};
Q_DECLARE_METATYPE(GraphQLReplyInfo)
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
    // A GraphQL request has been answered (or has failed): what it carried
    // as bearer, how it went, and when it was sent (the monotonic clock of
    // QDeadlineTimer, in ms). Emitted before the request's own callback
    // runs, so that the callback finds what the answer says of the session
    // (Session) in place.
    void answerHeard(const QString &bearer, const GraphQLReplyInfo &info, qint64 sentAtMs);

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
