// The bridge's answer SDP: candidate pruning, log lines, the DTLS fingerprint.
#include "call/webrtc/WebRtcSignalling.h"
#include "fuzz/FuzzCommon.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString sdp = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const AnswerPruning p = pruneAnswerCandidatesDetailed(sdp);
    if (p.dropped == 0) {
        FUZZ_CHECK(p.sdp == sdp, "nothing dropped: the answer is unchanged");
    } else {
        // Only whole lines go; every line left was in the answer, in order.
        const QStringList before = sdp.split(QLatin1Char('\n'));
        const QStringList after = p.sdp.split(QLatin1Char('\n'));
        FUZZ_CHECK(after.size() + p.dropped == before.size(), "dropped lines counted");
        qsizetype j = 0;
        for (const QString &line : after) {
            while (j < before.size() && before.at(j) != line)
                ++j;
            FUZZ_CHECK(j < before.size(), "a kept line comes from the answer, in order");
            ++j;
        }
        FUZZ_CHECK(p.kept > 0, "something dropped only when something is kept");
    }
    for (const QString &line : answerLogLines(sdp))
        FUZZ_CHECK(sdp.contains(line), "log line from the answer");
    QString algorithm;
    QByteArray digest;
    if (sdpFingerprint(sdp, &algorithm, &digest)) {
        FUZZ_CHECK(algorithm == algorithm.toLower(), "algorithm in lower case");
        // Whatever the bridge wrote, without colons and in lower case; a digest
        // that is not hex simply matches no certificate.
        FUZZ_CHECK(!digest.isEmpty() && !digest.contains(':'), "digest without colons");
        for (const char c : digest)
            FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "digest in lower case");
    }
    return 0;
}
