#include "tests/support/QuitTime.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

// With nothing to do, a quit waits on nothing: not on the call audio thread
// (which could hold it a second or more), nor on the audio server. Its own
// time (the wall time less what a loaded machine kept it waiting for a CPU)
// stays under a second, and it sleeps at most a few hundred milliseconds all
// told (threads ending, the audio server's connection closing). Under
// AddressSanitizer each allocation records its whole stack, which makes the
// tear-down of the interface several times slower.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kQuitBoundMs = 2000;
#else
constexpr qint64 kQuitBoundMs = 1000;
#endif
constexpr qint64 kQuitAsleepMs = 400;

// The real program, offscreen, in a private home and working directory.
class TestSmoke : public QObject
{
    Q_OBJECT

    static QString logText(const QString &dir)
    {
        QFile f(dir + QStringLiteral("/quorbadialer-debug.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static void startProgram(QProcess &p, const QString &root, const QStringList &extraEnv = {})
    {
        // Nothing may leave the machine: every remote endpoint points at a closed local port.
        QProcessEnvironment env = quorbatest::privateProgramEnvironment(root, QStringLiteral("http://127.0.0.1:9"));
        for (const QString &kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root + "/work");
        p.start(QStringLiteral(QUORBA_BINARY), {});
    }

private slots:
    void startsLoadsAndQuitsOnSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void startsLoadsAndQuitsOnSignal()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir root;
        QProcess p;
        startProgram(p, root.path());
        QVERIFY(p.waitForStarted(10000));
        const QString work = root.path() + "/work";
        QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("QML loaded OK, entering event loop")), 30000);
        const QString log = logText(work);
        QVERIFY(log.contains(QStringLiteral("[INFO] main() start")));
        QVERIFY(!log.contains(QStringLiteral("DEBUG MODE")));
        QVERIFY2(!log.contains(QStringLiteral("[CRIT]")), qPrintable(log));
        ::kill(pid_t(p.processId()), signalNumber);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    // Not signed in and no call: nothing is left to do at quit, so the
    // program is gone at once, with the test run's audio server and without
    // any, and the call audio thread ends on its own (no stop-wait warning):
    // 180-280 ms on two cores busy with other work, of which 40-60 ms on a
    // CPU, 110-160 ms waiting for one and 10-55 ms asleep. The time a loaded
    // machine keeps it waiting for a CPU is taken out of its bound.
    void quitsPromptlyWithNothingToDo_data()
    {
        QTest::addColumn<QString>("pulseServer");
        QTest::newRow("with the audio server") << qEnvironmentVariable("PULSE_SERVER");
        QTest::newRow("without an audio server") << QStringLiteral("unix:/nonexistent/quorba-no-audio-server");
    }
    void quitsPromptlyWithNothingToDo()
    {
        QFETCH(QString, pulseServer);
        QTemporaryDir root;
        QProcess p;
        QStringList env;
        if (!pulseServer.isEmpty())
            env << QStringLiteral("PULSE_SERVER=") + pulseServer;
        // Without the media library: it is readied for calls on a thread of
        // its own from the start and a quit waits for that work (in a fresh
        // home it includes the library's first plugin scan, over a second).
        // What is measured here is the quit itself.
        env << QStringLiteral("QUORBAVINTH_WEBRTC=0");
        if (const QString asan = quorbatest::asanOptionsWithoutLeakCheck(); !asan.isEmpty())
            env << QStringLiteral("ASAN_OPTIONS=") + asan;
        startProgram(p, root.path(), env);
        QVERIFY(p.waitForStarted(10000));
        const QString work = root.path() + "/work";
        QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("QML loaded OK, entering event loop")), 30000);
        quorbatest::QuitClock clock(p.processId());
        ::kill(pid_t(p.processId()), SIGTERM);
        const quorbatest::QuitTime took = clock.follow([&] { return p.state() == QProcess::NotRunning; }, 15000);
        QCOMPARE(p.state(), QProcess::NotRunning);
        qInfo().noquote() << "the quit took" << took.text();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString log = logText(work);
        QVERIFY2(log.contains(QStringLiteral("[App] shutting down")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("did not stop")), qPrintable(log));
        QVERIFY2(took.ownMs() < kQuitBoundMs && took.asleepMs() < kQuitAsleepMs,
                 qPrintable(QStringLiteral("the quit took %1").arg(took.text())));
    }

    // The audio loopback test starts 1200 ms after the event loop starts,
    // however long the interface takes to load: here the program is held
    // (stopped) for 1.5 s while it loads, and the test still comes 1200 ms
    // after the loop starts, not at once as it would with a timer that ran
    // from the start of the load.
    void loopbackTestStartsOnceTheLoopRuns()
    {
        for (int attempt = 1;; ++attempt) {
            QTemporaryDir root;
            QProcess p;
            startProgram(p, root.path(), {QStringLiteral("QUORBAVINTH_AUDIO_TEST=smoke-loopback"),
                                          QStringLiteral("QUORBAVINTH_WEBRTC=0")});
            QVERIFY(p.waitForStarted(10000));
            const QString work = root.path() + "/work";
            QVERIFY(QTest::qWaitFor([&] { return logText(work).contains(QStringLiteral("loading QML module")); }, 30000));
            ::kill(pid_t(p.processId()), SIGSTOP);
            const bool loadedAlready = logText(work).contains(QStringLiteral("QML loaded OK"));
            if (!loadedAlready)
                QTest::qWait(1500); // the interface's load held up
            ::kill(pid_t(p.processId()), SIGCONT);
            QElapsedTimer clock;
            clock.start();
            QVERIFY(QTest::qWaitFor([&] { return logText(work).contains(QStringLiteral("QML loaded OK")); }, 30000));
            const qint64 loopAt = clock.elapsed();
            QVERIFY(QTest::qWaitFor([&] { return logText(work).contains(QStringLiteral("[AudioTest] DEV MODE")); },
                                    30000));
            const qint64 testAfterMs = clock.elapsed() - loopAt;
            ::kill(pid_t(p.processId()), SIGTERM);
            QVERIFY(p.waitForFinished(15000));
            if (loadedAlready) {
                // The load was over before the program could be stopped.
                QVERIFY2(attempt < 3, "the interface loaded before the program could be stopped, three times");
                continue;
            }
            QVERIFY2(testAfterMs >= 1000, qPrintable(QStringLiteral("the loopback test came %1 ms after the loop "
                                                                    "started")
                                                         .arg(testAfterMs)));
            return;
        }
    }

    // An interface that cannot load: the program says so and ends with -1
    // (status 255) without entering its event loop. A module the interface
    // imports is shadowed, through the QML import path, by one whose own
    // import is not installed.
    void interfaceThatFailsToLoad()
    {
        QTemporaryDir root;
        const QString imports = root.path() + QStringLiteral("/imports");
        QVERIFY(QDir().mkpath(imports + QStringLiteral("/QtQuick/Layouts")));
        QFile qmldir(imports + QStringLiteral("/QtQuick/Layouts/qmldir"));
        QVERIFY(qmldir.open(QIODevice::WriteOnly));
        qmldir.write("module QtQuick.Layouts\nimport QuorbaNoSuchModule auto\n");
        qmldir.close();
        QProcess p;
        startProgram(p, root.path(), {QStringLiteral("QML_IMPORT_PATH=") + imports,
                                      QStringLiteral("QUORBAVINTH_AUDIO_TEST=call-smoke")});
        QVERIFY(p.waitForStarted(10000));
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 255);
        const QString log = logText(root.path() + "/work");
        QVERIFY2(log.contains(QStringLiteral("[CRIT] rootObjects empty — QML failed to load")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[CRIT] QML: ")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("QML loaded OK")));
        QVERIFY(!log.contains(QStringLiteral("[App] shutting down")));
        QVERIFY(!log.contains(QStringLiteral("call-smoke")));
    }

    // The banner follows a non-empty QUORBAVINTH_DEBUG; set to an empty
    // value the variable counts as not set.
    void debugBanner_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("banner");
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("set but empty") << QString() << false;
    }
    void debugBanner()
    {
        QFETCH(QString, value);
        QFETCH(bool, banner);
        QTemporaryDir root;
        QProcess p;
        startProgram(p, root.path(), {QStringLiteral("QUORBAVINTH_DEBUG=") + value});
        QVERIFY(p.processEnvironment().contains(QStringLiteral("QUORBAVINTH_DEBUG")));
        QVERIFY(p.waitForStarted(10000));
        const QString work = root.path() + "/work";
        QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("QML loaded OK")), 30000);
        const QString log = logText(work);
        QCOMPARE(log.contains(QStringLiteral("[INFO] ") + QString(53, QLatin1Char('='))), banner);
        QCOMPARE(log.contains(QStringLiteral("[INFO]  QUORBAVINTH DIALER — DEBUG MODE (QUORBAVINTH_DEBUG=1)")), banner);
        QCOMPARE(log.contains(QStringLiteral("DEBUG MODE")), banner);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
    }
};

QUORBA_TEST_MAIN(TestSmoke)
#include "tst_smoke.moc"
