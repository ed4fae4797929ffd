/*
 * Sends JSON by HTTP POST and hands each finished reply to a callback as either data or an error
 * text. post() builds the request for every kind of call and attaches a time limit and a size
 * limit. The finished handlers read the body, check its size and only then judge the outcome. The
 * size mark travels as a dynamic property on the reply, which lets the progress check, the
 * handlers and replyErrorText() agree. GraphQL queries also classify the answer and announce it
 * through answerHeard before their callback runs.
 */
#include "core/GraphQLClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace {
const QString kGenericFailure = QStringLiteral("Request failed. Please try again.");

// A body that is not JSON, or whose top level is an array, gives an empty object, so callers can
// look up keys without checking first.
QJsonObject topLevelObject(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

const char kTooLargeProperty[] = "quorba_tooLarge";
const char kSizeLimitProperty[] = "quorba_sizeLimit";

// Whether a finished reply went over its size limit. The progress check cuts
// a reply off while it arrives; one that arrived whole before that check ran
// has finished without the cut and is caught here by what it holds.
bool overSizeLimit(QNetworkReply *reply, qint64 bodyBytes)
{
    if (reply->property(kTooLargeProperty).toBool())
        return true;
    const QVariant limit = reply->property(kSizeLimitProperty);
    // A body of exactly the limit passes. The mark set here makes replyErrorText() name the size
    // later.
    if (limit.isValid() && bodyBytes > limit.toLongLong()) {
        reply->setProperty(kTooLargeProperty, true);
        return true;
    }
    return false;
}

// The exchange broke off before a whole reply arrived: a connection or
// proxy failure (Qt's codes below 200), not a status the server sent.
bool brokeOff(QNetworkReply::NetworkError error)
{
    // A 404 arrives as code 203 and is thus a status from the server; OperationCanceledError is 5
    // and counts as broken off.
    return error != QNetworkReply::NoError && int(error) < 200;
}
} // namespace

GraphQLClient::GraphQLClient(QNetworkAccessManager *nam, QObject *parent)
    : QObject(parent)
    , m_nam(nam)
{
}

QString GraphQLClient::timeoutErrorText()
{
    return QStringLiteral("Request timed out. Please check your connection.");
}

void GraphQLClient::abortTooLarge(QNetworkReply *reply)
{
    // Marked first because abort() can run the finished handlers before it returns, and they read
    // the mark.
    reply->setProperty(kTooLargeProperty, true);
    reply->abort();
}

void GraphQLClient::limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    reply->setProperty(kSizeLimitProperty, maxBytes);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes && reply->isRunning())
            abortTooLarge(reply);
    });
}

QString GraphQLClient::replyErrorText(QNetworkReply *reply, bool cancelIsTimeout)
{
    // Checked before the cancel case: a reply cut off by abort() carries the same cancel error and
    // could otherwise be reported as a timeout.
    if (reply->property(kTooLargeProperty).toBool())
        return QStringLiteral("Reply too large");
    if (cancelIsTimeout && reply->error() == QNetworkReply::OperationCanceledError)
        return timeoutErrorText();
    return reply->errorString();
}

QNetworkReply *GraphQLClient::post(const QString &url, const QByteArray &body, const QByteArray &headerName,
                                   const QString &headerValue)
{
    QNetworkRequest req(QUrl(url, QUrl::TolerantMode));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // An empty value sends no header at all. Only Authorization gets the prefix: "abc" goes out as
    // "Bearer abc" there, but as plain "abc" under X-API-KEY.
    if (!headerValue.isEmpty())
        req.setRawHeader(headerName, headerName == "Authorization" ? "Bearer " + headerValue.toUtf8()
                                                                    : headerValue.toUtf8());
    req.setTransferTimeout(m_transferTimeoutMs);
    QNetworkReply *reply = m_nam->post(req, body);
    limitReplySize(reply, kMaxReplyBytes);
    return reply;
}

void GraphQLClient::query(const QString &url, const QString &document, const QJsonObject &variables,
                          const QString &bearer, GraphQLCallback callback)
{
    // Naming the callback type picks the detailed overload, which does the work; the wrapper drops
    // the reply info.
    query(url, document, variables, bearer,
          GraphQLDetailedCallback([cb = std::move(callback)](const QJsonObject &data, const QString &error,
                                                             const GraphQLReplyInfo &) { cb(data, error); }));
}

void GraphQLClient::query(const QString &url, const QString &document, const QJsonObject &variables,
                          const QString &bearer, GraphQLDetailedCallback callback)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("query"), document);
    payload.insert(QStringLiteral("variables"), variables);
    // A monotonic reading in milliseconds, taken before sending, so listeners get the time of the
    // request and a change of the system clock does not disturb it.
    const qint64 sentAt = QDeadlineTimer::current().deadline();
    QNetworkReply *reply = post(url, QJsonDocument(payload).toJson(QJsonDocument::Compact),
                                QByteArrayLiteral("Authorization"), bearer);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bearer, sentAt, cb = std::move(callback)]() {
        // Deleted later, since the reply is still emitting the signal that runs this code.
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        const bool tooLarge = overSizeLimit(reply, body.size());
        const bool failedNetwork = reply->error() != QNetworkReply::NoError;
        const QJsonObject top = tooLarge ? QJsonObject() : topLevelObject(body);
        const QJsonObject data = top.value(QStringLiteral("data")).toObject();
        const QJsonArray errors = top.value(QStringLiteral("errors")).toArray();
        const QJsonObject firstError = errors.isEmpty() ? QJsonObject() : errors.first().toObject();

        ReplyFacts facts;
        facts.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        facts.brokenOff = tooLarge || brokeOff(reply->error());
        // An entry in errors means failure even with data beside it. A transport or HTTP error is
        // forgiven when data came: status 500 with filled data and no errors succeeds, while with
        // empty data it fails.
        facts.succeeded = !tooLarge && errors.isEmpty() && !(failedNetwork && data.isEmpty());
        facts.serviceMessage = firstError.value(QStringLiteral("message")).toString();
        facts.serviceCode =
            firstError.value(QStringLiteral("extensions")).toObject().value(QStringLiteral("code")).toString();
        GraphQLReplyInfo info;
        info.httpStatus = facts.httpStatus;
        info.answer = classifyAnswer(facts);
        info.facts = facts;
        if (info.answer == BackendAnswer::NoAnswer && facts.httpStatus != 0) {
            info.retryAfterMs = retryAfterMs(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
            // A wait of zero or more also counts as a request to slow down, whatever the status
            // says.
            info.slowDown = asksToSlowDown(facts.httpStatus) || info.retryAfterMs >= 0;
        }

        // A listener may delete this client during the signal; the handler then ends without
        // calling the callback.
        QPointer<GraphQLClient> self(this);
        emit answerHeard(bearer, info, sentAt);
        if (!self)
            return;
        if (tooLarge) {
            cb(QJsonObject(), replyErrorText(reply), info);
        } else if (!facts.succeeded) {
            // The service's own message comes first, then the transport's text, then the generic
            // one.
            QString message = facts.serviceMessage;
            if (message.isEmpty() && failedNetwork)
                message = replyErrorText(reply);
            if (message.isEmpty())
                message = kGenericFailure;
            cb(QJsonObject(), message, info);
        } else {
            cb(data, QString(), info);
        }
    });
}

void GraphQLClient::postJson(const QString &url, const QJsonObject &body, const QString &bearer,
                             GraphQLCallback callback)
{
    QNetworkReply *reply = post(url, QJsonDocument(body).toJson(QJsonDocument::Compact),
                                QByteArrayLiteral("Authorization"), bearer);
    connect(reply, &QNetworkReply::finished, this, [reply, cb = std::move(callback)]() {
        reply->deleteLater();
        const QByteArray bytes = reply->readAll();
        if (overSizeLimit(reply, bytes.size())) {
            cb(QJsonObject(), replyErrorText(reply));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            QString message = replyErrorText(reply);
            if (!bytes.isEmpty()) {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // The body is inserted last so that a percent sequence within it is not taken for
                // a placeholder. Only its first 400 bytes are quoted.
                message += QStringLiteral(" [HTTP %1: %2]").arg(status).arg(QString::fromUtf8(bytes.left(400)));
            }
            cb(QJsonObject(), message);
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        if (doc.isArray()) {
            // The callback takes an object, so a reply of [1,2] is handed over as
            // {"_array":[1,2]}.
            QJsonObject wrapped;
            wrapped.insert(QStringLiteral("_array"), doc.array());
            cb(wrapped, QString());
            return;
        }
        // A successful reply that is neither an object nor an array gives an empty object and no
        // error.
        cb(doc.isObject() ? doc.object() : QJsonObject(), QString());
    });
}

void GraphQLClient::postWithApiKey(const QString &url, const QString &apiKey, GraphQLCallback callback)
{
    QNetworkReply *reply = post(url, QByteArrayLiteral("{}"), QByteArrayLiteral("X-API-KEY"), apiKey);
    connect(reply, &QNetworkReply::finished, this, [reply, cb = std::move(callback)]() {
        reply->deleteLater();
        const QByteArray bytes = reply->readAll();
        // The size check runs first because it may set the mark that replyErrorText() reads.
        if (overSizeLimit(reply, bytes.size()) || reply->error() != QNetworkReply::NoError) {
            cb(QJsonObject(), replyErrorText(reply));
            return;
        }
        cb(topLevelObject(bytes), QString());
    });
}
