#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

// Quitting must not wait on the call audio thread (its stop wait is 3 s).
// Under AddressSanitizer each allocation records its whole stack, which makes
// the tear-down of the interface several times slower.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kQuitBoundMs = 2000;
#else
constexpr qint64 kQuitBoundMs = 1000;
#endif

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
    // program is gone within half a second of the signal (100-450 ms on two
    // loaded cores), with the test run's audio server and without any, and
    // the call audio thread ends on its own (no stop-wait warning). The
    // bound below leaves a loaded machine room and still catches any wait
    // for the audio thread (3 s).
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
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(15000));
        const qint64 took = clock.elapsed();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString log = logText(work);
        QVERIFY2(log.contains(QStringLiteral("[App] shutting down")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("did not stop")), qPrintable(log));
        QVERIFY2(took < kQuitBoundMs, qPrintable(QStringLiteral("exit took %1 ms").arg(took)));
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
