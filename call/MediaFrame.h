#pragma once

#include <QByteArray>
#include <QtGlobal>

// Binary audio frames exchanged with the media bridge over its WebSocket, and
// the G.711 mu-law codec used on that wire and on the WebRTC audio track.
//
// A frame is one binary WebSocket message: 'V' (0x56), kind, codec, a reserved
// byte, then the payload. The message boundary delimits the frame.
//
// Every function here is pure and may be called from any thread.

namespace MediaFrame {
inline constexpr quint8 kMagic = 0x56;
inline constexpr quint8 kKindMicrophone = 1; // client to bridge
inline constexpr quint8 kKindPlayback = 2;   // bridge to client
inline constexpr quint8 kCodecL16 = 0;       // signed 16-bit little-endian PCM, mono
inline constexpr quint8 kCodecMuLaw = 1;     // G.711 mu-law, one byte a sample
inline constexpr int kHeaderSize = 4;
} // namespace MediaFrame

// 'V', kind, codec, 0, then the payload unchanged.
QByteArray packMediaFrame(quint8 kind, quint8 codec, const QByteArray &payload);

// True for a frame of at least four bytes with the magic byte, kind 1 or 2 and
// codec 0 or 1; the outputs that are given are then written (the payload is
// everything after the header). On false nothing is written.
bool parseMediaFrame(const QByteArray &frame, quint8 *kind = nullptr, quint8 *codec = nullptr,
                     QByteArray *payload = nullptr);

// 16-bit PCM of a frame's payload: L16 unchanged (an odd trailing byte
// included), mu-law decoded, any other codec empty.
QByteArray decodeMediaPayload(quint8 codec, const QByteArray &payload);

// One mu-law byte per whole 16-bit little-endian sample (a trailing odd byte is ignored).
QByteArray mulawEncode(const QByteArray &pcm16);
// One 16-bit little-endian sample per mu-law byte.
QByteArray mulawDecode(const QByteArray &mulaw);

// Single samples, for callers that work on sample arrays.
quint8 mulawEncodeSample(qint16 sample);
qint16 mulawDecodeSample(quint8 code);
