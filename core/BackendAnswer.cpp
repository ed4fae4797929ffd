#include "core/BackendAnswer.h"

#include <QLocale>
#include <QTimeZone>

#include <initializer_list>
#include <limits>

namespace {
bool isOneOf(const QString &code, std::initializer_list<const char *> codes)
{
    for (const char *c : codes) {
        if (code == QLatin1String(c))
            return true;
    }
    return false;
}

bool containsAny(const QString &message, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (message.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Not heard, whatever the body says: no reply, or a front's or gateway's
// status of its own.
bool notHeard(const ReplyFacts &facts)
{
    if (facts.brokenOff || facts.httpStatus == 0)
        return true;
    switch (facts.httpStatus) {
    case 408: // the request timed out on its way
    case 429: // too many requests: not taken
    case 502: // a gateway could not reach the service
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}
} // namespace

BackendAnswer classifyAnswer(const ReplyFacts &facts)
{
    if (facts.succeeded)
        return BackendAnswer::Data;
    if (notHeard(facts))
        return BackendAnswer::NoAnswer;
    if (facts.httpStatus == 401 || facts.httpStatus == 403)
        return BackendAnswer::SessionRefused;
    if (!facts.serviceCode.isEmpty())
        return isOneOf(facts.serviceCode, {"invalid-jwt", "invalid-headers"}) ? BackendAnswer::SessionRefused
                                                                               : BackendAnswer::Refused;
    return containsAny(facts.serviceMessage, {"authentication", "unauthorized", "authorization", "jwt", "expired"})
        ? BackendAnswer::SessionRefused
        : BackendAnswer::Refused;
}

BackendAnswer classifyRenewal(const ReplyFacts &facts)
{
    if (facts.succeeded)
        return BackendAnswer::Data;
    if (notHeard(facts))
        return BackendAnswer::NoAnswer;
    // (A 403 alone, a front's refusal of the request, does not end it.)
    if (facts.httpStatus == 401)
        return BackendAnswer::SessionRefused;
    if (!facts.serviceCode.isEmpty())
        return isOneOf(facts.serviceCode, {"invalid-refresh-token", "invalid-jwt", "invalid-headers"})
            ? BackendAnswer::SessionRefused
            : BackendAnswer::Refused;
    return containsAny(facts.serviceMessage,
                       {"invalid refresh token", "not found", "expired", "jwt", "unauthorized", "authentication"})
        ? BackendAnswer::SessionRefused
        : BackendAnswer::Refused;
}

BackendAnswer classifyStreamAnswer(int httpStatus, bool brokenOff, int grpcStatus)
{
    ReplyFacts facts;
    facts.httpStatus = httpStatus;
    facts.brokenOff = brokenOff;
    if (notHeard(facts))
        return BackendAnswer::NoAnswer;
    if (httpStatus == 401 || httpStatus == 403)
        return BackendAnswer::SessionRefused;
    switch (grpcStatus) {
    case -1:
        return httpStatus >= 400 ? BackendAnswer::Refused : BackendAnswer::Data;
    case 0:
        return BackendAnswer::Data;
    case 16: // UNAUTHENTICATED
        return BackendAnswer::SessionRefused;
    case 4:  // DEADLINE_EXCEEDED
    case 14: // UNAVAILABLE
        return BackendAnswer::NoAnswer;
    default:
        return BackendAnswer::Refused;
    }
}

bool unreachedBy(const ReplyFacts &facts)
{
    if (facts.succeeded)
        return false;
    if (facts.brokenOff || facts.httpStatus == 0)
        return true;
    return facts.httpStatus == 502 || facts.httpStatus == 503 || facts.httpStatus == 504;
}

bool asksToSlowDown(int httpStatus)
{
    return httpStatus == 408 || httpStatus == 429;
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
