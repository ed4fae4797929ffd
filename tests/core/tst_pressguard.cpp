// The press guard against what the interface tests in QML cannot reach: the
// wall clock stepping back right after something came up (a time sync, a
// laptop waking), the auto-repeats of a key held down, the window brought to
// the front under a resting pointer, releases that go to another program,
// touch, and a frame drawn late.
//
// The wall clock of this process is ours: clock_gettime(CLOCK_REALTIME) and
// gettimeofday are replaced below by versions that add a settable offset,
// so Qt's and the script engine's idea of "now" steps while the monotonic
// clock runs on.

#include "core/DesktopShell.h"
#include "core/KeyActivation.h"
#include "core/PressGuard.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJSEngine>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QEnterEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {
std::atomic<long long> wallOffsetMs{0};

using ClockGettime = int (*)(clockid_t, struct timespec *);
using Gettimeofday = int (*)(struct timeval *, void *);

void shift(struct timespec *ts)
{
    const long long offset = wallOffsetMs.load();
    long long ns = ts->tv_nsec + (offset % 1000) * 1000000LL;
    ts->tv_sec += offset / 1000 + ns / 1000000000LL;
    ns %= 1000000000LL;
    if (ns < 0) {
        ns += 1000000000LL;
        ts->tv_sec -= 1;
    }
    ts->tv_nsec = long(ns);
}
} // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec *ts)
{
    static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int rc = real(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        shift(ts);
    return rc;
}

extern "C" int gettimeofday(struct timeval *tv, void *tz)
{
    static const auto real = reinterpret_cast<Gettimeofday>(dlsym(RTLD_NEXT, "gettimeofday"));
    const int rc = real(tv, tz);
    if (rc == 0 && tv) {
        struct timespec ts { tv->tv_sec, tv->tv_usec * 1000 };
        shift(&ts);
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return rc;
}

namespace {
const char *kScene = R"QML(
import QtQuick
import QtQuick.Controls
Window {
    width: 400; height: 300; visible: true
    property int clicks: 0
    Button { objectName: "landing"; x: 10; y: 10; text: "Landed on"; onClicked: clicks++ }
    Rectangle {
        objectName: "area"
        x: 150; y: 10; width: 200; height: 200
        color: "transparent"
        Button { anchors.fill: parent; anchors.margins: 20; text: "Beneath"; onClicked: clicks++ }
    }
}
)QML";
} // namespace

class TestPressGuard : public QObject
{
    Q_OBJECT

    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    KeyActivation *m_keys = nullptr;
    PressGuard *m_guard = nullptr;

    QQuickItem *item(const char *name) { return m_window->findChild<QQuickItem *>(QLatin1String(name)); }
    int clicks() const { return m_window->property("clicks").toInt(); }

    // A key event as the platform delivers a held key's repeats.
    void send(QEvent::Type type, int key, bool autoRepeat, QWindow *to = nullptr)
    {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), autoRepeat);
        QGuiApplication::sendEvent(to ? to : m_window, &event);
    }
    void later(int ms) { m_guard->setFrozenNow(m_guard->frozenNow() + ms); }
    // Arms `area` and lets the window draw the frame that shows it.
    void armDrawn(QQuickItem *area)
    {
        QSignalSpy frames(m_window, &QQuickWindow::frameSwapped);
        m_guard->arm(area);
        QVERIFY(frames.wait(5000));
    }
    // Another program's window, which has the keys and takes what goes
    // there (the guard sees no Quick window in it).
    QWindow *otherProgram()
    {
        auto *other = new QWindow;
        other->setGeometry(500, 0, 200, 200);
        other->show();
        other->requestActivate();
        if (!QTest::qWaitForWindowActive(other))
            qWarning("the other window did not become active");
        m_others.append(other);
        return other;
    }
    QList<QWindow *> m_others;

private slots:
    void init()
    {
        wallOffsetMs = 0;
        m_engine = new QQmlEngine;
        QQmlComponent c(m_engine);
        c.setData(kScene, QUrl());
        m_window = qobject_cast<QQuickWindow *>(c.create());
        QVERIFY2(m_window, qPrintable(c.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // As the program installs them: the guard last, so it sees a Return
        // before it presses the focused button.
        m_keys = new KeyActivation;
        qApp->installEventFilter(m_keys);
        m_guard = new PressGuard;
        qApp->installEventFilter(m_guard);
    }
    void cleanup()
    {
        wallOffsetMs = 0;
        qDeleteAll(m_others);
        m_others.clear();
        qApp->removeEventFilter(m_guard);
        qApp->removeEventFilter(m_keys);
        delete m_guard;
        delete m_keys;
        delete m_window;
        delete m_engine;
    }

    // The wall clock steps back a minute just after a landing and an
    // arming: a second later, the keys and clicks act again.
    void wallClockStepBack()
    {
        QJSEngine js;
        const double before = js.evaluate(QStringLiteral("Date.now()")).toNumber();
        QTest::mouseMove(m_window, QPoint(250, 110));
        // The moment of the area counts from the frame that shows it: on a
        // loaded machine that frame comes well after the arming.
        armDrawn(item("area"));
        QVERIFY(m_guard->land(item("landing"), Qt::TabFocusReason));
        const double start = m_guard->now();
        wallOffsetMs = -60000;
        QVERIFY(js.evaluate(QStringLiteral("Date.now()")).toNumber() < before - 50000);
        QVERIFY(QDateTime::currentMSecsSinceEpoch() < qint64(before) - 50000);

        // Within the moment: held.
        QTest::keyClick(m_window, Qt::Key_Space);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 110));
        QCOMPARE(clicks(), 0);

        // Waiting for the guard's own second to pass (its clock, not a sleep
        // of ours): the next press is the agent's.
        QTRY_VERIFY_WITH_TIMEOUT(m_guard->now() - start >= PressGuard::kDefaultHoldMs, 5000);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 110));
        QCOMPARE(clicks(), 1);
        QVERIFY(m_guard->land(item("landing"), Qt::TabFocusReason));
        m_guard->setFrozenNow(m_guard->now() + PressGuard::kDefaultHoldMs);
        QTest::keyClick(m_window, Qt::Key_Space);
        QCOMPARE(clicks(), 2);
    }

    // Space held down since before the keys landed: its repeats never press
    // what the keys landed on, however long they go on; its release neither.
    // A Return pressed within the moment and held: its repeats are held after
    // the moment too.
    void repeatsOfAKeyHeldDown_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("downBeforeLanding");
        QTest::newRow("Space down since before") << int(Qt::Key_Space) << true;
        QTest::newRow("Return down since before") << int(Qt::Key_Return) << true;
        QTest::newRow("Return pressed within the moment") << int(Qt::Key_Return) << false;
    }
    void repeatsOfAKeyHeldDown()
    {
        QFETCH(int, key);
        QFETCH(bool, downBeforeLanding);
        m_guard->setFrozenNow(1e9);
        if (downBeforeLanding)
            send(QEvent::KeyPress, key, false);
        QVERIFY(m_guard->land(item("landing"), Qt::TabFocusReason));
        if (!downBeforeLanding)
            send(QEvent::KeyPress, key, false);
        for (int i = 0; i < 5; ++i) {
            m_guard->setFrozenNow(m_guard->frozenNow() + 500);
            send(QEvent::KeyRelease, key, true);
            send(QEvent::KeyPress, key, true);
        }
        send(QEvent::KeyRelease, key, false);
        QCOMPARE(clicks(), 0);
        QVERIFY(!item("landing")->property("pressed").toBool());
        // Pressed anew after the moment: the agent's own.
        QTest::keyClick(m_window, Qt::Key(key));
        QCOMPARE(clicks(), 1);
    }

    // The agent had left the window for another program, the pointer resting
    // on that program's control; a ring brings the window to the front under
    // it. The click made there a moment later was meant for the other
    // program: held while the pointer rests, until a second has passed.
    // Moved onto what came up, it is aimed and acts once the first 300 ms
    // are over. The pointer may have stayed over the window all along (the
    // other program's window beside it had the keys, no Leave came): its
    // next position over the window, however far from the last one it saw,
    // is where it rests, not a move.
    void raisedUnderARestingPointer_data()
    {
        QTest::addColumn<bool>("byRaise");   // armed by the raise, else by what came up
        QTest::addColumn<bool>("left");      // the pointer left the window before
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("moved");
        QTest::addColumn<bool>("held");
        QTest::newRow("raised, resting, 400 ms") << true << true << 400 << 0 << true;
        QTest::newRow("raised, resting, 999 ms") << true << true << 999 << 0 << true;
        QTest::newRow("raised, resting, 1000 ms") << true << true << 1000 << 0 << false;
        QTest::newRow("raised, moved 40 px, 400 ms") << true << true << 400 << 40 << false;
        QTest::newRow("raised, moved 40 px, 200 ms") << true << true << 200 << 40 << true;
        QTest::newRow("raised with no Leave before, resting, 400 ms") << true << false << 400 << 0 << true;
        QTest::newRow("raised with no Leave before, moved 40 px, 400 ms") << true << false << 400 << 40 << false;
        QTest::newRow("ringing layer, resting, 400 ms") << false << true << 400 << 0 << true;
        QTest::newRow("ringing layer, moved 40 px, 400 ms") << false << true << 400 << 40 << false;
    }
    void raisedUnderARestingPointer()
    {
        QFETCH(bool, byRaise);
        QFETCH(bool, left);
        QFETCH(int, after);
        QFETCH(int, moved);
        QFETCH(bool, held);
        // The agent worked in the window, then went to another program.
        QTest::mouseMove(m_window, QPoint(60, 250));
        if (left) {
            QEvent leave(QEvent::Leave);
            QGuiApplication::sendEvent(m_window, &leave);
        }
        otherProgram();
        QVERIFY(!m_window->isActive());
        m_guard->setFrozenNow(1e9);
        if (byRaise) {
            QSignalSpy frames(m_window, &QQuickWindow::frameSwapped);
            bringWindowToFront(m_window, m_guard);
            QVERIFY(frames.wait(5000));
        } else {
            armDrawn(item("area"));
        }
        // The window comes up under the resting pointer: it enters the
        // window there, or, never having left it, moves there unseen.
        const QPointF rest(250, 110);
        if (left) {
            QEnterEvent enter(rest, rest, m_window->mapToGlobal(rest));
            QGuiApplication::sendEvent(m_window, &enter);
        } else {
            QMouseEvent move(QEvent::MouseMove, rest, rest, m_window->mapToGlobal(rest), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QGuiApplication::sendEvent(m_window, &move);
        }
        later(after);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, rest.toPoint() + QPoint(moved, 0));
        QCOMPARE(clicks(), held ? 0 : 1);
    }

    // The window already in front with the keys: a ring raises nothing
    // under the pointer, and a click at its resting place acts.
    void raisedWhileInFront()
    {
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTest::mouseMove(m_window, QPoint(250, 110));
        m_guard->setFrozenNow(1e9);
        bringWindowToFront(m_window, m_guard);
        later(400);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 110));
        QCOMPARE(clicks(), 1);
    }

    // A held press whose release went to another program: the next press of
    // the key or button, aimed after the moment, acts whole (its release is
    // not taken for the lost one) and leaves nothing pressed.
    void lostReleaseOfAHeldKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
    }
    void lostReleaseOfAHeldKey()
    {
        QFETCH(int, key);
        QWindow *other = otherProgram();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        m_guard->setFrozenNow(1e9);
        QVERIFY(m_guard->land(item("landing"), Qt::TabFocusReason));
        send(QEvent::KeyPress, key, false);
        send(QEvent::KeyRelease, key, false, other);
        QCOMPARE(clicks(), 0);
        later(PressGuard::kDefaultHoldMs);
        QTest::keyClick(m_window, Qt::Key(key));
        QCOMPARE(clicks(), 1);
        QVERIFY(!item("landing")->property("pressed").toBool());
    }
    void lostReleaseOfAHeldPress()
    {
        QWindow *other = otherProgram();
        m_guard->setFrozenNow(1e9);
        QTest::mouseMove(m_window, QPoint(250, 110));
        armDrawn(item("area"));
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 110));
        QTest::mouseRelease(other, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QCOMPARE(clicks(), 0);
        later(PressGuard::kDefaultHoldMs);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(280, 140));
        QCOMPARE(clicks(), 1);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(280, 140));
        QCOMPARE(clicks(), 2);
    }

    // A tap is a press at its point: held for the first 300 ms, and until a
    // second has passed where the last touch was; aimed elsewhere it acts.
    void touch_data()
    {
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("moved");
        QTest::addColumn<bool>("held");
        QTest::newRow("at once") << 0 << 40 << true;
        QTest::newRow("at 299 ms") << 299 << 40 << true;
        QTest::newRow("elsewhere at 400 ms") << 400 << 40 << false;
        QTest::newRow("where the last touch was at 400 ms") << 400 << 0 << true;
        QTest::newRow("there at 1000 ms") << 1000 << 0 << false;
    }
    void touch()
    {
        QFETCH(int, after);
        QFETCH(int, moved);
        QFETCH(bool, held);
        static QPointingDevice *screen = QTest::createTouchDevice();
        const QPoint last(250, 110);
        // The finger last touched here, on what was there before.
        QTest::touchEvent(m_window, screen).press(0, last);
        QTest::touchEvent(m_window, screen).release(0, last);
        const int before = clicks();
        m_guard->setFrozenNow(1e9);
        armDrawn(item("area"));
        later(after);
        QTest::touchEvent(m_window, screen).press(0, last + QPoint(moved, 0));
        QTest::touchEvent(m_window, screen).release(0, last + QPoint(moved, 0));
        QCOMPARE(clicks() - before, held ? 0 : 1);
        QVERIFY(!item("area")->childItems().first()->property("pressed").toBool());
    }

    // What came up is drawn late (a slow frame, a busy event loop): a press
    // before the frame that shows it was meant for what was there, however
    // long ago the area was armed; the moment counts from that frame.
    void countedFromTheFrameThatShowsIt()
    {
        QTest::mouseMove(m_window, QPoint(200, 250));
        m_guard->setFrozenNow(1e9);
        QSignalSpy frames(m_window, &QQuickWindow::frameSwapped);
        m_guard->arm(item("area"));
        later(400); // the event loop busy, nothing drawn yet
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 110));
        QCOMPARE(clicks(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 5000);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(290, 140));
        QCOMPARE(clicks(), 0);
        later(PressGuard::kDefaultBlindMs);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 110));
        QCOMPARE(clicks(), 1);
    }
};

QTEST_MAIN(TestPressGuard)
#include "tst_pressguard.moc"
