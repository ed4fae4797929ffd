// Audio in both directions: frames sent into the pipeline, received RTP
// read ahead of the media library's own jitter buffer, the network
// simulation, and the 20 ms playout on this thread or the player's.

// GLib and GStreamer headers come before any Qt header: GLib uses "signals"
// as a member name, which Qt defines as a keyword macro.
#include <gst/app/gstappsrc.h>

#include "call/webrtc/WebRtcTransportPrivate.h"

#include "call/MediaFrame.h"

#include <QDebug>

using namespace webrtctransport;

namespace {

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

} // namespace

namespace webrtctransport {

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

} // namespace webrtctransport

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
