// The media path of a call: media URLs, the choice between WebRTC and the
// media WebSocket, the bridge's control protocol, audio frames on the wire,
// the warm-up towards the bridge and the media teardown.

#include "call/CallController.h"

#include "call/CallAudio.h"
#include "call/CallBackend.h"
#include "core/JsonNumbers.h"
#include "call/MediaFrame.h"
#include "core/Endpoints.h"
#include "core/NetworkMeter.h"

#include <QDateTime>
#include <QDebug>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QAbstractSocket>

#include <cstdlib>

// The transport that microphone frames may go to straight from the audio
// thread. The controller sets and clears it; the audio thread sends under the
// lock, so the transport cannot go while a frame is on its way into it.
struct AudioSendRoute
{
    QMutex lock;
    // Null while no transport is live. The route only borrows the pointer: the controller clears
    // it with set(nullptr) before it gives the transport up for deletion.
    CallMediaTransport *transport = nullptr;

    // Returns false when no transport is set, so the caller knows that the frame was not taken
    // here.
    bool send(const QByteArray &pcm16)
    {
        QMutexLocker locker(&lock);
        if (!transport)
            return false;
        transport->sendAudio(pcm16);
        return true;
    }
    // Waits for a send() in progress, so once set(nullptr) returns no audio thread is inside the
    // old transport and the controller may end and delete it.
    void set(CallMediaTransport *t)
    {
        QMutexLocker locker(&lock);
        transport = t;
    }
};

namespace {
// Largest message the bridge may send on the media socket.
constexpr qint64 kMaxIncomingMessage = 1024 * 1024;

// isTerminalEvent compares against this list exactly and with case, which is why "hangup" and
// "hangUp", or "callEnded" and "call_ended", each need their own entry.
const QStringList &terminalEvents()
{
    static const QStringList events = {
        QStringLiteral("stop"),         QStringLiteral("stopped"),    QStringLiteral("hangup"),
        QStringLiteral("hangUp"),       QStringLiteral("end"),        QStringLiteral("ended"),
        QStringLiteral("callEnded"),    QStringLiteral("call_ended"), QStringLiteral("callEnd"),
        QStringLiteral("disconnect"),   QStringLiteral("disconnected"), QStringLiteral("close"),
        QStringLiteral("closed"),       QStringLiteral("terminate"),  QStringLiteral("terminated"),
        QStringLiteral("bye"),          QStringLiteral("callCompleted"), QStringLiteral("complete")};
    return events;
}

// A query value placed literally, whatever characters it holds.
void addLiteralItem(QUrlQuery &query, const QString &key, const QString &value)
{
    // The value is percent-encoded before QUrlQuery sees it, because that class would leave a "+"
    // alone and take an encoded "&" apart only if it was escaped: "a&b" goes in as "a%26b" and
    // "+91" as "%2B91".
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

// A null lang leaves transcriptionLanguage out of the URL altogether, an empty one asks for "hi",
// and any other text is passed on as it is. The caller therefore chooses between no wish and the
// default by the pointer, not by the text.
QString bridgeMediaUrl(const QString &base, const QString &callId, const QString *lang)
{
    QUrl url(base + QStringLiteral("/ws"), QUrl::TolerantMode);
    QUrlQuery query;
    addLiteralItem(query, QStringLiteral("callId"), callId);
    addLiteralItem(query, QStringLiteral("sampleRate"), QStringLiteral("8000"));
    addLiteralItem(query, QStringLiteral("role"), kMediaRole);
    if (lang)
        addLiteralItem(query, QStringLiteral("transcriptionLanguage"), lang->isEmpty() ? QStringLiteral("hi") : *lang);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// Undoes the encoding of addLiteralItem, so "%2B91" reads as "+91". A key that the query lacks
// gives an empty string, and of several items with one key the first counts.
QString queryValue(const QUrlQuery &query, const QString &key)
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// A missing member and one that is not a string both read as empty, so callers can compare or test
// the result without looking at its type first.
QString memberText(const QJsonObject &obj, const QString &key)
{
    const QJsonValue v = obj.value(key);
    return v.isString() ? v.toString() : QString();
}

} // namespace

// --- media URLs ---

QString CallController::normalizeMediaUrl(const QString &url, bool hasAgent)
{
    QString text = url;
    // Brings both spellings with a stray slash to one path before parsing: "/ws/?callId=7" becomes
    // "/ws?callId=7", and an address that ends in "/ws/" loses its last character.
    text.replace(QStringLiteral("/ws/?"), QStringLiteral("/ws?"));
    if (text.endsWith(QStringLiteral("/ws/")))
        text.chop(1);

    QUrl u(text, QUrl::TolerantMode);
    QUrlQuery query(u);
    // addQueryItem appends and never replaces. Without the removal an older role would stay in
    // front of ours, and readers such as queryValue take the first.
    query.removeAllQueryItems(QStringLiteral("role"));
    addLiteralItem(query, QStringLiteral("role"), kMediaRole);
    query.removeAllQueryItems(QStringLiteral("transcriptionLanguage"));
    // Whatever language the URL carried is overruled here: "en" for a call with an agent, "hi" for
    // one without.
    query.addQueryItem(QStringLiteral("transcriptionLanguage"), hasAgent ? QStringLiteral("en") : QStringLiteral("hi"));
    u.setQuery(query);
    return addWireParams(u.toString());
}

// May be applied more than once, since it removes the old pair before adding its own:
// normalizeMediaUrl uses it and openSession does so again for the URL it is given. The parameters
// are only a request. Frames go out as JSON until the bridge's wireAck sets m_binaryWire.
QString CallController::addWireParams(const QString &url)
{
    QUrl u(url, QUrl::TolerantMode);
    QUrlQuery query(u);
    query.removeAllQueryItems(QStringLiteral("wire"));
    query.removeAllQueryItems(QStringLiteral("codec"));
    query.addQueryItem(QStringLiteral("wire"), QStringLiteral("bin"));
    query.addQueryItem(QStringLiteral("codec"), QStringLiteral("ulaw"));
    u.setQuery(query);
    return u.toString();
}

// "sampleRate=16000" gives 16000, while "sampleRate=11025", "sampleRate=16k" and a URL without the
// parameter all give 24000.
int CallController::wireRateFromUrl(const QString &url)
{
    const QUrlQuery query(QUrl(url, QUrl::TolerantMode));
    bool ok = false;
    const int rate = queryValue(query, QStringLiteral("sampleRate")).toInt(&ok, 10);
    // Only the rates the audio path supports; anything else reads as the default.
    if (!ok || (rate != 8000 && rate != 16000 && rate != 24000 && rate != 32000 && rate != 48000))
        return 24000;
    return rate;
}

// The language is passed by address even when it is empty, so an inbound URL always names one,
// "hi" at the least.
QString CallController::inboundMediaUrl(const QString &callId, const QString &lang)
{
    return bridgeMediaUrl(Endpoints::current().bridgeWebSocketBase(), callId, &lang);
}

// An environment variable that is set and not empty replaces the bridge's base address. The null
// language keeps transcriptionLanguage out of the loopback URL.
QString CallController::loopbackMediaUrl(const QString &callId)
{
    const QString override = qEnvironmentVariable("QUORBAVINTH_TAMBOREL_BASE");
    const QString base = override.isEmpty() ? Endpoints::current().bridgeWebSocketBase() : override;
    return bridgeMediaUrl(base, callId, nullptr);
}

bool CallController::isTerminalEvent(const QString &event)
{
    return terminalEvents().contains(event);
}

// --- choosing and opening the transport ---

QNetworkAccessManager *CallController::accessManager()
{
    // Made on first use and owned by the controller, so the ICE prefetch and the WebRTC offer
    // share one manager and its metering.
    if (!m_nam)
        m_nam = new MeteredNetworkAccessManager(this);
    return m_nam;
}

void CallController::prefetchIceServers()
{
    if (m_webRtc.prefetchIceServers)
        m_webRtc.prefetchIceServers(accessManager(), QUrl(Endpoints::current().bridgeHttpBase()));
}

// False sends openMedia on to the media WebSocket. True means only that the transport was started:
// if it then fails to connect, onTransportError ends the call, and there is no second attempt over
// the WebSocket.
bool CallController::tryWebRtc(const QString &url)
{
    // Only the exact value "0" switches WebRTC off; unset, empty or any other text leaves it on.
    if (qgetenv("QUORBAVINTH_WEBRTC") == "0") {
        qInfo() << "[Call] WebRTC disabled by QUORBAVINTH_WEBRTC=0 — using the media WebSocket";
        return false;
    }
    if (!m_webRtc.create) {
        qInfo() << "[Call] WebRTC is not available — using the media WebSocket";
        return false;
    }

    const QUrl media(url, QUrl::TolerantMode);
    const QUrlQuery query(media);
    QVariantMap extras;
    // Parameters that the media URL lacks still go into the offer, as empty strings.
    extras.insert(QStringLiteral("role"), queryValue(query, QStringLiteral("role")));
    extras.insert(QStringLiteral("transcription_language"), queryValue(query, QStringLiteral("transcriptionLanguage")));
    extras.insert(QStringLiteral("agent_id"), queryValue(query, QStringLiteral("agentId")));

    QUrl offer;
    // The offer goes to the media URL's own host and port, with only scheme and path changed: wss
    // on port 8443 becomes https on port 8443 with the path /webrtc/offer. A URL without a port
    // gives -1, which setPort reads as none.
    offer.setScheme(media.scheme() == u"wss" ? QStringLiteral("https") : QStringLiteral("http"));
    offer.setHost(media.host());
    offer.setPort(media.port());
    offer.setPath(QStringLiteral("/webrtc/offer"));

    m_mediaUrl = url;
    // A factory that gives no transport leaves m_transport untouched, and the caller falls back to
    // the WebSocket.
    CallMediaTransport *transport = m_webRtc.create(accessManager(), this);
    if (!transport)
        return false;
    m_transport = transport;
    m_directPlayback = false;
    if (m_audioSink) {
        const CallAudioSink::DirectPlayback direct = m_audioSink->directPlayback();
        // Direct playback needs a sink that offers both a context and a play function, and a
        // transport that accepts them. With the flag set, playReceived keeps its bookkeeping but
        // does not hand the block to the sink, which would play it twice.
        m_directPlayback = direct.context && direct.play && transport->setDirectPlayback(direct.context, direct.play);
    }
    if (m_directPlayback)
        qInfo() << "[Call] WebRTC audio plays out from the call media thread";
    // WebRTC carries 8000 Hz audio in 160-sample frames, whatever the media URL asked.
    m_wireRate = 8000;

    // All signals are connected before start(), so nothing the transport reports while starting is
    // missed.
    connect(transport, &CallMediaTransport::connected, this, &CallController::onTransportConnected);
    connect(transport, &CallMediaTransport::audioReceived, this,
            [this](const QByteArray &block) { playReceived(block, m_directPlayback); });
    // WebRTC control messages take the same handler as the socket's text messages, so both kinds
    // of media follow one protocol.
    connect(transport, &CallMediaTransport::controlMessageReceived, this, &CallController::onWsTextMessage);
    connect(transport, &CallMediaTransport::trafficSampled, this, &CallController::countTransportTraffic);
    connect(transport, &CallMediaTransport::offerRejected, this, &CallController::onOfferRejected);
    connect(transport, &CallMediaTransport::errorOccurred, this, &CallController::onTransportError);
    connect(transport, &CallMediaTransport::disconnected, this, &CallController::onWsDisconnected);

    transport->start(offer.toString(QUrl::FullyEncoded), m_callId, extras);
    return true;
}

// WebRTC when it is available, the media WebSocket otherwise.
void CallController::openMedia(const QString &url)
{
    if (!tryWebRtc(url))
        openSession(url);
}

void CallController::openSession(const QString &url)
{
    const QString wsUrl = addWireParams(url);
    qInfo() << "[Call] opening media socket (binary mu-law requested):" << wsUrl;
    // The warm-up connection has served its purpose once the real socket is about to connect.
    abortWarmUp();

    // Transcript, language, hold and wire format were cleared when the call
    // started; none of them can change before a transport is live.
    closeMediaSocket();
    // With the call audio's media thread, the socket lives there and hands
    // the customer's audio to the speaker itself.
    const CallAudioSink::DirectPlayback direct = m_audioSink ? m_audioSink->directPlayback() : CallAudioSink::DirectPlayback{};
    auto *socket = new MediaSocket(direct, kMaxIncomingMessage, this);
    m_socket = socket;
    m_socketConnected = false;
    // Each open and each close moves the number on. A socket opened as generation 1 is closed
    // under 2 and its successor opened as 3, so a late message that still carries 1 fails the test
    // in current() and is dropped.
    const quint64 generation = ++m_socketGeneration;
    // Messages of a socket already closed may still be on their way from its thread.
    auto current = [this, generation] { return generation == m_socketGeneration && m_socket; };
    connect(socket, &MediaSocket::connected, this, [this, current] {
        if (!current())
            return;
        // Set before onWsConnected, which starts capture: sendAudioFrame drops frames as long as
        // this flag is false.
        m_socketConnected = true;
        onWsConnected();
    });
    connect(socket, &MediaSocket::textMessageReceived, this, [this, current](const QString &message) {
        if (current())
            onWsTextMessage(message);
    });
    // "played" tells whether the socket has already given the audio to the speaker on its own
    // thread. The frame still comes through here for the byte counts, the timers and the answer
    // detection.
    connect(socket, &MediaSocket::binaryMessageReceived, this,
            [this, current](qint64 size, bool wellFormed, bool playback, const QByteArray &pcm16, bool played) {
                if (current())
                    onMediaFrame(size, wellFormed, playback, pcm16, played);
            });
    connect(socket, &MediaSocket::errorOccurred, this, [this, current](int code, const QString &text) {
        if (current())
            onWsError(code, text);
    });
    connect(socket, &MediaSocket::disconnected, this,
            [this, current](int closeCode, const QString &reason, int error, const QString &errorString) {
                if (current())
                    onMediaSocketDisconnected(closeCode, reason, error, errorString);
            });
    if (socket->playsDirectly())
        qInfo() << "[Call] media socket runs on the call media thread and plays its audio from there";

    // Lets the new socket report its own failure; the flag may still be set from an earlier one.
    m_socketErrorReported = false;

    debugTrace(QStringLiteral("openSession: connecting to %1").arg(wsUrl));
    socket->open(QUrl(wsUrl, QUrl::TolerantMode));
}

// Answers from the controller's own record of the socket's signals rather than from the socket,
// which may live on the media thread.
bool CallController::mediaSocketConnected() const
{
    return m_socket && m_socketConnected;
}

// --- transport events ---

void CallController::onWsConnected()
{
    // Zero stands for "never connected" in onMediaSocketDisconnected. The time is also the start
    // of the grace period after which a transcript counts as an answer.
    m_connectedAtMs = now();
    debugTrace(QStringLiteral("WS CONNECTED (%1) — mic+sink starting, awaiting first playAudio; callId=%2")
                   .arg(m_direction, m_callId));
    startCapture();
    startPlayback();
    // After the speaker's start, on the same thread.
    if (m_socket)
        m_socket->startPlaying();
    if (m_direction == u"inbound")
        qInfo() << "[Call] WS connected (inbound, role=" << kMediaRole << ") — mic+sink up, awaiting first"
                << "playAudio bridge from tamborel; callId=" << m_callId;
    // Only an unanswered outbound call that is still "connecting" moves to "ringing", so a
    // connection that comes late cannot set a further advanced call back.
    if (m_direction == u"outbound" && !m_answered && m_state == u"connecting")
        setState(QStringLiteral("ringing"));
    // Polling needs a call id to ask about, and a loopback test is left out of it.
    if (!m_callId.isEmpty() && !m_loopbackTest)
        m_statusPollTimer->start(m_timings.statusPollMs);
}

void CallController::onWsDisconnected()
{
    // The transport's signal brings neither a close code nor a reason, so -1 and an empty text
    // stand in for them.
    mediaClosed(-1, QString());
}

// The error is reported before mediaClosed, which may end the call, so that the message is set by
// then. It is reported only once: m_socketErrorReported is already set if errorOccurred came
// first. UnknownSocketError is what Qt returns when no error was recorded, so it gives no reason
// to show.
void CallController::onMediaSocketDisconnected(int closeCode, const QString &closeReason, int error,
                                               const QString &errorString)
{
    m_socketConnected = false;
    // A socket that never connected reports why before it is counted as closed.
    if (m_connectedAtMs == 0 && !m_socketErrorReported && error != int(QAbstractSocket::UnknownSocketError))
        onWsError(error, errorString);
    mediaClosed(closeCode, closeReason);
}

void CallController::mediaClosed(int closeCode, const QString &closeReason)
{
    qInfo() << "[Call] WS disconnected — manuallyEnded=" << m_manuallyEnded << "closeCode=" << closeCode
            << "reason=" << closeReason << "answered=" << m_answered;
    debugTrace(QStringLiteral("WS DISCONNECTED — manuallyEnded=%1 closeCode=%2 reason='%3' answered=%4")
                   .arg(int(m_manuallyEnded))
                   .arg(closeCode)
                   .arg(closeReason)
                   .arg(int(m_answered)));
    // With m_manuallyEnded set an ending is already under way, as after a failed WebRTC connect or
    // a lost answer race, and the close that follows must not end the call again as the server's
    // doing.
    if (!m_manuallyEnded)
        endCall(QStringLiteral("server"));
}

// Records and shows the error but does not end the call; that is left to the disconnect, which
// arrives through mediaClosed.
void CallController::onWsError(int code, const QString &text)
{
    m_socketErrorReported = true;
    qWarning() << "[Call] media socket error:" << text;
    setErrorMessage(text);
    debugTrace(QStringLiteral("WS ERROR (%1): %2  <-- call cannot connect").arg(code).arg(text));
}

void CallController::onTransportConnected()
{
    // The flag and the send route must both be in place before onWsConnected: it starts capture,
    // startCapture hands the route to the audio source only if there is one, and sendAudioFrame
    // looks at the flag.
    m_webRtcLive = true;
    if (m_transport && m_transport->sendAudioIsThreadSafe()) {
        // The route outlives a single transport. Teardown only empties it, and a capture handler
        // that still holds it then gets false from send().
        if (!m_sendRoute)
            m_sendRoute = std::make_shared<AudioSendRoute>();
        m_sendRoute->set(m_transport);
    }
    qInfo() << "[Call] media on WebRTC";
    onWsConnected();
}

// Before the connection is up an error is final and fails the call. Afterwards it is only logged,
// and the call goes on until the transport reports that it is disconnected.
void CallController::onTransportError(const QString &message)
{
    if (m_webRtcLive) {
        qWarning() << "[Call] WebRTC error mid-call:" << message;
        return;
    }
    qWarning() << "[Call] WebRTC could not connect:" << message;
    if (m_transport) {
        CallMediaTransport *transport = m_transport;
        // Cleared before endCall, so the teardown finds no transport to end a second time.
        m_transport = nullptr;
        m_directPlayback = false;
        if (m_sendRoute)
            m_sendRoute->set(nullptr);
        disconnect(transport, nullptr, this, nullptr);
        transport->deleteLater();
    }
    setErrorMessage(tr("Could not establish audio. Check network/TURN."));
    // An ending already under way keeps its own status and sends its own hang-up, if any.
    if (m_manuallyEnded)
        return;
    m_manuallyEnded = true;
    // No control channel is up that could carry a hang-up, so the backend is asked to end the call
    // instead. A loopback test and a call without an id are left out.
    if (m_backend && !m_callId.isEmpty() && !m_loopbackTest) {
        const SessionCredentials as = endCredentials();
        m_backend->hangUpCall(m_callId, as.clientId, as.token, trackRequest("hang-up"));
    }
    // The audio never came up: the call failed rather than completed.
    if (m_endStatus.isEmpty())
        m_endStatus = QStringLiteral("failed");
    endCall(QStringLiteral("user"));
}

void CallController::onOfferRejected(const QString &reason)
{
    qInfo() << "[Call] lost answer race (" << reason << ") — standing down; local teardown only";
    // Marks the ending as ours, so a close that follows is not taken for the server's. Unlike
    // onTransportError, no hang-up goes to the backend: the call lives on where it was answered.
    m_manuallyEnded = true;
    // Set before endCall, and only if no earlier status was recorded and the call has not ended
    // yet.
    if (m_endStatus.isEmpty() && !m_ended)
        m_endStatus = QStringLiteral("answered-elsewhere");
    endCall(QStringLiteral("server"));
    emit answeredElsewhere();
}

// --- control protocol ---

bool CallController::sendControl(const QString &json)
{
    // A live WebRTC transport comes first, then a connected media socket. False means that neither
    // was there and the message is lost; nothing is queued.
    if (m_transport && m_webRtcLive) {
        m_transport->sendControl(json);
        return true;
    }
    if (mediaSocketConnected()) {
        // Parsed only to learn the event's name. The flag handed to sendText is true for hangup,
        // hold and unhold, and false for anything else, text that is not JSON included.
        const QJsonObject obj = QJsonDocument::fromJson(json.toUtf8()).object();
        const QString event = obj.value(QStringLiteral("event")).toString();
        m_socket->sendText(json, event == u"hangup" || event == u"hold" || event == u"unhold");
        return true;
    }
    return false;
}

// The WebRTC media's bytes, from the transport's statistics (control
// messages count as they arrive, like those of the media WebSocket).
void CallController::countTransportTraffic(qint64 sentBytes, qint64 receivedBytes)
{
    // The values are added to running totals, so they must be what was sent since the last sample,
    // not totals themselves. Zero is skipped, and so is a negative value, which the unsigned
    // conversion would turn into a huge one.
    if (sentBytes > 0) {
        m_bytesSent += quint64(sentBytes);
        NetworkMeter::instance()->addSent(sentBytes);
    }
    if (receivedBytes > 0) {
        m_bytesReceived += quint64(receivedBytes);
        NetworkMeter::instance()->addReceived(receivedBytes);
    }
}

void CallController::onWsTextMessage(const QString &message)
{
    const qint64 counted = message.size() + 6;
    m_bytesReceived += quint64(counted);
    NetworkMeter::instance()->addReceived(counted);

    // Text that is not a JSON object gives an empty object and so an empty event: it matches no
    // branch below, but its bytes are counted and it still restarts the silence timer of an
    // answered call.
    const QJsonObject obj = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString event = memberText(obj, QStringLiteral("event"));

    if (event == u"wireAck") {
        const QString codec = memberText(obj, QStringLiteral("codec"));
        // From this acknowledgement on, sendAudioFrame sends binary frames in the codec named
        // here. An unknown codec changes nothing, so the format in use stays.
        if (codec == u"ulaw" || codec == u"l16") {
            m_binaryWire = true;
            m_muLawWire = codec == u"ulaw";
            qInfo() << "[Call] binary wire negotiated, codec=" << codec;
            emit bandwidthChanged();
        } else {
            qWarning() << "[Call] tamborel offered unknown wire codec" << codec << "— staying on JSON";
        }
        return;
    }

    if (event != u"playAudio")
        qInfo() << "[Call][ws] event=" << event << "raw=" << message.left(300);
    // After the answer any event but wireAck, which has returned above, pushes the silence timeout
    // out again, so a transcript without audio also shows that the bridge is alive.
    if (m_answered && !m_ended)
        m_silenceTimer->start(m_timings.mediaSilenceMs);
    if (m_direction == u"inbound" && !m_answered)
        qInfo() << "[Call] inbound WS event (pre-answer):" << event;

    if (event == u"playAudio") {
        const QString payload = memberText(obj.value(QStringLiteral("media")).toObject(), QStringLiteral("payload"));
        if (!payload.isEmpty())
            playAudio(QByteArray::fromBase64(payload.toLatin1()));
        return;
    }
    if (event == u"transcript") {
        // -99 marks a speaker that is missing or not a whole number; such a transcript never
        // answers the call.
        const int speaker = jsonnum::wholeInt(obj.value(QStringLiteral("speaker"))).value_or(-99);
        if (!m_answered && !m_ended) {
            // With a grace of 3000 ms and a connect at 10000, speaker 1 heard at 12000 does not
            // answer the call, but at 13001 it does. Speaker 0 answers at once.
            const bool late = speaker != -99 && m_connectedAtMs > 0
                && now() - m_connectedAtMs > m_timings.answerGraceMs;
            if (speaker == 0 || late)
                markAnswered();
        }
        // Tested anew because markAnswered may just have run: the transcript that answers the call
        // is kept, while those before it are dropped.
        if (m_answered)
            addTranscript(obj);
        return;
    }
    if (event == u"holdChanged") {
        const bool held = obj.value(QStringLiteral("held")).toBool(false);
        qInfo() << "[Call] holdChanged confirmed — othersHeld =" << held;
        // The hold state follows the bridge's confirmation, which also ends the pending request. A
        // message without "held" reads as not held.
        m_othersHeld = held;
        m_holdPending = false;
        emit conferenceChanged();
        return;
    }
    if (event == u"transcriptionLanguageChanged") {
        const QString language = memberText(obj, QStringLiteral("language"));
        if (!language.isEmpty()) {
            // The confirmed language is kept apart from the shown one so that a rejected switch
            // has something to go back to.
            m_confirmedLanguage = language;
            m_transcriptionLanguage = language;
        }
        m_switchingLanguage = false;
        emit transcriptionLanguageChanged();
        return;
    }
    if (event == u"error" && memberText(obj, QStringLiteral("reason")) == u"unsupported_language") {
        qInfo().noquote() << "[Call] language switch rejected:" << memberText(obj, QStringLiteral("message"));
        m_transcriptionLanguage = m_confirmedLanguage;
        m_switchingLanguage = false;
        emit transcriptionLanguageChanged();
        return;
    }
    if (event == u"clearAudio") {
        // The old audio is cleared first and the held audio released after it; the other way
        // round, the clear would take the new audio too.
        if (m_audioSink)
            m_audioSink->clearQueue();
        // A socket that plays its audio itself holds what came after the
        // bridge's ask until the clear is on its way to the speaker.
        if (m_socket)
            m_socket->startPlaying();
        return;
    }
    if (event == u"checkpoint") {
        sendControl(QStringLiteral("{\"event\":\"playedStream\",\"name\":\"audio\"}"));
        return;
    }
    if (isTerminalEvent(event)) {
        qInfo() << "[Call] terminal WS event:" << event << "— ending call. msg:" << message.left(200);
        endCall(QStringLiteral("remote"));
        return;
    }
    if (event == u"callStatus" || event == u"status" || event == u"call_status") {
        // The status may sit in any of three places. Those that are absent read as empty, so
        // joining them gives the one that is there.
        const QString status = memberText(obj, QStringLiteral("status")) + memberText(obj, QStringLiteral("call_status"))
            + memberText(obj.value(QStringLiteral("data")).toObject(), QStringLiteral("status"));
        qInfo() << "[Call] status WS event:" << message.left(200);
        if (isTerminalStatus(status) && !m_ended) {
            // Stored before endCall, so the status is known while the call is being ended.
            m_endStatus = status.toLower();
            endCall(QStringLiteral("remote"));
        }
        return;
    }
    if (!event.isEmpty())
        qInfo() << "[Call] unhandled WS event:" << event << "msg:" << message.left(220);
}

// --- audio on the wire ---

void CallController::onWsBinaryMessage(const QByteArray &frame)
{
    // Decoded here and not by the socket, so nothing has been played yet and the frame goes on to
    // the sink.
    const ReceivedMediaFrame read = readMediaFrame(frame);
    onMediaFrame(frame.size(), read.wellFormed, read.playback, read.pcm16, false);
}

void CallController::onMediaFrame(qint64 size, bool wellFormed, bool playback, const QByteArray &pcm16, bool played)
{
    // Counted before the frame is judged, since malformed and non-playback frames used the network
    // as well.
    const qint64 counted = size + 6;
    m_bytesReceived += quint64(counted);
    NetworkMeter::instance()->addReceived(counted);

    if (!wellFormed) {
        // Reported once per call: a bridge that keeps sending them would
        // otherwise write a line every 20 ms.
        if (!m_malformedWarned) {
            m_malformedWarned = true;
            qWarning() << "[Call] dropping malformed binary frame," << size << "bytes";
        }
        return;
    }
    // Frames of other kinds are counted, but they neither restart the silence timer nor answer the
    // call.
    if (!playback)
        return;
    if (m_answered && !m_ended)
        m_silenceTimer->start(m_timings.mediaSilenceMs);
    playReceived(pcm16, played);
}

void CallController::playAudio(const QByteArray &block)
{
    playReceived(block, false);
}

void CallController::playReceived(const QByteArray &block, bool playedDirectly)
{
    // Whole 16-bit samples only: an odd trailing byte of an L16 payload is dropped.
    QByteArray pcm16 = block;
    if (pcm16.size() % 2 != 0)
        pcm16.chop(1);
    if (pcm16.isEmpty())
        return;
    // Audio that arrives for no live call (late, after the teardown) is dropped.
    if (m_ended || m_state == u"idle")
        return;
    dumpRx(pcm16);

    // Covers the first 50 blocks of a call, about one second at 20 ms each; teardownMedia sets the
    // count back for the next call.
    if (m_rxFramesLogged < 50) {
        ++m_rxFramesLogged;
        int peak = 0;
        const char *p = pcm16.constData();
        for (qsizetype i = 0; i + 1 < pcm16.size(); i += 2) {
            // Joins the bytes low one first, then reads them as signed: 34 12 is 4660, and 00 80
            // is -32768. The sample is held in an int, so the absolute value 32768 still fits.
            const int s = qint16(quint16(quint8(p[i])) | quint16(quint16(quint8(p[i + 1])) << 8));
            peak = qMax(peak, std::abs(s));
        }
        qInfo().noquote() << QStringLiteral("[Audio] rx frame %1 peak %2").arg(m_rxFramesLogged, 2).arg(peak, 5);
    }

    // Tested before markAnswered below, so the trace of the first audio is written only while the
    // call still counts as unanswered.
    if (m_answered) {
        m_silenceTimer->start(m_timings.mediaSilenceMs);
    } else {
        const qint64 sinceConnect = m_connectedAtMs > 0 ? now() - m_connectedAtMs : -1;
        debugTrace(QStringLiteral("FIRST playAudio — AUDIO CONNECTED (%1 ms after WS) callId=%2")
                       .arg(sinceConnect)
                       .arg(m_callId));
    }
    // Audio from the bridge is itself a sign that the call was answered, whatever the status
    // messages have said so far.
    markAnswered();
    setSpeaker(QStringLiteral("agent"));
    m_speakerTimer->start(m_timings.speakerAgentMs);
    // Blocks of a transport that plays out directly are already on their way
    // to the speaker.
    if (m_audioSink && !playedDirectly)
        m_audioSink->playBlock(pcm16);
}

void CallController::sendAudioFrame(const QByteArray &pcm16)
{
    const quint64 legacy = audio::legacyBytesForFrame(pcm16.size());

    // Only the legacy figure is kept here; the real bytes of WebRTC come from
    // countTransportTraffic, and counting them here too would double them.
    if (m_webRtcLive && m_transport) {
        m_legacyBytes += legacy;
        m_transport->sendAudio(pcm16);
        return;
    }
    // A frame without a connection is dropped rather than queued, and adds nothing to the
    // counters.
    if (!mediaSocketConnected())
        return;
    m_legacyBytes += legacy;

    if (m_binaryWire) {
        // Mu-law needs one byte for each 16-bit sample, so 20 ms at 8000 Hz shrink from 320 bytes
        // to 160 before the frame header is added.
        const quint8 codec = m_muLawWire ? MediaFrame::kCodecMuLaw : MediaFrame::kCodecL16;
        const QByteArray message = packMediaFrame(MediaFrame::kKindMicrophone, codec,
                                                  m_muLawWire ? mulawEncode(pcm16) : pcm16);
        const qint64 counted = message.size() + 6;
        m_bytesSent += quint64(counted);
        NetworkMeter::instance()->addSent(counted);
        m_socket->sendBinary(message);
        return;
    }

    if (!m_jsonWarned) {
        m_jsonWarned = true;
        qWarning() << "[Call] no wireAck from tamborel — sending JSON base64 L16"
                   << "(519 bytes/20ms instead of 164). Binary mu-law was requested.";
    }
    // Base64 holds no quotes, backslashes or percent signs, so the payload can be put into the
    // text without escaping. It makes 428 characters of 320 bytes, and as the text is plain ASCII
    // its length is also its size in bytes.
    const QString text =
        QStringLiteral("{\"event\":\"media\",\"media\":{\"contentType\":\"audio/x-l16\",\"sampleRate\":%1,\"payload\":\"%2\"}}")
            .arg(m_wireRate)
            .arg(QString::fromLatin1(pcm16.toBase64()));
    const qint64 counted = text.size() + 6;
    m_bytesSent += quint64(counted);
    NetworkMeter::instance()->addSent(counted);
    m_socket->sendText(text, false);
}

void CallController::startCapture()
{
    if (!m_audioSource)
        return;
    // The handlers may outlive the controller, so each one that touches it checks this guarded
    // pointer first.
    QPointer<CallController> self(this);
    CallAudioSource::Handlers handlers;
    handlers.frame = [self](const QByteArray &pcm16) {
        if (self)
            self->sendAudioFrame(pcm16);
    };
    handlers.speech = [self] {
        // Speech into a muted microphone does not show the user as speaking.
        if (!self || self->m_muted)
            return;
        self->setSpeaker(QStringLiteral("user"));
        self->m_speakerTimer->start(self->m_timings.speakerUserMs);
    };
    // A transport that takes frames from any thread gets them straight from
    // the audio thread; the controller only counts them.
    if (m_sendRoute) {
        // The handler holds its own share of the route, so it stays usable on the audio thread
        // even when the controller is gone.
        handlers.sendNow = [route = m_sendRoute](const QByteArray &pcm16) { return route->send(pcm16); };
        handlers.sent = [self](const QByteArray &pcm16) {
            if (self && self->m_webRtcLive)
                self->m_legacyBytes += audio::legacyBytesForFrame(pcm16.size());
        };
    }
    // Applied before capture starts, so a muted call lets no first frame through.
    m_audioSource->setMuted(m_muted);
    m_audioSource->startCapture(m_wireRate, frameSamples(), std::move(handlers));
}

void CallController::startPlayback()
{
    if (m_audioSink)
        m_audioSink->startPlayback(m_wireRate);
}

// --- teardown ---

void CallController::closeMediaSocket()
{
    if (!m_socket)
        return;
    MediaSocket *socket = m_socket;
    m_socket = nullptr;
    m_socketConnected = false;
    ++m_socketGeneration;
    // Closing the socket ourselves must not come back as a disconnect, which mediaClosed could
    // take for the server ending the call.
    disconnect(socket, nullptr, this, nullptr);
    socket->closeAndDelete(m_timings.socketDeleteDelayMs);
}

void CallController::dropTransport()
{
    if (!m_transport)
        return;
    CallMediaTransport *transport = m_transport;
    m_transport = nullptr;
    m_webRtcLive = false;
    m_directPlayback = false;
    if (m_sendRoute)
        m_sendRoute->set(nullptr);
    // Disconnected before endSession, so a signal sent while the session ends cannot reach
    // mediaClosed. By then the route is empty too, and no microphone frame can enter the
    // transport.
    disconnect(transport, nullptr, this, nullptr);
    transport->endSession();
    transport->deleteLater();
}

// The order matters: statistics are read while the transport and the echo canceller still exist,
// capture stops before the ways out for its frames are closed, and playback stops before the
// socket and the transport go.
void CallController::teardownMedia()
{
    if (m_webRtcLive && m_transport)
        qInfo().noquote() << "[webrtc] call ended —" << m_transport->statsSummary();
    if (m_audioMonitor) {
        const CallAudioCounters c = m_audioMonitor->audioCounters();
        if (c.echoCancellerActive) {
            qInfo() << "[AEC] call ended — backend" << c.echoBackend << "| captured" << c.capturedFrames
                    << "| reference in" << c.referenceFrames << "| underruns" << c.underruns << "| playback dropped"
                    << c.droppedBlocks << "| sink restarts" << c.sinkRestarts << "| mute toggles" << m_muteToggles
                    << "| aec resets" << m_starvation.echoResets();
            m_audioMonitor->shutdownEchoCanceller();
        }
    }
    // Stopping capture also forgets the partial microphone frame.
    if (m_audioSource)
        m_audioSource->stopCapture();
    if (m_audioSink)
        m_audioSink->stopSilencePump();
    closeRxDump();
    m_rxFramesLogged = 0;
    if (m_audioSink)
        m_audioSink->stopPlayback();
    closeMediaSocket();
    dropTransport();
    // dropTransport returns early when there is no transport, so the flag is cleared here for that
    // case too.
    m_webRtcLive = false;
    // Mute does not carry over to the next call, and the source is told as well. The signal goes
    // out even if the call was not muted.
    m_muted = false;
    if (m_audioSource)
        m_audioSource->setMuted(false);
    emit mutedChanged();
}

// --- warm-up before an inbound call ---

void CallController::warmUp()
{
    prefetchIceServers();
    // One warm connection at a time: a repeated call only refreshes the ICE servers until
    // abortWarmUp has dropped the socket.
    if (m_warmSocket)
        return;
    const Endpoints &endpoints = Endpoints::current();
    const QString host = endpoints.bridgeHost();
    const quint16 port = quint16(endpoints.bridgePort());
    // The answer itself is ignored; the lookup is made so that Qt's host cache has the address
    // when the media connects.
    QHostInfo::lookupHost(host, this, [](const QHostInfo &) {});

    m_warmSocket = new QSslSocket(this);
    connect(m_warmSocket, &QSslSocket::encrypted, this, [] {});
    // The empty handler accepts nothing: without ignoreSslErrors a handshake with certificate
    // errors still fails, and the call then simply starts without the warm-up.
    connect(m_warmSocket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
            [](const QList<QSslError> &) {});
    connect(m_warmSocket, &QAbstractSocket::errorOccurred, this, [](QAbstractSocket::SocketError) {});
    if (endpoints.bridgeHttpBase().startsWith(QStringLiteral("https:")))
        m_warmSocket->connectToHostEncrypted(host, port);
    else
        m_warmSocket->connectToHost(host, port);
}

void CallController::abortWarmUp()
{
    if (!m_warmSocket)
        return;
    QSslSocket *socket = m_warmSocket;
    // Cleared first, so a later warmUp can open a new socket while this one still waits for its
    // deletion.
    m_warmSocket = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void CallController::cancelPrewarm(const QString &callId)
{
    // Media opens only when a call is answered, so no queued call ever holds
    // a pre-warmed media socket here.
    Q_UNUSED(callId);
}
