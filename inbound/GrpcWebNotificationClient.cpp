/*
 * Writes and reads gRPC-Web messages by hand and keeps one notification subscription alive.
 * connectStream() posts AddConnection, whose reply names the connection that startStream() opens a
 * stream for; onStreamData() gathers its bytes and processBuffer() cuts them into frames, emits
 * notifications and answers heartbeats. A broken attempt goes to scheduleReconnect(), which starts
 * over after a growing, random wait; a refused token waits for new credentials instead.
 * connectStream() and stop() raise generation, by which late replies, timers and code resuming
 * after a signal see that their attempt is over.
 */
#include "inbound/GrpcWebNotificationClient.h"

#include "core/Endpoints.h"
#include "core/GraphQLClient.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>

#include <algorithm>

namespace grpcweb {

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xac 0x02.
// The loop body runs before the test, so 0 still gives one byte.
QByteArray encodeVarint(quint64 value)
{
    QByteArray out;
    do {
        quint8 b = quint8(value & 0x7f);
        value >>= 7;
        if (value)
            b |= 0x80;
        out.append(char(b));
    } while (value);
    return out;
}

// Moves pos and sets value only when a whole number was read; on cut or overlong data both keep
// their old values.
bool readVarint(const QByteArray &data, qsizetype &pos, quint64 &value)
{
    quint64 v = 0;
    qsizetype p = pos;
    // Ten rounds with shifts from 0 to 63. Of the tenth byte only the lowest bit fits into 64
    // bits; the others are shifted out.
    for (int shift = 0; shift < 70; shift += 7) {
        if (p >= data.size())
            return false;
        const quint8 b = quint8(data.at(p++));
        if (shift < 64)
            v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            value = v;
            pos = p;
            return true;
        }
    }
    return false; // more than 10 bytes: not a varint
}

// Writes key, length and text. Wire type 2 marks a length-delimited value, so field 1 has the key
// 0x0a and field 2 has 0x12. The length counts UTF-8 bytes, not characters, and an empty text is
// still written, with length 0.
void appendProtoField(QByteArray &out, int field, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    out += encodeVarint((quint64(field) << 3) | 2);
    out += encodeVarint(quint64(bytes.size()));
    out += bytes;
}

// Five bytes of header, the flag and a big-endian length, then the payload: a message of 3 bytes
// starts with 00 00 00 00 03.
static QByteArray frame(quint8 flag, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(payload.size() + 5);
    out.append(char(flag));
    char len[4];
    qToBigEndian<quint32>(quint32(quint64(payload.size()) & 0xffffffffu), len);
    out.append(len, 4);
    out += payload;
    return out;
}

QByteArray messageFrame(const QByteArray &message)
{
    return frame(0x00, message);
}

QByteArray trailerFrame(const QByteArray &text)
{
    return frame(0x80, text);
}

QByteArray encodeAddConnectionRequest(const QString &clientId, const QString &deviceId)
{
    QByteArray msg;
    appendProtoField(msg, 1, clientId);
    appendProtoField(msg, 2, deviceId);
    return msg;
}

QByteArray encodeStreamNotificationsRequest(const QString &connectionId)
{
    QByteArray msg;
    appendProtoField(msg, 1, connectionId);
    return msg;
}

namespace {
// Walks the fields of one message and hands each length-delimited value to
// the visitor. Fixed-width fields are skipped only when skipFixed is set;
// otherwise they end the walk, as does any other wire type.
template<typename Visit>
void walkFields(const QByteArray &data, bool skipFixed, Visit visit)
{
    // Data that is cut short ends the walk without an error, and the values visited before that
    // stand.
    qsizetype pos = 0;
    while (pos < data.size()) {
        quint64 key = 0;
        if (!readVarint(data, pos, key))
            return;
        // The low three bits are the wire type and the rest is the field number: the key 0x4a is
        // 74, which gives type 2 and field 9.
        const int wire = int(key & 7);
        const quint64 field = key >> 3;
        if (wire == 2) {
            quint64 len = 0;
            if (!readVarint(data, pos, len))
                return;
            // A length beyond the data is cut to what is left. The comparison is made unsigned in
            // 64 bits, so a huge length cannot turn negative and move pos backwards.
            const qsizetype take = qsizetype(std::min<quint64>(len, quint64(data.size() - pos)));
            visit(field, data.mid(pos, take));
            pos += take;
        } else if (wire == 0) {
            quint64 ignored = 0;
            if (!readVarint(data, pos, ignored))
                return;
        } else if (skipFixed && (wire == 1 || wire == 5)) {
            pos = std::min<qsizetype>(data.size(), pos + (wire == 1 ? 8 : 4));
        } else {
            return;
        }
    }
}
} // namespace

NotificationMessage decodeNotification(const QByteArray &payload)
{
    // Fields missing from the payload keep their initial values, and of a repeated field the last
    // one counts. Unknown numbers are passed over.
    NotificationMessage m;
    walkFields(payload, true, [&m](quint64 field, const QByteArray &value) {
        const QString text = QString::fromUtf8(value);
        switch (field) {
        case 1: m.field1 = text; break;
        case 5: m.clientId = text; break;
        case 6: m.callId = text; break;
        case 9: m.type = text; break;
        case 10: m.extraDetails = text; break;
        default: break;
        }
    });
    return m;
}

QString connectionIdFromReply(const QByteArray &body, const QString &fallback)
{
    // A body of at most five bytes has no room for anything after the frame header, so the
    // fallback is returned. It is also kept when field 3 is missing or empty.
    QString id = fallback;
    if (body.size() <= 5)
        return id;
    walkFields(body.mid(5), false, [&id](quint64 field, const QByteArray &value) {
        if (field == 3 && !value.isEmpty())
            id = QString::fromUtf8(value);
    });
    return id;
}

// Returns the first grpc-status line whose value is a number, in any letter case: "grpc-status:
// 16" gives 16. A line with another value is passed over, and -1 means that no status was found.
int parseGrpcStatus(const QByteArray &trailer)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    const QStringList lines = QString::fromUtf8(trailer).split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        if (line.left(colon).trimmed().compare(QLatin1String("grpc-status"), Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const int status = line.mid(colon + 1).trimmed().toInt(&ok, 10);
        if (ok)
            return status;
    }
    return -1;
}

// Steps over message frames to the first trailer frame: after a message of 7 bytes it looks at
// offset 12. A frame cut short or a body without a trailer gives -1, on which
// onAddConnectionFinished() turns to the headers.
int unaryReplyStatus(const QByteArray &body)
{
    qsizetype pos = 0;
    while (body.size() - pos >= 5) {
        const quint8 flag = quint8(body.at(pos));
        const quint32 length = qFromBigEndian<quint32>(body.constData() + pos + 1);
        if (quint64(body.size() - pos - 5) < quint64(length))
            return -1;
        if (flag & 0x80)
            return parseGrpcStatus(body.mid(pos + 5, qsizetype(length)));
        pos += 5 + qsizetype(length);
    }
    return -1;
}

// Waits at least half the nominal time and adds a random part of up to the same half, so that
// clients cut off together do not return together. For 1000 ms, h is 500: random 0 gives 500 and
// the largest random gives 500 + 500. The product needs 64 bits.
int reconnectWaitMs(int nominalMs, quint32 random)
{
    const quint64 h = quint64(std::max(nominalMs, 0) / 2);
    return int(h + (((h + 1) * quint64(random)) >> 32));
}

// Doubled in 64 bits, so a large delay cannot overflow before the cap applies: 2000 with a cap of
// 3000 gives 3000.
int nextReconnectDelayMs(int nominalMs, int capMs)
{
    return int(std::min<qint64>(qint64(nominalMs) * 2, capMs));
}

} // namespace grpcweb


// The timer is single-shot: startStream() starts it and onStreamData() restarts it, so it fires
// after one interval of silence. nam comes from the caller and is used without a null test, so it
// must be valid whenever a request is made.
GrpcWebNotificationClient::GrpcWebNotificationClient(QNetworkAccessManager *nam, QObject *parent)
    : QObject(parent)
    , nam(nam)
    , staleTimer(new QTimer(this))
{
    staleTimer->setSingleShot(true);
    staleTimer->setInterval(kStaleTimeoutMs);
    connect(staleTimer, &QTimer::timeout, this, &GrpcWebNotificationClient::onStale);
}

void GrpcWebNotificationClient::setStaleTimeoutMs(int ms)
{
    staleTimer->setInterval(ms);
}

int GrpcWebNotificationClient::staleTimeoutMs() const
{
    return staleTimer->interval();
}

// The first delay is at least 1 ms because 0 would stay 0 however often it is doubled, and the cap
// is not allowed below it. The backoff starts again from the new first delay.
void GrpcWebNotificationClient::setReconnectDelays(int initialMs, int maxMs)
{
    initialReconnectDelayMs = std::max(initialMs, 1);
    maxReconnectDelayMs = std::max(maxMs, initialReconnectDelayMs);
    reconnectDelayMs = initialReconnectDelayMs;
}

// Takes the member by reference so that it is cleared for all handlers. An empty one is allowed.
// deleteLater() is used because the call can come from a slot that this reply's own signal is
// running.
void GrpcWebNotificationClient::dropReply(QNetworkReply *&reply)
{
    // Forget first: abort() emits finished at once, and the handlers must no
    // longer recognise this reply as the current one.
    QNetworkReply *r = reply;
    reply = nullptr;
    if (!r)
        return;
    r->abort();
    r->deleteLater();
}

// Sends the message as one frame with the token member as it is now, so connectStream() must set
// token first. A transfer time-out of 0 means none.
QNetworkReply *GrpcWebNotificationClient::makeGrpcRequest(const char *path, const QByteArray &message,
                                                         int transferTimeoutMs)
{
    QNetworkRequest req(QUrl(kEnvoyBaseUrl + QLatin1String(path), QUrl::TolerantMode));
    req.setRawHeader("Content-Type", grpcweb::kContentType);
    req.setRawHeader("Accept", grpcweb::kContentType);
    req.setRawHeader("X-Grpc-Web", "1");
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setTransferTimeout(transferTimeoutMs);
    return nam->post(req, grpcweb::messageFrame(message));
}

// Ends whatever attempt is under way and begins a new one at once. It leaves reconnectDelayMs
// alone, so the backoff keeps growing over repeated attempts until a stream delivers a message.
void GrpcWebNotificationClient::connectStream(const QString &newClientId, const QString &newDeviceId,
                                              const QString &newToken)
{
    // Copies first: the arguments may be this object's own members.
    const QString cid = newClientId;
    const QString did = newDeviceId;
    const QString tok = newToken;

    // Raised before the replies are dropped: abort() runs onAddConnectionFinished() at once, and
    // the old number it carries makes it return without effect.
    ++generation;
    reconnectPending = false;
    dropReply(addConnectionReply);
    dropReply(streamReply);
    staleTimer->stop();
    buffer.clear();
    stopped = false;
    // This is the one place that lifts noRetry, so after an INVALID_ARGUMENT only a new
    // connectStream() resumes.
    noRetry = false;
    streamLive = false;
    waitingForCredentials = false;
    grpcStatus = -1;

    clientId = cid;
    deviceId = did;
    token = tok;
    // Remembered so that reconnectIfDown() can tell whether the request under way carries the
    // current token.
    addConnectionToken = tok;

    qInfo() << "[grpc] connectStream: AddConnection for clientId=" << clientId << "deviceId=" << deviceId;
    QNetworkReply *reply = makeGrpcRequest(grpcweb::kAddConnectionPath,
                                           grpcweb::encodeAddConnectionRequest(clientId, deviceId), kRequestTimeoutMs);
    GraphQLClient::limitReplySize(reply, kMaxFrameBytes);
    addConnectionReply = reply;
    // The attempt's number, client id and token are captured by value, since the members may
    // belong to another attempt by the time the reply ends.
    const qint64 gen = generation;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, gen, cid, tok] { onAddConnectionFinished(reply, gen, cid, tok); });
}

void GrpcWebNotificationClient::onAddConnectionFinished(QNetworkReply *reply, qint64 gen, const QString &callClientId,
                                                       const QString &sentToken)
{
    // Compared first, because the member may already hold the reply of a newer attempt, which must
    // not be forgotten.
    if (addConnectionReply == reply)
        addConnectionReply = nullptr;
    reply->deleteLater();
    if (gen != generation || stopped)
        return;

    const QByteArray body = reply->readAll();
    logGrpcReply(QStringLiteral("AddConnection"), reply, body);

    // The gateway's answer: its gRPC status (in the trailer frame, or for a
    // reply of headers only in a header), over the HTTP status.
    int status = grpcweb::unaryReplyStatus(body);
    // The header is read only when the body gave no status. If neither has a number, status stays
    // -1 and the HTTP status and the error decide.
    if (status < 0) {
        bool ok = false;
        const int headerStatus = QString::fromLatin1(reply->rawHeader("grpc-status")).trimmed().toInt(&ok, 10);
        if (ok)
            status = headerStatus;
    }
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt's error codes below 200 are failures of the connection or a proxy; those from 201 on
    // stand for an answer of the server, such as 404. So this tells a broken connection from a
    // refusal.
    const bool brokenOff = reply->error() != QNetworkReply::NoError && int(reply->error()) < 200;
    const BackendAnswer answer = classifyStreamAnswer(http, brokenOff, status);
    emit answered(answer, sentToken);
    if (gen != generation || stopped)
        return; // the owner started or stopped another attempt meanwhile

    const bool failed = reply->error() != QNetworkReply::NoError;
    // Three ways on: a failed request, a reply that arrived but was refused by its status, and a
    // good one that goes on to the stream. The first two differ in the text reported, not in what
    // follows.
    if (failed || answer != BackendAnswer::Data) {
        if (failed) {
            emit streamError(QStringLiteral("AddConnection failed: ") + GraphQLClient::replyErrorText(reply, true));
        } else {
            // Refused by the gateway (its token refused, an unknown
            // client): no subscription was made.
            const QString grpcMessage = QString::fromLatin1(reply->rawHeader("grpc-message"));
            emit streamError(QStringLiteral("AddConnection refused: gRPC status %1%2")
                                 .arg(status)
                                 .arg(grpcMessage.isEmpty() ? QString() : QStringLiteral(" ") + grpcMessage));
        }
        if (gen != generation || stopped)
            return; // the owner started or stopped another attempt meanwhile
        // A refused token is not put through the backoff, as waiting alone would not make it
        // valid.
        if (answer == BackendAnswer::SessionRefused)
            afterTokenRefused(sentToken);
        else
            scheduleReconnect();
        return;
    }

    // If the reply names no connection, the client id this request was sent with stands in for it.
    connectionId = grpcweb::connectionIdFromReply(body, callClientId);
    emit connectedOk();
    if (gen != generation || stopped)
        return;
    startStream(connectionId);
}

void GrpcWebNotificationClient::startStream(const QString &connId)
{
    const QByteArray message = grpcweb::encodeStreamNotificationsRequest(connId);
    // Bytes left from an earlier stream would shift the frame boundaries of the new one.
    buffer.clear();
    qInfo() << "[grpc] startStream: opening StreamNotifications connId=" << connId;
    dropReply(streamReply);
    // No transfer time-out: the stream is meant to stay open; the stale timer
    // notices a silent one.
    QNetworkReply *reply = makeGrpcRequest(grpcweb::kStreamNotificationsPath, message, 0);
    streamReply = reply;
    // Kept apart from token, which may change while the stream is open; a refusal must name the
    // token that was sent.
    streamToken = token;
    connect(reply, &QNetworkReply::readyRead, this, &GrpcWebNotificationClient::onStreamData);
    connect(reply, &QNetworkReply::finished, this, &GrpcWebNotificationClient::onStreamFinished);
    // Started with the request and not with the first data, so a stream that never answers is
    // noticed as well.
    staleTimer->start();
}

void GrpcWebNotificationClient::onStreamData()
{
    // The sender is compared because a signal from another reply must neither add to this stream's
    // buffer nor restart its timer.
    QNetworkReply *reply = streamReply;
    if (!reply || sender() != reply)
        return;
    // A gateway's error page (its refusal of the token, say) is no stream
    // of frames: its end tells what it was.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 300)
        return;
    staleTimer->start();

    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    qInfo() << "[grpc] stream data +" << chunk.size() << "bytes (buffer" << (buffer.size() + chunk.size()) << ")";
    buffer += chunk;
    if (processBuffer() == BufferResult::TooLarge)
        GraphQLClient::abortTooLarge(reply); // its finished signal reports it and reconnects
}

// Handles all complete frames in buffer and leaves a partial one for the next call. TooLarge asks
// the caller to end the stream; Superseded tells it that a receiver has replaced or stopped the
// stream, so it must touch nothing more.
GrpcWebNotificationClient::BufferResult GrpcWebNotificationClient::processBuffer()
{
    QNetworkReply *reply = streamReply;
    const qint64 gen = generation;
    while (buffer.size() >= 5) {
        const quint8 flag = quint8(buffer.at(0));
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + 1);
        // Tested as soon as the header is there, before waiting for the payload, so the buffer
        // does not grow towards a length that would be refused anyway.
        if (length > kMaxFrameBytes) {
            // A frame this large is not a notification; the stream is out of
            // step or hostile. The caller ends it.
            qWarning() << "[grpc] frame of" << length << "bytes exceeds the limit — ending the stream";
            buffer.clear();
            return BufferResult::TooLarge;
        }
        // With a length of 7 the frame takes 12 bytes: at 11 the loop waits, at 12 it goes on.
        if (quint64(buffer.size()) < quint64(length) + 5)
            return BufferResult::Ok; // wait for the rest
        const QByteArray payload = buffer.mid(5, length);
        // Removed before any signal is emitted, so a receiver that restarts the stream does not
        // have bytes cut from its new buffer afterwards.
        buffer.remove(0, qsizetype(length) + 5);

        if (flag & 0x80) {
            const int status = grpcweb::parseGrpcStatus(payload);
            if (status >= 0)
                grpcStatus = status;
            qInfo().noquote() << "[grpc] trailer frame:" << QString::fromUtf8(payload);
            continue;
        }

        // A message, not only the end's status: the subscription is live.
        if (!streamLive) {
            // The backoff is reset here and not when the stream opens, so a gateway that accepts
            // streams and closes them without a message still meets growing waits.
            streamLive = true;
            reconnectDelayMs = initialReconnectDelayMs;
            failedPreconditionCount = 0;
            qInfo() << "[grpc] stream live — backoff reset to" << reconnectDelayMs << "ms";
        }
        const NotificationMessage msg = grpcweb::decodeNotification(payload);
        qInfo() << "[grpc] notification type=" << msg.type << "callId=" << msg.callId << "clientId=" << msg.clientId;
        // Heartbeats are answered here and not passed on. Another message without a call id is
        // logged and dropped.
        if (msg.type == QLatin1String("heartbeat")) {
            ackHeartbeat();
        } else if (!msg.callId.isEmpty()) {
            emit notificationReceived(msg.callId, msg.clientId, msg.type, msg.extraDetails);
            // A receiver may have stopped or restarted the subscription.
            if (gen != generation || streamReply != reply)
                return BufferResult::Superseded;
        }
    }
    return BufferResult::Ok;
}

void GrpcWebNotificationClient::onStreamFinished()
{
    QNetworkReply *reply = streamReply;
    // A dropped stream has been forgotten already, so its finished ends here.
    if (!reply || sender() != reply)
        return;
    finishStream(reply);
}

// Reached from the finished signal and from onStale(). It works out how the stream ended, clears
// the stream's state, reports, and then chooses between giving up, waiting for credentials and
// reconnecting.
void GrpcWebNotificationClient::finishStream(QNetworkReply *reply)
{
    // Bytes that arrived with the end (normally read on readyRead already).
    // The reply has finished, so nothing found in them can abort it: a frame
    // too large is reported here, and the stream ends like any other.
    bool tooLarge = false;
    if (reply->bytesAvailable() > 0 && reply->error() == QNetworkReply::NoError) {
        buffer += reply->readAll();
        const BufferResult result = processBuffer();
        if (result == BufferResult::Superseded || streamReply != reply)
            return;
        tooLarge = result == BufferResult::TooLarge;
    }
    staleTimer->stop();

    logGrpcReply(QStringLiteral("StreamNotifications(finished)"), reply, QByteArray());
    QString message;
    if (tooLarge)
        message = QStringLiteral("Reply too large");
    else if (reply->error() != QNetworkReply::NoError)
        message = GraphQLClient::replyErrorText(reply, false);

    // A status from a trailer frame comes first; the header serves replies that consist of headers
    // only.
    if (grpcStatus == -1) {
        bool ok = false;
        const int headerStatus = QString::fromLatin1(reply->rawHeader("grpc-status")).trimmed().toInt(&ok, 10);
        if (ok)
            grpcStatus = headerStatus;
    }
    // The status is taken aside and the members are cleared before any signal below, so that a
    // receiver calling connectStream() meets no leftovers and its new stream is not wiped when
    // control returns here.
    const int s = grpcStatus;
    grpcStatus = -1;
    buffer.clear();
    reply->deleteLater();
    streamReply = nullptr;

    if (stopped)
        return;
    const qint64 gen = generation;
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool brokenOff = reply->error() != QNetworkReply::NoError && int(reply->error()) < 200;
    const BackendAnswer answer = classifyStreamAnswer(http, brokenOff, s);
    // (A refusal names the token this stream carried, which a renewal may
    // have replaced while it was open.)
    const QString sentToken = streamToken;
    // Unlike AddConnection, a stream that ended normally is not announced as an answer.
    if (answer != BackendAnswer::Data) {
        emit answered(answer, sentToken);
        if (gen != generation || stopped)
            return;
    }
    // A stream refused for its token was no subscription: whoever shows the
    // stream's state hears of it.
    if (message.isEmpty() && answer == BackendAnswer::SessionRefused)
        message = QStringLiteral("gRPC UNAUTHENTICATED: the gateway refused the token");
    if (!message.isEmpty()) {
        emit streamError(message);
        if (gen != generation || stopped)
            return;
    }
    // The same request would be refused again, so nothing is scheduled, and reconnectIfDown()
    // holds back too while noRetry is set.
    if (s == 3) {
        noRetry = true;
        qCritical() << "[grpc] INVALID_ARGUMENT (empty connection_id) —"
                    << "not retrying; needs a fresh connectStream()";
        emit streamError(QStringLiteral("gRPC INVALID_ARGUMENT: empty connection_id"));
        return;
    }
    // Registering again is the remedy, so the first refusal goes back to the shortest delay. From
    // the second one on the delay is left to double, or a gateway that keeps refusing would be
    // asked at the base rate forever.
    if (s == 9) {
        ++failedPreconditionCount;
        if (failedPreconditionCount == 1) {
            reconnectDelayMs = initialReconnectDelayMs;
            qWarning() << "[grpc] FAILED_PRECONDITION — connection not registered;"
                       << "re-registering at base delay";
        } else {
            qWarning() << "[grpc] FAILED_PRECONDITION x" << failedPreconditionCount << "— backing off";
        }
    } else if (s >= 0) {
        // Another known status breaks the row of refusals; an end without a status, -1, leaves the
        // count.
        failedPreconditionCount = 0;
    }
    if (answer == BackendAnswer::SessionRefused) {
        afterTokenRefused(sentToken);
        return;
    }
    scheduleReconnect();
}

void GrpcWebNotificationClient::afterTokenRefused(const QString &sentToken)
{
    if (stopped || noRetry)
        return;
    // The session may have renewed its token while the old one was in use. The refusal then says
    // nothing about the new token, which is tried at once.
    if (sentToken != token) {
        qInfo() << "[grpc] the gateway refused a token replaced since — subscribing again with the current one";
        connectStream(clientId, deviceId, token);
        return;
    }
    // Sent again, the same token would be refused again: the owner says
    // when the session's credentials are good again.
    qWarning() << "[grpc] the gateway refused the token — waiting for the session's credentials";
    // No timer runs from here on: the subscription resumes when connectStream() or
    // reconnectIfDown() is called.
    reconnectPending = false;
    staleTimer->stop();
    waitingForCredentials = true;
}

void GrpcWebNotificationClient::ackHeartbeat()
{
    // One acknowledgement is open at a time; a heartbeat that arrives meanwhile gets none of its
    // own. The stream must still be there, as the answer speaks for its connection.
    if (stopped || heartbeatAckUrl.isEmpty() || connectionId.isEmpty() || !streamReply || ackReply)
        return;
    QUrl url(heartbeatAckUrl, QUrl::TolerantMode);
    QUrlQuery query;
    // The connection is named in the query, which replaces any query the configured URL has; the
    // body is an empty JSON object.
    query.addQueryItem(QStringLiteral("client_device"), connectionId);
    url.setQuery(query);
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!apiKey.isEmpty())
        req.setRawHeader("X-API-KEY", apiKey.toUtf8());
    req.setTransferTimeout(kRequestTimeoutMs);
    QNetworkReply *reply = nam->post(req, QByteArrayLiteral("{}"));
    GraphQLClient::limitReplySize(reply, kMaxFrameBytes);
    ackReply = reply;
    const qint64 gen = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, gen] { onAckFinished(reply, gen); });
}

// A failed acknowledgement leaves the stream running, except for 404. The reply is forgotten
// before the generation test, since otherwise an old one would block later heartbeats.
void GrpcWebNotificationClient::onAckFinished(QNetworkReply *reply, qint64 gen)
{
    if (ackReply == reply)
        ackReply = nullptr;
    reply->deleteLater();
    if (gen != generation || stopped)
        return;
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError) {
        qInfo() << "[grpc] heartbeat ack ok for" << connectionId;
        return;
    }
    // The server no longer knows the connection, so the whole sequence starts again at once,
    // without a backoff wait.
    if (http == 404) {
        qWarning() << "[grpc] heartbeat ack 404 — server dropped connection" << connectionId << "; re-registering";
        connectStream(clientId, deviceId, token);
    } else if (http == 400) {
        qCritical() << "[grpc] heartbeat ack 400 — client_device missing (client bug)";
    } else {
        qWarning() << "[grpc] heartbeat ack failed (http" << http
                   << "):" << GraphQLClient::replyErrorText(reply, true);
    }
}

// reconnectPending lets a single timer stand for the attempt, so two failures reported for it do
// not double the delay twice.
void GrpcWebNotificationClient::scheduleReconnect()
{
    if (stopped || noRetry || reconnectPending)
        return;
    reconnectPending = true;
    staleTimer->stop();

    // The current delay is used for this wait and the doubled one is stored for the next: with
    // 1000 and a higher cap, this wait lies between 500 and 1000 ms and the next nominal delay is
    // 2000.
    const int d = reconnectDelayMs;
    reconnectDelayMs = grpcweb::nextReconnectDelayMs(d, maxReconnectDelayMs);
    const int w = grpcweb::reconnectWaitMs(d, QRandomGenerator::global()->generate());
    qInfo() << "[grpc] reconnecting in" << w << "ms (nominal" << d << "ms)";
    const qint64 gen = generation;
    QTimer::singleShot(w, this, [this, gen] {
        // A newer attempt or a stop has taken over since this was scheduled.
        if (gen != generation)
            return;
        // Cleared after the generation test, because the flag may by then belong to a newer
        // attempt's timer.
        reconnectPending = false;
        if (stopped)
            return;
        // Looked at when the wait is over and not when it was scheduled, as the credentials can be
        // refused in between.
        if (credentialsRefused) {
            qWarning() << "[grpc] the session's credentials stand refused — waiting for them";
            waitingForCredentials = true;
            return;
        }
        connectStream(clientId, deviceId, token);
    });
}

// Handles a silent stream by its state: none at all is scheduled anew, one that already finished
// is ended by hand, and an open one is aborted.
void GrpcWebNotificationClient::onStale()
{
    if (stopped)
        return;
    qWarning() << "[grpc] no stream data for 90s — connection stale, forcing reconnect";
    if (!streamReply) {
        scheduleReconnect();
    } else if (streamReply->isFinished()) {
        // Aborting a finished reply does nothing and no further finished
        // signal comes: end the stream here.
        finishStream(streamReply);
    } else {
        // streamReply stays set here, unlike in dropReply(), so that onStreamFinished() recognises
        // the reply and handles its end.
        streamReply->abort(); // its finished signal reports the error and reconnects
    }
}

// Skips the rest of a backoff wait. The timer already set needs no cancelling, because
// connectStream() raises generation and the timer then returns without effect.
void GrpcWebNotificationClient::reconnectIfDown()
{
    if (stopped || noRetry || credentialsRefused || isLive() || clientId.isEmpty())
        return;
    // An attempt with the token held now is under way: not broken, only
    // not delivering yet.
    if ((addConnectionReply && addConnectionToken == token) || (streamReply && streamToken == token))
        return;
    qInfo() << "[grpc] reconnecting now";
    connectStream(clientId, deviceId, token);
}

// Raises generation before the aborts, for the same reason as connectStream(), and also drops an
// open acknowledgement. Client id, device id and token are kept, but reconnectIfDown() does
// nothing while stopped is set, so only connectStream() starts again.
void GrpcWebNotificationClient::stop()
{
    ++generation;
    stopped = true;
    reconnectPending = false;
    staleTimer->stop();
    dropReply(streamReply);
    dropReply(addConnectionReply);
    dropReply(ackReply);
    connectionId.clear();
    buffer.clear();
}

// Logs the status line of any reply and at most the first 64 bytes of the body. For an ended
// stream the caller passes an empty body, so bodyLen is 0 there whatever the stream carried.
void GrpcWebNotificationClient::logGrpcReply(const QString &label, QNetworkReply *reply, const QByteArray &body)
{
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qInfo().noquote() << QStringLiteral("[grpc] %1 http=%2 err=%3 ct=%4 grpc-status=%5 grpc-message=%6 bodyLen=%7")
                             .arg(label)
                             .arg(http)
                             .arg(int(reply->error()))
                             .arg(QString::fromLatin1(reply->rawHeader("content-type")),
                                  QString::fromLatin1(reply->rawHeader("grpc-status")),
                                  QString::fromLatin1(reply->rawHeader("grpc-message")))
                             .arg(body.size());
    if (!body.isEmpty())
        qInfo().noquote() << "[grpc]" << label << "body(hex first 64):" << QString::fromLatin1(body.left(64).toHex(' '));
}
