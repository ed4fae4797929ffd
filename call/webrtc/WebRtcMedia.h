#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class JitterBuffer;

// One received RTP packet, read from its fixed header (RFC 3550).
struct RtpPacketInfo
{
    enum class Kind {
        Ignored,  // too short or malformed: neither counted nor played
        NonAudio, // another version or payload type: counted, not played
        Audio     // PCMU: payload holds the mu-law bytes
    };
    Kind kind = Kind::Ignored;
    quint8 payloadType = 0;
    quint16 seq = 0;
    int headerLength = 0;
    QByteArray payload;
};

RtpPacketInfo parseRtpPacket(const char *data, int size);
inline RtpPacketInfo parseRtpPacket(const QByteArray &packet) { return parseRtpPacket(packet.constData(), int(packet.size())); }

// Log line for the first received packets:
// "[webrtc] rtp  1: seq=… hdr=… len=… first8=…" plus a note for a constant payload.
QString rtpPacketLogLine(int loggedCount, quint16 seq, int headerLength, const QByteArray &payload);

// "relay/tcp", "relay/udp", "relay", "srflx", "prflx" or "host" for one candidate line.
QString candidateType(const QString &line);

// Degrades received audio for a time window after media connects (QUORBAVINTH_NETSIM).
struct NetSimConfig
{
    bool active = false;
    int from = 0;
    int to = 0;
    int jitterMs = 0;
    int lossPct = 0;
    int popSkipPct = 0;

    // Whether whole second s since media connected lies inside the window.
    bool inWindow(qint64 s) const { return active && s >= from && !(to > 0 && s >= to); }
};

NetSimConfig parseNetSim(const QString &value);
QString netSimActiveText(const NetSimConfig &c);
// The process-wide configuration, read from the environment on first use.
const NetSimConfig &netSimConfig();
// Tests only: replaces the process-wide configuration.
void setNetSimConfigForTesting(const NetSimConfig &config);

// How many frames one playout tick pops: 1 on the first tick, else one per
// 20 ms since the previous tick, between 1 and 3. Updates lastTick.
int playoutPopCount(bool clockRunning, qint64 nowMs, qint64 &lastTickMs);

// Tests only: the network simulation draws from a generator with this seed
// from now on, so its losses and delays repeat from run to run.
void seedNetSimRandomForTesting(quint32 seed);

// Uniform integer in 0..n-1 from the process-wide generator (or the seeded one).
int boundedRandom(int n);

// Control messages waiting for the data channel to open.
class ControlQueue
{
public:
    static constexpr int kCapacity = 32;
    bool enqueue(const QString &message); // false when full (the message is dropped)
    QStringList takeAll();
    int size() const { return int(m_items.size()); }

private:
    QStringList m_items;
};

struct MediaCounters
{
    int sent = 0;
    int dropped = 0;
    int received = 0;
    int nonAudioIgnored = 0;
};

// A debug line of the media library with ICE passwords and TURN credentials masked.
QString redactWebRtcDebugLine(const QString &line);

QString statsSummaryText(const MediaCounters &c, const JitterBuffer &jb);
QString sessionEndedText(const MediaCounters &c, const JitterBuffer &jb);
