// Bridge media frames and G.711: parse, decode, and the codec's round trip.
#include "call/MediaFrame.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), qsizetype(size));
    quint8 kind = 0xEE;
    quint8 codec = 0xEE;
    QByteArray payload;
    if (parseMediaFrame(frame, &kind, &codec, &payload)) {
        FUZZ_CHECK(size >= 4 && (kind == 1 || kind == 2) && codec <= 1, "accepted frame fields");
        FUZZ_CHECK(payload == frame.mid(4), "payload is the bytes after the header");
        const QByteArray pcm = decodeMediaPayload(codec, payload);
        FUZZ_CHECK(codec == 0 ? pcm == payload : pcm.size() == 2 * payload.size(), "decoded size");
        FUZZ_CHECK(packMediaFrame(kind, codec, payload).mid(4) == payload, "pack keeps the payload");
    } else {
        FUZZ_CHECK(kind == 0xEE && codec == 0xEE && payload.isEmpty(), "rejected frame writes nothing");
    }
    FUZZ_CHECK(decodeMediaPayload(quint8(size & 0xff) | 2, frame).isEmpty() || (quint8(size & 0xff) | 2) <= 1,
               "unknown codec decodes to nothing");

    // G.711: any mu-law byte decodes to a value that encodes back to a code
    // decoding to the same value.
    const QByteArray decoded = mulawDecode(frame);
    FUZZ_CHECK(decoded.size() == 2 * frame.size(), "mu-law decode size");
    FUZZ_CHECK(mulawDecode(mulawEncode(decoded)) == decoded, "mu-law decode(encode(decode)) is stable");
    const QByteArray encoded = mulawEncode(frame);
    FUZZ_CHECK(encoded.size() == frame.size() / 2, "mu-law encode size");
    return 0;
}
