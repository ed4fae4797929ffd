/*
 * Converts between 16-bit PCM and mu-law bytes, and builds and checks the four-byte header that
 * precedes audio on the wire. Two constexpr reference functions fill lookup tables during
 * compilation, so at run time each sample costs one table read. The buffer functions walk whole
 * samples through those tables, handling bytes explicitly so that the result does not depend on
 * the host's byte order.
 */
#include "call/MediaFrame.h"

#include <array>
#include <cstdlib>

namespace {

// The classic 14-bit reference encoder: bias 0x84 (33 after the shift by 2),
// clip at 8159, segment ends 0x3F .. 0x1FFF.
constexpr quint8 encodeReference(int sample)
{
    // Example: 1000 >> 2 is 250, plus 33 is 283, which falls in segment 3 (up to 0x1FF). The low
    // bits are (283 >> 4) & 15 = 1, so 0x31 ^ 0xFF gives 0xCE; -1000 differs only in the mask and
    // gives 0x4E.
    constexpr int kSegmentEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    int v = sample >> 2; // arithmetic shift: -1 .. -4 give -1
    int mask = 0xFF;
    if (v < 0) {
        mask = 0x7F;
        v = -v;
    }
    if (v > 8159)
        v = 8159;
    v += 33;
    int segment = 0;
    while (segment < 8 && v > kSegmentEnd[segment])
        ++segment;
    // Reached by clipped samples: 8159 + 33 is 8192, one above the last segment end. The code is
    // then 0x80 for positive and 0x00 for negative input.
    if (segment >= 8)
        return quint8(0x7F ^ mask);
    return quint8(((segment << 4) | ((v >> (segment + 1)) & 0x0F)) ^ mask);
}

constexpr qint16 decodeReference(quint8 code)
{
    // Undoes the inversion first. For 0xCE, u is 0x31, t is 8 + 132 = 140, shifted by 3 is 1120,
    // and less the bias is 988: the nearest step to the original 1000.
    const int u = code ^ 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u >> 4) & 7;
    return qint16((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// The encoder only looks at the sample shifted right by two, so 16384 entries
// cover every input.
constexpr auto kEncodeTable = [] {
    std::array<quint8, 16384> table{};
    for (int v = -8192; v < 8192; ++v)
        table[size_t(v + 8192)] = encodeReference(v * 4);
    return table;
}();

constexpr auto kDecodeTable = [] {
    std::array<qint16, 256> table{};
    for (int u = 0; u < 256; ++u)
        table[size_t(u)] = decodeReference(quint8(u));
    return table;
}();

inline qint16 readSample(const char *p)
{
    // The casts to quint8 matter where char is signed: without them a low byte of 0x80 or more
    // would sign-extend and overwrite the high byte.
    return qint16(quint16(quint8(p[0])) | quint16(quint16(quint8(p[1])) << 8));
}

} // namespace

quint8 mulawEncodeSample(qint16 sample)
{
    // The shift maps -32768..32767 to -8192..8191, and the offset makes that 0..16383, exactly the
    // table's range.
    return kEncodeTable[size_t((int(sample) >> 2) + 8192)];
}

qint16 mulawDecodeSample(quint8 code)
{
    return kDecodeTable[code];
}

QByteArray packMediaFrame(quint8 kind, quint8 codec, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(MediaFrame::kHeaderSize + payload.size());
    frame.append(char(MediaFrame::kMagic));
    frame.append(char(kind));
    frame.append(char(codec));
    frame.append(char(0));
    frame.append(payload);
    return frame;
}

bool parseMediaFrame(const QByteArray &frame, quint8 *kind, quint8 *codec, QByteArray *payload)
{
    // Must come first, since the reads below index bytes 0 to 2. A frame of just the header passes
    // and has an empty payload; the reserved byte is not examined.
    if (frame.size() < MediaFrame::kHeaderSize)
        return false;
    const quint8 magic = quint8(frame.at(0));
    const quint8 k = quint8(frame.at(1));
    const quint8 c = quint8(frame.at(2));
    if (magic != MediaFrame::kMagic || (k != MediaFrame::kKindMicrophone && k != MediaFrame::kKindPlayback)
        || (c != MediaFrame::kCodecL16 && c != MediaFrame::kCodecMuLaw))
        return false;
    if (kind)
        *kind = k;
    if (codec)
        *codec = c;
    if (payload)
        *payload = frame.mid(MediaFrame::kHeaderSize);
    return true;
}

QByteArray decodeMediaPayload(quint8 codec, const QByteArray &payload)
{
    if (codec == MediaFrame::kCodecL16)
        return payload;
    if (codec == MediaFrame::kCodecMuLaw)
        return mulawDecode(payload);
    return {};
}

QByteArray mulawEncode(const QByteArray &pcm16)
{
    const qsizetype n = pcm16.size() / 2;
    QByteArray out(n, Qt::Uninitialized);
    const char *in = pcm16.constData();
    char *o = out.data();
    for (qsizetype i = 0; i < n; ++i)
        o[i] = char(mulawEncodeSample(readSample(in + 2 * i)));
    return out;
}

QByteArray mulawDecode(const QByteArray &mulaw)
{
    const qsizetype n = mulaw.size();
    QByteArray out(n * 2, Qt::Uninitialized);
    const char *in = mulaw.constData();
    char *o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const quint16 s = quint16(kDecodeTable[quint8(in[i])]);
        o[2 * i] = char(s & 0xFF);
        o[2 * i + 1] = char(s >> 8);
    }
    return out;
}
