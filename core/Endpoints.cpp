/*
 * Builds the table of remote addresses from built-in defaults and environment overrides, and
 * publishes it under the k* names. The first call of processEndpoints() reads the environment and
 * constructs the one shared value; the k* references bind to its fields, so an assignment in place
 * shows through them. The bridge and API helpers parse their stored text anew on each call. A
 * field that fromEnvironment() computes from another, such as bridgeHostName, does not follow a
 * later change to its source.
 */
#include "core/Endpoints.h"

#include <QUrl>

namespace {
// Tests for presence, not content, so a variable set to an empty text replaces the built-in value
// too.
QString pick(const QProcessEnvironment &env, const char *name, const QString &builtIn)
{
    const QString key = QString::fromLatin1(name);
    return env.contains(key) ? env.value(key) : builtIn;
}

QUrl bridgeUrl(const QString &base)
{
    QUrl u(base, QUrl::TolerantMode);
    if (u.host().isEmpty()) // "host[:port]" without a scheme
        u = QUrl(QStringLiteral("https://") + base, QUrl::TolerantMode);
    return u;
}

bool bridgeIsSecure(const QUrl &u)
{
    // Everything but http and ws counts as secure, an unknown scheme included.
    const QString s = u.scheme().toLower();
    return s != QLatin1String("http") && s != QLatin1String("ws");
}
} // namespace

Endpoints Endpoints::fromEnvironment(const QProcessEnvironment &env)
{
    Endpoints e;
    e.graphQLUrl = pick(env, "QUORBAVINTH_GQL", QStringLiteral("https://api.quorbavinth.com/v1/graphql"));
    e.legacyGraphQLUrl = pick(env, "QUORBAVINTH_LEGACY_GQL",
                              QStringLiteral("https://legacy-api.quorbavinth.com/v1/graphql"));
    e.capBaseUrl = pick(env, "QUORBAVINTH_CAP", QStringLiteral("https://cap.quorbavinth.com/5be19f7d2a/"));
    e.mediaRole = QStringLiteral("human");
    e.pelixBaseUrl = pick(env, "QUORBAVINTH_PELIX", QStringLiteral("https://pelix.quorbavinth.com"));
    e.pelixSetAvailabilityUrl = e.pelixBaseUrl + QStringLiteral("/set_availability");
    e.pelixHeartbeatAckUrl = e.pelixBaseUrl + QStringLiteral("/heartbeat_ack");
    e.pelixApiKey = QStringLiteral("q7vmx2kp9wz");
    const QString campaign = pick(env, "QUORBAVINTH_CAMPAIGN", QStringLiteral("https://campaign.quorbavinth.com"));
    e.rbacTokensUrl = campaign + QStringLiteral("/rbac_client_tokens");
    const QString control = pick(env, "QUORBAVINTH_CONTROL", QStringLiteral("https://control.quorbavinth.com"));
    e.callWebhookUrl = control + QStringLiteral("/quorbavinth/sip-direct-webhook");
    e.mergeIntoCallUrl = control + QStringLiteral("/quorbavinth/merge-into-call");
    e.envoyBaseUrl = pick(env, "QUORBAVINTH_ENVOY", QStringLiteral("https://notify.quorbavinth.com"));
    e.updateManifestUrl = pick(env, "QUORBAVINTH_UPDATE_MANIFEST",
                               QStringLiteral("https://app.quorbavinth.com/releases/dialer/win-version.json"));
    e.bridgeBaseUrl = pick(env, "QUORBAVINTH_BRIDGE", QStringLiteral("https://bridge.quorbavinth.com"));
    e.apiHost = pick(env, "QUORBAVINTH_API_HOST", QStringLiteral("api.quorbavinth.com"));
    // Has to follow the assignment of bridgeBaseUrl, which bridgeHost() reads.
    e.bridgeHostName = e.bridgeHost();
    return e;
}

namespace {
Endpoints &processEndpoints()
{
    // A function-local static is built on the first call, so initialisers in other source files
    // can use it before this file's own have run.
    static Endpoints e = Endpoints::fromEnvironment(QProcessEnvironment::systemEnvironment());
    return e;
}
} // namespace

const Endpoints &Endpoints::current()
{
    return processEndpoints();
}

void Endpoints::setCurrentForTesting(const Endpoints &values)
{
    // Assigns into the existing object, because the k* references stay bound to its fields.
    processEndpoints() = values;
}

void Endpoints::overrideForTesting(const QProcessEnvironment &env)
{
    // The given variables win over the process's own, which still apply where env does not name
    // them.
    QProcessEnvironment merged = QProcessEnvironment::systemEnvironment();
    for (const QString &k : env.keys())
        merged.insert(k, env.value(k));
    setCurrentForTesting(fromEnvironment(merged));
}

QString Endpoints::bridgeHost() const
{
    return bridgeUrl(bridgeBaseUrl).host();
}

int Endpoints::bridgePort() const
{
    const QUrl u = bridgeUrl(bridgeBaseUrl);
    return u.port(bridgeIsSecure(u) ? 443 : 80);
}

QString Endpoints::bridgeWebSocketBase() const
{
    const QUrl u = bridgeUrl(bridgeBaseUrl);
    const bool secure = bridgeIsSecure(u);
    QString s = (secure ? QStringLiteral("wss://") : QStringLiteral("ws://")) + u.host();
    if (u.port() > 0)
        s += QLatin1Char(':') + QString::number(u.port());
    return s;
}

QString Endpoints::bridgeHttpBase() const
{
    const QUrl u = bridgeUrl(bridgeBaseUrl);
    const bool secure = bridgeIsSecure(u);
    QString s = (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + u.host();
    // port() is -1 when none was written, and the address then leaves it out.
    if (u.port() > 0)
        s += QLatin1Char(':') + QString::number(u.port());
    return s;
}

QString Endpoints::apiHostName() const
{
    // The scheme serves only to make "host:port" parse as a host and a port.
    return QUrl(QStringLiteral("tcp://") + apiHost, QUrl::TolerantMode).host();
}

int Endpoints::apiHostPort() const
{
    return QUrl(QStringLiteral("tcp://") + apiHost, QUrl::TolerantMode).port(443);
}

// Initialised before main(); all from the one Endpoints value above.
const QString &kGraphQLUrl = Endpoints::current().graphQLUrl;
const QString &kLegacyGraphQLUrl = Endpoints::current().legacyGraphQLUrl;
const QString &kCapBaseUrl = Endpoints::current().capBaseUrl;
const QString &kMediaRole = Endpoints::current().mediaRole;
const QString &kPelixBaseUrl = Endpoints::current().pelixBaseUrl;
const QString &kPelixSetAvailabilityUrl = Endpoints::current().pelixSetAvailabilityUrl;
const QString &kPelixHeartbeatAckUrl = Endpoints::current().pelixHeartbeatAckUrl;
const QString &kPelixApiKey = Endpoints::current().pelixApiKey;
const QString &kRbacTokensUrl = Endpoints::current().rbacTokensUrl;
const QString &kCallWebhookUrl = Endpoints::current().callWebhookUrl;
const QString &kMergeIntoCallUrl = Endpoints::current().mergeIntoCallUrl;
const QString &kEnvoyBaseUrl = Endpoints::current().envoyBaseUrl;
const QString &kUpdateManifestUrl = Endpoints::current().updateManifestUrl;
const QString &kBridgeHost = Endpoints::current().bridgeHostName;
