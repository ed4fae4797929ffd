#pragma once

#include <QtGlobal>

typedef struct _GstStructure GstStructure;

// What a call's WebRTC audio moved on the network, for the bandwidth
// read-out: the RTP packets of every stream, each its payload and its
// 12-byte RTP header. Encryption, UDP/IP headers, connection checks and the
// control channel are not in it (the media library's transport entries
// carry no byte counts).
struct WebRtcTraffic
{
    quint64 sent = 0;
    quint64 received = 0;
};

// The size of the fixed RTP header (no CSRC, no extension) added per packet.
inline constexpr quint64 kRtpHeaderBytes = 12;

// Sums the outbound ("bytes-sent", "packets-sent") and inbound
// ("bytes-received", "packets-received") RTP streams of a statistics reply.
// False when it has no such stream.
bool webRtcTrafficFromStats(const GstStructure *stats, WebRtcTraffic *totals);

// Turns the running totals of one session into the growth since the
// previous sample. A total below the previous one (a new stream) counts
// from zero.
class WebRtcTrafficMeter
{
public:
    WebRtcTraffic advance(const WebRtcTraffic &totals);
    void reset() { m_last = WebRtcTraffic(); }

private:
    WebRtcTraffic m_last;
};
