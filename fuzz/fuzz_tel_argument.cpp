// The command line a "tel:" link starts the program with: the input is split
// into arguments at NUL bytes and newlines.
#include "core/SingleInstance.h"
#include "fuzz/FuzzCommon.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList args;
    qsizetype from = 0;
    // Runs one step past the end so that the last argument is closed too: "tel:1" with a newline
    // gives "tel:1" and an empty argument, and empty input gives one empty argument.
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes.at(i) == '\0' || bytes.at(i) == '\n') {
            args.append(QString::fromUtf8(bytes.mid(from, i - from)));
            from = i + 1;
        }
    }
    const QString n = parseTelArgument(args);

    bool anyTel = false;
    for (const QString &a : args)
        anyTel = anyTel || a.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive);
    FUZZ_CHECK(anyTel || n.isEmpty(), "no number without a tel: argument");
    for (const QChar c : n)
        FUZZ_CHECK(c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('*') || c == QLatin1Char('#'),
                   "only digits, +, * and # are kept");
    // A UTF-8 byte decodes to at most one UTF-16 unit, so the two sizes can be compared.
    FUZZ_CHECK(n.size() <= bytes.size(), "never longer than what was given");
    // Holds for an empty number too: a bare "tel:" must give an empty one.
    FUZZ_CHECK(parseTelArgument({QStringLiteral("tel:") + n}) == n, "reading the number again changes nothing");
    return 0;
}
