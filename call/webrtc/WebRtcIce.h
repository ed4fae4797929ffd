#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QtGlobal>

// One STUN or TURN server as the ICE agent uses it.
struct IceServer
{
    enum class Scheme { Stun, Stuns, Turn, Turns };
    enum class Transport { Default, Udp, Tcp };

    Scheme scheme = Scheme::Stun;
    QString host;          // name or IP address (IPv6 without brackets)
    quint16 port = 0;
    Transport transport = Transport::Default;
    QString username;      // TURN only
    QString password;      // TURN only

    bool isStun() const { return scheme == Scheme::Stun || scheme == Scheme::Stuns; }
    bool isTurn() const { return !isStun(); }
    bool hasCredentials() const { return !username.isEmpty(); }

    // "stun://host:port" for the agent's STUN setting, or
    // "turn(s)://user:pass@host:port[?transport=tcp]" for a TURN server, with
    // user and password percent-encoded.
    QString agentUrl() const;
    // The same without any credentials, fit for the log.
    QString displayUrl() const;

    bool operator==(const IceServer &o) const = default;
};

// Parses one "stun:", "stuns:", "turn:" or "turns:" URL (RFC 7064/7065 forms,
// an optional "user:pass@" and "?transport=udp|tcp"). On failure returns false
// and gives the reason the URL cannot be used.
bool parseIceUrl(const QString &url, IceServer *out, QString *reason);

// The URL with any "user:pass@" replaced by "***@", for the log.
QString redactIceUrl(const QString &url);

// The relay filter: STUN passes; TURN over TLS and TCP TURN do not; anything
// else passes and is left to parseIceUrl.
bool isUsableIceUrl(const QString &url);

// Reads the bridge's ICE-server reply into servers (appended). Writes the
// time-to-live through ttlSeconds when given. Returns whether servers is non-empty.
bool parseIceServersReply(const QByteArray &body, QList<IceServer> *servers, qint64 *ttlSeconds = nullptr);

// How long a list received with this time-to-live (seconds) counts as fresh, in ms.
qint64 iceGoodForMs(qint64 ttlSeconds);

// The process-wide ICE-server list shared by every transport and the prefetch.
// Main thread only.
struct IceServerCache
{
    QList<IceServer> servers;
    QElapsedTimer age;
    qint64 goodForMs = 0;
    bool valid = false;
    bool prefetchInFlight = false;

    bool isFresh() const { return valid && age.isValid() && age.elapsed() < goodForMs; }
    void store(const QList<IceServer> &list, qint64 ttlSeconds);
    void clear(); // tests only
};

IceServerCache &iceServerCache();

// Which list a transport ends up with after its fetch at start.
struct IceAcquisition
{
    enum class Source { Fetched, StaleCache, Fallback };
    QList<IceServer> servers;
    Source source = Source::Fallback;
};

// Decides the list after a fetch at start: a non-empty fetched list is stored
// in the cache and used; else a cache that was ever valid is used, fresh or
// not; else one STUN server on port 19302 of fallbackHost.
IceAcquisition resolveIceAcquisition(const QList<IceServer> &fetched, qint64 ttlSeconds, IceServerCache &cache,
                                     const QString &fallbackHost);

inline constexpr quint16 kFallbackStunPort = 19302;
