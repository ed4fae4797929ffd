#include "tests/e2e/E2eKit.h"
#include "tests/support/TestMain.h"

// The real program started with a session left by an earlier sign-in, against
// the stand-in backend: what it does at start and at SIGTERM.
class TestE2eSession : public QObject
{
    Q_OBJECT

    static constexpr const char *kOtp = "135790";
    static constexpr const char *kOwnPhone = "+919812345678";
    static constexpr const char *kMemberPhone = "+919876500042";

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<e2e::Sandbox> sandbox;

    // A backend (the member phone signs in as an agent of another admin's
    // account) and a signed-in session of phone.
    e2e::Session startBackendAndSignIn(const QString &phone)
    {
        sandbox = std::make_unique<e2e::Sandbox>();
        QString error;
        if (!sandbox->start(root->path() + "/sandbox",
                            {"--otp", kOtp, "--member", kMemberPhone, "--heartbeat-seconds", "0.5"}, &error)) {
            qWarning().noquote() << error;
            return {};
        }
        return e2e::signIn(*sandbox, phone, QString::fromLatin1(kOtp));
    }

    static QProcessEnvironment programEnv() { return e2e::vars({{"QUORBAVINTH_WEBRTC", "0"}}); }

private slots:
    void init() { root = std::make_unique<QTemporaryDir>(); }
    void cleanup()
    {
        sandbox.reset();
        root.reset();
    }

    // Stored tokens are renewed first; availability, readiness and the
    // dialler's data follow with the renewed session; no secret reaches the log.
    void signedInStart_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QStringList>("bearerOperations");
        QTest::addColumn<QStringList>("legacyOperations");
        QTest::newRow("own account") << QString::fromLatin1(kOwnPhone)
                                     << QStringList{"RbacMePermissions", "GetTokens", "GetAgents", "GetDispositions"}
                                     << QStringList{};
        QTest::newRow("agent of another admin")
            << QString::fromLatin1(kMemberPhone)
            << QStringList{"RbacMePermissions", "RbacMyAvailability", "RbacClientTokens", "GetAgents",
                           "GetDispositions"}
            << QStringList{"GetSignedAuth"};
    }
    void signedInStart()
    {
        QFETCH(QString, phone);
        QFETCH(QStringList, bearerOperations);
        QFETCH(QStringList, legacyOperations);
        const e2e::Session s = startBackendAndSignIn(phone);
        QVERIFY(!s.authToken.isEmpty());
        const int before = sandbox->operations().size();

        e2e::Program p(root->path() + "/program");
        p.seed(s);
        QVERIFY(p.start(sandbox->env(), programEnv()));
        QTRY_COMPARE_WITH_TIMEOUT(sandbox->readiness(s.userId, s.deviceId), QStringLiteral("true"), e2e::deadline(15000));
        auto servedSinceStart = [&] {
            const QStringList all = sandbox->operations();
            return all.mid(before);
        };
        QTRY_VERIFY_WITH_TIMEOUT(servedSinceStart().contains(QStringLiteral("GetDispositions")), e2e::deadline(10000));
        QVERIFY(p.logHas(QStringLiteral("QML loaded OK, entering event loop")));

        // The renewal comes first and carries no bearer.
        const QStringList served = servedSinceStart();
        QCOMPARE(served.value(0), QStringLiteral("RefreshTokenV5"));
        QCOMPARE(served.count(QStringLiteral("RefreshTokenV5")), 1);
        const QStringList withBearer = sandbox->operations(s.userId);
        for (const QString &op : bearerOperations + legacyOperations)
            QVERIFY2(withBearer.contains(op), qPrintable(op + " not served; served: " + served.join(", ")));
        QVERIFY(!withBearer.contains(QStringLiteral("RefreshTokenV5")));

        // The store holds the renewed pair.
        const QString renewed = p.setting(QStringLiteral("auth/auth_token")).toString();
        const QString renewedRefresh = p.setting(QStringLiteral("auth/refresh_token")).toString();
        // (an access token minted within the same second as the sign-in's may
        // equal it: the claims are the same)
        QVERIFY(!renewed.isEmpty());
        QVERIFY(!renewedRefresh.isEmpty());
        QVERIFY(renewedRefresh != s.refreshToken);
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(p.settingsPath()) & others, QFileDevice::Permissions());

        // The backend holds the readiness before the program has its answer and logs it.
        QTRY_VERIFY(p.logHas(QStringLiteral("[Availability] Pelix set_availability ready= true OK for clientId= \"%1\" "
                                            "deviceId= \"%2\"")
                                 .arg(s.userId, s.deviceId)));
        const QString log = p.log();
        for (const QString &secret : {s.authToken, s.refreshToken, renewed, renewedRefresh})
            QVERIFY2(!log.contains(secret), "a token reached the log");
        QCOMPARE(p.terminate(), 0);
    }

    // Signed in at start, the program registers the device for inbound call
    // notifications and keeps a notification stream open, acknowledging its
    // heartbeats to the routing service.
    void notificationStream_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<bool>("mapped");
        QTest::newRow("own account") << QString::fromLatin1(kOwnPhone) << false;
        QTest::newRow("agent of another admin") << QString::fromLatin1(kMemberPhone) << true;
    }
    void notificationStream()
    {
        QFETCH(QString, phone);
        QFETCH(bool, mapped);
        const e2e::Session s = startBackendAndSignIn(phone);
        QVERIFY(!s.authToken.isEmpty());
        e2e::Program p(root->path() + "/program");
        p.seed(s);
        QVERIFY(p.start(sandbox->env(), programEnv()));
        QTRY_COMPARE_WITH_TIMEOUT(sandbox->readiness(s.userId, s.deviceId), QStringLiteral("true"), e2e::deadline(15000));

        QVERIFY2(QTest::qWaitFor([&] { return sandbox->streaming(s.deviceId); }, 5000),
                 "the program opened no notification stream within 5 s of its start");
        const QList<QJsonObject> conns = sandbox->connections(s.deviceId);
        QCOMPARE(conns.size(), 1);
        QCOMPARE(conns.first().value(QStringLiteral("client_id")).toString(), s.userId);
        QCOMPARE(conns.first().value(QStringLiteral("user_id")).toString(), s.userId);
        // Heartbeats come every 0.5 s; each is acknowledged to the routing service.
        QTRY_VERIFY_WITH_TIMEOUT(sandbox->connections(s.deviceId).value(0).value(QStringLiteral("acks")).toInt() >= 2,
                                 e2e::deadline(5000));
        QVERIFY(p.logHas(QStringLiteral("[Incoming] start() — subscribing notification stream for user")));

        // The agent's own account, and for a mapped agent the admin's too.
        QString adminId;
        for (const QJsonValue &u : sandbox->state().value(QStringLiteral("users")).toArray()) {
            if (u.toObject().value(QStringLiteral("id")).toString() == s.userId)
                adminId = u.toObject().value(QStringLiteral("admin_id")).toString();
        }
        QCOMPARE(adminId.isEmpty(), !mapped);
        const QStringList wanted = mapped ? QStringList{s.userId, adminId} : QStringList{s.userId};
        QStringList registered;
        auto registrations = [&] {
            registered.clear();
            for (const QJsonValue &v : sandbox->state().value(QStringLiteral("registrations")).toArray()) {
                const QJsonObject r = v.toObject();
                if (r.value(QStringLiteral("device_id")).toString() != s.deviceId)
                    continue;
                if (r.value(QStringLiteral("token")).toString() != QStringLiteral("desktop-grpc-") + s.deviceId
                    || r.value(QStringLiteral("type")).toString() != QStringLiteral("website")
                    || r.value(QStringLiteral("platform")).toString().isEmpty())
                    continue;
                registered << r.value(QStringLiteral("client_id")).toString();
            }
            registered.removeDuplicates();
            registered.sort();
            return registered;
        };
        QStringList sortedWanted = wanted;
        sortedWanted.sort();
        QTRY_COMPARE_WITH_TIMEOUT(registrations(), sortedWanted, e2e::deadline(5000));
        QCOMPARE(p.terminate(), 0);
    }

    // SIGTERM quits through the normal path: the routing service hears that
    // the device takes no more calls before the process is gone. With "do not
    // disturb" nothing is pushed at quit. The quit waits on nothing but that
    // push (up to 1.5 s for its answer) and its threads' ends: asleep for at
    // most a second beyond the push's grace. Its own work (the interface's
    // teardown: 50-110 ms here, 1.6-2.8 s of CPU under AddressSanitizer,
    // whose every free records its whole stack) stretches with the
    // deadlines; the time a loaded machine keeps it waiting for a CPU does
    // not count.
    void sigtermMarksDeviceNotReady_data()
    {
        QTest::addColumn<QString>("presence");
        QTest::addColumn<QString>("readyAtStart");
        QTest::addColumn<QString>("readyAfterQuit");
        QTest::newRow("away") << "away" << "true" << "false";
        QTest::newRow("available") << "available" << "true" << "false";
        QTest::newRow("do not disturb") << "dnd" << "false" << "false";
    }
    void sigtermMarksDeviceNotReady()
    {
        QFETCH(QString, presence);
        QFETCH(QString, readyAtStart);
        QFETCH(QString, readyAfterQuit);
        const e2e::Session s = startBackendAndSignIn(QString::fromLatin1(kOwnPhone));
        QVERIFY(!s.authToken.isEmpty());
        e2e::Program p(root->path() + "/program");
        p.seed(s, {{QStringLiteral("presence_mode"), presence}});
        QProcessEnvironment env = programEnv();
        if (const QString asan = quorbatest::asanOptionsWithoutLeakCheck(); !asan.isEmpty())
            env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        QVERIFY(p.start(sandbox->env(), env));
        QTRY_COMPARE_WITH_TIMEOUT(sandbox->readiness(s.userId, s.deviceId), readyAtStart, e2e::deadline(15000));
        QTRY_VERIFY_WITH_TIMEOUT(p.logHas(QStringLiteral("QML loaded OK, entering event loop")), e2e::deadline(10000));
        auto pushes = [&] {
            return p.log().count(QStringLiteral("[Availability] Pelix set_availability ready="));
        };
        // At start each availability fetch that succeeds pushes the readiness
        // once: the count is taken when every such push has been answered.
        auto fetches = [&] { return p.log().count(QStringLiteral("[Availability] fetch OK:")); };
        QTRY_VERIFY(fetches() >= 1 && pushes() == fetches());
        const int pushesBefore = pushes();

        quorbatest::QuitTime spent;
        QCOMPARE(p.terminate(nullptr, 15000, &spent), 0);
        qInfo().noquote() << "the quit took" << spent.text();
        QVERIFY2(spent.asleepMs() < 1500 + 1000 && spent.ownMs() < 1500 + e2e::deadline(3000),
                 qPrintable(QStringLiteral("the quit took %1").arg(spent.text())));
        QCOMPARE(sandbox->readiness(s.userId, s.deviceId), readyAfterQuit);
        const QString log = p.log();
        QVERIFY(log.contains(QStringLiteral("[INFO] [App] shutting down — marking this device unavailable")));
        if (presence == QLatin1String("dnd")) {
            QCOMPARE(pushes(), pushesBefore);
        } else {
            QCOMPARE(pushes(), pushesBefore + 1);
            QVERIFY(log.contains(QStringLiteral("[Availability] Pelix set_availability ready= false OK for "
                                                "clientId= \"%1\" deviceId= \"%2\"")
                                     .arg(s.userId, s.deviceId)));
        }
    }
};

QUORBA_TEST_MAIN(TestE2eSession)
#include "tst_e2e_session.moc"
