// GLib and GStreamer headers come before any Qt header: GLib uses "signals"
// as a member name, which Qt defines as a keyword macro.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include "call/webrtc/WebRtcTransport.h"

#include "call/webrtc/JitterBuffer.h"
#include "call/MediaFrame.h"
#include "call/webrtc/WebRtcMedia.h"
#include "call/webrtc/WebRtcSignalling.h"
#include "call/webrtc/WebRtcTraffic.h"
#include "core/Endpoints.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace {

// ---------------------------------------------------------------- library set-up

std::once_flag gstInitOnce;
bool gstInitOk = false;

void libraryLog(GstDebugCategory *category, GstDebugLevel level, const gchar *, const gchar *, gint, GObject *,
                GstDebugMessage *message, gpointer)
{
    if (level > gst_debug_category_get_threshold(category))
        return;
    const gchar *text = gst_debug_message_get(message);
    if (!text)
        return;
    const QString line = QStringLiteral("[ldc] ")
                         + redactWebRtcDebugLine(QString::fromUtf8(gst_debug_category_get_name(category))
                                                 + QStringLiteral(": ") + QString::fromUtf8(text));
    if (level == GST_LEVEL_ERROR)
        qWarning().noquote() << line;
    else
        qInfo().noquote() << line;
}

void ensureGstInit()
{
    std::call_once(gstInitOnce, [] {
        // The library's own debug output never goes to the console.
        gst_debug_remove_log_function(gst_debug_log_default);
        GError *err = nullptr;
        gstInitOk = gst_init_check(nullptr, nullptr, &err);
        if (!gstInitOk) {
            qWarning().noquote() << "[webrtc] media library failed to start:"
                                 << (err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error"));
            g_clear_error(&err);
        }
    });
}

void installDebugHookOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (qEnvironmentVariable("QUORBAVINTH_WEBRTC_DEBUG") != QLatin1String("1"))
            return;
        gst_debug_set_threshold_from_string("webrtc*:5,nice*:5,dtls*:5,sctp*:5,rtpbin:4", TRUE);
        gst_debug_add_log_function(libraryLog, nullptr, nullptr);
        qInfo().noquote() << "[webrtc] GStreamer webrtcbin debug logging ON";
    });
}

// Pipelines built and not yet freed; the library's last reference going
// tells (a weak reference on each).
std::atomic<int> livePipelineCount{0};

void pipelineFreed(gpointer, GObject *)
{
    --livePipelineCount;
}

QStringList &testLocalAddresses()
{
    static QStringList list;
    return list;
}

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

QString sdpText(const GstWebRTCSessionDescription *desc)
{
    if (!desc || !desc->sdp)
        return QString();
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    const QString s = QString::fromUtf8(text);
    g_free(text);
    return s;
}

QUrl iceUrlFrom(const QString &url, bool keepQuery)
{
    QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        u.setScheme(QStringLiteral("https"));
    else if (scheme == QLatin1String("ws"))
        u.setScheme(QStringLiteral("http"));
    u.setPath(QStringLiteral("/webrtc/ice"));
    if (!keepQuery)
        u.setQuery(QString());
    u.setFragment(QString());
    return u;
}

} // namespace


// ---------------------------------------------------------------- private state

struct TransportGuard
{
    // Cleared by the transport's destructor (main thread) before anything goes.
    std::atomic<WebRtcTransport::Private *> priv{nullptr};
    // Held by whatever touches the transport's media state off the main
    // thread (received packets, the direct playout, sendAudio) and by the
    // main thread where it changes that state or clears priv: the jitter
    // buffer and its clock, the media counters, the session number, appsrc,
    // dtlsUp and peerRejected. Never held while waiting for the media library.
    QMutex lock;
};

// What one signal handler, probe or promise of one negotiation holds.
struct CallbackContext
{
    std::shared_ptr<TransportGuard> guard;
    quint64 session = 0;
};

struct WebRtcTransport::Private
{
    WebRtcTransport *q = nullptr;
    QPointer<QNetworkAccessManager> nam;
    QNetworkAccessManager *ownNam = nullptr;

    MediaCounters counters;
    int loggedPackets = 0;
    bool trackWarningGiven = false;
    bool sendFailureWarned = false;
    ControlQueue controlQueue;
    QStringList localCandidateTypes;
    JitterBuffer jitter{160, 3};
    QTimer *playoutTimer = nullptr;
    // Direct playout: received audio goes to the player every 20 ms on the
    // thread of directTimer instead of through this thread.
    bool directPlayback = false;
    QTimer *directTimer = nullptr; // lives on the playout thread
    bool directRunning = false;
    QElapsedTimer connectedClock;
    qint64 lastTick = 0;
    // Media on its way to this thread, under guard->lock: received packets
    // (only while a network simulation runs: it needs this thread's
    // timers) and frames already played out directly (for audioReceived).
    // Each queue wakes this thread once until it is taken, and keeps at
    // most its cap, the oldest dropped.
    struct InboundPacket
    {
        quint16 seq = 0;
        int headerLength = 0;
        QByteArray payload;
        QByteArray pcm;
    };
    static constexpr int kMaxInboundPackets = WebRtcTransport::kMaxWaitingPackets;
    static constexpr int kMaxPlayedOutFrames = 250; // 5 s of audio
    std::deque<InboundPacket> inbound;
    bool inboundWoken = false;
    QList<QByteArray> playedOut;
    bool playedOutWoken = false;
    quint64 mediaWakeUps = 0;
    int simDropped = 0;
    int simDelayed = 0;
    int simSkippedTicks = 0;
    bool windowOpenLogged = false;
    bool windowClosedLogged = false;
    QTimer *connectTimer = nullptr;
    QTimer *gatherTimer = nullptr;
    QElapsedTimer startClock;
    bool connectedOnce = false;
    bool offerSent = false;
    bool pairLogged = false;
    // Bytes on the network for the bandwidth read-out (sampleTraffic).
    WebRtcTrafficMeter trafficMeter;
    QString offerUrl;
    QString callId;
    QVariantMap extras;
    QList<IceServer> iceServers;

    int connectTimeoutMs = kConnectTimeoutMs;
    int gatheringBoundMs = kGatheringBoundMs;
    int iceFetchTimeoutMs = kIceFetchTimeoutMs;
    int channelCloseGraceMs = kChannelCloseGraceMs;

    // The current negotiation. Every callback carries the session number it
    // was made for; one that arrives for an earlier session is dropped.
    std::shared_ptr<TransportGuard> guard = std::make_shared<TransportGuard>();
    quint64 session = 0;
    bool sessionOpen = false;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstElement *appsrc = nullptr;
    GstWebRTCDataChannel *channel = nullptr;
    GstWebRTCDTLSTransport *dtls = nullptr;
    QList<QPair<gpointer, gulong>> handlers;
    QPointer<QNetworkReply> iceReply;
    QPointer<QNetworkReply> offerReply;
    QString appliedAnswer;
    QString answerFingerprintAlgorithm;
    QByteArray answerFingerprint;
    // What this side handed to the control channel: the bytes the SCTP
    // encoder had sent on the channel's stream when it opened (the channel's
    // own open message) plus every message sent since.
    quint64 channelBaseBytes = 0;
    quint64 channelBytesSent = 0;
    bool channelBaseKnown = false;
    bool dtlsUp = false;          // DTLS connected and the peer's certificate matched the answer
    bool peerRejected = false;    // it did not match: nothing is sent or played any more
    bool failureReported = false; // "WebRTC connection failed" was emitted for this negotiation
    bool disconnectReported = false;

    bool trackOpen() const { return appsrc && dtlsUp && !peerRejected; }
    qint64 sinceStart() const { return startClock.isValid() ? startClock.elapsed() : 0; }
    QNetworkAccessManager *network();

    CallbackContext *newContext() const { return new CallbackContext{guard, session}; }
    void connectSignal(gpointer object, const char *name, GCallback cb);

    void onIceReply(QNetworkReply *reply);
    void negotiate();
    bool buildPipeline(QString *error);
    void applyIceServers();
    void onOfferCreated(GstWebRTCSessionDescription *offer);
    void sendOffer();
    void offerAtGatheringBound();
    void onAnswerReply(QNetworkReply *reply);
    void onRemoteDescriptionSet(const QString &error);
    void onConnectionState(GstWebRTCPeerConnectionState state);
    void onDtlsState(GstWebRTCDTLSTransportState state);
    bool ensurePeerVerified();
    void reportFailure();
    void reportDisconnected();
    void handleConnected(const QString &via);
    void logSelectedPair();
    void onStats(const GstStructure *stats);
    void onTrafficTotals(const WebRtcTraffic &totals);
    void onAudioPacketLocked(quint16 seq, int headerLength, const QByteArray &payload, const QByteArray &pcm);
    void onNonAudio(int payloadType);
    void takeInbound();
    void takePlayedOut();
    void playoutTick();
    QList<QByteArray> takePlayoutLocked();
    void onChannelOpen();
    void noteChannelBase();
    bool channelOpen() const;
    void sendOnChannel(const QString &json);
    void teardownPipeline();
};

// ---------------------------------------------------------------- library-thread callbacks

namespace {

using Priv = WebRtcTransport::Private;

void deleteContext(gpointer data, GClosure *)
{
    delete static_cast<CallbackContext *>(data);
}

void deleteContextNotify(gpointer data)
{
    delete static_cast<CallbackContext *>(data);
}

// The hop to the transport's thread. Dropped at once when the transport is
// gone; tested again when it runs, and dropped if the transport went or moved
// on to another negotiation meanwhile.
void postToQtThread(const CallbackContext *ctx, std::function<void(Priv *)> fn)
{
    if (!ctx || !ctx->guard->priv.load())
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [guard = ctx->guard, session = ctx->session, fn = std::move(fn)] {
            Priv *d = guard->priv.load();
            if (!d || d->session != session)
                return;
            fn(d);
        },
        Qt::QueuedConnection);
}

const CallbackContext *ctxOf(gpointer data)
{
    return static_cast<const CallbackContext *>(data);
}

void onIceCandidate(GstElement *, guint, gchar *candidate, gpointer data)
{
    const QString type = candidateType(QString::fromUtf8(candidate));
    postToQtThread(ctxOf(data), [type](Priv *d) {
        if (!d->localCandidateTypes.contains(type)) {
            d->localCandidateTypes << type;
            qInfo().noquote() << "[webrtc] local candidate type:" << type;
        }
    });
}

void onGatheringState(GObject *object, GParamSpec *, gpointer data)
{
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(object, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING) {
        postToQtThread(ctxOf(data), [](Priv *d) {
            if (!d->offerSent)
                d->gatherTimer->start(d->gatheringBoundMs);
        });
        return;
    }
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    postToQtThread(ctxOf(data), [](Priv *d) {
        d->gatherTimer->stop();
        qInfo().noquote() << "[webrtc] timing: gathering complete at +" << d->sinceStart() << "ms";
        d->sendOffer();
    });
}

void onIceConnectionState(GObject *object, GParamSpec *, gpointer data)
{
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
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

// Received audio leaves webrtcbin only after its own jitter buffer, which
// drops reordered packets; it is read here instead, in arrival order, and
// webrtcbin's output goes to a fake sink.
void onWebrtcPadAdded(GstElement *webrtc, GstPad *pad, gpointer)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstElement *parent = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!parent)
        return;
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) {
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(parent), sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        gst_element_sync_state_with_parent(sink);
    }
    gst_object_unref(parent);
}

// A received packet straight into the jitter buffer from the media
// library's thread (the buffer is guarded by the transport's lock). While a
// network simulation runs, which needs timers on the transport's thread, it
// joins the packets waiting for that thread instead: one wake-up for all of
// them, and at most a second's worth wait.
void pushPacket(const CallbackContext *ctx, const RtpPacketInfo &r, const QByteArray &pcm)
{
    if (!ctx)
        return;
    bool wake = false;
    {
        QMutexLocker locker(&ctx->guard->lock);
        Priv *d = ctx->guard->priv.load();
        if (!d || d->session != ctx->session)
            return; // the transport is gone or moved on: dropped
        if (!netSimConfig().active) {
            d->onAudioPacketLocked(r.seq, r.headerLength, r.payload, pcm);
            return;
        }
        d->inbound.push_back(Priv::InboundPacket{r.seq, r.headerLength, r.payload, pcm});
        while (d->inbound.size() > size_t(Priv::kMaxInboundPackets))
            d->inbound.pop_front();
        if (!d->inboundWoken) {
            d->inboundWoken = true;
            ++d->mediaWakeUps;
            wake = true;
        }
    }
    if (wake)
        postToQtThread(ctx, [](Priv *d) { d->takeInbound(); });
}

void countNonAudio(const CallbackContext *ctx, int payloadType)
{
    if (!ctx)
        return;
    QMutexLocker locker(&ctx->guard->lock);
    Priv *d = ctx->guard->priv.load();
    if (d && d->session == ctx->session)
        d->onNonAudio(payloadType);
}

// One playout tick on the playout thread: the due frames go to the direct
// player there, then to the main thread for the transport's audioReceived,
// with one wake-up for however many ticks it takes that thread to come.
void directPlayoutTick(const std::shared_ptr<TransportGuard> &guard, const std::function<void(const QByteArray &)> &play)
{
    QList<QByteArray> frames;
    quint64 session = 0;
    {
        QMutexLocker locker(&guard->lock);
        Priv *d = guard->priv.load();
        if (!d || !d->directRunning)
            return;
        frames = d->takePlayoutLocked();
        session = d->session;
    }
    if (frames.isEmpty())
        return;
    for (const QByteArray &frame : std::as_const(frames))
        play(frame);
    bool wake = false;
    {
        QMutexLocker locker(&guard->lock);
        Priv *d = guard->priv.load();
        if (!d || d->session != session)
            return;
        d->playedOut.append(frames);
        if (d->playedOut.size() > Priv::kMaxPlayedOutFrames)
            d->playedOut.remove(0, d->playedOut.size() - Priv::kMaxPlayedOutFrames);
        if (!d->playedOutWoken) {
            d->playedOutWoken = true;
            ++d->mediaWakeUps;
            wake = true;
        }
    }
    if (wake) {
        const CallbackContext ctx{guard, session};
        postToQtThread(&ctx, [](Priv *d) { d->takePlayedOut(); });
    }
}

void handleRtpBuffer(const CallbackContext *ctx, GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    const RtpPacketInfo r = parseRtpPacket(reinterpret_cast<const char *>(map.data), int(map.size));
    gst_buffer_unmap(buffer, &map);
    if (r.kind == RtpPacketInfo::Kind::NonAudio)
        countNonAudio(ctx, r.payloadType);
    else if (r.kind == RtpPacketInfo::Kind::Audio)
        pushPacket(ctx, r, mulawDecode(r.payload));
}

GstPadProbeReturn onRtpProbe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const CallbackContext *ctx = ctxOf(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        handleRtpBuffer(ctx, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        for (guint i = 0; i < n; ++i)
            handleRtpBuffer(ctx, gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

void addRtpProbe(GstPad *pad, const CallbackContext *ctx)
{
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onRtpProbe,
                      new CallbackContext(*ctx), deleteContextNotify);
}

void onRtpbinPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    gchar *name = gst_pad_get_name(pad);
    const bool wanted = g_strcmp0(name, "recv_rtp_sink_0") == 0;
    g_free(name);
    if (wanted)
        addRtpProbe(pad, ctxOf(data));
}

void libOnChannelOpen(GstWebRTCDataChannel *, gpointer data)
{
    postToQtThread(ctxOf(data), [](Priv *d) { d->onChannelOpen(); });
}

void onChannelString(GstWebRTCDataChannel *, gchar *text, gpointer data)
{
    const QString message = QString::fromUtf8(text);
    postToQtThread(ctxOf(data), [message](Priv *d) {
        // Only a peer whose certificate matched the answer is heard.
        if (d->ensurePeerVerified())
            Q_EMIT d->q->controlMessageReceived(message);
    });
}

QString promiseError(const GstStructure *reply)
{
    if (!reply || !gst_structure_has_field(reply, "error"))
        return QString();
    GError *err = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
    const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
    g_clear_error(&err);
    return text;
}

void onOfferPromise(GstPromise *promise, gpointer data)
{
    GstWebRTCSessionDescription *offer = nullptr;
    QString error = QStringLiteral("no reply");
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure *reply = gst_promise_get_reply(promise);
        error = promiseError(reply);
        if (reply && gst_structure_has_field(reply, "offer"))
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    gst_promise_unref(promise);
    std::shared_ptr<GstWebRTCSessionDescription> held(offer, [](GstWebRTCSessionDescription *p) {
        if (p)
            gst_webrtc_session_description_free(p);
    });
    postToQtThread(ctxOf(data), [held, error](Priv *d) {
        if (held)
            d->onOfferCreated(held.get());
        else
            Q_EMIT d->q->errorOccurred(QStringLiteral("could not create the WebRTC offer: ") + error);
    });
}

void onRemoteDescriptionPromise(GstPromise *promise, gpointer data)
{
    QString error;
    const GstPromiseResult result = gst_promise_wait(promise);
    if (result == GST_PROMISE_RESULT_REPLIED)
        error = promiseError(gst_promise_get_reply(promise));
    else
        error = QStringLiteral("the answer was not applied");
    gst_promise_unref(promise);
    postToQtThread(ctxOf(data), [error](Priv *d) { d->onRemoteDescriptionSet(error); });
}

void onStatsPromise(GstPromise *promise, gpointer data)
{
    std::shared_ptr<GstStructure> stats;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure *reply = gst_promise_get_reply(promise);
        if (reply)
            stats.reset(gst_structure_copy(reply), gst_structure_free);
    }
    gst_promise_unref(promise);
    if (stats)
        postToQtThread(ctxOf(data), [stats](Priv *d) { d->onStats(stats.get()); });
}

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
        g_clear_error(&err);
        postToQtThread(ctxOf(data), [text](Priv *) { qWarning().noquote() << "[webrtc] media pipeline error:" << text; });
    }
    // Nobody watches the bus, so nothing may pile up there: every message is
    // dropped here, and a handler that drops a message frees it (each holds
    // its element, and through the state changes the pipeline itself).
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

// ---------------------------------------------------------------- private implementation

QNetworkAccessManager *WebRtcTransport::Private::network()
{
    if (nam)
        return nam;
    if (!ownNam)
        ownNam = new QNetworkAccessManager(q);
    return ownNam;
}

void WebRtcTransport::Private::connectSignal(gpointer object, const char *name, GCallback cb)
{
    const gulong id = g_signal_connect_data(object, name, cb, newContext(), deleteContext, GConnectFlags(0));
    if (id)
        handlers.append({object, id});
}

void WebRtcTransport::Private::onIceReply(QNetworkReply *reply)
{
    reply->deleteLater();
    iceReply = nullptr;
    qInfo().noquote() << "[webrtc] timing: ice servers fetched at +" << sinceStart() << "ms";

    QList<IceServer> fetched;
    qint64 ttl = 0;
    if (reply->error() != QNetworkReply::NoError)
        qWarning() << "[webrtc] could not fetch ICE servers:" << reply->errorString();
    else
        parseIceServersReply(reply->readAll(), &fetched, &ttl);

    const IceAcquisition a = resolveIceAcquisition(fetched, ttl, iceServerCache(), Endpoints::current().bridgeHost());
    if (a.source == IceAcquisition::Source::StaleCache)
        qInfo().noquote() << "[webrtc] ICE fetch unusable — falling back to the stale cache";
    qInfo().noquote() << "[webrtc]" << a.servers.size() << "ICE server(s) configured";
    iceServers = a.servers;
    negotiate();
}

void WebRtcTransport::Private::negotiate()
{
    offerSent = false;
    pairLogged = false;
    QString error;
    if (!buildPipeline(&error)) {
        teardownPipeline();
        Q_EMIT q->errorOccurred(QStringLiteral("could not set up WebRTC: ") + error);
        return;
    }
    qInfo().noquote() << "[webrtc] offering to" << offerUrl << "for call" << callId;
}

bool WebRtcTransport::Private::buildPipeline(QString *error)
{
    ensureGstInit();
    if (!gstInitOk) {
        *error = QStringLiteral("the media library did not start");
        return false;
    }
    pipeline = gst_pipeline_new(nullptr);
    ++livePipelineCount;
    g_object_weak_ref(G_OBJECT(pipeline), pipelineFreed, nullptr);
    auto make = [this, error](const char *factory) -> GstElement * {
        GstElement *e = gst_element_factory_make(factory, nullptr);
        if (!e) {
            *error = QStringLiteral("missing element %1").arg(QString::fromLatin1(factory));
            return nullptr;
        }
        gst_bin_add(GST_BIN(pipeline), e);
        return e;
    };
    GstElement *src = make("appsrc");
    GstElement *pay = src ? make("rtppcmupay") : nullptr;
    GstElement *filter = pay ? make("capsfilter") : nullptr;
    webrtc = filter ? make("webrtcbin") : nullptr;
    if (!webrtc)
        return false;
    {
        QMutexLocker locker(&guard->lock);
        appsrc = src;
    }

    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // UDP only: the bridge's relays and the filter of the ICE list assume it.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
        NiceAgent *agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // No UPnP port mapping: the bridge is reached through STUN and
            // its relays, and asking home routers for mappings cost every
            // call a discovery service of its own (multicast and listening
            // sockets on each interface, with a thread) that could outlive
            // the call when it ended while the discovery was still busy.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                g_object_set(agent, "upnp", FALSE, nullptr);
            for (const QString &a : testLocalAddresses()) {
                NiceAddress addr;
                nice_address_init(&addr);
                if (nice_address_set_from_string(&addr, a.toLatin1().constData()))
                    nice_agent_add_local_address(agent, &addr);
            }
            g_object_unref(agent);
        }
        gst_object_unref(ice);
    }
    applyIceServers();

    GstCaps *rawCaps = gst_caps_from_string("audio/x-mulaw,rate=8000,channels=1");
    g_object_set(appsrc, "caps", rawCaps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "max-bytes", guint64(8000), "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
    gst_caps_unref(rawCaps);
    g_object_set(pay, "pt", 0u, "ssrc", 1u, "min-ptime", gint64(20 * GST_MSECOND), "max-ptime",
                 gint64(20 * GST_MSECOND), nullptr);
    GstCaps *rtpCaps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=PCMU,payload=0,"
                                            "clock-rate=8000,ssrc=(uint)1,a-mid=(string)audio");
    g_object_set(filter, "caps", rtpCaps, nullptr);
    gst_caps_unref(rtpCaps);
    if (!gst_element_link_many(appsrc, pay, filter, webrtc, nullptr)) {
        *error = QStringLiteral("could not link the audio sender");
        return false;
    }

    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
        GstStructure *sdes = gst_structure_new("application/x-rtp-source-sdes", "cname", G_TYPE_STRING, "dialer", nullptr);
        g_object_set(rtpbin, "sdes", sdes, nullptr);
        gst_structure_free(sdes);
        connectSignal(rtpbin, "pad-added", G_CALLBACK(onRtpbinPadAdded));
        if (GstPad *existing = gst_element_get_static_pad(rtpbin, "recv_rtp_sink_0")) {
            const CallbackContext ctx{guard, session};
            addRtpProbe(existing, &ctx);
            gst_object_unref(existing);
        }
        gst_object_unref(rtpbin);
    }

    connectSignal(webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate));
    connectSignal(webrtc, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState));
    connectSignal(webrtc, "notify::connection-state", G_CALLBACK(libOnConnectionState));
    connectSignal(webrtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState));
    // Not one of the session's handlers: it needs nothing of the transport,
    // and it must outlive the session. A source pad that appears after the
    // session ended (the first audio leaves webrtcbin's jitter buffer later)
    // and stays unlinked answers "not linked" up the one receive path that
    // also carries the control channel's acknowledgements: it stops, and the
    // channel's close with everything still queued on it never completes.
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(onWebrtcPadAdded), nullptr);

    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, newContext(), deleteContextNotify);
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the media pipeline did not start");
        return false;
    }
    // The channel exists before the offer, so the offer carries it.
    channelBaseKnown = false;
    channelBaseBytes = 0;
    channelBytesSent = 0;
    g_signal_emit_by_name(webrtc, "create-data-channel", "control", nullptr, &channel);
    if (!channel) {
        *error = QStringLiteral("could not create the control channel");
        return false;
    }
    connectSignal(channel, "on-open", G_CALLBACK(libOnChannelOpen));
    connectSignal(channel, "on-message-string", G_CALLBACK(onChannelString));

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the media pipeline did not start");
        return false;
    }
    GstPromise *promise = gst_promise_new_with_change_func(onOfferPromise, newContext(), deleteContextNotify);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    return true;
}

void WebRtcTransport::Private::applyIceServers()
{
    bool stunSet = false;
    int moreStun = 0;
    for (const IceServer &s : std::as_const(iceServers)) {
        const QByteArray url = s.agentUrl().toUtf8();
        if (s.isStun()) {
            if (stunSet) {
                ++moreStun;
                continue;
            }
            g_object_set(webrtc, "stun-server", url.constData(), nullptr);
            stunSet = true;
        } else {
            gboolean ok = FALSE;
            g_signal_emit_by_name(webrtc, "add-turn-server", url.constData(), &ok);
            if (!ok)
                qWarning().noquote() << "[webrtc] ignoring bad ICE server" << s.displayUrl() + QLatin1Char(':')
                                     << "rejected by the ICE agent";
        }
    }
    if (moreStun > 0)
        qInfo().noquote() << "[webrtc] the ICE agent takes one STUN server;" << moreStun << "more not used";
}

void WebRtcTransport::Private::onOfferCreated(GstWebRTCSessionDescription *offer)
{
    if (!webrtc)
        return;
    g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
}

void WebRtcTransport::Private::sendOffer()
{
    if (offerSent || !webrtc)
        return;
    offerSent = true;
    GstWebRTCSessionDescription *desc = nullptr;
    g_object_get(webrtc, "local-description", &desc, nullptr);
    const QString sdp = sdpText(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    if (sdp.isEmpty()) {
        Q_EMIT q->errorOccurred(QStringLiteral("no local description"));
        return;
    }
    QNetworkRequest request{QUrl(offerUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network()->post(request, buildOfferRequest(callId, sdp, extras));
    offerReply = reply;
    const quint64 s = session;
    QObject::connect(reply, &QNetworkReply::finished, q, [this, reply, s] {
        if (s != session) {
            reply->deleteLater();
            return;
        }
        onAnswerReply(reply);
    });
    qInfo().noquote() << "[webrtc] timing: posting offer at +" << sinceStart() << "ms";
}

void WebRtcTransport::Private::offerAtGatheringBound()
{
    if (offerSent || !webrtc)
        return;
    GstWebRTCSessionDescription *desc = nullptr;
    g_object_get(webrtc, "local-description", &desc, nullptr);
    const QString sdp = sdpText(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    const int candidates = int(sdp.count(QLatin1String("a=candidate:")));
    if (candidates == 0) {
        // Nothing to offer yet: the offer waits for gathering to end.
        qInfo().noquote() << "[webrtc] gathering not complete after" << gatheringBoundMs
                          << "ms and no candidate yet — waiting for it";
        return;
    }
    qInfo().noquote() << QStringLiteral("[webrtc] timing: gathering not complete after %1 ms — offering the %2 "
                                        "candidate(s) gathered so far at + %3 ms")
                             .arg(gatheringBoundMs)
                             .arg(candidates)
                             .arg(sinceStart());
    sendOffer();
}

void WebRtcTransport::Private::onAnswerReply(QNetworkReply *reply)
{
    reply->deleteLater();
    offerReply = nullptr;
    qInfo().noquote() << "[webrtc] timing: answer received at +" << sinceStart() << "ms";
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QString clientId = answer.value(QStringLiteral("client_id")).toString();
    if (!clientId.isEmpty())
        qInfo().noquote() << "[webrtc] server client_id for this offer:" << clientId;

    if (reply->error() != QNetworkReply::NoError) {
        const QString e = answer.value(QStringLiteral("error")).toString();
        if (e == QLatin1String("already_answered")) {
            qInfo().noquote() << "[webrtc] offer rejected: already_answered — another agent's offer was admitted first";
            Q_EMIT q->offerRejected(e);
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        Q_EMIT q->errorOccurred(signallingFailedText(reply->errorString(), status.isValid() ? status.toInt() : 0, e));
        return;
    }

    const QString sdp = answer.value(QStringLiteral("sdp")).toString();
    if (sdp.isEmpty()) {
        Q_EMIT q->errorOccurred(QStringLiteral("server returned no SDP answer"));
        return;
    }
    for (const QString &line : answerLogLines(sdp))
        qInfo().noquote() << "[webrtc] answer:" << line;
    if (!webrtc)
        return;

    const QString pruned = ::pruneAnswerCandidates(sdp);
    const QByteArray text = pruned.toUtf8();
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        Q_EMIT q->errorOccurred(QStringLiteral("bad answer: not a session description with media"));
        return;
    }
    if (!sdpFingerprint(pruned, &answerFingerprintAlgorithm, &answerFingerprint)) {
        gst_sdp_message_free(message);
        Q_EMIT q->errorOccurred(QStringLiteral("bad answer: no DTLS fingerprint"));
        return;
    }
    appliedAnswer = pruned;
    GstWebRTCSessionDescription *desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise *promise = gst_promise_new_with_change_func(onRemoteDescriptionPromise, newContext(), deleteContextNotify);
    g_signal_emit_by_name(webrtc, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

void WebRtcTransport::Private::onRemoteDescriptionSet(const QString &error)
{
    if (!error.isEmpty()) {
        Q_EMIT q->errorOccurred(QStringLiteral("bad answer: ") + error);
        return;
    }
    if (!webrtc || dtls)
        return;
    // One DTLS transport carries everything (max-bundle): the audio sender's.
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceiver", 0, &transceiver);
    if (transceiver) {
        GstWebRTCRTPSender *sender = nullptr;
        g_object_get(transceiver, "sender", &sender, nullptr);
        if (sender) {
            g_object_get(sender, "transport", &dtls, nullptr);
            gst_object_unref(sender);
        }
        gst_object_unref(transceiver);
    }
    if (!dtls) {
        GstWebRTCSCTPTransport *sctp = nullptr;
        g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
        if (sctp) {
            g_object_get(sctp, "transport", &dtls, nullptr);
            gst_object_unref(sctp);
        }
    }
    if (!dtls) {
        Q_EMIT q->errorOccurred(QStringLiteral("bad answer: no DTLS transport after applying it"));
        return;
    }
    connectSignal(dtls, "notify::state", G_CALLBACK(onDtlsStateNotify));
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(dtls, "state", &state, nullptr);
    if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW)
        onDtlsState(state);
}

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
    if (peerRejected || !dtls)
        return false;
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(dtls, "state", &state, nullptr);
    if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED)
        return false;
    gchar *pem = nullptr;
    g_object_get(dtls, "remote-certificate", &pem, nullptr);
    const QByteArray digest = certificateDigest(QByteArray(pem ? pem : ""), answerFingerprintAlgorithm);
    g_free(pem);
    if (digest.isEmpty() || digest != answerFingerprint) {
        {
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
        QMutexLocker locker(&guard->lock);
        jitter.reset();
        lastTick = 0;
        directRunning = directTimer != nullptr;
    }
    if (directTimer)
        QMetaObject::invokeMethod(directTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    else
        playoutTimer->start();
    Q_EMIT q->connected();
    // A channel that opened before the peer was verified flushes now.
    if (channelOpen() && controlQueue.size() > 0)
        onChannelOpen();
}

void WebRtcTransport::Private::logSelectedPair()
{
    if (pairLogged || !webrtc)
        return;
    GstPromise *promise = gst_promise_new_with_change_func(onStatsPromise, newContext(), deleteContextNotify);
    g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
}

namespace {
QString statString(const GstStructure *s, const char *field)
{
    const gchar *v = gst_structure_get_string(s, field);
    return v ? QString::fromUtf8(v) : QString();
}

// The candidate line of the SDP that names this address and port, else one
// built from the statistics.
QString candidateLineFor(const GstStructure *c, const QString &sdp)
{
    const QString address = statString(c, "address");
    guint port = 0;
    gst_structure_get_uint(c, "port", &port);
    const QString needle = QLatin1Char(' ') + address + QLatin1Char(' ') + QString::number(port) + QLatin1Char(' ');
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        const QString l = raw.trimmed();
        if (l.startsWith(QLatin1String("a=candidate")) && l.contains(needle))
            return l;
    }
    guint priority = 0;
    gst_structure_get_uint(c, "priority", &priority);
    QString type = statString(c, "candidate-type");
    if (type == QLatin1String("server-reflexive"))
        type = QStringLiteral("srflx");
    else if (type == QLatin1String("peer-reflexive"))
        type = QStringLiteral("prflx");
    return QStringLiteral("a=candidate:- 1 %1 %2 %3 %4 typ %5")
        .arg(statString(c, "protocol"))
        .arg(priority)
        .arg(address)
        .arg(port)
        .arg(type);
}
} // namespace

void WebRtcTransport::Private::onStats(const GstStructure *stats)
{
    if (pairLogged || !webrtc)
        return;
    // The library labels the selected pair's two candidates the wrong way
    // round; the pair's candidate ids say which is which.
    QHash<QString, const GstStructure *> byId;
    QList<const GstStructure *> pairs;
    QString selectedPairId;
    const int n = gst_structure_n_fields(stats);
    for (int i = 0; i < n; ++i) {
        const GValue *v = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
        if (!v || !GST_VALUE_HOLDS_STRUCTURE(v))
            continue;
        const GstStructure *s = gst_value_get_structure(v);
        const QString id = statString(s, "id");
        if (!id.isEmpty())
            byId.insert(id, s);
        if (gst_structure_has_field(s, "local-candidate-id") && gst_structure_has_field(s, "remote-candidate-id"))
            pairs << s;
        if (gst_structure_has_field(s, "selected-candidate-pair-id"))
            selectedPairId = statString(s, "selected-candidate-pair-id");
    }
    const GstStructure *pair = nullptr;
    if (!selectedPairId.isEmpty())
        pair = byId.value(selectedPairId);
    if (!pair && !pairs.isEmpty())
        pair = pairs.first();
    if (!pair)
        return;
    const GstStructure *local = byId.value(statString(pair, "local-candidate-id"));
    const GstStructure *remote = byId.value(statString(pair, "remote-candidate-id"));
    if (!local || !remote)
        return;
    pairLogged = true;

    GstWebRTCSessionDescription *desc = nullptr;
    g_object_get(webrtc, "local-description", &desc, nullptr);
    const QString localSdp = sdpText(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    const QString localLine = candidateLineFor(local, localSdp);
    const QString remoteLine = candidateLineFor(remote, appliedAnswer);
    const QString lt = candidateType(localLine);
    const QString rt = candidateType(remoteLine);
    const bool relayed = lt.startsWith(QLatin1String("relay")) || rt.startsWith(QLatin1String("relay"));
    qInfo().noquote() << QStringLiteral("[webrtc] selected pair: %1 <-> %2%3")
                             .arg(lt, rt, relayed ? QStringLiteral("  <-- RELAYED") : QString());
    qInfo().noquote() << QStringLiteral("[webrtc]   local: ") + localLine;
    qInfo().noquote() << QStringLiteral("[webrtc]   remote:") << remoteLine;
}

void WebRtcTransport::Private::takeInbound()
{
    QMutexLocker locker(&guard->lock);
    inboundWoken = false;
    std::deque<InboundPacket> packets;
    packets.swap(inbound);
    for (const InboundPacket &p : packets)
        onAudioPacketLocked(p.seq, p.headerLength, p.payload, p.pcm);
}

void WebRtcTransport::Private::takePlayedOut()
{
    QList<QByteArray> frames;
    {
        QMutexLocker locker(&guard->lock);
        playedOutWoken = false;
        frames.swap(playedOut);
    }
    for (const QByteArray &frame : std::as_const(frames))
        Q_EMIT q->audioReceived(frame);
}

void WebRtcTransport::Private::onAudioPacketLocked(quint16 seq, int headerLength, const QByteArray &payload,
                                                   const QByteArray &pcm)
{
    // Nothing of a peer is played before its certificate matched the
    // answer (dtlsUp is set on this transport's thread once it did).
    if (!dtlsUp || peerRejected)
        return;
    ++counters.received;
    if (loggedPackets < 12) {
        ++loggedPackets;
        qInfo().noquote() << rtpPacketLogLine(loggedPackets, seq, headerLength, payload);
    }
    const NetSimConfig &sim = netSimConfig();
    if (connectedClock.isValid() && sim.inWindow(connectedClock.elapsed() / 1000)) {
        if (sim.lossPct > 0 && boundedRandom(100) < sim.lossPct) {
            ++simDropped;
            return;
        }
        if (sim.jitterMs > 0) {
            ++simDelayed;
            const int delay = boundedRandom(sim.jitterMs + 1);
            const quint64 s = session;
            QTimer::singleShot(delay, q, [this, s, seq, pcm] {
                QMutexLocker locker(&guard->lock);
                if (s == session)
                    jitter.push(seq, pcm);
            });
            return;
        }
    }
    jitter.push(seq, pcm);
}

void WebRtcTransport::Private::onNonAudio(int payloadType)
{
    if (counters.nonAudioIgnored++ < 3)
        qInfo().noquote() << "[webrtc] ignoring non-audio packet, payload type" << payloadType;
}

void WebRtcTransport::Private::playoutTick()
{
    QList<QByteArray> frames;
    {
        QMutexLocker locker(&guard->lock);
        frames = takePlayoutLocked();
    }
    for (const QByteArray &frame : std::as_const(frames))
        Q_EMIT q->audioReceived(frame);
}

QList<QByteArray> WebRtcTransport::Private::takePlayoutLocked()
{
    QList<QByteArray> frames;
    const NetSimConfig &sim = netSimConfig();
    const bool clock = connectedClock.isValid();
    const bool inWindow = clock && sim.inWindow(connectedClock.elapsed() / 1000);
    if (!inWindow) {
        if (windowOpenLogged && !windowClosedLogged && clock && sim.active) {
            qWarning().noquote() << QStringLiteral("[netsim] window CLOSED — dropped %1 by loss, delayed %2, skipped %3 "
                                                   "playout ticks; watch recovery from here")
                                        .arg(simDropped)
                                        .arg(simDelayed)
                                        .arg(simSkippedTicks);
            windowClosedLogged = true;
        }
    } else {
        if (!windowOpenLogged) {
            qWarning().noquote() << "[netsim] window OPEN — degrading inbound audio now";
            windowOpenLogged = true;
        }
        if (sim.popSkipPct > 0 && boundedRandom(100) < sim.popSkipPct) {
            ++simSkippedTicks;
            return frames;
        }
    }
    const int count = playoutPopCount(clock, clock ? connectedClock.elapsed() : 0, lastTick);
    for (int i = 0; i < count; ++i) {
        QByteArray frame;
        if (!jitter.pop(frame))
            break;
        frames.append(frame);
    }
    return frames;
}

void WebRtcTransport::Private::onChannelOpen()
{
    // The queued messages go out once the peer is verified (see handleConnected).
    if (!ensurePeerVerified())
        return;
    noteChannelBase();
    qInfo().noquote() << "[webrtc] control channel open —" << controlQueue.size() << "queued message(s) flushing";
    // A message that meets a closed channel again during the flush is dropped, not queued again.
    const QStringList queued = controlQueue.takeAll();
    for (const QString &m : queued)
        sendOnChannel(m);
}

bool WebRtcTransport::Private::channelOpen() const
{
    if (!channel)
        return false;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

void WebRtcTransport::Private::sendOnChannel(const QString &json)
{
    if (!channelOpen() || !dtlsUp || peerRejected)
        return;
    GError *err = nullptr;
    const QByteArray text = json.toUtf8();
    if (!gst_webrtc_data_channel_send_string_full(channel, text.constData(), &err)) {
        qWarning().noquote() << "[webrtc] control send failed:"
                             << (err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error"));
        g_clear_error(&err);
        return;
    }
    // The library sends an empty text as one byte.
    channelBytesSent += quint64(qMax<qsizetype>(qstrlen(text.constData()), 1));
}

namespace {

// The media library's SCTP encoder inside webrtcbin (a new reference), or null.
GstElement *findSctpEncoder(GstElement *webrtc)
{
    if (!webrtc || !GST_IS_BIN(webrtc))
        return nullptr;
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && !found) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto *element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory *factory = gst_element_get_factory(element);
            if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "sctpenc") == 0)
                found = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// Bytes the SCTP encoder has handed to the association on one stream: a
// message counts only once the association has taken it, and a stream reset
// requested after that is sent behind it.
quint64 sctpBytesSent(GstElement *encoder, int stream)
{
    guint64 sent = 0;
    if (encoder && stream >= 0)
        g_signal_emit_by_name(encoder, "bytes-sent", guint(stream), &sent);
    return sent;
}

int channelStream(GstWebRTCDataChannel *channel)
{
    gint id = -1;
    if (channel)
        g_object_get(channel, "id", &id, nullptr);
    return id;
}

} // namespace

void WebRtcTransport::Private::noteChannelBase()
{
    if (channelBaseKnown)
        return;
    channelBaseKnown = true;
    GstElement *encoder = findSctpEncoder(webrtc);
    channelBaseBytes = sctpBytesSent(encoder, channelStream(channel));
    channelBytesSent = 0;
    if (encoder)
        gst_object_unref(encoder);
}

namespace {

// Keeps an ended session's media up until its control channel has closed:
// the bridge confirms the close only after everything sent before it, so
// control messages handed to the channel last (the agent's hang-up) are not
// lost when the media stops. Bounded by a grace period; the pipeline stops on
// the main thread either way, also when the program ends first.
//
// The close is requested only once the SCTP encoder has handed every byte
// this side sent on the channel to the association. The channel's buffered
// amount is no such sign: it drops to zero when a message leaves the
// channel's own queue, before the encoder has passed it on, and a close made
// then removes the encoder's stream and drops the message. Once the
// association holds the message, the stream reset is sent behind it.
class ChannelCloser : public QObject
{
public:
    // Takes over the references to pipeline, channel, DTLS transport and
    // encoder (may be null: the buffered amount is then all there is).
    static void start(GstElement *pipeline, GstWebRTCDataChannel *channel, GstWebRTCDTLSTransport *dtls,
                      GstElement *encoder, quint64 bytesToHandOver, int graceMs)
    {
        QCoreApplication *app = QCoreApplication::instance();
        auto *closer = new ChannelCloser(pipeline, channel, dtls, encoder, bytesToHandOver, graceMs, app);
        if (!app || QThread::currentThread() != app->thread()) {
            delete closer;
            return;
        }
        // Often everything is handed over already: the close goes at once.
        closer->poll();
        if (closer->m_done) {
            delete closer;
            return;
        }
        closer->m_started = true;
        closer->m_timer.start();
    }

    ~ChannelCloser() override { stop(); }

private:
    ChannelCloser(GstElement *pipeline, GstWebRTCDataChannel *channel, GstWebRTCDTLSTransport *dtls,
                  GstElement *encoder, quint64 bytesToHandOver, int graceMs, QObject *parent)
        : QObject(parent)
        , m_pipeline(pipeline)
        , m_channel(channel)
        , m_dtls(dtls)
        , m_encoder(encoder)
        , m_stream(channelStream(channel))
        , m_bytesToHandOver(bytesToHandOver)
        , m_graceMs(graceMs)
    {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    }

    bool handedOver() const
    {
        if (m_encoder)
            return sctpBytesSent(m_encoder, m_stream) >= m_bytesToHandOver;
        guint64 buffered = 0;
        g_object_get(m_channel, "buffered-amount", &buffered, nullptr);
        return buffered == 0;
    }

    void poll()
    {
        // A peer that went away meanwhile confirms nothing more.
        GstWebRTCDTLSTransportState dtlsState = GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED;
        if (m_dtls)
            g_object_get(m_dtls, "state", &dtlsState, nullptr);
        const bool peerGone = dtlsState == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED
            || dtlsState == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED;
        const bool late = m_clock.elapsed() >= m_graceMs;
        if (!m_closeRequested && !peerGone) {
            if (!handedOver() && !late)
                return;
            m_closeRequested = true;
            gst_webrtc_data_channel_close(m_channel);
        }
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(m_channel, "ready-state", &state, nullptr);
        const bool closed = state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        if (!closed && !peerGone && !late)
            return;
        if (!closed && !peerGone)
            qWarning().noquote() << "[webrtc] control channel not closed within" << m_graceMs
                                 << "ms — stopping the media anyway";
        m_done = true;
        m_timer.stop();
        // Called from start() before the timer ran, start() deletes it.
        if (m_started)
            deleteLater();
    }

    void stop()
    {
        if (m_channel)
            g_object_unref(m_channel);
        m_channel = nullptr;
        if (m_dtls)
            gst_object_unref(m_dtls);
        m_dtls = nullptr;
        if (m_encoder)
            gst_object_unref(m_encoder);
        m_encoder = nullptr;
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
        m_pipeline = nullptr;
    }

    GstElement *m_pipeline = nullptr;
    GstWebRTCDataChannel *m_channel = nullptr;
    GstWebRTCDTLSTransport *m_dtls = nullptr;
    GstElement *m_encoder = nullptr;
    int m_stream = -1;
    quint64 m_bytesToHandOver = 0;
    int m_graceMs = 0;
    bool m_closeRequested = false;
    bool m_done = false;
    bool m_started = false;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace

void WebRtcTransport::Private::teardownPipeline()
{
    // No frame goes into the source from here on (sendAudio, which may run
    // on another thread, takes the source under the lock).
    {
        QMutexLocker locker(&guard->lock);
        appsrc = nullptr;
    }
    // Handlers go first, so nothing calls back while the pipeline stops.
    for (const auto &h : std::as_const(handlers)) {
        if (g_signal_handler_is_connected(h.first, h.second))
            g_signal_handler_disconnect(h.first, h.second);
    }
    handlers.clear();
    if (pipeline) {
        GstBus *bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    // An open channel to a verified peer may still hold control messages on
    // their way out: it is closed first and the media stops once it has.
    GstWebRTCDTLSTransportState dtlsState = GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED;
    if (dtls)
        g_object_get(dtls, "state", &dtlsState, nullptr);
    const bool closeChannelFirst = pipeline && channelOpen() && dtlsUp && !peerRejected
        && dtlsState == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED;
    if (closeChannelFirst) {
        GstElement *encoder = findSctpEncoder(webrtc);
        if (!encoder)
            qWarning().noquote() << "[webrtc] no SCTP encoder found — the control channel closes once its buffer is empty";
        ChannelCloser::start(pipeline, channel, dtls, encoder, channelBaseBytes + channelBytesSent,
                             channelCloseGraceMs);
    } else {
        if (channel)
            g_object_unref(channel);
        if (dtls)
            gst_object_unref(dtls);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
    channel = nullptr;
    dtls = nullptr;
    pipeline = nullptr;
    webrtc = nullptr;
}

// ---------------------------------------------------------------- public interface

WebRtcTransport::WebRtcTransport(QNetworkAccessManager *nam, QObject *parent)
    : CallMediaTransport(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->nam = nam;
    d->guard->priv.store(d.get());
    d->playoutTimer = new QTimer(this);
    d->playoutTimer->setInterval(kPlayoutIntervalMs);
    d->playoutTimer->setTimerType(Qt::PreciseTimer);
    connect(d->playoutTimer, &QTimer::timeout, this, [this] { d->playoutTick(); });
    d->connectTimer = new QTimer(this);
    d->connectTimer->setSingleShot(true);
    connect(d->connectTimer, &QTimer::timeout, this, [this] {
        if (!d->connectedOnce)
            Q_EMIT errorOccurred(QStringLiteral("no ICE candidate pair connected within %1s — UDP blocked and TURN "
                                                "unreachable?")
                                     .arg(d->connectTimeoutMs / 1000));
    });
    d->gatherTimer = new QTimer(this);
    d->gatherTimer->setSingleShot(true);
    connect(d->gatherTimer, &QTimer::timeout, this, [this] { d->offerAtGatheringBound(); });
    ensureGstInit();
    installDebugHookOnce();
}

WebRtcTransport::~WebRtcTransport()
{
    {
        QMutexLocker locker(&d->guard->lock);
        d->guard->priv.store(nullptr);
    }
    endSession();
    // Deleted on its own thread; a tick there finds the guard empty meanwhile.
    if (d->directTimer)
        d->directTimer->deleteLater();
}

bool WebRtcTransport::setDirectPlayback(QObject *context, std::function<void(const QByteArray &)> play)
{
    if (!context || !play || d->directTimer || d->sessionOpen)
        return false;
    auto *timer = new QTimer;
    timer->setInterval(kPlayoutIntervalMs);
    timer->setTimerType(Qt::PreciseTimer);
    timer->moveToThread(context->thread());
    connect(timer, &QTimer::timeout, timer,
            [guard = d->guard, play = std::move(play)] { directPlayoutTick(guard, play); });
    {
        QMutexLocker locker(&d->guard->lock);
        d->directPlayback = true;
    }
    d->directTimer = timer;
    return true;
}

bool WebRtcTransport::sendAudioIsThreadSafe() const
{
    return true;
}

void WebRtcTransport::setConnectTimeoutMs(int ms)
{
    d->connectTimeoutMs = ms;
}

void WebRtcTransport::setIceFetchTimeoutMs(int ms)
{
    d->iceFetchTimeoutMs = ms;
}

void WebRtcTransport::setGatheringBoundMs(int ms)
{
    d->gatheringBoundMs = ms;
}

void WebRtcTransport::setChannelCloseGraceMs(int ms)
{
    d->channelCloseGraceMs = ms;
}

void WebRtcTransport::setLocalAddressesForTesting(const QStringList &addresses)
{
    testLocalAddresses() = addresses;
}

int WebRtcTransport::livePipelines()
{
    return livePipelineCount.load();
}

void WebRtcTransport::start(const QString &offerUrl, const QString &callId, const QVariantMap &extras)
{
    endSession();
    d->sessionOpen = true;
    d->startClock.start();
    d->connectedOnce = false;
    d->failureReported = false;
    d->disconnectReported = false;
    {
        QMutexLocker locker(&d->guard->lock);
        d->dtlsUp = false;
        d->peerRejected = false;
    }
    d->appliedAnswer.clear();
    d->answerFingerprint.clear();
    d->answerFingerprintAlgorithm.clear();
    d->offerUrl = offerUrl;
    d->callId = callId;
    d->extras = extras;
    d->trafficMeter.reset();
    d->connectTimer->start(d->connectTimeoutMs);

    IceServerCache &cache = iceServerCache();
    if (cache.isFresh()) {
        qInfo().noquote() << QStringLiteral("[webrtc] timing: ice servers from cache (age %1 s) at + %2 ms")
                                 .arg(cache.age.elapsed() / 1000)
                                 .arg(d->sinceStart());
        d->iceServers = cache.servers;
        d->negotiate();
        return;
    }
    QNetworkRequest request(iceUrlFrom(offerUrl, true));
    request.setTransferTimeout(d->iceFetchTimeoutMs);
    QNetworkReply *reply = d->network()->get(request);
    d->iceReply = reply;
    const quint64 s = d->session;
    connect(reply, &QNetworkReply::finished, this, [this, reply, s] {
        if (s != d->session) {
            reply->deleteLater();
            return;
        }
        d->onIceReply(reply);
    });
}

quint64 WebRtcTransport::mediaWakeUps() const
{
    QMutexLocker locker(&d->guard->lock);
    return d->mediaWakeUps;
}

void WebRtcTransport::endSession()
{
    {
        QMutexLocker locker(&d->guard->lock);
        if (d->sessionOpen && (d->counters.sent || d->counters.dropped || d->counters.received))
            qInfo().noquote() << sessionEndedText(d->counters, d->jitter);
        d->directRunning = false;
        // Replies of this negotiation must not reach the next one.
        ++d->session;
        d->inbound.clear();
        d->inboundWoken = false;
        d->playedOut.clear();
        d->playedOutWoken = false;
    }
    d->sessionOpen = false;
    d->playoutTimer->stop();
    if (d->directTimer)
        QMetaObject::invokeMethod(d->directTimer, &QTimer::stop, Qt::QueuedConnection);
    d->connectTimer->stop();
    d->gatherTimer->stop();
    for (QPointer<QNetworkReply> *r : {&d->iceReply, &d->offerReply}) {
        if (QNetworkReply *reply = r->data()) {
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        *r = nullptr;
    }
    d->teardownPipeline();
}

// ---------------------------------------------------------------- bandwidth read-out

namespace {
void onTrafficStatsPromise(GstPromise *promise, gpointer data)
{
    WebRtcTraffic totals;
    bool found = false;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
        found = webRtcTrafficFromStats(gst_promise_get_reply(promise), &totals);
    gst_promise_unref(promise);
    if (found)
        postToQtThread(ctxOf(data), [totals](Priv *d) { d->onTrafficTotals(totals); });
}
} // namespace

void WebRtcTransport::sampleTraffic()
{
    if (!d->sessionOpen || !d->webrtc)
        return;
    GstPromise *promise = gst_promise_new_with_change_func(onTrafficStatsPromise, d->newContext(), deleteContextNotify);
    g_signal_emit_by_name(d->webrtc, "get-stats", nullptr, promise);
}

void WebRtcTransport::Private::onTrafficTotals(const WebRtcTraffic &totals)
{
    const WebRtcTraffic growth = trafficMeter.advance(totals);
    if (growth.sent || growth.received)
        Q_EMIT q->trafficSampled(qint64(growth.sent), qint64(growth.received));
}

// ----------------------------------------------------------------

QString WebRtcTransport::statsSummary() const
{
    QMutexLocker locker(&d->guard->lock);
    return statsSummaryText(d->counters, d->jitter);
}

bool WebRtcTransport::isAvailable()
{
    ensureGstInit();
    if (!gstInitOk)
        return false;
    for (const char *name : {"webrtcbin", "appsrc", "rtppcmupay", "capsfilter", "fakesink", "nicesrc", "nicesink",
                             "dtlssrtpenc", "dtlssrtpdec", "sctpenc", "sctpdec", "rtpbin"}) {
        GstElementFactory *f = gst_element_factory_find(name);
        if (!f)
            return false;
        gst_object_unref(f);
    }
    return true;
}

void WebRtcTransport::prefetchIceServers(QNetworkAccessManager *nam, const QString &mediaUrl)
{
    IceServerCache &cache = iceServerCache();
    if (!nam || cache.isFresh() || cache.prefetchInFlight)
        return;
    cache.prefetchInFlight = true;
    QNetworkRequest request(iceUrlFrom(mediaUrl, false));
    request.setTransferTimeout(kIceFetchTimeoutMs);
    QNetworkReply *reply = nam->get(request);
    connect(reply, &QNetworkReply::finished, reply, [reply] {
        reply->deleteLater();
        IceServerCache &c = iceServerCache();
        c.prefetchInFlight = false;
        if (reply->error() != QNetworkReply::NoError) {
            qWarning() << "[webrtc] ICE server prefetch failed:" << reply->errorString();
            return;
        }
        QList<IceServer> list;
        qint64 ttl = 0;
        parseIceServersReply(reply->readAll(), &list, &ttl);
        if (list.isEmpty()) {
            qWarning().noquote() << "[webrtc] ICE server prefetch returned nothing usable";
            return;
        }
        c.store(list, ttl);
        qInfo().noquote() << QStringLiteral("[webrtc] ICE servers cached: %1 server(s), ttl %2 s, good for %3 s")
                                 .arg(list.size())
                                 .arg(ttl)
                                 .arg(c.goodForMs / 1000);
    });
}

bool WebRtcTransport::parseIceServers(const QByteArray &body, QList<IceServer> *servers, qint64 *ttlSeconds)
{
    return parseIceServersReply(body, servers, ttlSeconds);
}

bool WebRtcTransport::isUsableIceUrl(const QString &url)
{
    return ::isUsableIceUrl(url);
}

bool WebRtcTransport::isPrivateAddress(const QString &host)
{
    return ::isPrivateAddress(host);
}

QString WebRtcTransport::pruneAnswerCandidates(const QString &sdp)
{
    return ::pruneAnswerCandidates(sdp);
}

QString WebRtcTransport::candidateType(const QString &line)
{
    return ::candidateType(line);
}

void WebRtcTransport::sendAudio(const QByteArray &pcm16)
{
    if (pcm16.isEmpty())
        return;
    // May run on the call audio thread. The source is taken with a reference
    // of its own under the lock and fed outside it, so the media library is
    // never waited for while the lock is held.
    GstElement *src = nullptr;
    {
        QMutexLocker locker(&d->guard->lock);
        if (!d->trackOpen()) {
            ++d->counters.dropped;
            if (!d->trackWarningGiven) {
                d->trackWarningGiven = true;
                qWarning().noquote() << "[webrtc] track not open — audio is being dropped;"
                                     << "the peer connection is up but media was never negotiated";
            }
            return;
        }
        if (pcm16.size() != 320)
            return;
        src = GST_ELEMENT(gst_object_ref(d->appsrc));
    }
    const QByteArray ulaw = mulawEncode(pcm16);
    GstBuffer *buffer = gst_buffer_new_memdup(ulaw.constData(), gsize(ulaw.size()));
    const GstFlowReturn r = gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    gst_object_unref(src);
    QMutexLocker locker(&d->guard->lock);
    if (r != GST_FLOW_OK) {
        // Once per transport: a stopping pipeline refuses every 20 ms frame.
        if (!d->sendFailureWarned) {
            d->sendFailureWarned = true;
            qWarning().noquote() << "[webrtc] audio send failed:" << gst_flow_get_name(r);
        }
        return;
    }
    ++d->counters.sent;
}

void WebRtcTransport::sendControl(const QString &json)
{
    if (!d->channel || d->peerRejected)
        return;
    // Nothing goes to a peer whose certificate has not matched yet: it
    // waits with the messages of a channel that is not open (the check
    // itself runs on the connection's events; they flush the queue).
    if (!d->channelOpen() || !d->dtlsUp) {
        if (!d->peerRejected)
            d->controlQueue.enqueue(json);
        return;
    }
    d->sendOnChannel(json);
}
