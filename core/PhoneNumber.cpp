/*
 * Strips a typed number to its digits and an optional leading plus, then picks the international
 * prefix from how it starts.
 */
#include "core/PhoneNumber.h"

QString normalizePhoneNumber(const QString &raw)
{
    QString kept;
    bool hasDigit = false;
    for (const QChar ch : raw) {
        if (ch.isDigit()) {
            kept += ch;
            hasDigit = true;
        } else if (ch == QLatin1Char('+') && kept.isEmpty()) {
            kept += ch;
        }
    }
    // Nothing to dial without a digit ("+" alone), nor with zeros only.
    if (!hasDigit)
        return QString();
    qsizetype firstNonZero = 0;
    while (firstNonZero < kept.size() && kept.at(firstNonZero) == QLatin1Char('0'))
        ++firstNonZero;
    if (firstNonZero == kept.size())
        return QString();

    if (kept.startsWith(QLatin1Char('+')))
        return kept;
    // Tested before the single zero, which would also match: "0044…" becomes "+44…".
    if (kept.startsWith(QLatin1String("00")))
        return QLatin1Char('+') + kept.mid(2);
    if (kept.startsWith(QLatin1Char('0')))
        return QStringLiteral("+91") + kept.mid(firstNonZero);
    // The length decides: ten digits such as 9123456789 are a national number and still get "+91".
    if (kept.startsWith(QLatin1String("91")) && kept.size() == 12)
        return QLatin1Char('+') + kept;
    return QStringLiteral("+91") + kept;
}
