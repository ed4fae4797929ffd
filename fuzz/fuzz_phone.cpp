// Numbers typed or handed over for dialling.
#include "core/PhoneNumber.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString raw = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString n = normalizePhoneNumber(raw);
    // An empty result is allowed for any input, so nothing below is asked of it.
    if (n.isEmpty())
        return 0;
    FUZZ_CHECK(n.startsWith(QLatin1Char('+')), "a dialled number starts with +");
    FUZZ_CHECK(n.size() >= 2, "at least one digit");
    for (qsizetype i = 1; i < n.size(); ++i)
        FUZZ_CHECK(n.at(i).isDigit(), "only digits after the +");
    // The result goes back in as input, so its own plus sign must be accepted and kept.
    FUZZ_CHECK(normalizePhoneNumber(n) == n, "normalising twice changes nothing");
    return 0;
}
