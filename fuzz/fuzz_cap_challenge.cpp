// The proof-of-work challenge reply as the solver reads it, and for small
// challenges the search itself against a plain hash.
#include "core/CapSolver.h"
#include "fuzz/FuzzCommon.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    // As the REST client hands a reply to the solver.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QJsonObject reply;
    if (doc.isArray())
        reply.insert(QStringLiteral("_array"), doc.array());
    else if (doc.isObject())
        reply = doc.object();
    cap::Challenge c;
    const QString error = cap::readChallenge(reply, &c);
    if (!error.isEmpty())
        return 0;
    FUZZ_CHECK(!c.token.isEmpty(), "a challenge has a token");
    FUZZ_CHECK(c.count >= 1 && c.count <= cap::kMaxCount, "count in bounds");
    FUZZ_CHECK(c.saltLength >= 1 && c.saltLength <= cap::kMaxSaltLength, "salt length in bounds");
    FUZZ_CHECK(c.targetLength >= 1 && c.targetLength <= cap::kMaxTargetLength, "target length in bounds");
    if (c.targetLength > 2)
        return 0;
    // A short search of the first sub-challenge agrees with a plain hash.
    const QString base = c.token + QStringLiteral("1");
    const QByteArray salt = capPrng(base, c.saltLength).toLatin1();
    const QByteArray target = capPrng(base + QLatin1Char('d'), c.targetLength).toLatin1();
    FUZZ_CHECK(salt.size() == c.saltLength && target.size() == c.targetLength, "generator lengths");
    cap::Hasher hasher(salt, target);
    const int64_t found = hasher.search(0, 256);
    for (int64_t n = 0; n < (found < 0 ? 256 : found + 1); ++n) {
        const bool plain = QCryptographicHash::hash(salt + QByteArray::number(qlonglong(n)),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .startsWith(target);
        FUZZ_CHECK(plain == (n == found), "the search finds the first matching nonce");
    }
    return 0;
}
