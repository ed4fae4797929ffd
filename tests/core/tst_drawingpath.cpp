/*
 * Checks how the program decides whether Qt Quick draws with its software renderer, at three
 * depths. A table feeds chooseDrawingPath() with a user setting and a renderer name, then
 * applyDrawingPath() runs in this process against the real environment, and last the built program
 * is started, once as a probe and once as a whole on a private X display. The started program is
 * steered by environment variables and judged by its exit code, its standard output, its log file
 * and its mapped libraries, so the environment and working directory have to be set before
 * start().
 */
#include "core/platform/DrawingPath.h"
#include "tests/support/TestMain.h"

#include "tests/support/FakeHttpServer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

class TestDrawingPath : public QObject
{
    Q_OBJECT
private slots:
    // The rows fall into two groups. Without a user value the renderer's name decides; with one,
    // the value decides whatever the renderer is.
    void choice_data()
    {
        QTest::addColumn<QString>("userBackend");
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::addColumn<bool>("userChoice");

        const QString none; // null: not set / no OpenGL
        QTest::newRow("llvmpipe") << none << QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << true << false;
        QTest::newRow("softpipe") << none << QStringLiteral("softpipe") << true << false;
        QTest::newRow("swrast") << none << QStringLiteral("Mesa DRI swrast") << true << false;
        QTest::newRow("software rasterizer") << none << QStringLiteral("Software Rasterizer") << true << false;
        QTest::newRow("WARP") << none << QStringLiteral("D3D12 (Microsoft Basic Render Driver)") << true << false;
        QTest::newRow("no OpenGL") << none << none << true << false;
        QTest::newRow("GPU") << none << QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false << false;
        // The name holds "LLVM 15.0.6" just as the llvmpipe row does, yet this is a GPU: matching
        // on LLVM alone would put such a machine on the software renderer.
        QTest::newRow("GPU, AMD") << none << QStringLiteral("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)")
                                  << false << false;
        // The user's value outweighs the renderer: opengl gives software = false even on llvmpipe,
        // which gives true when nothing is set.
        QTest::newRow("user: opengl on llvmpipe") << QStringLiteral("opengl") << QStringLiteral("llvmpipe") << false
                                                  << true;
        QTest::newRow("user: rhi without OpenGL") << QStringLiteral("rhi") << none << false << true;
        // userChoice tells who decided, not what was decided, so both flags can be true together.
        QTest::newRow("user: software on a GPU") << QStringLiteral("software") << QStringLiteral("NVIDIA GeForce")
                                                 << true << true;
    }

    void choice()
    {
        QFETCH(QString, userBackend);
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QFETCH(bool, userChoice);
        const DrawingPathChoice c = chooseDrawingPath(userBackend, renderer);
        QCOMPARE(c.software, software);
        QCOMPARE(c.userChoice, userChoice);
        QVERIFY(!c.reason.isEmpty());
        // A null renderer has no name to look for, and when the user's value decided, the reason
        // need not mention the renderer.
        if (!renderer.isNull() && !userChoice)
            QVERIFY2(c.reason.contains(renderer), qPrintable(c.reason)); // the log names what it saw
    }

    // The whole decision under the environment the tests run in: the
    // user's QT_QUICK_BACKEND is respected and logged as such.
    void userVariableWins()
    {
        const QByteArray saved = qgetenv("QT_QUICK_BACKEND");
        qputenv("QT_QUICK_BACKEND", "software");
        // Must come before the call: it swallows this one message and also fails the test if the
        // message does not arrive, so it is the check that the decision is logged.
        QTest::ignoreMessage(QtInfoMsg, "[Display] QT_QUICK_BACKEND=software is set: left to it");
        // Takes no arguments and works from the process environment, which is why the variable is
        // set with qputenv() above and not passed in.
        const DrawingPathChoice c = applyDrawingPath();
        QVERIFY(c.userChoice);
        QVERIFY(c.software);
        qputenv("QT_QUICK_BACKEND", saved);
    }

    // The program as its own probe: it answers with the renderer (or the
    // status for no OpenGL) and does nothing else, not even write its log.
    void programAsProbe()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORBAVINTH_OPENGL_PROBE"), QStringLiteral("1"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        p.setProcessEnvironment(env);
        // The log path checked at the end is relative, so the program and the test must share a
        // working directory for that check to look in the right place.
        p.setWorkingDirectory(QDir::currentPath());
        p.start(QStringLiteral(QUORBA_BINARY), {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // Both outcomes pass, since the machine may or may not have OpenGL: exit code 0 needs a
        // name on standard output, exit code 3 needs no output at all.
        if (p.exitCode() == 0)
            QVERIFY2(!out.trimmed().isEmpty(), "a renderer name");
        else
            QVERIFY2(p.exitCode() == 3 && out.isEmpty(), qPrintable(QString::number(p.exitCode()) + out));
        QVERIFY(!QFile::exists(QStringLiteral("quorbadialer-debug.log")));
    }

    // The real program on an X display whose OpenGL is Mesa's llvmpipe, and
    // without QT_QUICK_BACKEND (which every test process sets): the window
    // itself reports that it draws with Qt Quick's software renderer, and
    // the OpenGL driver never enters the process.
    void windowDrawsInSoftwareOnSoftwareOpenGl()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QUORBA_SKIP_OR_FAIL("Xvfb is not installed");
        // Xvfb picks a free display and writes its number on its standard
        // output (-displayfd 1).
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(xvfb.waitForStarted(10000));
        // Scope guards run in reverse order of declaration, so the guard further down stops the
        // program before this one takes its display away, also when a failed check returns early.
        const auto stopXvfb = qScopeGuard([&xvfb] {
            xvfb.terminate();
            if (!xvfb.waitForFinished(5000))
                xvfb.kill();
        });
        // Ends on a whole line or on the end of Xvfb. In the second case, with nothing written,
        // readLine() gives an empty string and the next check fails without waiting out the 20
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine() || xvfb.state() != QProcess::Running; }, 20000));
        const QString display = QString::fromLatin1(xvfb.readLine()).trimmed();
        QVERIFY2(!display.isEmpty(), "Xvfb gave no display number");

        QTemporaryDir root;
        QProcessEnvironment env = quorbatest::privateProgramEnvironment(
            root.path(), QStringLiteral("http://127.0.0.1:%1").arg(FakeHttpServer::closedPort()));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        // With the Wayland variable gone and xcb and DISPLAY set, the program connects to the Xvfb
        // started above and not to the desktop the tests run on. A display number 99 becomes
        // ":99".
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(root.path() + QStringLiteral("/work"));
        program.start(QStringLiteral(QUORBA_BINARY), {});
        QVERIFY(program.waitForStarted(10000));
        // The state is checked first because processId() is 0 once the program has ended, and
        // kill() with pid 0 would signal the test's own process group.
        const auto stopProgram = qScopeGuard([&program] {
            if (program.state() == QProcess::NotRunning)
                return;
            ::kill(pid_t(program.processId()), SIGTERM);
            if (!program.waitForFinished(15000))
                program.kill();
        });

        const QString logPath = root.path() + QStringLiteral("/work/quorbadialer-debug.log");
        // Reads the whole file afresh on each call, as the program may still be writing. A file
        // that is not there yet reads as an empty string, so the wait below simply tries again.
        const auto log = [&logPath] {
            QFile f(logPath);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        const QString reportLine = QStringLiteral("[Display] the window draws with");
        // An exit of the program also ends the wait; the checks below then judge whatever it had
        // logged.
        QTRY_VERIFY2_WITH_TIMEOUT(log().contains(reportLine) || program.state() == QProcess::NotRunning,
                                  qPrintable(log()), 60000);
        const QString text = log();
        // The display's OpenGL is a software one, as this check needs.
        QVERIFY2(text.contains(QStringLiteral("[Display] OpenGL renderer \"llvmpipe")), qPrintable(text));
        // The closing newline ties the match to the end of the line, so further text after the
        // renderer would fail.
        QVERIFY2(text.contains(reportLine + QStringLiteral(" Qt Quick's software renderer\n")), qPrintable(text));

        // Nothing of Mesa's OpenGL driver is mapped into the program.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
        // Has to be read while the program still runs, because the /proc entry goes away with the
        // process.
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QString mapped = QString::fromLatin1(maps.readAll());
        for (const char *driver : {"_dri.so", "libGLX_mesa", "libgallium"})
            QVERIFY2(!mapped.contains(QLatin1String(driver)), driver);
    }
};

QUORBA_TEST_MAIN(TestDrawingPath)
#include "tst_drawingpath.moc"
