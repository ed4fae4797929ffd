/*
 * Each test runs the dialer binary as a child process in a throwaway directory and judges it from
 * outside, by the requests it sends, its log, its settings file and its exit. init() makes a new
 * fake server for each run, and it must be listening before startProgram() puts its URLs into the
 * child's environment. A stored session has to be seeded before the start too, since the program
 * picks it up there. The runs end with SIGTERM and expect exit code 0.
 */
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

// The real program with a session left by an earlier run, every remote
// endpoint pointing at the fake server.
class TestSessionProcess : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;

    // An unopened file gives an empty string, so polling may begin before the program has created
    // its log.
    static QString logText(const QString &dir)
    {
        QFile f(dir + QStringLiteral("/quorbadialer-debug.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // This must be the path the program itself opens. A seed written elsewhere would leave it
    // signed out, and the wait for its first request would time out.
    static QString settingsPath(const QString &root)
    {
        return root + QStringLiteral("/config/com.quorbavinth/QuorbaDialerQt.conf");
    }

    void startProgram(QProcess &p, const QString &root)
    {
        // The inserts below come after this call because insert() replaces a value already set
        // under the same name, so the fake server's addresses win.
        QProcessEnvironment env = quorbatest::privateProgramEnvironment(
            root, QStringLiteral("http://127.0.0.1:%1").arg(FakeHttpServer::closedPort()));
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server->url(QStringLiteral("/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_LEGACY_GQL"), server->url(QStringLiteral("/legacy/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_CAP"), server->url(QStringLiteral("/cap/")));
        env.insert(QStringLiteral("QUORBAVINTH_PELIX"), server->url(QStringLiteral("/pelix")));
        p.setProcessEnvironment(env);
        // logText() is given this directory by the tests, so the child has to run here.
        p.setWorkingDirectory(root + "/work");
        p.start(QStringLiteral(QUORBA_BINARY), {});
    }

    // The values stand in order of arrival, so one comparison checks count, order and content: a
    // repeated push would give {"true", "true"} and not match {"true"}.
    QStringList pushedReady() const
    {
        QStringList out;
        for (const RecordedRequest &r : server->requestsFor(QStringLiteral("/pelix/set_availability")))
            out << r.query.queryItemValue(QStringLiteral("ready"));
        return out;
    }

private slots:
    // QtTest calls this before each test function and each data row, so no row sees requests
    // recorded in an earlier one.
    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        // The renewed tokens differ from the seeded ones, which lets the tests tell which pair a
        // request or the settings file holds.
        server->onGraphQL(QStringLiteral("RefreshTokenV5"),
                          FakeResponse::graphQLData(QJsonObject{
                              {QStringLiteral("refreshToken_v5"),
                               QJsonObject{{QStringLiteral("auth_token"), QStringLiteral("renewed-token")},
                                           {QStringLiteral("refresh_token"), QStringLiteral("renewed-refresh")},
                                           {QStringLiteral("id"), QStringLiteral("u-proc")}}}}));
        server->onGraphQL(QStringLiteral("RbacMePermissions"),
                          FakeResponse::graphQLData(QJsonObject{
                              {QStringLiteral("rbac_me_permissions"),
                               QJsonObject{{QStringLiteral("account_admin_id"), QStringLiteral("u-proc")}}}}));
    }
    void cleanup()
    {
        delete server;
        server = nullptr;
    }

    // Not-ready push at quit: answered late (the exit waits for it) or never
    // (the exit waits no longer than its grace period).
    void refreshFetchPushAndNotReadyAtQuit_data()
    {
        QTest::addColumn<int>("notReadyDelayMs");
        QTest::newRow("answered after 300 ms") << 300;
        // A negative delay marks the row without an answer.
        QTest::newRow("never answered") << -1;
    }
    void refreshFetchPushAndNotReadyAtQuit()
    {
        QFETCH(int, notReadyDelayMs);
        server->on(QStringLiteral("/pelix/set_availability"), [notReadyDelayMs](const RecordedRequest &r) {
            FakeResponse resp = FakeResponse::json(QByteArrayLiteral("{\"ok\":true}"));
            // Only the push at quit is held back; ready=true is answered at once in both rows. For
            // 300 this gives neverReply false and delayMs 300, for -1 neverReply true and delayMs
            // 0.
            if (r.query.queryItemValue(QStringLiteral("ready")) == QLatin1String("false")) {
                resp.neverReply = notReadyDelayMs < 0;
                resp.delayMs = qMax(0, notReadyDelayMs);
            }
            return resp;
        });

        // Declared before the process, so that on an early return QProcess is destroyed first,
        // killing the child, and the directory is removed afterwards.
        QTemporaryDir root;
        {
            QDir().mkpath(root.path() + QStringLiteral("/config/com.quorbavinth"));
            QSettings seed(settingsPath(root.path()), QSettings::IniFormat);
            seed.setValue(QStringLiteral("auth/auth_token"), QStringLiteral("seed-token"));
            seed.setValue(QStringLiteral("auth/refresh_token"), QStringLiteral("seed-refresh"));
            seed.setValue(QStringLiteral("auth/id"), QStringLiteral("u-proc"));
            seed.setValue(QStringLiteral("auth/phone"), QStringLiteral("+919876543210"));
            seed.setValue(QStringLiteral("device_id"), QStringLiteral("dev-proc-1"));
            seed.sync();
        }

        QProcess p;
        startProgram(p, root.path());
        QVERIFY(p.waitForStarted(10000));
        const QString work = root.path() + "/work";
        // The renewal and the permission request are counted below without further waiting, so
        // both must have arrived before this push.
        QTRY_COMPARE_WITH_TIMEOUT(pushedReady(), QStringList{QStringLiteral("true")}, 30000);
        QTRY_VERIFY(logText(work).contains(QStringLiteral("QML loaded OK, entering event loop")));

        const QList<RecordedRequest> refresh = server->requestsFor(QStringLiteral("RefreshTokenV5"));
        QCOMPARE(refresh.size(), 1);
        QCOMPARE(refresh.first().variables(),
                 (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("seed-refresh")},
                              {QStringLiteral("user_id"), QStringLiteral("u-proc")}}));
        // The seeded access token must not go out with the renewal, which identifies the user by
        // its variables alone.
        QVERIFY(refresh.first().header("authorization").isEmpty());
        const QList<RecordedRequest> perms = server->requestsFor(QStringLiteral("RbacMePermissions"));
        QCOMPARE(perms.size(), 1);
        // The renewed bearer shows that the renewal's answer was in use before the permissions
        // were fetched.
        QCOMPARE(perms.first().bearer(), QStringLiteral("renewed-token"));
        const RecordedRequest push = server->requestsFor(QStringLiteral("/pelix/set_availability")).first();
        QCOMPARE(push.query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("u-proc"));
        QCOMPARE(push.query.queryItemValue(QStringLiteral("device_id")), QStringLiteral("dev-proc-1"));
        QCOMPARE(push.header("x-api-key"), QByteArrayLiteral("q7vmx2kp9wz"));

        // Started before the signal, so the measured time covers the push, the wait for its answer
        // and the rest of the exit.
        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(pushedReady(), (QStringList{QStringLiteral("true"), QStringLiteral("false")}), 10000);
        // Wait with the event loop running: the fake server answers from it.
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 15000);
        const qint64 quitMs = quitting.elapsed();
        // A process killed by an unhandled SIGTERM would report CrashExit, so this shows that the
        // program caught the signal and ended by itself.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        const QString log = logText(work);
        QVERIFY(log.contains(QStringLiteral("[INFO] [App] shutting down — marking this device unavailable")));
        if (notReadyDelayMs >= 0) {
            QVERIFY2(log.contains(QStringLiteral("[Availability] Pelix set_availability ready= false OK for clientId= "
                                                 "\"u-proc\" deviceId= \"dev-proc-1\"")),
                     qPrintable(log));
            QVERIFY2(quitMs >= notReadyDelayMs, qPrintable(QString::number(quitMs)));
        } else {
            // With no answer the program's own limit decides: an exit after 200 ms would mean it
            // did not wait, one after 9000 ms that it waited too long.
            QVERIFY2(quitMs >= 1400 && quitMs < 8000, qPrintable(QString::number(quitMs)));
        }
        // These absence checks carry weight because the same text was just shown to contain the
        // shutdown line, so it is not an empty read.
        QVERIFY(!log.contains(QStringLiteral("renewed-token")));
        QVERIFY(!log.contains(QStringLiteral("seed-refresh")));

        const QSettings after(settingsPath(root.path()), QSettings::IniFormat);
        // If the seeds were still stored, the next start would try to renew with the old refresh
        // token.
        QCOMPARE(after.value(QStringLiteral("auth/auth_token")).toString(), QStringLiteral("renewed-token"));
        QCOMPARE(after.value(QStringLiteral("auth/refresh_token")).toString(), QStringLiteral("renewed-refresh"));
    }

    // A settings file left readable by others is made private by the program
    // at start, not by a later write: the renewal it sends is never answered,
    // so nothing is written while the test looks.
    void existingSettingsMadePrivateAtStart()
    {
        FakeResponse silent;
        silent.neverReply = true;
        server->onGraphQL(QStringLiteral("RefreshTokenV5"), silent);
        QTemporaryDir root;
        const QString path = settingsPath(root.path());
        {
            QDir().mkpath(root.path() + QStringLiteral("/config/com.quorbavinth"));
            // There is no sync() here: the destructor at the end of the block writes the file,
            // which must happen before its permissions are set and its bytes read.
            QSettings seed(path, QSettings::IniFormat);
            seed.setValue(QStringLiteral("auth/auth_token"), QStringLiteral("seed-token"));
            seed.setValue(QStringLiteral("auth/refresh_token"), QStringLiteral("seed-refresh"));
            seed.setValue(QStringLiteral("auth/id"), QStringLiteral("u-proc"));
            seed.setValue(QStringLiteral("auth/phone"), QStringLiteral("+919876543210"));
            seed.setValue(QStringLiteral("device_id"), QStringLiteral("dev-proc-1"));
        }
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();

        QProcess p;
        startProgram(p, root.path());
        QVERIFY(p.waitForStarted(10000));
        // The request's arrival is the sign that the start has got far enough; the permissions are
        // then checked at once, without polling.
        QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(QStringLiteral("RefreshTokenV5")).size(), 1, 30000);
        // The owner's bits are left out of the mask: mode 0600 leaves nothing, while the 0644 set
        // above would leave ReadGroup and ReadOther.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        // Equal bytes show that the file was made private without its content changing.
        QCOMPARE(after.readAll(), bytes);
        ::kill(pid_t(p.processId()), SIGTERM);
        // The renewal is still unanswered here, so the exit must not depend on its reply.
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 15000);
        QCOMPARE(p.exitCode(), 0);
    }

    void signedOutStartSendsNothing()
    {
        QTemporaryDir root;
        QProcess p;
        startProgram(p, root.path());
        QVERIFY(p.waitForStarted(10000));
        const QString work = root.path() + "/work";
        // No request is expected that could mark the end of the start, so the log line has to
        // serve.
        QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("QML loaded OK, entering event loop")), 30000);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
        // The shutdown line appears without a session too, so by itself it does not show that a
        // push was sent.
        QVERIFY(logText(work).contains(QStringLiteral("[App] shutting down — marking this device unavailable")));
        QVERIFY(server->requests().isEmpty());
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
QUORBA_TEST_MAIN(TestSessionProcess)
#include "tst_session_process.moc"
