#include "core/BackendAnswer.h"

#include <QLocale>
#include <QTimeZone>

#include <limits>

BackendAnswer classifyAnswer(const ReplyFacts &facts)
{
    if (facts.succeeded)
        return BackendAnswer::Data;
    if (facts.brokenOff || facts.httpStatus == 0)
        return BackendAnswer::NoAnswer;
    switch (facts.httpStatus) {
    case 408: // the request timed out on its way
    case 429: // too many requests: not taken
    case 502: // a gateway could not reach the service
    case 503:
    case 504:
        return BackendAnswer::NoAnswer;
    case 401:
    case 403:
        return BackendAnswer::SessionRefused;
    default:
        break;
    }
    if (facts.serviceCode == QLatin1String("invalid-jwt") || facts.serviceCode == QLatin1String("invalid-headers")
        || refusesCredentials(facts.serviceMessage))
        return BackendAnswer::SessionRefused;
    return BackendAnswer::Refused;
}

bool asksToSlowDown(int httpStatus)
{
    return httpStatus == 408 || httpStatus == 429;
}

bool refusesCredentials(const QString &message)
{
    static const char *const words[] = {"authentication", "unauthorized", "authorization", "jwt", "expired"};
    for (const char *w : words) {
        if (message.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

int retryAfterMs(const QByteArray &header, const QDateTime &now)
{
    const QByteArray text = header.trimmed();
    if (text.isEmpty())
        return -1;
    constexpr qint64 kMost = std::numeric_limits<int>::max();
    bool isNumber = false;
    const qulonglong seconds = text.toULongLong(&isNumber);
    if (isNumber)
        return int(qMin<qulonglong>(seconds, qulonglong(kMost / 1000)) * 1000);
    // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!at.isValid())
        return -1;
    at.setTimeZone(QTimeZone::utc());
    const qint64 ms = now.msecsTo(at);
    return int(qBound<qint64>(0, ms, kMost));
}
