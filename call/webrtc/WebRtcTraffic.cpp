// GStreamer before any Qt header (GLib uses "signals" as a member name).
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "call/webrtc/WebRtcTraffic.h"

// Collects into a local sum and copies it out at the end, so totals is untouched when the result
// is false. 50 packets with 8000 payload bytes add 8000 + 50 * 12 = 8600.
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
        gint type = 0;
        if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type))
            continue;
        const bool outbound = type == GST_WEBRTC_STATS_OUTBOUND_RTP;
        if (!outbound && type != GST_WEBRTC_STATS_INBOUND_RTP)
            continue;
        guint64 bytes = 0;
        guint64 packets = 0;
        // An entry lacking either counter is skipped whole, so bytes are never counted without
        // their headers.
        if (!gst_structure_get_uint64(s, outbound ? "bytes-sent" : "bytes-received", &bytes)
            || !gst_structure_get_uint64(s, outbound ? "packets-sent" : "packets-received", &packets))
            continue;
        (outbound ? sum.sent : sum.received) += bytes + packets * kRtpHeaderBytes;
        found = true;
    }
    if (found)
        *totals = sum;
    return found;
}

// Each direction is compared on its own, since an unsigned subtraction would wrap when a total
// falls. Sent totals of 8600, 17200 and 3000 give 8600, 8600 and 3000; the first sample after a
// reset counts in full.
WebRtcTraffic WebRtcTrafficMeter::advance(const WebRtcTraffic &totals)
{
    WebRtcTraffic growth;
    growth.sent = totals.sent >= m_last.sent ? totals.sent - m_last.sent : totals.sent;
    growth.received = totals.received >= m_last.received ? totals.received - m_last.received : totals.received;
    m_last = totals;
    return growth;
}
