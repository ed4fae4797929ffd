#include "app/QuitSequence.h"
#include "tests/support/TestMain.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <memory>

// The quit's first moment: known as soon as the quit is asked for, before
// any later event is handled, however it is asked for. Each case runs the
// application's own event loop until it ends.
class TestQuitStart : public QObject
{
    Q_OBJECT

    // Runs the application's event loop, doing `ask` once it runs; returns
    // whether the quit had begun right after `ask` returned, before the
    // event loop handled anything else.
    static bool runAndAsk(QuitStart *start, const std::function<void()> &ask)
    {
        bool atOnce = false;
        // What this run leaves queued goes with it.
        QObject run;
        QTimer::singleShot(0, &run, [&] {
            ask();
            atOnce = start->hasBegun();
        });
        // An application whose quit never comes is ended by this guard, and fails.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, &run, [] { QCoreApplication::exit(1); });
        guard.start(20000);
        const int rc = QCoreApplication::exec();
        if (rc != 0)
            qWarning("the event loop was ended by the guard");
        return atOnce;
    }

private slots:
    // A quit asked for by a signal, the tray or the updater, no window shown.
    void askedQuitBeginsAtOnce()
    {
        auto start = std::make_unique<QuitStart>(qobject_cast<QGuiApplication *>(qApp));
        QSignalSpy begun(start.get(), &QuitStart::begun);
        QVERIFY(runAndAsk(start.get(), [] { QCoreApplication::quit(); }));
        QCOMPARE(begun.size(), 1);
    }

    // The last window closed: the application asks itself to quit only
    // when its event loop comes round; the quit has begun before that.
    void closedWindowBeginsAtOnce()
    {
        auto start = std::make_unique<QuitStart>(qobject_cast<QGuiApplication *>(qApp));
        QSignalSpy begun(start.get(), &QuitStart::begun);
        QWindow window;
        window.resize(120, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(runAndAsk(start.get(), [&window] { window.close(); }));
        QCOMPARE(begun.size(), 1);
    }
};

QUORBA_TEST_MAIN(TestQuitStart)
#include "tst_quitstart.moc"
