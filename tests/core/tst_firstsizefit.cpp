// The window's first size fits the screen's available area with the frame
// the window manager puts around it; once the agent has pressed a key or a
// button the size is left to the agent.

#include "core/FirstSizeFit.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>

class TestFirstSizeFit : public QObject
{
    Q_OBJECT

private slots:
    void fitted_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("fits") << QRect(0, 0, 1920, 1080) << QMargins(1, 28, 1, 1) << QRect(100, 100, 1100, 720)
                              << QRect(100, 100, 1100, 720);
        QTest::newRow("720 rows, no frame") << QRect(0, 0, 1280, 720) << QMargins() << QRect(0, 0, 1100, 720)
                                            << QRect(0, 0, 1100, 720);
        QTest::newRow("720 rows, a title bar") << QRect(0, 0, 1280, 720) << QMargins(0, 20, 0, 0)
                                               << QRect(0, 20, 1100, 720) << QRect(0, 20, 1100, 700);
        QTest::newRow("a panel at the top and a frame") << QRect(0, 24, 1366, 744) << QMargins(2, 30, 2, 2)
                                                         << QRect(133, 54, 1100, 720) << QRect(133, 54, 1100, 712);
        QTest::newRow("placed too low") << QRect(0, 0, 1280, 800) << QMargins(0, 20, 0, 0)
                                        << QRect(10, 200, 1100, 720) << QRect(10, 80, 1100, 720);
        QTest::newRow("placed too far right") << QRect(0, 0, 1280, 800) << QMargins(1, 1, 1, 1)
                                              << QRect(400, 1, 1100, 720) << QRect(179, 1, 1100, 720);
        QTest::newRow("a narrow screen") << QRect(0, 0, 1024, 768) << QMargins(1, 1, 1, 1)
                                         << QRect(1, 1, 1100, 720) << QRect(1, 1, 1022, 720);
        QTest::newRow("smaller than the minimum") << QRect(0, 0, 800, 600) << QMargins(0, 20, 0, 0)
                                                  << QRect(0, 20, 1100, 720) << QRect(0, 20, 800, 640);
    }
    void fitted()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QRect, geometry);
        QFETCH(QRect, expected);
        QCOMPARE(fittedGeometry(available, frame, geometry, QSize(680, 640)), expected);
    }

    // A window shown before its frame is known is fitted again when the
    // window manager frames it; after the agent's first key it is not.
    void refitsWhenFramed()
    {
        QWindow window;
        // No frame of the offscreen platform's own: the test's is the frame.
        window.setFlags(Qt::Window | Qt::FramelessWindowHint);
        const QRect available = window.screen()->availableGeometry();
        window.setMinimumSize(QSize(100, 100));
        window.setGeometry(QRect(available.topLeft(), available.size()));
        QMargins frame;
        auto *fit = new FirstSizeFit(&window, [&frame](const QWindow *) { return frame; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.geometry(), QRect(available.topLeft(), available.size()));

        frame = QMargins(0, 28, 0, 0);
        QMoveEvent framed(window.position(), window.position());
        QCoreApplication::sendEvent(&window, &framed);
        QTRY_COMPARE(window.geometry().height(), available.height() - 28);
        QTRY_COMPARE(window.geometry().top(), available.top() + 28);

        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&window, &key);
        QVERIFY(fit->done());
        frame = QMargins(0, 60, 0, 0);
        QCoreApplication::sendEvent(&window, &framed);
        QCoreApplication::processEvents();
        QCOMPARE(window.geometry().height(), available.height() - 28);
    }
};

QTEST_MAIN(TestFirstSizeFit)
#include "tst_firstsizefit.moc"
