// Statistics read from the media library: the selected candidate pair
// (logged once per negotiation), the bandwidth read-out, and the counters'
// summary.

#include "call/webrtc/WebRtcTransportPrivate.h"

#include <QDebug>
#include <QHash>

using namespace webrtctransport;

namespace {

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

} // namespace

void WebRtcTransport::Private::logSelectedPair()
{
    if (pairLogged || !webrtc)
        return;
    GstPromise *promise = newOperationPromise(onStatsPromise);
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
    GstPromise *promise = d->newOperationPromise(onTrafficStatsPromise);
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
