// The press guard against what the interface tests in QML cannot reach: the
// wall clock stepping back right after something came up (a time sync, a
// laptop waking), and the auto-repeats of a key held down.
//
// The wall clock of this process is ours: clock_gettime(CLOCK_REALTIME) and
// gettimeofday are replaced below by versions that add a settable offset,
// so Qt's and the script engine's idea of "now" steps while the monotonic
// clock runs on.

#include "core/KeyActivation.h"
#include "core/PressGuard.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJSEngine>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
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
    void send(QEvent::Type type, int key, bool autoRepeat)
    {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), autoRepeat);
        QGuiApplication::sendEvent(m_window, &event);
    }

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
        m_guard->arm(item("area"));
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
};

QTEST_MAIN(TestPressGuard)
#include "tst_pressguard.moc"
