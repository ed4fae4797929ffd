#pragma once

#include <QProcessEnvironment>
#include <QString>

// Every remote endpoint the program talks to, in one place. The values are
// computed once, before main() runs, from the built-in hosts and the
// QUORBAVINTH_* overrides; nothing changes them afterwards.
struct Endpoints
{
    QString graphQLUrl;          // primary GraphQL API
    QString legacyGraphQLUrl;    // legacy (Undervale) GraphQL API
    QString capBaseUrl;          // proof-of-work challenge service, ends in "/"
    QString mediaRole;           // how the agent's side names itself to the bridge
    QString pelixBaseUrl;        // routing service, scheme and host
    QString pelixSetAvailabilityUrl;
    QString pelixHeartbeatAckUrl;
    QString pelixApiKey;         // built-in default of the "pelix_api_key" setting
    QString rbacTokensUrl;       // campaign service: caller-line list
    QString callWebhookUrl;      // control service: call reports
    QString mergeIntoCallUrl;    // control service: add a participant
    QString envoyBaseUrl;        // gRPC-web notification gateway
    QString updateManifestUrl;   // update manifest
    QString bridgeBaseUrl;       // media bridge, "scheme://host[:port]"
    QString apiHost;             // readiness check's internet test, "host[:port]"
    QString bridgeHostName;      // host of bridgeBaseUrl

    // Computes every value from the given environment (only the variables that
    // are set replace a built-in value; a set variable is taken verbatim).
    static Endpoints fromEnvironment(const QProcessEnvironment &env);

    // The process-wide values, read from the environment once at start.
    static const Endpoints &current();

    // Tests only: replaces the process-wide values (the k* names follow, since
    // they refer to them). Production code never calls this.
    static void setCurrentForTesting(const Endpoints &values);
    // Tests only: the process-wide values with the given environment variables
    // applied on top of the built-in values.
    static void overrideForTesting(const QProcessEnvironment &env);

    // Media bridge helpers derived from bridgeBaseUrl.
    QString bridgeHost() const;                 // host name only
    int bridgePort() const;                     // explicit port, else 443 (https/wss) or 80
    QString bridgeWebSocketBase() const;        // "wss://host[:port]" or "ws://host[:port]"
    QString bridgeHttpBase() const;             // "https://host[:port]" or "http://host[:port]"
    QString apiHostName() const;
    int apiHostPort() const;                    // explicit port, else 443
};

// The values under the names the rest of the program uses.
extern const QString &kGraphQLUrl;
extern const QString &kLegacyGraphQLUrl;
extern const QString &kCapBaseUrl;
extern const QString &kMediaRole;
extern const QString &kPelixBaseUrl;
extern const QString &kPelixSetAvailabilityUrl;
extern const QString &kPelixHeartbeatAckUrl;
extern const QString &kPelixApiKey;
extern const QString &kRbacTokensUrl;
extern const QString &kCallWebhookUrl;
extern const QString &kMergeIntoCallUrl;
extern const QString &kEnvoyBaseUrl;
extern const QString &kUpdateManifestUrl;
extern const QString &kBridgeHost;

// Organisation names shared by the application object and the settings store.
inline constexpr const char *kOrganizationName = "com.quorbavinth";
inline constexpr const char *kOrganizationDomain = "quorbavinth.com";
inline constexpr const char *kApplicationName = "Quorbavinth Dialer";
inline constexpr const char *kSettingsApplication = "QuorbaDialerQt";
// Host of the maker's web app (also the notification registration's platform).
inline constexpr const char *kWebAppHost = "app.quorbavinth.com";
