// Claims read from the access token's payload.
#include "app/AppController.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString token = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *name : {"role", "dp", "sub", "name", "exp"})
        (void)accessTokenClaim(token, QString::fromLatin1(name));
    // The same bytes as a payload between two parts.
    const QByteArray payload = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QString wrapped = QStringLiteral("h.") + QString::fromLatin1(payload) + QStringLiteral(".s");
    for (const char *name : {"role", "dp"})
        (void)accessTokenClaim(wrapped, QString::fromLatin1(name));
    return 0;
}
