/*
 * Turns the JSON reply that lists ICE servers into checked IceServer records, writes them back as
 * URLs, and picks the list a call will use. parseIceServersReply filters each URL, parses it with
 * parseIceUrl, lays the entry's credentials over it and appends it to the caller's list.
 * resolveIceAcquisition then takes that list, or failing that the cached one, or failing that a
 * single STUN server on the caller's fallback host. The process-wide cache is the state shared
 * between calls; everything else works on its arguments. Log lines carry redacted URLs, since TURN
 * URLs can hold passwords.
 */
#include "call/webrtc/WebRtcIce.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cmath>

namespace {
QString schemeText(IceServer::Scheme s)
{
    switch (s) {
    case IceServer::Scheme::Stun:
        return QStringLiteral("stun");
    case IceServer::Scheme::Stuns:
        return QStringLiteral("stuns");
    case IceServer::Scheme::Turn:
        return QStringLiteral("turn");
    case IceServer::Scheme::Turns:
        return QStringLiteral("turns");
    }
    return QString();
}

// The host is kept without brackets, so a colon in it can only mean IPv6, and the brackets are put
// back here: "::1" with port 3478 gives "[::1]:3478". Without them the port could not be told from
// the address.
QString hostPort(const IceServer &s)
{
    const bool v6 = s.host.contains(QLatin1Char(':'));
    return (v6 ? QLatin1Char('[') + s.host + QLatin1Char(']') : s.host) + QLatin1Char(':') + QString::number(s.port);
}

QString transportSuffix(const IceServer &s)
{
    // TLS TURN always runs over TCP; a plain TURN server says so only for TCP.
    if (s.scheme == IceServer::Scheme::Turn && s.transport == IceServer::Transport::Tcp)
        return QStringLiteral("?transport=tcp");
    return QString();
}

bool validHostName(const QString &h)
{
    // 253 is the longest textual DNS name. Only ASCII passes below, so an internationalised name
    // must already be in its punycode form.
    if (h.isEmpty() || h.size() > 253)
        return false;
    for (const QChar c : h) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                        || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}
} // namespace

// Carries the credentials in clear text, so it must not be logged; displayUrl() is the form
// without them.
QString IceServer::agentUrl() const
{
    QString s = schemeText(scheme) + QStringLiteral("://");
    if (isTurn() && hasCredentials()) {
        // Both parts are percent-encoded because a raw ':' or '@' would shift the split points:
        // user "17:bob" becomes "17%3Abob", which parseIceUrl decodes back.
        s += QString::fromLatin1(QUrl::toPercentEncoding(username)) + QLatin1Char(':')
             + QString::fromLatin1(QUrl::toPercentEncoding(password)) + QLatin1Char('@');
    }
    return s + hostPort(*this) + transportSuffix(*this);
}

QString IceServer::displayUrl() const
{
    return schemeText(scheme) + QStringLiteral("://") + hostPort(*this) + transportSuffix(*this);
}

// Builds the result in a local record and copies it to `out` only at the end, so a failed parse
// leaves `out` untouched. `reason` is written only on failure. Either pointer may be null.
bool parseIceUrl(const QString &url, IceServer *out, QString *reason)
{
    auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QString u = url.trimmed();
    const int colon = u.indexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and a leading one (0).
    if (colon <= 0)
        return fail(QStringLiteral("no scheme"));
    const QString scheme = u.left(colon).toLower();
    IceServer s;
    if (scheme == QLatin1String("stun"))
        s.scheme = IceServer::Scheme::Stun;
    else if (scheme == QLatin1String("stuns"))
        s.scheme = IceServer::Scheme::Stuns;
    else if (scheme == QLatin1String("turn"))
        s.scheme = IceServer::Scheme::Turn;
    else if (scheme == QLatin1String("turns"))
        s.scheme = IceServer::Scheme::Turns;
    else
        return fail(QStringLiteral("unsupported scheme \"%1\"").arg(scheme));

    QString rest = u.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);

    // The text is taken apart from the outside in: query, trailing slash, user info, then host and
    // port. Each step relies on the earlier ones having removed their part.
    QString query;
    const int q = rest.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);

    // The last '@' ends the user info, so an unescaped '@' inside a password stays in the
    // password.
    const int at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userinfo = rest.left(at);
        rest = rest.mid(at + 1);
        const int sep = userinfo.indexOf(QLatin1Char(':'));
        // Split at the first ':' before decoding, so an escaped "%3A" in the user name is not
        // taken for the separator. With no ':' the whole text is the user name.
        s.username = QUrl::fromPercentEncoding(userinfo.left(sep < 0 ? userinfo.size() : sep).toUtf8());
        s.password = sep < 0 ? QString() : QUrl::fromPercentEncoding(userinfo.mid(sep + 1).toUtf8());
    }

    QString host;
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(QStringLiteral("unterminated IPv6 address"));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return fail(QStringLiteral("bad host"));
            portText = after.mid(1);
            if (portText.isEmpty())
                return fail(QStringLiteral("bad port \"\""));
        }
        QHostAddress a;
        if (!a.setAddress(host) || a.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(QStringLiteral("bad IPv6 address \"%1\"").arg(host));
    } else {
        // With two or more colons and no brackets, the end of the address and the start of a port
        // cannot be told apart.
        if (rest.count(QLatin1Char(':')) > 1)
            return fail(QStringLiteral("IPv6 address without brackets"));
        const int pc = rest.indexOf(QLatin1Char(':'));
        host = pc < 0 ? rest : rest.left(pc);
        if (pc >= 0) {
            portText = rest.mid(pc + 1);
            if (portText.isEmpty())
                return fail(QStringLiteral("bad port \"\""));
        }
        if (host.isEmpty())
            return fail(QStringLiteral("missing host"));
        if (!validHostName(host))
            return fail(QStringLiteral("bad host \"%1\"").arg(host));
    }
    if (host.isEmpty())
        return fail(QStringLiteral("missing host"));

    const bool tls = s.scheme == IceServer::Scheme::Stuns || s.scheme == IceServer::Scheme::Turns;
    if (portText.isEmpty()) {
        s.port = tls ? 5349 : 3478;
    } else {
        // Five digits at most keeps toInt() far from overflow; a value such as 70000 still gets
        // through here and fails the range check. isDigit() also accepts digits of other scripts,
        // hence the ASCII test.
        bool digits = portText.size() <= 5;
        for (const QChar c : portText)
            digits = digits && c.isDigit() && c.unicode() < 128;
        const int p = digits ? portText.toInt() : 0;
        if (p < 1 || p > 65535)
            return fail(QStringLiteral("bad port \"%1\"").arg(portText));
        s.port = quint16(p);
    }
    s.host = host;

    if (!query.isEmpty()) {
        // Unknown keys are ignored, while an unknown or empty transport value rejects the URL. If
        // transport is repeated, the last one wins.
        for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const int eq = item.indexOf(QLatin1Char('='));
            const QString key = (eq < 0 ? item : item.left(eq)).toLower();
            const QString value = (eq < 0 ? QString() : item.mid(eq + 1)).toLower();
            if (key != QLatin1String("transport"))
                continue;
            if (value == QLatin1String("udp"))
                s.transport = IceServer::Transport::Udp;
            else if (value == QLatin1String("tcp"))
                s.transport = IceServer::Transport::Tcp;
            else
                return fail(QStringLiteral("unknown transport \"%1\"").arg(value));
        }
    }

    if (s.scheme == IceServer::Scheme::Stuns)
        return fail(QStringLiteral("STUN over TLS is not supported by the ICE agent"));
    if (s.scheme == IceServer::Scheme::Turns && s.transport == IceServer::Transport::Udp)
        return fail(QStringLiteral("TURN over DTLS is not supported by the ICE agent"));
    // Credentials and transport have no use for plain STUN, so whatever the URL said about them is
    // dropped.
    if (s.isStun()) {
        s.transport = IceServer::Transport::Default;
        s.username.clear();
        s.password.clear();
    }
    if (out)
        *out = s;
    return true;
}

// Works on the raw text rather than on a parsed record, so that URLs parseIceUrl rejects can be
// logged too: "turn:bob:pw@host" becomes "turn:***@host".
QString redactIceUrl(const QString &url)
{
    static const QRegularExpression userinfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*:(?://)?)[^@/?]*@"));
    return QString(url).replace(userinfo, QStringLiteral("\\1***@"));
}

// A filter on the text, not a validation: malformed URLs and unknown schemes pass and are left for
// parseIceUrl to reject with a reason. TURN passes unless it runs over TLS or asks for TCP.
bool isUsableIceUrl(const QString &url)
{
    const QString u = url.trimmed().toLower();
    if (u.startsWith(QLatin1String("stun:")) || u.startsWith(QLatin1String("stuns:")))
        return true;
    if (u.startsWith(QLatin1String("turns:")))
        return false;
    return !u.contains(QLatin1String("transport=tcp"));
}

// Appends to `servers` without clearing it, and the result reflects the whole list, so pass an
// empty one. A body that is not a JSON object yields no servers and a lifetime of 0.
bool parseIceServersReply(const QByteArray &body, QList<IceServer> *servers, qint64 *ttlSeconds)
{
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    if (ttlSeconds) {
        // Only a whole number counts; anything else (absent, text, 2.5) is 0.
        const QJsonValue v = root.value(QStringLiteral("ttl_seconds"));
        qint64 ttl = 0;
        if (v.isDouble()) {
            const double d = v.toDouble();
            // The bound also keeps the later multiplication by 1000 in iceGoodForMs well inside 64
            // bits.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 2147483647.0)
                ttl = qint64(d);
        }
        *ttlSeconds = ttl;
    }

    const bool allTransports = qEnvironmentVariable("QUORBAVINTH_WEBRTC_ALL_TRANSPORTS") == QLatin1String("1");
    QStringList skipped;
    const QJsonArray list = root.value(QStringLiteral("ice_servers")).toArray();
    for (const QJsonValue &entryValue : list) {
        const QJsonObject entry = entryValue.toObject();
        const QString username = entry.value(QStringLiteral("username")).toString();
        const QString credential = entry.value(QStringLiteral("credential")).toString();
        const QJsonArray urls = entry.value(QStringLiteral("urls")).toArray();
        for (const QJsonValue &urlValue : urls) {
            const QString url = urlValue.toString();
            if (url.isEmpty())
                continue;
            if (!allTransports && !isUsableIceUrl(url)) {
                skipped << redactIceUrl(url);
                continue;
            }
            IceServer server;
            QString reason;
            if (!parseIceUrl(url, &server, &reason)) {
                qWarning().noquote() << "[webrtc] ignoring bad ICE server" << redactIceUrl(url) + QLatin1Char(':')
                                     << reason;
                continue;
            }
            // The entry's credentials replace any in the URL, as a pair; an entry without a user
            // name leaves the URL's own in place.
            if (server.isTurn()) {
                if (!username.isEmpty()) {
                    server.username = username;
                    server.password = credential;
                }
            }
            if (servers)
                servers->append(server);
        }
    }
    if (!skipped.isEmpty()) {
        qInfo().noquote() << "[webrtc] skipped" << skipped.size()
                          << "relay URL(s) this build cannot use:" << skipped.join(QStringLiteral(", "));
    }
    return servers && !servers->isEmpty();
}

// Takes a minute off the lifetime so that a list is not used right up to its expiry: 600 s gives
// 540000 ms, an unknown lifetime (below 1) counts as 300 s and gives 240000 ms, and 60 s or less
// gives 0.
qint64 iceGoodForMs(qint64 ttlSeconds)
{
    const qint64 base = ttlSeconds < 1 ? 300000 : ttlSeconds * 1000;
    return base - 60000 > 0 ? base - 60000 : 0;
}

void IceServerCache::store(const QList<IceServer> &list, qint64 ttlSeconds)
{
    servers = list;
    goodForMs = iceGoodForMs(ttlSeconds);
    // goodForMs counts from this moment, so the two must be set together.
    age.start();
    valid = true;
}

void IceServerCache::clear()
{
    servers.clear();
    age.invalidate();
    goodForMs = 0;
    valid = false;
    prefetchInFlight = false;
}

// One instance for the whole process, built on the first call and handed out by reference, so
// changes are seen by every caller.
IceServerCache &iceServerCache()
{
    static IceServerCache cache;
    return cache;
}

IceAcquisition resolveIceAcquisition(const QList<IceServer> &fetched, qint64 ttlSeconds, IceServerCache &cache,
                                     const QString &fallbackHost)
{
    IceAcquisition a;
    if (!fetched.isEmpty()) {
        cache.store(fetched, ttlSeconds);
        a.servers = fetched;
        a.source = IceAcquisition::Source::Fetched;
        return a;
    }
    // The age is not checked here: a list past goodForMs is still returned, marked StaleCache so
    // the caller can tell.
    if (cache.valid && !cache.servers.isEmpty()) {
        a.servers = cache.servers;
        a.source = IceAcquisition::Source::StaleCache;
        return a;
    }
    // The fallback is not stored in the cache, so it can never come back later as a cached list.
    // It has no TURN server, hence offers no relay.
    IceServer stun;
    stun.scheme = IceServer::Scheme::Stun;
    stun.host = fallbackHost;
    stun.port = kFallbackStunPort;
    a.servers = {stun};
    a.source = IceAcquisition::Source::Fallback;
    return a;
}
