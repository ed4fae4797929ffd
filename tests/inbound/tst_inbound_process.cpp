/*
 * Starts the built program as a child process with its settings, directories and service addresses
 * redirected, then follows one inbound call from registration to pick-up. The fakes have to listen
 * before the environment is built, because their ports go into it, and the settings have to be on
 * disk before the program starts. From then on the steps depend on each other: registration, open
 * stream, heartbeat, pushed call, media socket, picked status. SIGTERM ends the run, and the log
 * is read once the process is gone.
 */
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeMediaBridge.h"
#include "tests/support/FakeNotificationGateway.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

// The real program, signed in from an earlier run with presence "available",
// every remote endpoint at a fake: it registers for inbound calls, opens the
// notification stream, acknowledges a heartbeat and answers a pushed call.
class TestInboundProcess : public QObject
{
    Q_OBJECT

    static QString logText(const QString &dir)
    {
        // The name is relative to the program's working directory, so callers pass the directory
        // that was set on the process. A file that cannot be opened gives an empty string, which
        // fails a check for wanted text but passes a check for absent text.
        QFile f(dir + QStringLiteral("/quorbadialer-debug.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Wraps one value under one field name, the form in which most GraphQL answers below are
    // given.
    static QJsonObject data(const QString &field, const QJsonValue &value) { return QJsonObject{{field, value}}; }

private slots:
    void signedInAgentAnswersPushedCall()
    {
        // The gateway works on this server and gets its address, so the server is declared first
        // and destroyed last.
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeNotificationGateway gateway(&server);
        FakeMediaBridge bridge;
        QVERIFY(bridge.listen());

        // Renewing replaces the seeded tok-1 and ref-1 with different values, so that the check at
        // the end can look for the renewed token in the log.
        server.onGraphQL(QStringLiteral("RefreshTokenV5"),
                         FakeResponse::graphQLData(data(QStringLiteral("refreshToken_v5"),
                                                        QJsonObject{{QStringLiteral("auth_token"), QStringLiteral("tok-2")},
                                                                    {QStringLiteral("refresh_token"), QStringLiteral("ref-2")},
                                                                    {QStringLiteral("id"), QStringLiteral("u-in")}})));
        // The admin id equals the signed-in user's id, which makes the agent the owner of the
        // account. The registration below is therefore expected under u-in.
        server.onGraphQL(QStringLiteral("RbacMePermissions"),
                         FakeResponse::graphQLData(data(QStringLiteral("rbac_me_permissions"),
                                                        QJsonObject{{QStringLiteral("account_admin_id"), QStringLiteral("u-in")}})));
        server.onGraphQL(QStringLiteral("InsertCallFcmToken"),
                         FakeResponse::graphQLData(data(QStringLiteral("insert_quorbavinth_call_fcm_token"),
                                                        QJsonObject{{QStringLiteral("affected_rows"), 1}})));
        server.onGraphQL(QStringLiteral("GetCallMetadata"),
                         FakeResponse::graphQLData(data(QStringLiteral("quorbavinth_calls_by_pk"),
                                                        QJsonObject{{QStringLiteral("call_status"), QStringLiteral("ringing")},
                                                                    {QStringLiteral("type"), QStringLiteral("inbound")},
                                                                    {QStringLiteral("phone_from"), QStringLiteral("919812345678")}})));
        // An empty list means that no prospect matches the caller.
        server.onGraphQL(QStringLiteral("GetProspectName"),
                         FakeResponse::graphQLData(data(QStringLiteral("quorbavinth_prospects"), QJsonArray())));
        // The call keeps ringing and nobody has been notified of it, however often this is asked,
        // so nothing here says that the call ended or was taken elsewhere.
        server.onGraphQL(QStringLiteral("RingStatus"),
                         FakeResponse::graphQLData(QJsonObject{
                             {QStringLiteral("quorbavinth_calls_by_pk"),
                              QJsonObject{{QStringLiteral("call_status"), QStringLiteral("ringing")}}},
                             {QStringLiteral("quorbavinth_notified_calls"), QJsonArray()}}));
        server.onGraphQL(QStringLiteral("UpsertNotifiedCallStatus"),
                         FakeResponse::graphQLData(data(QStringLiteral("insert_quorbavinth_notified_calls"),
                                                        QJsonObject{{QStringLiteral("affected_rows"), 1}})));
        server.on(QStringLiteral("/set_availability"), FakeResponse::json(QByteArrayLiteral("{\"ok\":true}")));

        QTemporaryDir root;
        const QString r = root.path();
        for (const char *sub : {"home", "config", "data", "runtime", "tmp", "work"})
            QDir(r).mkpath(QString::fromLatin1(sub));
        // Only the owner may have access to a runtime directory; Qt checks this when it looks the
        // directory up.
        QFile::setPermissions(r + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        {
            // The path follows the configuration directory given to the program below, with the
            // organisation as folder and the application as file name. The block ends the
            // QSettings object before the program opens the same file.
            QDir().mkpath(r + QStringLiteral("/config/com.quorbavinth"));
            QSettings seed(r + QStringLiteral("/config/com.quorbavinth/QuorbaDialerQt.conf"), QSettings::IniFormat);
            seed.setValue(QStringLiteral("auth/auth_token"), QStringLiteral("tok-1"));
            seed.setValue(QStringLiteral("auth/refresh_token"), QStringLiteral("ref-1"));
            seed.setValue(QStringLiteral("auth/id"), QStringLiteral("u-in"));
            seed.setValue(QStringLiteral("auth/phone"), QStringLiteral("+919876543210"));
            seed.setValue(QStringLiteral("device_id"), QStringLiteral("dev-in-1"));
            seed.setValue(QStringLiteral("presence_mode"), QStringLiteral("available"));
            seed.sync();
        }

        // Starting from the system environment keeps what the program needs to run at all, such as
        // library paths; the entries below replace whatever could reach the user's own files or a
        // real service.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), r + "/home");
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), r + "/config");
        env.insert(QStringLiteral("XDG_DATA_HOME"), r + "/data");
        // The program's one instance lies in its runtime directory: its own.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), r + "/runtime");
        env.insert(QStringLiteral("TMPDIR"), r + "/tmp");
        // The offscreen platform needs no display, so the test also runs on a machine without a
        // desktop session.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Services that this test does not play get a loopback address with a port from
        // closedPort(), so requests to them stay on this machine.
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(FakeHttpServer::closedPort());
        for (const char *var : {"QUORBAVINTH_CONTROL", "QUORBAVINTH_CAMPAIGN", "QUORBAVINTH_UPDATE_MANIFEST"})
            env.insert(QString::fromLatin1(var), closed);
        env.insert(QStringLiteral("QUORBAVINTH_API_HOST"),
                   QStringLiteral("127.0.0.1:%1").arg(FakeHttpServer::closedPort()));
        // Both GraphQL addresses lead to the same fake server, whose answers are chosen by
        // operation name. One registered answer therefore serves either path.
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server.url(QStringLiteral("/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_LEGACY_GQL"), server.url(QStringLiteral("/legacy/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_CAP"), server.url(QStringLiteral("/cap/")));
        env.insert(QStringLiteral("QUORBAVINTH_PELIX"), server.baseUrl());
        env.insert(QStringLiteral("QUORBAVINTH_ENVOY"), server.baseUrl());
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), bridge.httpBase());
        env.insert(QStringLiteral("QUORBAVINTH_WEBRTC"), QStringLiteral("0"));

        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(r + "/work");
        p.start(QStringLiteral(QUORBA_BINARY), {});
        QVERIFY(p.waitForStarted(10000));

        // Registered for its own tenant, subscribed with its device id.
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor(QStringLiteral("InsertCallFcmToken")).isEmpty(), 30000);
        // Taking the first request is possible because the wait above ended with the list not
        // empty.
        const QJsonObject reg = server.requestsFor(QStringLiteral("InsertCallFcmToken")).first().variables();
        QCOMPARE(reg.value(QStringLiteral("client_id")).toString(), QStringLiteral("u-in"));
        QCOMPARE(reg.value(QStringLiteral("token")).toString(), QStringLiteral("desktop-grpc-dev-in-1"));
        // A stream number alone could belong to a stream that has closed since, so the server must
        // also list it as open before anything is pushed on it.
        QTRY_VERIFY_WITH_TIMEOUT(gateway.currentStream() > 0 && server.openStreamIds().contains(gateway.currentStream()),
                                 30000);
        // The last request is used because a reconnect before this point would have added further
        // ones.
        const RecordedRequest add = gateway.addConnectionRequests().last();
        QCOMPARE(FakeNotificationGateway::requestField(add.body, 1), QStringLiteral("u-in"));
        QCOMPARE(FakeNotificationGateway::requestField(add.body, 2), QStringLiteral("dev-in-1"));

        // A heartbeat is acknowledged to the routing service with its key.
        QVERIFY(gateway.pushHeartbeat());
        QTRY_COMPARE_WITH_TIMEOUT(gateway.ackRequests().size(), 1, 10000);
        const RecordedRequest ack = gateway.ackRequests().first();
        // The acknowledgement carries the connection's id, conn-1, and not the device id dev-in-1,
        // although the parameter is called client_device.
        QCOMPARE(ack.query.queryItemValue(QStringLiteral("client_device")), QStringLiteral("conn-1"));
        QCOMPARE(ack.header("x-api-key"), QByteArrayLiteral("q7vmx2kp9wz"));

        // A pushed call is answered at once: the bridge sees its media socket.
        QVERIFY(gateway.pushNotification(QStringLiteral("call-in-1"), QStringLiteral("u-in"),
                                         QStringLiteral("incoming_call"),
                                         QStringLiteral("{\"caller_number\":\"919812345678\"}")));
        // At least one connection must exist before connection(0) is read; further ones would not
        // matter.
        QTRY_VERIFY_WITH_TIMEOUT(bridge.connectionCount() >= 1, 10000);
        const QUrlQuery media(bridge.connection(0).url);
        QCOMPARE(bridge.connection(0).url.path(), QStringLiteral("/ws"));
        QCOMPARE(media.queryItemValue(QStringLiteral("callId")), QStringLiteral("call-in-1"));
        QCOMPARE(media.queryItemValue(QStringLiteral("sampleRate")), QStringLiteral("8000"));
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor(QStringLiteral("UpsertNotifiedCallStatus")).isEmpty(), 10000);
        // The first status reported must already be "picked", so a different one sent ahead of it
        // fails the test.
        QCOMPARE(server.requestsFor(QStringLiteral("UpsertNotifiedCallStatus"))
                     .first()
                     .variables()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("picked"));

        ::kill(pid_t(p.processId()), SIGTERM);
        // This wait keeps the test's event loop turning, so requests that the program sends while
        // it quits can still be answered from here.
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 15000);
        // A process killed by the signal itself would be reported as a crash. A normal exit with
        // code 0 shows that the program caught SIGTERM and shut down on its own.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // Reading after the exit gives the complete log, with the lines written while quitting.
        const QString log = logText(r + "/work");
        QVERIFY(log.contains(QStringLiteral("[Incoming] AVAILABLE status — auto-answering callId= \"call-in-1\"")));
        QVERIFY(!log.contains(QStringLiteral("tok-2")));
    }
};

QUORBA_TEST_MAIN(TestInboundProcess)
#include "tst_inbound_process.moc"
