// The "control" data channel: messages queued until it opens, sent once the
// peer is verified, and closed in order when the session ends so the last
// messages reach the bridge before the media stops; and the ended session's
// pipeline, stopped once nothing of the session is on its way through it.

#include "call/webrtc/WebRtcTransportPrivate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

using namespace webrtctransport;

namespace webrtctransport {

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

} // namespace webrtctransport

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

// Stops an ended session's pipeline on the main thread once nothing of the
// session is still on its way through it. Bounded by a grace period; the
// pipeline stops either way, also when the program ends first.
//
// Operations handed to webrtcbin (an answer being applied, the offer or
// statistics being made) run on webrtcbin's own thread. One still running
// while the pipeline stops leaves the connection's receiving half behind,
// and with it the ICE agent, its socket and its main contexts, for as long
// as the process lives: the pipeline stops only once webrtcbin has let go
// of every operation it was given.
//
// An open control channel to a verified peer is closed first: the bridge
// confirms the close only after everything sent before it, so control
// messages handed to the channel last (the agent's hang-up) are not lost
// when the media stops. The close is requested only once the SCTP encoder
// has handed every byte this side sent on the channel to the association.
// The channel's buffered amount is no such sign: it drops to zero when a
// message leaves the channel's own queue, before the encoder has passed it
// on, and a close made then removes the encoder's stream and drops the
// message. Once the association holds the message, the stream reset is sent
// behind it.
class PipelineStopper : public QObject
{
public:
    // Takes over the references to the pipeline and, when its control
    // channel is to be closed first, to the channel, the DTLS transport and
    // the encoder (may be null: the buffered amount is then all there is).
    static void start(GstElement *pipeline, OperationCount operations, GstWebRTCDataChannel *channel,
                      GstWebRTCDTLSTransport *dtls, GstElement *encoder, quint64 bytesToHandOver, int graceMs)
    {
        QCoreApplication *app = QCoreApplication::instance();
        auto *stopper = new PipelineStopper(pipeline, std::move(operations), channel, dtls, encoder, bytesToHandOver,
                                            graceMs, app);
        if (!app || QThread::currentThread() != app->thread()) {
            delete stopper;
            return;
        }
        // Often nothing is on its way any more: the pipeline stops at once.
        stopper->poll();
        if (stopper->m_done) {
            delete stopper;
            return;
        }
        stopper->m_started = true;
        stopper->m_timer.start();
    }

    ~PipelineStopper() override { stop(); }

private:
    PipelineStopper(GstElement *pipeline, OperationCount operations, GstWebRTCDataChannel *channel,
                    GstWebRTCDTLSTransport *dtls, GstElement *encoder, quint64 bytesToHandOver, int graceMs,
                    QObject *parent)
        : QObject(parent)
        , m_pipeline(pipeline)
        , m_operations(std::move(operations))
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

    bool operationsDone(bool late)
    {
        const int inFlight = m_operations ? m_operations->load() : 0;
        if (inFlight <= 0 || m_operationsWarned)
            return true;
        if (!late)
            return false;
        m_operationsWarned = true;
        qWarning().noquote() << "[webrtc]" << inFlight << "media library operation(s) still running after"
                             << m_graceMs << "ms — stopping the media anyway";
        return true;
    }

    bool channelClosed(bool late)
    {
        if (!m_channel || m_channelDone)
            return true;
        // A peer that went away meanwhile confirms nothing more.
        GstWebRTCDTLSTransportState dtlsState = GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED;
        if (m_dtls)
            g_object_get(m_dtls, "state", &dtlsState, nullptr);
        const bool peerGone = dtlsState == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED
            || dtlsState == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED;
        if (!m_closeRequested && !peerGone) {
            if (!handedOver() && !late)
                return false;
            m_closeRequested = true;
            gst_webrtc_data_channel_close(m_channel);
        }
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(m_channel, "ready-state", &state, nullptr);
        const bool closed = state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        if (!closed && !peerGone && !late)
            return false;
        if (!closed && !peerGone)
            qWarning().noquote() << "[webrtc] control channel not closed within" << m_graceMs
                                 << "ms — stopping the media anyway";
        m_channelDone = true;
        return true;
    }

    void poll()
    {
        const bool late = m_clock.elapsed() >= m_graceMs;
        const bool operations = operationsDone(late);
        const bool channel = channelClosed(late);
        if (!operations || !channel)
            return;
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
    OperationCount m_operations;
    GstWebRTCDataChannel *m_channel = nullptr;
    GstWebRTCDTLSTransport *m_dtls = nullptr;
    GstElement *m_encoder = nullptr;
    int m_stream = -1;
    quint64 m_bytesToHandOver = 0;
    int m_graceMs = 0;
    bool m_operationsWarned = false;
    bool m_closeRequested = false;
    bool m_channelDone = false;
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
    GstElement *encoder = nullptr;
    if (closeChannelFirst) {
        encoder = findSctpEncoder(webrtc);
        if (!encoder)
            qWarning().noquote() << "[webrtc] no SCTP encoder found — the control channel closes once its buffer is empty";
    } else {
        if (channel)
            g_object_unref(channel);
        if (dtls)
            gst_object_unref(dtls);
        channel = nullptr;
        dtls = nullptr;
    }
    // The pipeline stops once webrtcbin has carried out what it was given.
    if (pipeline)
        PipelineStopper::start(pipeline, std::move(operations), channel, dtls, encoder,
                               channelBaseBytes + channelBytesSent, channelCloseGraceMs);
    operations.reset();
    channel = nullptr;
    dtls = nullptr;
    pipeline = nullptr;
    webrtc = nullptr;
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
