#include "core/platform/DrawingPath.h"
#include "tests/support/TestMain.h"

#include <QProcess>

class TestDrawingPath : public QObject
{
    Q_OBJECT
private slots:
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
        QTest::newRow("GPU, AMD") << none << QStringLiteral("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)")
                                  << false << false;
        QTest::newRow("user: opengl on llvmpipe") << QStringLiteral("opengl") << QStringLiteral("llvmpipe") << false
                                                  << true;
        QTest::newRow("user: rhi without OpenGL") << QStringLiteral("rhi") << none << false << true;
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
        if (!renderer.isNull() && !userChoice)
            QVERIFY2(c.reason.contains(renderer), qPrintable(c.reason)); // the log names what it saw
    }

    // The whole decision under the environment the tests run in: the
    // user's QT_QUICK_BACKEND is respected and logged as such.
    void userVariableWins()
    {
        const QByteArray saved = qgetenv("QT_QUICK_BACKEND");
        qputenv("QT_QUICK_BACKEND", "software");
        QTest::ignoreMessage(QtInfoMsg, "[Display] QT_QUICK_BACKEND=software is set: left to it");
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
        p.setWorkingDirectory(QDir::currentPath());
        p.start(QStringLiteral(QUORBA_BINARY), {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (p.exitCode() == 0)
            QVERIFY2(!out.trimmed().isEmpty(), "a renderer name");
        else
            QVERIFY2(p.exitCode() == 3 && out.isEmpty(), qPrintable(QString::number(p.exitCode()) + out));
        QVERIFY(!QFile::exists(QStringLiteral("quorbadialer-debug.log")));
    }
};

QUORBA_TEST_MAIN(TestDrawingPath)
#include "tst_drawingpath.moc"
