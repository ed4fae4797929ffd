// The bridge's ICE-server list and each server URL.
#include "call/webrtc/WebRtcIce.h"
#include "fuzz/FuzzCommon.h"

// Parses the input twice, first as a whole server-list reply and then as a single URL, and checks
// that each parser's result agrees with what it wrote to its output arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<IceServer> servers;
    // An odd start value shows that the parser sets the lifetime even when it reads no server.
    qint64 ttl = -12345;
    const bool any = parseIceServersReply(body, &servers, &ttl);
    FUZZ_CHECK(any == !servers.isEmpty(), "result says whether servers were read");
    FUZZ_CHECK(ttl != -12345, "ttl written");
    (void)iceGoodForMs(ttl);
    for (const IceServer &s : servers) {
        FUZZ_CHECK(!s.host.isEmpty(), "a server has a host");
        // A host that itself contains an @ would trip the check without any credentials being
        // shown.
        if (s.hasCredentials() && !s.host.contains(QLatin1Char('@')))
            FUZZ_CHECK(!s.displayUrl().contains(QLatin1Char('@')), "no credentials in the display form");
        (void)s.agentUrl();
    }
    // The same bytes as one URL.
    const QString url = QString::fromUtf8(body);
    IceServer one;
    QString reason;
    if (parseIceUrl(url, &one, &reason)) {
        FUZZ_CHECK(!one.host.isEmpty(), "a parsed URL has a host");
        (void)one.agentUrl();
    } else {
        FUZZ_CHECK(!reason.isEmpty(), "a refused URL has a reason");
    }
    (void)isUsableIceUrl(url);
    (void)redactIceUrl(url);
    return 0;
}
