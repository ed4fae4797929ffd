// The media pipeline of one negotiation: the library's set-up, building the
// pipeline, fetching the ICE servers, the offer (with candidate gathering
// and its bound) and applying the bridge's answer.

// GLib and GStreamer headers come before any Qt header: GLib uses "signals"
// as a member name, which Qt defines as a keyword macro.
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <nice/agent.h>

#include "call/webrtc/WebRtcTransportPrivate.h"

#include "call/webrtc/WebRtcSignalling.h"
#include "core/Endpoints.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <algorithm>
#include <mutex>
#include <utility>

using namespace webrtctransport;

namespace {

// ---------------------------------------------------------------- library set-up

std::once_flag gstInitOnce;
// Written only inside the call_once block of ensureGstInit(). Readers call that function first,
// which returns after the block has finished, so no lock is needed. A failed start is not tried
// again and leaves this false.
bool gstInitOk = false;

void libraryLog(GstDebugCategory *category, GstDebugLevel level, const gchar *, const gchar *, gint, GObject *,
                GstDebugMessage *message, gpointer)
{
    // GStreamer decides whether to call log functions by one lowest level for all categories, so
    // messages beyond a category's own threshold arrive too and are dropped here.
    if (level > gst_debug_category_get_threshold(category))
        return;
    const gchar *text = gst_debug_message_get(message);
    if (!text)
        return;
    // Category and text are joined before redaction, so the redacting function sees the whole line
    // that will be logged.
    const QString line = QStringLiteral("[ldc] ")
                         + redactWebRtcDebugLine(QString::fromUtf8(gst_debug_category_get_name(category))
                                                 + QStringLiteral(": ") + QString::fromUtf8(text));
    if (level == GST_LEVEL_ERROR)
        qWarning().noquote() << line;
    else
        qInfo().noquote() << line;
}

} // namespace

namespace webrtctransport {

void ensureGstInit()
{
    std::call_once(gstInitOnce, [] {
        // The library's own debug output never goes to the console.
        gst_debug_remove_log_function(gst_debug_log_default);
        // gst_init_check() reports a failure through err, where gst_init() would end the process.
        // err may stay null even on failure, hence the fallback text.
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
        // Only the exact value "1" switches the logging on. The variable is read once per process,
        // so a later change has no effect.
        if (qEnvironmentVariable("QUORBAVINTH_WEBRTC_DEBUG") != QLatin1String("1"))
            return;
        // TRUE clears thresholds set earlier, so the categories listed here are the ones raised.
        gst_debug_set_threshold_from_string("webrtc*:5,nice*:5,dtls*:5,sctp*:5,rtpbin:4", TRUE);
        gst_debug_add_log_function(libraryLog, nullptr, nullptr);
        qInfo().noquote() << "[webrtc] GStreamer webrtcbin debug logging ON";
    });
}

} // namespace webrtctransport

namespace {

// Pipelines built and not yet freed; the library's last reference going
// tells (a weak reference on each).
std::atomic<int> livePipelineCount{0};

// Runs on whichever thread drops the pipeline's last reference, often one of the library's, which
// is why the counter is atomic.
void pipelineFreed(gpointer, GObject *)
{
    --livePipelineCount;
}

// One list for the whole process. buildPipeline() reads it, so a change affects pipelines built
// afterwards and not those already running.
QStringList &testLocalAddresses()
{
    static QStringList list;
    return list;
}

// Operations a test holds pending (main thread only).
bool holdingOperations = false;
// Each entry owns one reference, which releaseHeldOperationsForTesting() gives back.
QList<GstPromise *> &heldOperations()
{
    static QList<GstPromise *> list;
    return list;
}

} // namespace

// ---------------------------------------------------------------- library-thread callbacks

namespace webrtctransport {

// Returns an empty string when there is no description. Callers take that as "nothing to send" or
// as zero candidates.
QString sdpText(const GstWebRTCSessionDescription *desc)
{
    if (!desc || !desc->sdp)
        return QString();
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    const QString s = QString::fromUtf8(text);
    g_free(text);
    return s;
}

// Two deleters do the same work because GLib's closure notify passes a second argument and its
// plain destroy notify does not.
void deleteContext(gpointer data, GClosure *)
{
    delete static_cast<CallbackContext *>(data);
}

void deleteContextNotify(gpointer data)
{
    delete static_cast<CallbackContext *>(data);
}

void deleteOperationContextNotify(gpointer data)
{
    // The pointer was stored as a CallbackContext, so it is cast back to that type before the step
    // to OperationContext. Deleting it as the derived type also destroys the members that type
    // adds.
    delete static_cast<OperationContext *>(static_cast<CallbackContext *>(data));
}

// The hop to the transport's thread. Dropped at once when the transport is
// gone; tested again when it runs, and dropped if the transport went or moved
// on to another negotiation meanwhile.
void postToQtThread(const CallbackContext *ctx, std::function<void(Priv *)> fn)
{
    if (!ctx || !ctx->guard->priv.load())
        return;
    // Without an application object there is no event loop to run the function, as when the
    // process is shutting down.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // guard and session are copied because ctx belongs to the callback and may be deleted before
    // the function runs. A function posted during session 4 that runs when the transport is at
    // session 5 does nothing.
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

} // namespace webrtctransport

namespace {

// webrtcbin adds a candidate to its local description before it signals it,
// so the offer read after this signal carries the candidate.
void onIceCandidate(GstElement *, guint, gchar *candidate, gpointer data)
{
    // The candidate's text belongs to the signal and is valid only during this call, so its type
    // is taken out before the hop.
    const QString type = candidateType(QString::fromUtf8(candidate));
    postToQtThread(ctxOf(data), [type](Priv *d) { d->onLocalCandidate(type); });
}

void onGatheringState(GObject *object, GParamSpec *, gpointer data)
{
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(object, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING) {
        // The bound runs from the real start of gathering. gatheringClock starts with the timer
        // because offerAtGatheringBound() later measures the relay cap from this same moment.
        postToQtThread(ctxOf(data), [](Priv *d) {
            if (!d->offerSent) {
                d->gatheringClock.start();
                d->gatherTimer->start(d->gatheringBoundMs);
            }
        });
        return;
    }
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    postToQtThread(ctxOf(data), [](Priv *d) { d->onGatheringComplete(); });
}

// Received audio leaves webrtcbin only after its own jitter buffer, which
// drops reordered packets; it is read here instead, in arrival order, and
// webrtcbin's output goes to a fake sink.
void onWebrtcPadAdded(GstElement *webrtc, GstPad *pad, gpointer)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // The parent comes with a reference of its own, released at the end. It is null when webrtcbin
    // has already left its pipeline.
    GstElement *parent = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!parent)
        return;
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) {
        // Without "sync" the sink discards buffers at once and does not wait for their time.
        // Without "async" a sink added to a running pipeline does not make its state change wait
        // for a first buffer.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(parent), sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        // A new element starts in the NULL state and would refuse data, so it has to catch up with
        // the running pipeline.
        gst_element_sync_state_with_parent(sink);
    }
    gst_object_unref(parent);
}

// An empty result means success. An error field that holds no error still gives "unknown error",
// so it cannot pass for success.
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
    // Stays in place when the promise ends without a reply, for example interrupted or expired.
    QString error = QStringLiteral("no reply");
    // The library calls this function once the promise has left the pending state, so the wait
    // returns at once and only fetches the result.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure *reply = gst_promise_get_reply(promise);
        error = promiseError(reply);
        if (reply && gst_structure_has_field(reply, "offer"))
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    // The reply belongs to the promise, so the error and the offer are taken out first. This drops
    // the reference that newOperationPromise() gave to buildPipeline(), which does not release it
    // itself.
    gst_promise_unref(promise);
    // Shared ownership makes the posted function copyable, as std::function requires, and frees
    // the offer even when the function is dropped without running.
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

// Only counted: the gathered candidates tell when the offer is complete.
void onLocalDescriptionPromise(GstPromise *, gpointer) {}

// Like onOfferPromise(), this releases its creator's reference. An empty error tells
// onRemoteDescriptionSet() that the answer was applied.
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

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    // Errors are only logged. What the user is told comes from the connection and DTLS states. The
    // handler runs on the thread that posted the message, hence the hop.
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
    // A manager that was handed in takes precedence. Otherwise one is created at first use, as a
    // child of the transport, and goes with it.
    if (nam)
        return nam;
    if (!ownNam)
        ownNam = new QNetworkAccessManager(q);
    return ownNam;
}

// The caller owns the returned reference. The context carries the current pipeline's operations
// counter and is deleted only when the promise's last reference goes, so buildPipeline() must have
// created the counter first.
GstPromise *WebRtcTransport::Private::newOperationPromise(GstPromiseChangeFunc onChange) const
{
    CallbackContext *context = new OperationContext(CallbackContext{guard, session}, operations);
    GstPromise *promise = gst_promise_new_with_change_func(onChange, context, deleteOperationContextNotify);
    // The extra reference keeps the promise and its context alive after the library has finished,
    // so to the transport the operation still looks pending.
    if (holdingOperations)
        heldOperations().append(gst_promise_ref(promise));
    return promise;
}

void WebRtcTransport::Private::connectSignal(gpointer object, const char *name, GCallback cb)
{
    // Each connection gets its own context, because the closure deletes it when the handler goes.
    // An id of zero means nothing was connected, so only real handlers are listed.
    const gulong id = g_signal_connect_data(object, name, cb, newContext(), deleteContext, GConnectFlags(0));
    if (id)
        handlers.append({object, id});
}

void WebRtcTransport::Private::onIceReply(QNetworkReply *reply)
{
    reply->deleteLater();
    iceReply = nullptr;
    qInfo().noquote() << "[webrtc] timing: ice servers fetched at +" << sinceStart() << "ms";

    // A failed fetch leaves the list empty and the lifetime zero, and takes the same path as a
    // good one: resolveIceAcquisition() picks the servers, and negotiation goes on with whatever
    // it returns.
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
    // These flags belong to one negotiation. They are cleared before buildPipeline(), since
    // applyIceServers() sets relayExpected in there.
    offerSent = false;
    pairLogged = false;
    relayExpected = false;
    relayGathered = false;
    waitingForRelay = false;
    QString error;
    if (!buildPipeline(&error)) {
        // buildPipeline() returns at the first failure and leaves what it had built so far, so the
        // clean-up is done here.
        teardownPipeline();
        Q_EMIT q->errorOccurred(QStringLiteral("could not set up WebRTC: ") + error);
        return;
    }
    qInfo().noquote() << "[webrtc] offering to" << offerUrl << "for call" << callId;
}

// Builds appsrc, payloader, caps filter and webrtcbin, connects the handlers, opens the control
// channel and asks for an offer. True means only that the offer was requested; onOfferPromise()
// delivers it.
bool WebRtcTransport::Private::buildPipeline(QString *error)
{
    ensureGstInit();
    if (!gstInitOk) {
        *error = QStringLiteral("the media library did not start");
        return false;
    }
    pipeline = gst_pipeline_new(nullptr);
    operations = std::make_shared<std::atomic<int>>(0);
    // Counted together with the weak reference, so each increment has exactly one matching
    // decrement in pipelineFreed().
    ++livePipelineCount;
    g_object_weak_ref(G_OBJECT(pipeline), pipelineFreed, nullptr);
    auto make = [this, error](const char *factory) -> GstElement * {
        GstElement *e = gst_element_factory_make(factory, nullptr);
        if (!e) {
            *error = QStringLiteral("missing element %1").arg(QString::fromLatin1(factory));
            return nullptr;
        }
        // The pipeline takes ownership of the element. The returned pointer is borrowed, and
        // nothing needs freeing if a later element is missing.
        gst_bin_add(GST_BIN(pipeline), e);
        return e;
    };
    // Each step runs only if the one before it succeeded, so the error names the first missing
    // element.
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

    // Audio and control channel share one transport. onRemoteDescriptionSet() relies on this when
    // it watches a single DTLS transport.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    // Each property is looked up before use because the ICE object's class may lack it, and GLib
    // logs a critical warning when an unknown one is set.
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
            // Normally empty, and the agent then finds the local addresses itself. Once an address
            // is added it uses only those given. Text that is not an address is skipped.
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
    // Must come before the offer is set as the local description, because gathering starts there
    // and needs the servers.
    applyIceServers();

    GstCaps *rawCaps = gst_caps_from_string("audio/x-mulaw,rate=8000,channels=1");
    // Mu-law at 8000 Hz mono is one byte per sample, so 8000 bytes hold one second of audio. When
    // the queue is full the oldest audio is dropped, which keeps the delay bounded and the caller
    // unblocked.
    g_object_set(appsrc, "caps", rawCaps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "max-bytes", guint64(8000), "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
    gst_caps_unref(rawCaps);
    // Equal bounds make every packet 20 ms, which is 160 bytes. Payload type and ssrc must match
    // the caps of the filter below, or the chain cannot agree on a format.
    g_object_set(pay, "pt", 0u, "ssrc", 1u, "min-ptime", gint64(20 * GST_MSECOND), "max-ptime",
                 gint64(20 * GST_MSECOND), nullptr);
    GstCaps *rtpCaps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=PCMU,payload=0,"
                                            "clock-rate=8000,ssrc=(uint)1,a-mid=(string)audio");
    g_object_set(filter, "caps", rtpCaps, nullptr);
    gst_caps_unref(rtpCaps);
    // Linking requests a sink pad from webrtcbin, which creates the audio transceiver. It is the
    // first one, and onRemoteDescriptionSet() fetches it by index 0.
    if (!gst_element_link_many(appsrc, pay, filter, webrtc, nullptr)) {
        *error = QStringLiteral("could not link the audio sender");
        return false;
    }

    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
        GstStructure *sdes = gst_structure_new("application/x-rtp-source-sdes", "cname", G_TYPE_STRING, "dialer", nullptr);
        g_object_set(rtpbin, "sdes", sdes, nullptr);
        gst_structure_free(sdes);
        // The receive pad may appear later or exist already, and "pad-added" does not report
        // existing pads. So the handler is connected and the pad is also looked up directly.
        connectSignal(rtpbin, "pad-added", G_CALLBACK(onRtpbinPadAdded));
        if (GstPad *existing = gst_element_get_static_pad(rtpbin, "recv_rtp_sink_0")) {
            const CallbackContext ctx{guard, session};
            addRtpProbe(existing, &ctx);
            gst_object_unref(existing);
        }
        gst_object_unref(rtpbin);
    }

    // These handlers are connected before the pipeline leaves NULL, so no early state change is
    // missed.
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
    // The bus owns this context and frees it with its handler, so it is not in the handlers list.
    gst_bus_set_sync_handler(bus, onBusMessage, newContext(), deleteContextNotify);
    gst_object_unref(bus);

    // webrtcbin accepts operations only after it has left NULL, so READY comes before the channel.
    // PLAYING waits until the channel has its handlers.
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
    GstPromise *promise = newOperationPromise(onOfferPromise);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    return true;
}

// For two STUN servers and one TURN server, the first STUN server is set, moreStun ends at 1, and
// the TURN server is added. relayExpected becomes true only if the agent accepts at least one TURN
// server.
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
            // "stun-server" is a single property, so a second value would replace the first. TURN
            // servers are added by a signal that can be repeated.
            g_object_set(webrtc, "stun-server", url.constData(), nullptr);
            stunSet = true;
        } else {
            gboolean ok = FALSE;
            g_signal_emit_by_name(webrtc, "add-turn-server", url.constData(), &ok);
            relayExpected = relayExpected || ok;
            // A rejected server does not stop the call. The log uses displayUrl() and not url,
            // because webrtcbin takes TURN user names and passwords inside the URL.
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
    // The pipeline may have been taken down while the offer was on its way to this thread.
    if (!webrtc)
        return;
    GstPromise *promise = newOperationPromise(onLocalDescriptionPromise);
    // This starts candidate gathering, and from here the gathering state, the candidates and the
    // timer decide when sendOffer() runs.
    g_signal_emit_by_name(webrtc, "set-local-description", offer, promise);
    // onLocalDescriptionPromise() releases nothing, so the creator's reference is dropped here,
    // unlike with the other two operations.
    gst_promise_unref(promise);
}

void WebRtcTransport::Private::sendOffer()
{
    if (offerSent || !webrtc)
        return;
    // A relay candidate, the end of gathering and the timer can each lead here, and the first one
    // wins. The flag is set before the checks below, so an empty description is reported once and
    // not retried.
    offerSent = true;
    GstWebRTCSessionDescription *desc = nullptr;
    // Read afresh, not kept from onOfferCreated(), because the description has gained the gathered
    // candidates since then.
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
        // A reply from an earlier session is only deleted. It must not reach onAnswerReply(),
        // which would clear offerReply although that may already belong to the new session.
        if (s != session) {
            reply->deleteLater();
            return;
        }
        onAnswerReply(reply);
    });
    qInfo().noquote() << "[webrtc] timing: posting offer at +" << sinceStart() << "ms";
}

// Counts the candidate lines in the current local description, which is the text sendOffer() would
// post at this moment.
int WebRtcTransport::Private::offeredCandidates() const
{
    if (!webrtc)
        return 0;
    GstWebRTCSessionDescription *desc = nullptr;
    g_object_get(webrtc, "local-description", &desc, nullptr);
    const QString sdp = sdpText(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    return int(sdp.count(QLatin1String("a=candidate:")));
}

void WebRtcTransport::Private::onLocalCandidate(const QString &type)
{
    if (!localCandidateTypes.contains(type)) {
        localCandidateTypes << type;
        qInfo().noquote() << "[webrtc] local candidate type:" << type;
    }
    if (!type.startsWith(QLatin1String("relay")) || relayGathered)
        return;
    // Noted even when nobody is waiting, so that offerAtGatheringBound() does not start a wait for
    // a relay candidate that is already there.
    relayGathered = true;
    if (!waitingForRelay || offerSent || !webrtc)
        return;
    waitingForRelay = false;
    gatherTimer->stop();
    qInfo().noquote() << QStringLiteral("[webrtc] timing: relay candidate gathered at + %1 ms — offering the %2 "
                                        "candidate(s) gathered so far")
                             .arg(sinceStart())
                             .arg(offeredCandidates());
    sendOffer();
}

// The last chance to send: the offer goes out even with no candidates, since no more will come. If
// it was sent earlier, sendOffer() does nothing.
void WebRtcTransport::Private::onGatheringComplete()
{
    gatherTimer->stop();
    qInfo().noquote() << "[webrtc] timing: gathering complete at +" << sinceStart() << "ms";
    if (waitingForRelay && !offerSent) {
        waitingForRelay = false;
        qInfo().noquote() << "[webrtc] gathering complete without a relay candidate — the TURN server(s) gave none";
    }
    sendOffer();
}

void WebRtcTransport::Private::onGatheringTimer()
{
    // One timer serves two deadlines in turn, and waitingForRelay tells which of them has run out.
    if (waitingForRelay)
        offerAtRelayCap();
    else
        offerAtGatheringBound();
}

void WebRtcTransport::Private::offerAtGatheringBound()
{
    if (offerSent || !webrtc)
        return;
    // A relay allocation takes longer than the other candidates: without
    // one, the offer waits for it (or for gathering to end) up to the cap.
    if (relayExpected && !relayGathered) {
        // The cap counts from the start of gathering, not from now. With a bound of 1000 ms and a
        // cap of 4000 ms, for instance, about 3000 ms are left. If nothing is left, the offer goes
        // out now with what it has.
        const qint64 left = relayWaitCapMs - gatheringClock.elapsed();
        if (left > 0) {
            waitingForRelay = true;
            qInfo().noquote() << QStringLiteral("[webrtc] timing: gathering not complete after %1 ms and no relay "
                                                "candidate yet — waiting for one up to %2 ms at + %3 ms")
                                     .arg(gatheringBoundMs)
                                     .arg(relayWaitCapMs)
                                     .arg(sinceStart());
            gatherTimer->start(int(left));
            return;
        }
    }
    const int candidates = offeredCandidates();
    if (candidates == 0) {
        // Nothing to offer yet: the offer waits for gathering to end.
        qInfo().noquote() << "[webrtc] gathering not complete after" << gatheringBoundMs
                          << "ms and no candidate yet — waiting for it";
        // The offer then comes from onGatheringComplete().
        return;
    }
    qInfo().noquote() << QStringLiteral("[webrtc] timing: gathering not complete after %1 ms — offering the %2 "
                                        "candidate(s) gathered so far at + %3 ms")
                             .arg(gatheringBoundMs)
                             .arg(candidates)
                             .arg(sinceStart());
    sendOffer();
}

void WebRtcTransport::Private::offerAtRelayCap()
{
    // Cleared first, so a relay candidate that arrives later is only noted and does not trigger an
    // offer from onLocalCandidate().
    waitingForRelay = false;
    if (offerSent || !webrtc)
        return;
    const int candidates = offeredCandidates();
    if (candidates == 0) {
        qInfo().noquote() << "[webrtc] no relay candidate and no other candidate within" << relayWaitCapMs
                          << "ms — waiting for gathering to end";
        return;
    }
    qWarning().noquote() << QStringLiteral("[webrtc] timing: no relay candidate within %1 ms — offering the %2 "
                                           "candidate(s) gathered so far at + %3 ms; this call's media cannot be "
                                           "relayed")
                                .arg(relayWaitCapMs)
                                .arg(candidates)
                                .arg(sinceStart());
    sendOffer();
}

void WebRtcTransport::Private::onAnswerReply(QNetworkReply *reply)
{
    reply->deleteLater();
    offerReply = nullptr;
    qInfo().noquote() << "[webrtc] timing: answer received at +" << sinceStart() << "ms";
    // The body is parsed before the network error is looked at, because a refusal can carry JSON
    // with the reason too. A body that is not JSON gives an empty object, and the fields read as
    // empty strings.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QString clientId = answer.value(QStringLiteral("client_id")).toString();
    if (!clientId.isEmpty())
        qInfo().noquote() << "[webrtc] server client_id for this offer:" << clientId;

    if (reply->error() != QNetworkReply::NoError) {
        const QString e = answer.value(QStringLiteral("error")).toString();
        if (e == QLatin1String("already_answered")) {
            qInfo().noquote() << "[webrtc] offer rejected: already_answered — another agent's offer was admitted first";
            // Losing to another agent is an expected outcome, so it has its own signal and is not
            // reported as an error.
            Q_EMIT q->offerRejected(e);
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Status 0 stands for a failure without any HTTP response, such as a refused connection.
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

    // The pruned text is what gets parsed, searched for the fingerprint and kept as appliedAnswer,
    // so all three agree with what webrtcbin receives.
    const QString pruned = ::pruneAnswerCandidates(sdp);
    const QByteArray text = pruned.toUtf8();
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    // The media count is tested as well, because text can parse as a session description and still
    // hold no media section.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        Q_EMIT q->errorOccurred(QStringLiteral("bad answer: not a session description with media"));
        return;
    }
    // The fingerprint is stored before the answer is applied, since the handshake can follow soon
    // after and ensurePeerVerified() compares against it. Until the description below takes over
    // the message, each early return must free it.
    if (!sdpFingerprint(pruned, &answerFingerprintAlgorithm, &answerFingerprint)) {
        gst_sdp_message_free(message);
        Q_EMIT q->errorOccurred(QStringLiteral("bad answer: no DTLS fingerprint"));
        return;
    }
    appliedAnswer = pruned;
    GstWebRTCSessionDescription *desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise *promise = newOperationPromise(onRemoteDescriptionPromise);
    g_signal_emit_by_name(webrtc, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

void WebRtcTransport::Private::onRemoteDescriptionSet(const QString &error)
{
    if (!error.isEmpty()) {
        Q_EMIT q->errorOccurred(QStringLiteral("bad answer: ") + error);
        return;
    }
    // If the transport is already known, its handler is connected and must not be connected a
    // second time.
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
    // Without a transport on the audio sender, the control channel's is taken. Under max-bundle it
    // is the same one.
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
    // The state may have moved on before the handler was connected, and that change would go
    // unseen, so it is handled here. If the handler reports it as well, the second report has no
    // effect.
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(dtls, "state", &state, nullptr);
    if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW)
        onDtlsState(state);
}

// ---------------------------------------------------------------- media library

void WebRtcTransport::setLocalAddressesForTesting(const QStringList &addresses)
{
    testLocalAddresses() = addresses;
}

void WebRtcTransport::holdOperationsForTesting(bool hold)
{
    // Affects promises created from now on. Switching it off does not release those already held.
    holdingOperations = hold;
}

int WebRtcTransport::releaseHeldOperationsForTesting(int count)
{
    QList<GstPromise *> &all = heldOperations();
    // A negative count means all, and a larger one is cut to what is there. With five held, 2
    // releases the two oldest, while 9 or -1 releases all five.
    const qsizetype n = count < 0 ? all.size() : std::min<qsizetype>(count, all.size());
    const QList<GstPromise *> held = all.mid(0, n);
    // The entries leave the list before they are released, because dropping a last reference
    // deletes the operation's context at once.
    all.remove(0, n);
    for (GstPromise *promise : held)
        gst_promise_unref(promise);
    return int(held.size());
}

int WebRtcTransport::livePipelines()
{
    // May stay above zero for a while after a call has ended, as long as a library thread still
    // holds a reference to its pipeline.
    return livePipelineCount.load();
}

bool WebRtcTransport::isAvailable()
{
    ensureGstInit();
    if (!gstInitOk)
        return false;
    // Includes elements that buildPipeline() never makes itself: webrtcbin creates the ICE, DTLS
    // and SCTP ones internally, so a missing plugin would otherwise show only during a call.
    for (const char *name : {"webrtcbin", "appsrc", "rtppcmupay", "capsfilter", "fakesink", "nicesrc", "nicesink",
                             "dtlssrtpenc", "dtlssrtpdec", "sctpenc", "sctpdec", "rtpbin"}) {
        GstElementFactory *f = gst_element_factory_find(name);
        if (!f)
            return false;
        gst_object_unref(f);
    }
    return true;
}
