// The connection's ICE and DTLS states, the check of the peer's certificate
// against the answer, and what the transport reports of them.

#include "call/webrtc/WebRtcTransportPrivate.h"

#include "call/webrtc/WebRtcSignalling.h"

#include <QDebug>

using namespace webrtctransport;

namespace {

// Gives the ICE state as a word for the log. The switch has no default, and a value outside the
// enum falls through to "unknown".
QString iceStateName(GstWebRTCICEConnectionState s)
{
    switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return QStringLiteral("checking");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return QStringLiteral("completed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    return QStringLiteral("unknown");
}

} // namespace

namespace webrtctransport {

void onIceConnectionState(GObject *object, GParamSpec *, gpointer data)
{
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    // The state is read here, on the library's thread, and copied into the posted function, so the
    // log shows the state at this notification even if it has changed again by the time the
    // function runs.
    g_object_get(object, "ice-connection-state", &state, nullptr);
    postToQtThread(ctxOf(data), [state](Priv *d) {
        qInfo().noquote() << QStringLiteral("[webrtc] timing: ice %1 at +%2 ms").arg(iceStateName(state)).arg(d->sinceStart());
        if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
            d->logSelectedPair();
    });
}

void libOnConnectionState(GObject *object, GParamSpec *, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(object, "connection-state", &state, nullptr);
    postToQtThread(ctxOf(data), [state](Priv *d) { d->onConnectionState(state); });
}

void onDtlsStateNotify(GObject *object, GParamSpec *, gpointer data)
{
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(object, "state", &state, nullptr);
    postToQtThread(ctxOf(data), [state](Priv *d) { d->onDtlsState(state); });
}

} // namespace webrtctransport

// Runs on the transport's thread. CONNECTED counts only once the certificate check has passed. If
// this state comes before the DTLS transport is known, ensurePeerVerified() returns false, nothing
// is reported, and the DTLS state brings the connection up later.
void WebRtcTransport::Private::onConnectionState(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        if (ensurePeerVerified())
            handleConnected(QStringLiteral("peer connected"));
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        reportFailure();
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        reportDisconnected();
        break;
    default:
        break;
    }
}

// A peer that closes its side shows on the DTLS transport, not on the
// connection state.
void WebRtcTransport::Private::onDtlsState(GstWebRTCDTLSTransportState state)
{
    // Leads to the same three outcomes as onConnectionState(). Both paths may report the same
    // event, in either order, and the flags behind each outcome let only the first through.
    switch (state) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED:
        if (ensurePeerVerified())
            handleConnected(QStringLiteral("media ready"));
        break;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED:
        reportFailure();
        break;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED:
        reportDisconnected();
        break;
    default:
        break;
    }
}

// The media library does not compare the peer's certificate with the
// answer's fingerprint; without that check anybody on the path could stand
// in for the bridge. Nothing is sent or played before it passes.
bool WebRtcTransport::Private::ensurePeerVerified()
{
    if (dtlsUp)
        return true;
    // False here means either refused for good or too early to tell. Callers just do nothing,
    // since a refusal has already been reported.
    if (peerRejected || !dtls)
        return false;
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    // The peer's certificate is known only after the handshake, so in any earlier state the check
    // is put off, not failed.
    g_object_get(dtls, "state", &state, nullptr);
    if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED)
        return false;
    gchar *pem = nullptr;
    g_object_get(dtls, "remote-certificate", &pem, nullptr);
    const QByteArray digest = certificateDigest(QByteArray(pem ? pem : ""), answerFingerprintAlgorithm);
    g_free(pem);
    // The empty test matters by itself: an empty digest would otherwise equal an empty fingerprint
    // and pass.
    if (digest.isEmpty() || digest != answerFingerprint) {
        {
            // The lock covers only the flag. It is released before reportFailure(), whose signal
            // may run slots directly that need the same mutex.
            QMutexLocker locker(&guard->lock);
            peerRejected = true;
        }
        qWarning().noquote() << "[webrtc] the peer's DTLS certificate does not match the answer's"
                             << answerFingerprintAlgorithm << "fingerprint — refusing the connection";
        reportFailure();
        return false;
    }
    {
        QMutexLocker locker(&guard->lock);
        dtlsUp = true;
    }
    return true;
}

void WebRtcTransport::Private::reportFailure()
{
    if (failureReported)
        return;
    // Set before the signal, so a slot that leads back here cannot cause a second report.
    failureReported = true;
    Q_EMIT q->errorOccurred(QStringLiteral("WebRTC connection failed"));
}

void WebRtcTransport::Private::reportDisconnected()
{
    if (disconnectReported)
        return;
    disconnectReported = true;
    Q_EMIT q->disconnected();
}

// Stops the connect timeout, starts playout and tells the listeners. The connection state and the
// DTLS state both call it, and only the first call has an effect.
void WebRtcTransport::Private::handleConnected(const QString &via)
{
    if (connectedOnce)
        return;
    connectedOnce = true;
    {
        QMutexLocker locker(&guard->lock);
        connectedClock.start();
    }
    qInfo().noquote() << QStringLiteral("[webrtc] timing: CONNECTED (%1) at + %2 ms").arg(via).arg(sinceStart());
    connectTimer->stop();
    qInfo().noquote() << "[webrtc] candidate types offered:"
                      << (localCandidateTypes.isEmpty() ? QStringLiteral("none")
                                                        : localCandidateTypes.join(QStringLiteral(", ")));
    logSelectedPair();
    qInfo().noquote() << "[webrtc] connected — track open:" << (trackOpen() ? "true" : "false")
                      << "| control open:" << (channelOpen() ? "true" : "false");
    {
        // Playout starts from an empty jitter buffer and a zero tick. directRunning is set under
        // the same lock, before the timer it describes is started.
        QMutexLocker locker(&guard->lock);
        jitter.reset();
        lastTick = 0;
        directRunning = directTimer != nullptr;
    }
    // A QTimer may only be started from its own thread, so directTimer gets a queued call, while
    // playoutTimer is started directly.
    if (directTimer)
        QMetaObject::invokeMethod(directTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    else
        playoutTimer->start();
    Q_EMIT q->connected();
    // A channel that opened before the peer was verified flushes now.
    if (channelOpen() && controlQueue.size() > 0)
        onChannelOpen();
}
