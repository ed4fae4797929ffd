// RTP parsing into the jitter buffer, with pushes and pops in any order; then
// a run of in-order packets that must be played, whatever came before.
#include "call/MediaFrame.h"
#include "call/webrtc/JitterBuffer.h"
#include "call/webrtc/WebRtcMedia.h"
#include "fuzz/FuzzCommon.h"

#include <QSet>

namespace {
// Frames of the in-order run: odd length, so no decoded network frame
// (two bytes a sample) looks like one.
QByteArray marker(int index)
{
    QByteArray f(7, '\x5a');
    f[0] = char(index & 0xff);
    f[1] = char((index >> 8) & 0xff);
    return f;
}
int markerIndex(const QByteArray &f)
{
    if (f.size() != 7 || f.at(2) != '\x5a')
        return -1;
    return quint8(f.at(0)) | (quint8(f.at(1)) << 8);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    JitterBuffer jb(160, 3);
    bool haveLast = false;
    quint16 last = 0; // the newest sequence number, as the buffer judges it
    QByteArray out;
    int steps = 0;
    while (!in.atEnd() && steps++ < 400) {
        const quint8 op = in.byte();
        if (op < 0x20) {
            for (int i = 0; i <= (op & 3); ++i)
                jb.pop(out);
            continue;
        }
        const QByteArray packet = in.piece();
        const RtpPacketInfo info = parseRtpPacket(packet);
        if (info.kind != RtpPacketInfo::Kind::Audio)
            continue;
        FUZZ_CHECK(info.headerLength >= 12 && info.headerLength + info.payload.size() <= packet.size(),
                   "payload inside the packet");
        FUZZ_CHECK(!info.payload.isEmpty(), "audio packet has a payload");
        jb.push(info.seq, mulawDecode(info.payload));
        if (!haveLast || qint16(quint16(info.seq - last)) > 0) {
            last = info.seq;
            haveLast = true;
        }
    }

    // In-order packets after any prefix are eventually played.
    constexpr int kRun = 100;
    const quint16 start = haveLast ? quint16(last + 1) : 0;
    QSet<int> heard;
    for (int i = 0; i < kRun; ++i) {
        jb.push(quint16(start + i), marker(i));
        if (jb.pop(out) && markerIndex(out) >= 0)
            heard.insert(markerIndex(out));
    }
    for (int i = 0; i < 64 && jb.pop(out); ++i)
        if (markerIndex(out) >= 0)
            heard.insert(markerIndex(out));
    for (int i = kRun / 2; i < kRun; ++i)
        FUZZ_CHECK(heard.contains(i), "an in-order packet after the prefix was never played");
    return 0;
}
