#pragma once

#include <QtGlobal>

typedef struct _GstStructure GstStructure;

// What a call's WebRTC media moved on the network, for the bandwidth
// read-out. The transport entries of the media library's statistics count
// the bytes of every packet that left or reached the call's socket: audio,
// control channel and connection checks alike.
struct WebRtcTraffic
{
    quint64 sent = 0;
    quint64 received = 0;
};

// Sums "bytes-sent" and "bytes-received" over the transport entries of a
// statistics reply. False when no transport entry carries them.
bool webRtcTrafficFromStats(const GstStructure *stats, WebRtcTraffic *totals);

// Turns the running totals of one session into the growth since the
// previous sample. A total below the previous one (a new transport)
// counts from zero.
class WebRtcTrafficMeter
{
public:
    WebRtcTraffic advance(const WebRtcTraffic &totals);
    void reset() { m_last = WebRtcTraffic(); }

private:
    WebRtcTraffic m_last;
};
