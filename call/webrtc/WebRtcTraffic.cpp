#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include "call/webrtc/WebRtcTraffic.h"

bool webRtcTrafficFromStats(const GstStructure *stats, WebRtcTraffic *totals)
{
    if (!stats || !totals)
        return false;
    WebRtcTraffic sum;
    bool found = false;
    const int n = gst_structure_n_fields(stats);
    for (int i = 0; i < n; ++i) {
        const GValue *v = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
        if (!v || !GST_VALUE_HOLDS_STRUCTURE(v))
            continue;
        const GstStructure *s = gst_value_get_structure(v);
        GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
        if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint *>(&type))
            || type != GST_WEBRTC_STATS_TRANSPORT)
            continue;
        guint64 sent = 0;
        guint64 received = 0;
        if (!gst_structure_get_uint64(s, "bytes-sent", &sent) || !gst_structure_get_uint64(s, "bytes-received", &received))
            continue;
        sum.sent += sent;
        sum.received += received;
        found = true;
    }
    if (found)
        *totals = sum;
    return found;
}

WebRtcTraffic WebRtcTrafficMeter::advance(const WebRtcTraffic &totals)
{
    WebRtcTraffic growth;
    growth.sent = totals.sent >= m_last.sent ? totals.sent - m_last.sent : totals.sent;
    growth.received = totals.received >= m_last.received ? totals.received - m_last.received : totals.received;
    m_last = totals;
    return growth;
}
