// The notification gateway's protobuf messages, AddConnection replies,
// trailer blocks and varints.
#include "fuzz/FuzzCommon.h"
#include "inbound/GrpcWebNotificationClient.h"

// Runs the raw input through the notification, connection reply and status parsers, then reads it
// as a chain of varints until the bytes end or a read fails. The second half turns to the
// encoders: decoded fields, a number derived from the input size and a reconnect wait are checked
// against what the decoders or plain arithmetic give.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const NotificationMessage m = grpcweb::decodeNotification(bytes);
    (void)grpcweb::connectionIdFromReply(bytes, QStringLiteral("fallback"));
    const int status = grpcweb::parseGrpcStatus(bytes);
    FUZZ_CHECK(status == -1 || bytes.contains(':'), "a status comes from a line with a colon");

    qsizetype pos = 0;
    quint64 v = 0;
    while (pos < bytes.size()) {
        const qsizetype before = pos;
        if (!grpcweb::readVarint(bytes, pos, v)) {
            FUZZ_CHECK(pos == before, "a failed read leaves the position");
            // A failed read does not advance, so going on would loop forever.
            break;
        }
        FUZZ_CHECK(pos > before && pos - before <= 10, "a varint is 1 to 10 bytes");
    }
    // What the client writes, it reads back.
    QByteArray msg;
    grpcweb::appendProtoField(msg, 6, m.callId);
    grpcweb::appendProtoField(msg, 9, m.type);
    FUZZ_CHECK(grpcweb::decodeNotification(msg).callId == QString::fromUtf8(m.callId.toUtf8()), "round trip");
    const quint64 n = quint64(size) * 0x9E3779B97F4A7C15ull;
    qsizetype p = 0;
    quint64 back = 0;
    FUZZ_CHECK(grpcweb::readVarint(grpcweb::encodeVarint(n), p, back) && back == n, "varint round trip");
    const int wait = grpcweb::reconnectWaitMs(int(size % 40000), quint32(n));
    // Integer halving sets the bounds: a base of 5 allows a wait of 2 to 4.
    FUZZ_CHECK(wait >= int(size % 40000) / 2 && wait <= int(size % 40000) / 2 * 2, "jittered wait in h..2h");
    return 0;
}
