/*
 * Pins the service addresses the program uses: the built-in ones, and what changes when an
 * environment variable is set. Except for one slot, the tests build their own Endpoints with
 * fromEnvironment() from a QProcessEnvironment made on the spot, so the variables of the machine
 * running them play no part. The exception calls overrideForTesting(), which changes the
 * process-wide values behind names such as kGraphQLUrl. The data-driven slots set one variable per
 * row and read the result back through fields or through the bridge accessors.
 */
#include "core/Endpoints.h"
#include "tests/support/TestMain.h"

class TestEndpoints : public QObject
{
    Q_OBJECT
private slots:
    // An empty environment has nothing to override with, so the values compared here are the
    // built-in ones.
    void builtIns()
    {
        const Endpoints e = Endpoints::fromEnvironment(QProcessEnvironment());
        QCOMPARE(e.graphQLUrl, QStringLiteral("https://api.quorbavinth.com/v1/graphql"));
        QCOMPARE(e.legacyGraphQLUrl, QStringLiteral("https://legacy-api.quorbavinth.com/v1/graphql"));
        // This base ends in a slash and envoyBaseUrl below does not. Both are compared as they
        // stand, so code that appends a path has to know which form it gets.
        QCOMPARE(e.capBaseUrl, QStringLiteral("https://cap.quorbavinth.com/5be19f7d2a/"));
        QCOMPARE(e.mediaRole, QStringLiteral("human"));
        QCOMPARE(e.pelixSetAvailabilityUrl, QStringLiteral("https://pelix.quorbavinth.com/set_availability"));
        QCOMPARE(e.pelixHeartbeatAckUrl, QStringLiteral("https://pelix.quorbavinth.com/heartbeat_ack"));
        QCOMPARE(e.pelixApiKey, QStringLiteral("q7vmx2kp9wz"));
        QCOMPARE(e.rbacTokensUrl, QStringLiteral("https://campaign.quorbavinth.com/rbac_client_tokens"));
        QCOMPARE(e.callWebhookUrl, QStringLiteral("https://control.quorbavinth.com/quorbavinth/sip-direct-webhook"));
        QCOMPARE(e.mergeIntoCallUrl, QStringLiteral("https://control.quorbavinth.com/quorbavinth/merge-into-call"));
        QCOMPARE(e.envoyBaseUrl, QStringLiteral("https://notify.quorbavinth.com"));
        QCOMPARE(e.updateManifestUrl, QStringLiteral("https://app.quorbavinth.com/releases/dialer/win-version.json"));
        // Host, port and WebSocket base are derived from one bridge address. Its https scheme
        // gives wss and port 443, and the port is absent from the WebSocket base because the
        // address does not spell it out.
        QCOMPARE(e.bridgeHost(), QStringLiteral("bridge.quorbavinth.com"));
        QCOMPARE(e.bridgePort(), 443);
        QCOMPARE(e.bridgeWebSocketBase(), QStringLiteral("wss://bridge.quorbavinth.com"));
        QCOMPARE(e.apiHostName(), QStringLiteral("api.quorbavinth.com"));
        QCOMPARE(e.apiHostPort(), 443);
    }

    // A variable that holds a whole address, as in the gql row, comes back unchanged. One that
    // holds a base, as in the pelix, control and campaign rows, gets a fixed path appended.
    void overrides_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("gql") << "QUORBAVINTH_GQL" << "http://127.0.0.1:9/gql" << "graphQLUrl" << "http://127.0.0.1:9/gql";
        QTest::newRow("legacy") << "QUORBAVINTH_LEGACY_GQL" << "http://127.0.0.1:9/legacy" << "legacyGraphQLUrl"
                                << "http://127.0.0.1:9/legacy";
        QTest::newRow("cap") << "QUORBAVINTH_CAP" << "http://127.0.0.1:9/cap/" << "capBaseUrl" << "http://127.0.0.1:9/cap/";
        // One base feeds two fields, so it takes two rows: the same value must give
        // /set_availability here and /heartbeat_ack in the next row.
        QTest::newRow("pelix base") << "QUORBAVINTH_PELIX" << "http://127.0.0.1:9" << "pelixSetAvailabilityUrl"
                                    << "http://127.0.0.1:9/set_availability";
        QTest::newRow("pelix ack") << "QUORBAVINTH_PELIX" << "http://127.0.0.1:9" << "pelixHeartbeatAckUrl"
                                   << "http://127.0.0.1:9/heartbeat_ack";
        // The path is joined on as plain text, so a base that ends in a slash gives two slashes in
        // a row. The bridge address is treated differently, see bridgeBase_data().
        QTest::newRow("pelix trailing slash") << "QUORBAVINTH_PELIX" << "http://127.0.0.1:9/" << "pelixSetAvailabilityUrl"
                                              << "http://127.0.0.1:9//set_availability";
        // The override replaces just the scheme, host and port; both parts of the path after them
        // stay as in the built-in address.
        QTest::newRow("control webhook") << "QUORBAVINTH_CONTROL" << "http://127.0.0.1:9" << "callWebhookUrl"
                                         << "http://127.0.0.1:9/quorbavinth/sip-direct-webhook";
        QTest::newRow("control merge") << "QUORBAVINTH_CONTROL" << "http://127.0.0.1:9" << "mergeIntoCallUrl"
                                       << "http://127.0.0.1:9/quorbavinth/merge-into-call";
        QTest::newRow("campaign") << "QUORBAVINTH_CAMPAIGN" << "http://127.0.0.1:9" << "rbacTokensUrl"
                                  << "http://127.0.0.1:9/rbac_client_tokens";
        QTest::newRow("envoy") << "QUORBAVINTH_ENVOY" << "http://127.0.0.1:9" << "envoyBaseUrl" << "http://127.0.0.1:9";
        QTest::newRow("manifest") << "QUORBAVINTH_UPDATE_MANIFEST" << "http://127.0.0.1:9/m.json" << "updateManifestUrl"
                                  << "http://127.0.0.1:9/m.json";
        // A variable set to an empty value still counts as set: the field becomes empty and does
        // not fall back to the built-in address.
        QTest::newRow("verbatim, even empty") << "QUORBAVINTH_GQL" << "" << "graphQLUrl" << "";
    }
    void overrides()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QProcessEnvironment env;
        env.insert(variable, value);
        const Endpoints e = Endpoints::fromEnvironment(env);
        // A table row can carry a field's name but not the field itself, so this map turns the
        // name into the value.
        const QHash<QString, QString> fields{
            {"graphQLUrl", e.graphQLUrl},         {"legacyGraphQLUrl", e.legacyGraphQLUrl},
            {"capBaseUrl", e.capBaseUrl},         {"pelixSetAvailabilityUrl", e.pelixSetAvailabilityUrl},
            {"pelixHeartbeatAckUrl", e.pelixHeartbeatAckUrl}, {"callWebhookUrl", e.callWebhookUrl},
            {"mergeIntoCallUrl", e.mergeIntoCallUrl}, {"rbacTokensUrl", e.rbacTokensUrl},
            {"envoyBaseUrl", e.envoyBaseUrl},     {"updateManifestUrl", e.updateManifestUrl}};
        // value() returns an empty string for an unknown name, which would match the row that
        // expects an empty value. A misspelt field name is caught here first.
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), expected);
        // An override touches only its own values.
        if (variable != QLatin1String("QUORBAVINTH_LEGACY_GQL"))
            QCOMPARE(e.legacyGraphQLUrl, QStringLiteral("https://legacy-api.quorbavinth.com/v1/graphql"));
    }

    // The scheme picks both the WebSocket scheme and the default port: http gives ws and 80, https
    // gives wss and 443. The bases repeat a port only if the address spells it out, so 8443
    // appears in them while the defaults 80 and 443 do not.
    void bridgeBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("ws");
        QTest::addColumn<QString>("http");
        QTest::newRow("http with port") << "http://127.0.0.1:8443" << "127.0.0.1" << 8443 << "ws://127.0.0.1:8443"
                                        << "http://127.0.0.1:8443";
        QTest::newRow("https default port") << "https://bridge.example" << "bridge.example" << 443
                                            << "wss://bridge.example" << "https://bridge.example";
        QTest::newRow("http default port") << "http://localhost" << "localhost" << 80 << "ws://localhost"
                                           << "http://localhost";
        // The closing slash is dropped from both bases, so a path that starts with a slash can be
        // appended without doubling it.
        QTest::newRow("trailing slash") << "http://127.0.0.1:9000/" << "127.0.0.1" << 9000 << "ws://127.0.0.1:9000"
                                        << "http://127.0.0.1:9000";
    }
    void bridgeBase()
    {
        QFETCH(QString, base);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, ws);
        QFETCH(QString, http);
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), base);
        const Endpoints e = Endpoints::fromEnvironment(env);
        QCOMPARE(e.bridgeHost(), host);
        QCOMPARE(e.bridgePort(), port);
        QCOMPARE(e.bridgeWebSocketBase(), ws);
        QCOMPARE(e.bridgeHttpBase(), http);
    }

    // Reads the process-wide names, not an Endpoints value of its own. Two variables are
    // overridden and must show through the names; the third check reads a value without an
    // override, which keeps its built-in text.
    void processValuesFollowTestOverride()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), QStringLiteral("http://127.0.0.1:1/gql"));
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), QStringLiteral("http://127.0.0.1:2"));
        // Has to come before the names are read, since they are expected to follow the environment
        // handed over here.
        Endpoints::overrideForTesting(env);
        QCOMPARE(kGraphQLUrl, QStringLiteral("http://127.0.0.1:1/gql"));
        QCOMPARE(kBridgeHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(kPelixSetAvailabilityUrl, QStringLiteral("https://pelix.quorbavinth.com/set_availability"));
    }

    // The variable holds host and port in one, without a scheme: a value ending in ":5555" is
    // split into the name before the colon and the number 5555.
    void apiHost()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_API_HOST"), QStringLiteral("127.0.0.1:5555"));
        const Endpoints e = Endpoints::fromEnvironment(env);
        QCOMPARE(e.apiHostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(e.apiHostPort(), 5555);
    }
};

QUORBA_TEST_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
