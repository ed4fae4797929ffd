/*
 * Keeps the queue of inbound calls announced by the notification stream and decides, from the
 * presence mode and the call controller's state, whether a call is answered, rung or left waiting.
 * A notification becomes a queue entry at once; the owner tenant's token, the call's metadata and
 * the prospect's name are then fetched one after the other and written into it. Meanwhile a timer
 * polls each queued call and drops it when the caller gives up, another agent picks it up or the
 * ring lasts too long. Single calls leave through dismiss(), which also offers the next one;
 * stop() empties the queue whole. Replies arrive late, so entries are found again by call id and
 * serial, and stop() bumps a generation that outdates registration and token replies.
 */
#include "inbound/IncomingCallService.h"

#include "call/CallController.h"
#include "call/audio/ClipPlayer.h"
#include "core/AudioDeviceList.h"
#include "core/AvailabilityService.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Logging.h"
#include "core/Store.h"
#include "core/platform/PulseTeardownLock.h"
#include "inbound/GrpcWebNotificationClient.h"
#include "inbound/Ringtone.h"

#include <QAudioDevice>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

const QString kIdle = QStringLiteral("idle");
const QString kAvailable = QStringLiteral("available");
const QString kAway = QStringLiteral("away");
const QString kDnd = QStringLiteral("dnd");
const QString kMissed = QStringLiteral("missed");
const QString kPicked = QStringLiteral("picked");

// WebSocket messages from the bridge on the throw-away reject socket are never
// read; they are still bounded.
constexpr qint64 kMaxSocketMessage = 1024 * 1024;
// How long a refusal's media socket may take before it is given up.
constexpr int kRejectSocketTimeoutMs = 10000;

// The on_conflict clause turns a repeated registration into an update of the existing row, which
// is what lets reRegister() send the same values again and again without an error.
const QString kInsertCallFcmTokenDoc = QStringLiteral(
    "mutation InsertCallFcmToken($platform: String, $token: String, $type: String, $client_id: uuid, "
    "$device_id: String) { "
    "insert_quorbavinth_call_fcm_token(objects: { platform: $platform, token: $token, type: $type, "
    "client_id: $client_id, device_id: $device_id }, "
    "on_conflict: { constraint: call_fcm_token_device_id_platform_client_id_token_key, "
    "update_columns: [token, updated_at] }) { affected_rows } }");

const QString kSignedAuthDoc = QStringLiteral(
    "mutation GetSignedAuth($mapped_id: uuid = \"\", $user_id: uuid = \"\") { "
    "getSignedAuth_v3(request: { mapped_id: $mapped_id, user_id: $user_id }) "
    "{ auth_token id refresh_token status } }");

const QString kCallMetadataDoc = QStringLiteral(
    "query GetCallMetadata($id: uuid!) { quorbavinth_calls_by_pk(id: $id) { "
    "client_id phone_from phone_to call_status type agent_id agent { name } } }");

const QString kProspectNameDoc = QStringLiteral(
    "query GetProspectName($client_id: uuid!, $phone: String!) { "
    "quorbavinth_prospects(where: { client_id: { _eq: $client_id }, phone: { _eq: $phone } }, "
    "order_by: { created_at: desc }, limit: 1) { name } }");

// Answers two questions in one round trip: how the call itself stands, and which clients hold a
// "picked" row for it. The ring poll uses both parts, recordPickup() only the second.
const QString kRingStatusDoc = QStringLiteral(
    "query RingStatus($id: uuid!) { "
    "quorbavinth_calls_by_pk(id: $id) { call_status } "
    "quorbavinth_notified_calls(where: { call_id: { _eq: $id }, status: { _eq: \"picked\" } }) { client_id } }");

// There is one row per call and client, so a later status for the same pair replaces the earlier
// one instead of adding a row.
const QString kUpsertNotifiedDoc = QStringLiteral(
    "mutation UpsertNotifiedCallStatus($call_id: uuid!, $client_id: uuid!, $status: String!) { "
    "insert_quorbavinth_notified_calls(objects: [{ call_id: $call_id, client_id: $client_id, status: $status }], "
    "on_conflict: { constraint: notified_calls_call_id_client_id_key, update_columns: [status] }) "
    "{ affected_rows } }");

// Statuses that mean a call is over before anyone answered it here.
bool endedInMetadata(const QString &status)
{
    // The match is exact and in lower case, so the caller lowers the status first. The set is
    // narrower than the one for the ring poll: "missed" or "hangup" in the metadata does not end a
    // call here.
    static const QStringList set = {QStringLiteral("completed"), QStringLiteral("failed"),
                                    QStringLiteral("cancelled"), QStringLiteral("no-answer"),
                                    QStringLiteral("busy")};
    return set.contains(status);
}

bool endedBeforePickup(const QString &status)
{
    // Both spellings of "cancelled" are listed because the comparison is exact. An empty status,
    // as read from a missing row, is not in the set and leaves the call ringing.
    static const QStringList set = {
        QStringLiteral("completed"), QStringLiteral("failed"),   QStringLiteral("cancelled"),
        QStringLiteral("canceled"),  QStringLiteral("no-answer"), QStringLiteral("busy"),
        QStringLiteral("missed"),    QStringLiteral("rejected"), QStringLiteral("hangup"),
        QStringLiteral("disconnected")};
    return set.contains(status);
}

QString withoutLeadingZeros(const QString &text)
{
    // Strips only the front: "0919876543210" gives "919876543210", and "000" gives an empty text,
    // which callers must treat as no number.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    return text.mid(i);
}

// A JSON text value; anything else reads as empty.
QString textOf(const QJsonObject &obj, const QString &key)
{
    const QJsonValue v = obj.value(key);
    return v.isString() ? v.toString() : QString();
}

// A query value placed literally, whatever characters it holds.
void addLiteralItem(QUrlQuery &query, const QString &key, const QString &value)
{
    // The value is encoded before QUrlQuery sees it, so that characters with a meaning in a query
    // stay part of the value: "a+b&c" is sent as "a%2Bb%26c".
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

} // namespace

// Wires the stream client, the call controller and the two timers to this object but starts
// nothing: the stream and the registration timer wait for start(), the ring poll for the first
// queued call. Both store and call controller may be null, which later methods check for.
IncomingCallService::IncomingCallService(QNetworkAccessManager *nam, GraphQLClient *gql, Store *store,
                                         CallController *call, QObject *parent)
    : QObject(parent)
    , nam(nam)
    , gql(gql)
    , grpc(new GrpcWebNotificationClient(nam, this))
    , store(store)
    , callController(call)
    , ringPollTimer(new QTimer(this))
    , reRegisterTimer(new QTimer(this))
    , ringtone(new ClipPlayer(this))
{
    grpc->setHeartbeatAckUrl(pelixHeartbeatAckUrl());
    grpc->setApiKey(store ? store->pelixApiKey() : pelixApiKey());

    connect(grpc, &GrpcWebNotificationClient::notificationReceived, this, &IncomingCallService::onNotification);
    connect(grpc, &GrpcWebNotificationClient::connectedOk, this, [this] {
        // The signal goes out only when the state changes, so repeated successful connections or
        // repeated errors do not notify receivers again.
        if (!m_connected) {
            m_connected = true;
            emit connectedChanged();
        }
    });
    connect(grpc, &GrpcWebNotificationClient::streamError, this, [this](const QString &message) {
        qWarning() << "[Incoming] stream error:" << message;
        if (m_connected) {
            m_connected = false;
            emit connectedChanged();
        }
    });
    // Only two answers are passed on. A refusal carries the token that was refused, so the
    // receiver can tell whether it is still the current one.
    connect(grpc, &GrpcWebNotificationClient::answered, this, [this](BackendAnswer answer, const QString &token) {
        if (answer == BackendAnswer::SessionRefused)
            emit streamCredentialsRefused(token);
        else if (answer == BackendAnswer::NoAnswer)
            emit streamUnanswered();
    });
    if (callController)
        connect(callController, &CallController::stateChanged, this, &IncomingCallService::onCallStateChanged);

    ringPollTimer->setInterval(kRingPollIntervalMs);
    connect(ringPollTimer, &QTimer::timeout, this, &IncomingCallService::pollRingStatus);
    reRegisterTimer->setInterval(kReRegisterIntervalMs);
    connect(reRegisterTimer, &QTimer::timeout, this, &IncomingCallService::reRegister);
}

void IncomingCallService::setRingPollIntervalMs(int ms)
{
    ringPollTimer->setInterval(ms);
}

void IncomingCallService::setReRegisterIntervalMs(int ms)
{
    reRegisterTimer->setInterval(ms);
}

// --- properties ---

QVariantList IncomingCallService::incomingCalls() const
{
    QVariantList out;
    out.reserve(queue.size());
    for (const IncomingCall &c : queue) {
        out.append(QVariantMap{{QStringLiteral("callId"), c.callId},
                               {QStringLiteral("number"), c.number},
                               {QStringLiteral("name"), c.name}});
    }
    return out;
}

QString IncomingCallService::callerNumber() const
{
    // The single-call properties describe the front of the queue, the same entry accept() and
    // reject() take when they are given an empty id.
    return queue.isEmpty() ? QString() : queue.first().number;
}

QString IncomingCallService::callerName() const
{
    return queue.isEmpty() ? QString() : queue.first().name;
}

// --- session ---

void IncomingCallService::start()
{
    // Without a signed-in user there is no id to register or subscribe with, so nothing is
    // started, not even the registration timer.
    if (!store || !store->hasAuth()) {
        qWarning() << "[Incoming] start() skipped — no auth";
        return;
    }
    const QString userId = store->authId();
    qInfo() << "[Incoming] start() — subscribing notification stream for user" << userId;
    // The routing service's address and key as they stand now.
    grpc->setHeartbeatAckUrl(pelixHeartbeatAckUrl());
    grpc->setApiKey(store->pelixApiKey());
    // The registration is only sent here; the stream is opened without waiting for its reply, and
    // a failed registration is logged and tried again by the timer.
    registerForClient(userId);
    grpc->connectStream(userId, store->deviceId(), store->authToken());
    reRegisterTimer->start();
}

// Ends the session's work: no more registrations, stream, polls or ringing. Queued calls are
// discarded without being recorded as missed, and the ids of a mapped tenant are forgotten so that
// the next session does not renew them.
void IncomingCallService::stop()
{
    // Replies to registrations and token requests sent before this point compare their saved
    // generation with this one and are dropped. The other lookups need no such check, because
    // their entries are no longer in the queue.
    ++generation;
    reRegisterTimer->stop();
    registeredMappedClientId.clear();
    grpc->stop();
    if (m_connected) {
        m_connected = false;
        emit connectedChanged();
    }
    ringPollTimer->stop();
    stopRingtone();
    if (!queue.isEmpty()) {
        queue.clear();
        emit changed();
    }
}

void IncomingCallService::updateStreamToken()
{
    if (!store)
        return;
    // An empty token is ignored, so the stream client keeps the one it has rather than subscribing
    // with nothing.
    const QString token = store->authToken();
    if (token.isEmpty())
        return;
    // The token must be set before the reconnect, which subscribes with whatever token the client
    // then holds. A live stream goes on undisturbed and the new token serves the next request.
    grpc->setToken(token);
    grpc->reconnectIfDown();
}

void IncomingCallService::reconnectIfDown()
{
    grpc->reconnectIfDown();
}

void IncomingCallService::setCredentialsRefused(bool refused)
{
    grpc->setCredentialsRefused(refused);
}

// Reacts only to a change to Away while calls wait: the front call starts to ring. Repeated calls
// do no harm, since startRingtone() leaves a playing clip alone and ringCall() announces an entry
// once.
void IncomingCallService::onPresenceChanged()
{
    const QString p = presence();
    if (p == kAvailable || queue.isEmpty())
        return;
    if (p == kAway) {
        const QString callId = queue.first().callId;
        qInfo() << "[Incoming] presence left Available — ringing queued call" << callId;
        startRingtone();
        ringCall(callId);
    }
}

// --- queue and answer policy ---

QString IncomingCallService::presence() const
{
    // Without a store the mode counts as Away, so a call rings for a person to decide and is not
    // answered automatically.
    return store ? store->presenceMode() : kAway;
}

// A missing controller counts as idle here; accept() checks for it separately and then leaves the
// call queued.
bool IncomingCallService::controllerIdle() const
{
    return !callController || callController->state() == kIdle;
}

int IncomingCallService::indexOfCall(const QString &callId) const
{
    for (int i = 0; i < queue.size(); ++i) {
        if (queue.at(i).callId == callId)
            return i;
    }
    return -1;
}

// Finds the entry only if it is the very one a delayed step was started for. If a call is queued
// with serial 4, dismissed and announced again with serial 5, a reply meant for serial 4 gets -1
// and cannot touch the new entry.
int IncomingCallService::indexOfEntry(const QString &callId, quint64 serial) const
{
    const int i = indexOfCall(callId);
    return i >= 0 && queue.at(i).serial == serial ? i : -1;
}

// Turns a notification into a queue entry, chooses between answering, ringing and waiting, then
// starts the lookups that complete the entry. The notification's type is not looked at.
void IncomingCallService::onNotification(const QString &callId, const QString &clientId, const QString &,
                                         const QString &extraDetails)
{
    if (callId.isEmpty())
        return;
    // Duplicates are recognised only while the call is queued. Once it has been dismissed, the
    // same id is taken as a new call with a new serial.
    if (indexOfCall(callId) >= 0) {
        qInfo() << "[Incoming] duplicate notification, ignoring" << callId;
        return;
    }
    // Checked before the entry is built, so the queue never grows past the limit; a call over it
    // is only logged, without a missed entry.
    if (queue.size() >= kMaxQueuedCalls) {
        qWarning().noquote() << QStringLiteral("[Incoming] queue full (%1 calls) — not queuing callId=").arg(queue.size())
                             << callId;
        return;
    }
    qInfo() << "[Incoming] onNotification new callId=" << callId << "queue size now=" << queue.size() + 1;

    QJsonObject details;
    // Text that is not a JSON object leaves the details empty, and the call is still queued with
    // the placeholder number and no name.
    if (!extraDetails.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(extraDetails.toUtf8());
        if (doc.isObject())
            details = doc.object();
        qInfo().noquote() << "[Incoming] extraDetails=" << extraDetails;
    }

    IncomingCall call;
    call.callId = callId;
    // The keys are tried in order and the first non-empty text wins, so caller_number beats
    // phone_from. A value made only of zeros also ends the search, is stripped to nothing and
    // falls through to the placeholder below.
    for (const char *key : {"caller_number", "phone_from", "from", "phone", "customer_number"}) {
        const QString value = textOf(details, QString::fromLatin1(key));
        if (!value.isEmpty()) {
            call.number = withoutLeadingZeros(value);
            break;
        }
    }
    if (call.number.isEmpty())
        call.number = QStringLiteral("Incoming call");
    call.name = textOf(details, QStringLiteral("caller_name"));
    if (call.name.isEmpty())
        call.name = textOf(details, QStringLiteral("name"));
    // The active tenant stands in when the notification names none. The metadata may correct the
    // owner later, after the token has been chosen for this one.
    call.ownerClientId = clientId.isEmpty() && store ? store->activeClientId() : clientId;
    call.serial = ++nextSerial;
    // Only a JSON true counts; a missing flag or the text "true" reads as false.
    const bool queuedFlag = details.value(QStringLiteral("queued")).toBool(false);

    queue.append(call);
    // The poll must run whenever the queue holds a call, since it is what notices a caller hanging
    // up and what ends a ring nobody answers.
    if (!ringPollTimer->isActive())
        ringPollTimer->start();

    // The decision is fixed before the signal below goes out, so a receiver that changes presence
    // or the queue does not alter which branch is taken. In Do Not Disturb neither flag is set and
    // the call just waits.
    const QString p = presence();
    const bool answerNow = p == kAvailable && !queuedFlag && controllerIdle();
    const bool ring = p == kAway;

    if (ring)
        startRingtone();
    // Only the call that makes the queue non-empty warms the controller up; dismiss() takes the
    // warm-up back when the last one leaves.
    if (callController && queue.size() == 1)
        callController->warmUp();
    emit changed();

    if (answerNow) {
        qInfo() << "[Incoming] AVAILABLE status — auto-answering callId=" << callId;
        acceptLater(call);
    } else if (ring) {
        qInfo() << "[Incoming] AWAY status — RINGING + notifying, callId=" << callId << "caller=" << call.number;
        const quint64 serial = call.serial;
        // The delay gives the metadata and name lookups time to finish first. Whichever of them or
        // this timer reaches ringCall() first makes the announcement, and the others then find it
        // already made.
        QTimer::singleShot(ringDelayMs, this, [this, callId, serial] {
            if (indexOfEntry(callId, serial) >= 0)
                ringCall(callId);
        });
    } else if (p == kAvailable) {
        qInfo() << "[Incoming] AVAILABLE, queuing (not auto-answering) callId=" << callId << "queued=" << queuedFlag
                << "queue size=" << queue.size();
        if (debugMode) {
            qInfo().noquote() << "[DEBUG] inbound queued (queued-flag=" << queuedFlag << ", queue size=" << queue.size()
                              << ") — shown as waiting, not auto-answered. This is the concurrent-call queue working.";
        }
    }

    // Enrichment: the owner tenant's token, then the call's metadata with it.
    // The call may already be gone (an answer from the event loop comes later,
    // but a reentrant stop could have emptied the queue).
    if (indexOfEntry(callId, call.serial) < 0)
        return;
    const quint64 serial = call.serial;
    // The callback can run before this call returns, when no token has to be minted, or much later
    // after a network reply. It therefore looks the entry up again instead of using an index or
    // reference from here.
    mintOwnerToken(call.ownerClientId, [this, callId, serial](const QString &token) {
        const int i = indexOfEntry(callId, serial);
        if (i < 0)
            return;
        queue[i].ownerToken = token;
        enrichCallMetadata(callId, serial, token);
    });
}

// Puts the answer off to the next turn of the event loop, so that the caller finishes its own work
// on the queue first. The id and serial are copied because the argument may be a reference into
// the queue, and the entry may be gone when the timer fires.
void IncomingCallService::acceptLater(const IncomingCall &call)
{
    const QString callId = call.callId;
    const quint64 serial = call.serial;
    QTimer::singleShot(0, this, [this, callId, serial] {
        if (indexOfEntry(callId, serial) >= 0)
            accept(callId);
    });
}

// A call that becomes active silences the ringtone; the return to idle is the moment a call left
// waiting gets its turn.
void IncomingCallService::onCallStateChanged()
{
    if (!callController)
        return;
    if (callController->state() != kIdle)
        stopRingtone();
    else if (!queue.isEmpty())
        processQueued();
}

// Handles the front call only. Available answers it, Away rings it, and any other mode leaves it
// in the queue for the poll to watch.
void IncomingCallService::processQueued()
{
    if (queue.isEmpty() || !controllerIdle())
        return;
    const QString p = presence();
    const IncomingCall &first = queue.first();
    if (p == kAvailable) {
        qInfo() << "[Incoming] processing queued call (Available) — auto-answering" << first.callId;
        acceptLater(first);
    } else if (p == kAway) {
        // Copied, because ringCall() emits a signal whose receivers may change the queue and leave
        // the reference above dangling.
        const QString callId = first.callId;
        qInfo() << "[Incoming] processing queued call (Away) — ringing" << callId;
        startRingtone();
        ringCall(callId);
    }
}

// Called after a removal. Unlike processQueued() it does nothing in Away, so dismissing one call
// does not set off the ringtone for the next.
void IncomingCallService::acceptNextIfIdle()
{
    if (queue.isEmpty() || !controllerIdle() || presence() != kAvailable)
        return;
    acceptLater(queue.first());
}

// Announces a queued call at most once. Several paths end here: the ring delay, a failed or
// finished lookup, a change of presence and the end of another call.
void IncomingCallService::ringCall(const QString &callId)
{
    const int i = indexOfCall(callId);
    if (i < 0 || queue.at(i).ringNotified)
        return;
    // Set before the signal is emitted, so a receiver that leads back here cannot announce the
    // same entry twice.
    queue[i].ringNotified = true;
    if (!controllerIdle()) {
        qInfo() << "[Incoming] on a call — queued silently (no OS notification) for" << callId;
        return;
    }
    const IncomingCall &c = queue.at(i);
    emit ringStarted(c.number, c.name.isEmpty() ? QStringLiteral("Incoming") : c.name);
}

// Hands the call to the controller and removes it from the queue only if the controller took it.
// An empty id means the front call; an unknown id or an empty queue does nothing.
void IncomingCallService::accept(const QString &callId)
{
    const int i = callId.isEmpty() ? (queue.isEmpty() ? -1 : 0) : indexOfCall(callId);
    if (i < 0)
        return;
    // A copy, since dismiss() deletes the entry while recordPickup() still needs its id and token
    // afterwards.
    const IncomingCall c = queue.at(i);
    qInfo().noquote() << "[Incoming] accept callId=" << c.callId << "caller=" << c.number
                      << "userId=" << (store ? store->authId() : QString())
                      << "ownerClientId=" << (store ? store->activeClientId() : QString());
    stopRingtone();

    const bool started = callController
        && callController->answerInbound(c.callId, c.language, c.number, c.agentName, c.agentId, c.ownerClientId,
                                         c.ownerToken);
    // The entry stays queued and is not marked as picked, so it is still polled and
    // onCallStateChanged() can offer it again when the controller returns to idle.
    if (!started) {
        qInfo().noquote() << "[Incoming] accept: controller busy — leaving" << c.callId
                          << "queued (not marking picked). Will be handled when free.";
        return;
    }
    dismiss(c.callId);
    recordPickup(c);
}

// Refuses a call: tells the bridge through a short-lived socket and drops the entry at once,
// without waiting for the connection. No status is written for the refusal.
void IncomingCallService::reject(const QString &callId)
{
    const int i = callId.isEmpty() ? (queue.isEmpty() ? -1 : 0) : indexOfCall(callId);
    if (i < 0)
        return;
    const IncomingCall c = queue.at(i);

    // The bridge learns of the refusal from a media connection that closes
    // at once. The socket cleans up after itself.
    QUrl url(Endpoints::current().bridgeWebSocketBase() + QStringLiteral("/ws"), QUrl::TolerantMode);
    QUrlQuery query;
    addLiteralItem(query, QStringLiteral("callId"), c.callId);
    addLiteralItem(query, QStringLiteral("sampleRate"), QStringLiteral("8000"));
    addLiteralItem(query, QStringLiteral("transcriptionLanguage"), c.language);
    url.setQuery(query);

    // The socket has no parent, so it can finish its work even if this service is destroyed first.
    // In exchange each way it can end must delete it: the disconnect, an error or the time-out
    // below.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
    socket->setMaxAllowedIncomingMessageSize(kMaxSocketMessage);
    socket->setMaxAllowedIncomingFrameSize(kMaxSocketMessage);
    QObject::connect(socket, &QWebSocket::connected, socket,
                     [socket] { socket->close(QWebSocketProtocol::CloseCodeNormal, QString()); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // A connection that fails before it is established may never report a disconnect, so the error
    // deletes the socket too. A second deleteLater() on the same object is harmless.
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                     [socket](QAbstractSocket::SocketError) { socket->deleteLater(); });
    // A bridge that never answers must not keep the socket for the TCP time-out.
    QTimer::singleShot(kRejectSocketTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->open(url);

    dismiss(c.callId);
}

// The one place where a single call leaves the queue. The id must not be a reference into the
// entry being removed, because it is read again after the removal; callers pass copies.
void IncomingCallService::dismiss(const QString &callId)
{
    const int i = indexOfCall(callId);
    if (i < 0)
        return;
    queue.removeAt(i);
    if (callController)
        callController->cancelPrewarm(callId);
    // With nobody left waiting, the warm-up, the poll and the ringtone have no purpose. With calls
    // remaining all three go on.
    if (queue.isEmpty()) {
        if (callController)
            callController->abortWarmUp();
        ringPollTimer->stop();
        stopRingtone();
    }
    emit changed();
    // Comes last, when receivers have seen the shorter queue. The next answer is deferred by
    // acceptLater(), so a loop that is dismissing calls, as in pollRingStatus(), is not entered
    // again from here.
    acceptNextIfIdle();
}

// --- registration ---

void IncomingCallService::registerForClient(const QString &clientId)
{
    if (clientId.isEmpty() || !store || !gql)
        return;
    // Remembers a tenant other than the user so that reRegister() renews it as well. Only the
    // latest one is kept, and stop() clears it.
    if (clientId != store->authId())
        registeredMappedClientId = clientId;
    // The registered token is derived from the device id, so device "abc" always registers as
    // "desktop-grpc-abc" and a renewal repeats the same values.
    const QString deviceId = store->deviceId();
    const QJsonObject variables{{QStringLiteral("platform"), QString::fromLatin1(kWebAppHost)},
                                {QStringLiteral("token"), QStringLiteral("desktop-grpc-") + deviceId},
                                {QStringLiteral("type"), QStringLiteral("website")},
                                {QStringLiteral("client_id"), clientId},
                                {QStringLiteral("device_id"), deviceId}};
    // The reply may come after this object is gone or after stop(). The guarded pointer covers the
    // first case and the saved generation the second; the pointer has to be tested first.
    QPointer<IncomingCallService> self(this);
    const quint64 gen = generation;
    gql->query(kGraphQLUrl, kInsertCallFcmTokenDoc, variables, store->authToken(),
               GraphQLCallback([self, gen, clientId](const QJsonObject &data, const QString &error) {
                   if (!self || gen != self->generation)
                       return;
                   if (!error.isEmpty()) {
                       qWarning() << "[Incoming] registerForClient" << clientId << "FAILED:" << error;
                       return;
                   }
                   // Missing or oddly typed fields read as 0 here, so an unexpected reply shows up
                   // in the log as zero rows.
                   const int rows = data.value(QStringLiteral("insert_quorbavinth_call_fcm_token"))
                                        .toObject()
                                        .value(QStringLiteral("affected_rows"))
                                        .toInt();
                   qInfo() << "[Incoming] registerForClient" << clientId << "OK — affected_rows=" << rows;
               }));
}

void IncomingCallService::reRegister()
{
    if (!store)
        return;
    const QString userId = store->authId();
    if (userId.isEmpty())
        return;
    // Read first: registering the own id leaves it unchanged, but keep the
    // order of the two registrations independent of that.
    const QString mapped = registeredMappedClientId;
    registerForClient(userId);
    // The second test matters if the signed-in user has become the tenant that was remembered; it
    // would otherwise be registered twice in a row.
    if (!mapped.isEmpty() && mapped != userId)
        registerForClient(mapped);
}

// --- enrichment ---

void IncomingCallService::mintOwnerToken(const QString &ownerClientId, std::function<void(const QString &)> done)
{
    if (!store)
        return;
    // For the user's own or the active tenant the active token already fits, so the callback runs
    // at once, inside this call. Callers must be ready for both an immediate and a later callback.
    if (ownerClientId.isEmpty() || ownerClientId == store->authId() || ownerClientId == store->activeClientId()
        || !gql) {
        done(store->activeToken());
        return;
    }
    const QJsonObject variables{{QStringLiteral("mapped_id"), ownerClientId},
                                {QStringLiteral("user_id"), store->authId()}};
    QPointer<IncomingCallService> self(this);
    const quint64 gen = generation;
    gql->query(kLegacyGraphQLUrl, kSignedAuthDoc, variables, store->authToken(),
               GraphQLCallback([self, gen, ownerClientId, done](const QJsonObject &data, const QString &error) {
                   // After a stop the callback is not run at all, so nothing may depend on it
                   // being called.
                   if (!self || gen != self->generation)
                       return;
                   if (!error.isEmpty()) {
                       qWarning() << "[Incoming] mintOwnerToken FAILED for" << ownerClientId << ":" << error;
                       // A failed or empty answer falls back to the active token, so that the
                       // metadata is still asked for and the call can still be announced.
                       done(self->store->activeToken());
                       return;
                   }
                   const QString token = textOf(data.value(QStringLiteral("getSignedAuth_v3")).toObject(),
                                                QStringLiteral("auth_token"));
                   if (token.isEmpty()) {
                       qWarning() << "[Incoming] mintOwnerToken: empty token for" << ownerClientId;
                       done(self->store->activeToken());
                       return;
                   }
                   qInfo() << "[Incoming] owner token minted for tenant" << ownerClientId;
                   done(token);
               }));
}

// Asks with the token passed in rather than callBearer(), as the caller has just stored that same
// token. No generation is checked: onMetadata() looks for the entry by serial and finds none after
// a stop.
void IncomingCallService::enrichCallMetadata(const QString &callId, quint64 serial, const QString &ownerToken)
{
    if (!gql)
        return;
    QPointer<IncomingCallService> self(this);
    gql->query(kGraphQLUrl, kCallMetadataDoc, QJsonObject{{QStringLiteral("id"), callId}}, ownerToken,
               GraphQLCallback([self, callId, serial](const QJsonObject &data, const QString &error) {
                   if (self)
                       self->onMetadata(callId, serial, data, error);
               }));
}

// Merges the call's row into the queue entry and goes on to the prospect's name. Each way out for
// a call that still waits leads to ringCall(), directly or through that lookup, so a failed lookup
// never holds back the announcement.
void IncomingCallService::onMetadata(const QString &callId, quint64 serial, const QJsonObject &data,
                                     const QString &error)
{
    const int i = indexOfEntry(callId, serial);
    if (i < 0)
        return;
    if (!error.isEmpty()) {
        qWarning() << "[Incoming] metadata fetch failed (still ringing):" << error;
        ringCall(callId);
        return;
    }
    const QJsonObject row = data.value(QStringLiteral("quorbavinth_calls_by_pk")).toObject();
    const QString status = textOf(row, QStringLiteral("call_status"));
    const QString type = textOf(row, QStringLiteral("type"));
    const QString phoneFrom = textOf(row, QStringLiteral("phone_from"));
    const QString agentId = textOf(row, QStringLiteral("agent_id"));
    qInfo() << "[Incoming] metadata status=" << status << "type=" << type << "phoneFrom=" << phoneFrom
            << "agentId=" << agentId;

    // Lower-cased for the exact comparison. The call was over before its details arrived, so it is
    // dismissed without the missed entry that the ring poll would write.
    if (endedInMetadata(status.toLower())) {
        qInfo() << "[Incoming] call already terminal — dismissing" << callId;
        dismiss(callId);
        return;
    }

    // The other party is the one dialled on an outbound call and the one dialling otherwise. A
    // phone_from of "09876543210" on an inbound call becomes "9876543210".
    const QString number = withoutLeadingZeros(
        type == QLatin1String("outbound") ? textOf(row, QStringLiteral("phone_to")) : phoneFrom);
    const QString agentName = textOf(row.value(QStringLiteral("agent")).toObject(), QStringLiteral("name"));
    const QString clientId = textOf(row, QStringLiteral("client_id"));

    IncomingCall &c = queue[i];
    // An empty number keeps what the notification gave. The name follows a different rule: the
    // agent's name only fills a gap, while a prospect's name found later replaces either.
    if (!number.isEmpty())
        c.number = number;
    if (c.name.isEmpty() && !agentName.isEmpty())
        c.name = agentName;
    c.agentId = agentId;
    c.agentName = agentName;
    // The language follows from whether an agent is assigned: "en" with one, "hi" without. It goes
    // to the controller on answering and into the bridge address on refusal.
    c.language = agentId.isEmpty() ? QStringLiteral("hi") : QStringLiteral("en");
    if (!clientId.isEmpty())
        c.ownerClientId = clientId;
    // Copied before the signal, because a receiver may change the queue and invalidate the
    // reference c.
    const QString ownerClientId = c.ownerClientId;
    emit changed();
    // Passes the number from the row, not the one in the entry, so the placeholder text is never
    // used as a phone number in a search.
    resolveProspectName(ownerClientId, number, callId, serial);
}

void IncomingCallService::resolveProspectName(const QString &clientId, const QString &phone, const QString &callId,
                                              quint64 serial)
{
    // Checked again although the caller has just done so, since the signal emitted in between may
    // have led to the call being dismissed.
    const int i = indexOfEntry(callId, serial);
    if (i < 0)
        return;
    if (clientId.isEmpty() || phone.isEmpty() || !gql) {
        ringCall(callId);
        return;
    }
    // Searches for the form with prefix 91: both "9876543210" and "919876543210" are cut to their
    // last ten characters and become "919876543210". A shorter number is kept whole behind the
    // prefix.
    const QJsonObject variables{{QStringLiteral("client_id"), clientId},
                                {QStringLiteral("phone"), QStringLiteral("91") + phone.right(10)}};
    QPointer<IncomingCallService> self(this);
    gql->query(kGraphQLUrl, kProspectNameDoc, variables, callBearer(queue.at(i)),
               GraphQLCallback([self, callId, serial](const QJsonObject &data, const QString &error) {
                   if (!self)
                       return;
                   // Other calls may have left the queue during the request, so the old index
                   // could now point at a different call.
                   const int j = self->indexOfEntry(callId, serial);
                   if (j < 0)
                       return;
                   if (error.isEmpty()) {
                       const QJsonArray rows = data.value(QStringLiteral("quorbavinth_prospects")).toArray();
                       const QString name = rows.isEmpty() ? QString()
                                                           : textOf(rows.first().toObject(), QStringLiteral("name"));
                       if (!name.isEmpty()) {
                           self->queue[j].name = name;
                           emit self->changed();
                       }
                   }
                   // Reached with or without a name, so an error or an unknown caller still rings.
                   // It goes by call id and not by j, which the signal above may have made stale.
                   self->ringCall(callId);
               }));
}

// Prefers the token minted for the call's tenant. Until that arrives, polls go out with the active
// token.
QString IncomingCallService::callBearer(const IncomingCall &call) const
{
    if (!call.ownerToken.isEmpty())
        return call.ownerToken;
    return store ? store->activeToken() : QString();
}

// --- ring tracking and missed calls ---

void IncomingCallService::pollRingStatus()
{
    if (queue.isEmpty()) {
        ringPollTimer->stop();
        return;
    }
    // The loop works on a copy of the ids because dismiss() removes entries from the queue while
    // it runs. Each one is looked up again before use, since an earlier round or a receiver may
    // have removed it.
    QList<QPair<QString, quint64>> ids;
    ids.reserve(queue.size());
    for (const IncomingCall &c : queue)
        ids.append({c.callId, c.serial});

    for (const auto &[callId, serial] : ids) {
        const int i = indexOfEntry(callId, serial);
        if (i < 0)
            continue;
        // The count rises on each tick, whether or not a request is sent. If the limit were 3,
        // ticks 1 to 3 would keep the call and tick 4 would drop it.
        if (++queue[i].pollCount > kMaxRingPolls) {
            qInfo() << "[Incoming] ring timed out (no pickup) — missed" << callId;
            // The order matters: logMissed() reads the number and name from the queue entry, so
            // dismiss() has to come last.
            markNotified(callId, kMissed);
            logMissed(callId);
            dismiss(callId);
            continue;
        }
        // The poll count measures the ring's time; a slow answer only means
        // that this tick asks nothing new.
        if (!gql || ringPollsInFlight.contains(serial))
            continue;
        // Allows one request at a time per entry, keyed by serial so that a call announced again
        // is not held up by a request for its earlier entry.
        ringPollsInFlight.insert(serial);
        QPointer<IncomingCallService> self(this);
        // Plain copies for the lambda, because structured bindings could not be captured before
        // C++20.
        const quint64 s = serial;
        const QString id = callId;
        gql->query(kGraphQLUrl, kRingStatusDoc, QJsonObject{{QStringLiteral("id"), callId}}, callBearer(queue.at(i)),
                   GraphQLCallback([self, id, s](const QJsonObject &data, const QString &error) {
                       if (!self)
                           return;
                       // Released before the result is looked at, so an error or a vanished entry
                       // also frees the slot; if it stayed taken, the call would never be asked
                       // about again.
                       self->ringPollsInFlight.remove(s);
                       self->onRingStatus(id, s, data, error);
                   }));
    }
}

void IncomingCallService::onRingStatus(const QString &callId, quint64 serial, const QJsonObject &data,
                                       const QString &error)
{
    // An error is no verdict on the call: it stays queued, the next tick asks again, and the poll
    // count still ends the ring if the errors go on.
    if (indexOfEntry(callId, serial) < 0 || !error.isEmpty())
        return;
    const QString status = textOf(data.value(QStringLiteral("quorbavinth_calls_by_pk")).toObject(),
                                  QStringLiteral("call_status"))
                               .toLower();
    if (endedBeforePickup(status)) {
        qInfo().noquote() << "[Incoming] caller ended before pickup (status=" << status << ") — missed, dismissing"
                          << callId;
        markNotified(callId, kMissed);
        logMissed(callId);
        dismiss(callId);
        return;
    }
    // A picked row by anyone ends the ring here. The call was taken, so nothing is recorded as
    // missed.
    if (!data.value(QStringLiteral("quorbavinth_notified_calls")).toArray().isEmpty()) {
        qInfo() << "[Incoming] another agent picked — dismissing" << callId;
        dismiss(callId);
    }
}

void IncomingCallService::markNotified(const QString &callId, const QString &status)
{
    if (callId.isEmpty() || !store || !gql)
        return;
    // Do Not Disturb suppresses only the missed status; a pickup is written in every mode.
    if (status == kMissed && presence() == kDnd) {
        qInfo().noquote() << "[Incoming] agent is DND — not recording missed notified_calls for" << callId;
        return;
    }
    // The row is written under the signed-in user's id, not the tenant that owns the call.
    // recordPickup() relies on this to tell its own row from others.
    const QJsonObject variables{{QStringLiteral("call_id"), callId},
                                {QStringLiteral("client_id"), store->authId()},
                                {QStringLiteral("status"), status}};
    QPointer<IncomingCallService> self(this);
    gql->query(kGraphQLUrl, kUpsertNotifiedDoc, variables, store->authToken(),
               GraphQLCallback([self, status](const QJsonObject &, const QString &error) {
                   if (!self)
                       return;
                   if (!error.isEmpty()) {
                       if (status == kPicked)
                           qWarning() << "[Incoming] pickup upsert failed:" << error;
                       else
                           qWarning().noquote() << "[Incoming] markNotified" << status << "failed:" << error;
                   } else if (status != kPicked) {
                       qInfo().noquote() << "[Incoming] marked notified_calls =" << status;
                   }
               }));
}

// Adds a missed call to the local history, except in Do Not Disturb. Needs the entry still queued
// to know the number and name; without it the record is written with those two left blank.
void IncomingCallService::logMissed(const QString &callId)
{
    if (callId.isEmpty() || !store)
        return;
    if (presence() == kDnd) {
        qInfo().noquote() << "[Incoming] agent is DND — not logging missed call to history for" << callId;
        return;
    }
    const int i = indexOfCall(callId);
    const IncomingCall c = i >= 0 ? queue.at(i) : IncomingCall{};
    QJsonObject entry;
    entry.insert(QStringLiteral("id"), callId);
    entry.insert(QStringLiteral("number"), c.number);
    entry.insert(QStringLiteral("type"), QStringLiteral("inbound"));
    entry.insert(QStringLiteral("status"), kMissed);
    entry.insert(QStringLiteral("duration"), 0);
    entry.insert(QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    entry.insert(QStringLiteral("agentName"), c.name);
    entry.insert(QStringLiteral("transcript"), QJsonArray());
    entry.insert(QStringLiteral("data"), QJsonArray());
    store->appendCallLog(entry);
    qInfo() << "[Incoming] logged missed inbound call to history:" << callId;
    emit missedLogged();
}

// Writes the pickup, then asks who else has claimed the call. The second request does not wait for
// the first, and its answer is only logged: it neither ends nor changes the call.
void IncomingCallService::recordPickup(const IncomingCall &call)
{
    markNotified(call.callId, kPicked);
    if (!gql || !store)
        return;
    QPointer<IncomingCallService> self(this);
    const QString callId = call.callId;
    gql->query(kGraphQLUrl, kRingStatusDoc, QJsonObject{{QStringLiteral("id"), callId}}, callBearer(call),
               GraphQLCallback([self, callId](const QJsonObject &data, const QString &error) {
                   if (!self || !error.isEmpty())
                       return;
                   const QString own = self->store->authId();
                   // Stops at the first row from another client, since one is enough for the log
                   // line. The own row may or may not be there yet and is skipped either way.
                   for (const QJsonValue &v : data.value(QStringLiteral("quorbavinth_notified_calls")).toArray()) {
                       const QString other = textOf(v.toObject(), QStringLiteral("client_id"));
                       if (!other.isEmpty() && other != own) {
                           qInfo().noquote() << "[Incoming] notified_calls: client" << other << "also claimed"
                                             << callId << "— informational; the offer's outcome decides";
                           break;
                       }
                   }
               }));
}

// --- ringtone ---

IncomingCallService::~IncomingCallService()
{
    // The clip player is a child object that the QObject destructor deletes later, so it still
    // exists at this point.
    stopRingtone();
}

// Starts the clip if none is playing, no call is active and there is an output device. Missing
// audio is only logged, so the on-screen announcement does not depend on it.
void IncomingCallService::startRingtone()
{
    if (ringtone->isPlaying())
        return; // one ringtone at a time; a finished clip is not restarted
    if (callController && callController->state() != kIdle) {
        qInfo() << "[Incoming] on a call — queuing new call silently (no ring)";
        return;
    }
    const QAudioDevice device = AudioDeviceList::instance()->defaultOutput();
    if (device.isNull()) {
        qWarning() << "[Incoming] no audio output for ringtone";
        return;
    }
    // The format starts from the device's preferred one, and the check passed along lets the
    // choice be tested against what the device supports. The rate that results decides which clip
    // is needed.
    const QAudioFormat format = ringtoneFormat(device.preferredFormat(), [&device](const QAudioFormat &f) {
        return device.isFormatSupported(f);
    });
    const int rate = format.sampleRate();

    // The clip depends only on the rate: synthesise it once per rate.
    static int cachedRate = 0;
    // Static, so the clip outlives a single ring and is shared by all instances. The cached rate
    // starts at 0, which no real format has, so the first ring always synthesises; a device with
    // another rate replaces the clip.
    static QByteArray cachedClip;
    if (cachedRate != rate) {
        cachedClip = makeRingtone(rate, kRingtoneSeconds);
        cachedRate = rate;
    }
    usePulseTeardownLock();
    // The last argument is 160 ms counted in frames at the chosen rate: 7680 at 48000 Hz and 7056
    // at 44100 Hz.
    ringtone->play(device, format, cachedClip, qsizetype(rate) * 160 / 1000);
    qInfo() << "[Incoming] ringtone playing on" << device.description() << "@" << rate << "Hz";
}

// Called from several paths without asking first whether anything is playing, among them a call
// becoming active, an answer, an emptied queue and the end of the session.
void IncomingCallService::stopRingtone()
{
    ringtone->stop();
}
