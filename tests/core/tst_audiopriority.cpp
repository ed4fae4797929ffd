// The priority a desktop gives audio work: through the desktop's real-time
// service (a stand-in for it on a private bus), and failing that, what the
// system lets the process set itself: decided against scripted system calls,
// and on the real kernel in a process of its own, with and without the
// capability to set it and under the limits that let a user have some.

#include "core/platform/AudioPriority.h"
#include "tests/support/TestMain.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace {

// The desktop's real-time service (RealtimeKit) as the program sees it: its
// three properties and its two requests, each granted or refused.
class FakeRealtimeService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ maxRealtimePriority)
    Q_PROPERTY(int MinNiceLevel READ minNiceLevel)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ rtTimeUSecMax)
public:
    int maxPriority = 20;
    int minNice = -15;
    qlonglong rtTime = 200000;
    bool grantRealtime = true;
    bool grantNice = true;
    QStringList calls; // "realtime <thread> <priority>", "nice <thread> <nice>"

    int maxRealtimePriority() const { return maxPriority; }
    int minNiceLevel() const { return minNice; }
    qlonglong rtTimeUSecMax() const { return rtTime; }

public slots:
    void MakeThreadRealtime(qulonglong thread, uint priority)
    {
        calls << QStringLiteral("realtime %1 %2").arg(thread).arg(priority);
        if (!grantRealtime)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
    }
    void MakeThreadHighPriority(qulonglong thread, int nice)
    {
        calls << QStringLiteral("nice %1 %2").arg(thread).arg(nice);
        if (!grantNice)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
    }
};

// The system's side, scripted: what each call answers, and the calls made.
struct ScriptedSystem
{
    int realtimeError = 0;        // for the wanted priority
    int realtimeLimitedError = 0; // for a priority within RLIMIT_RTPRIO
    int niceError = 0;
    int niceLimitedError = 0;
    qint64 rtprio = 0;
    qint64 niceLimit = 0;
    bool cpuLimit = true;
    QStringList calls;

    AudioPriority::System system()
    {
        AudioPriority::System s;
        s.setRealtime = [this](qint64 thread, int priority) {
            calls << QStringLiteral("realtime %1 %2").arg(thread).arg(priority);
            return priority == AudioPriority::kRealtimePriority ? realtimeError : realtimeLimitedError;
        };
        s.setNice = [this](qint64 thread, int nice) {
            calls << QStringLiteral("nice %1 %2").arg(thread).arg(nice);
            return nice == AudioPriority::kNiceLevel ? niceError : niceLimitedError;
        };
        s.currentNice = [](qint64) { return 0; };
        s.realtimePriorityLimit = [this] { return rtprio; };
        s.niceLimit = [this] { return niceLimit; };
        s.limitRealtimeCpu = [this](qint64 us) {
            calls << QStringLiteral("cpu limit %1").arg(us);
            return cpuLimit;
        };
        return s;
    }
};

constexpr qint64 kThread = 4242;

} // namespace

class TestAudioPriority : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QString m_busAddress;
    QDBusConnection m_serviceBus{QString()};
    FakeRealtimeService m_service;

    bool serviceUp(bool up)
    {
        const QString name = QStringLiteral("org.freedesktop.RealtimeKit1");
        return up ? m_serviceBus.registerService(name) : m_serviceBus.unregisterService(name);
    }

    AudioPriority::Grant raiseThroughTheBus(ScriptedSystem &sys)
    {
        bool done = false;
        AudioPriority::Grant grant;
        AudioPriority::raiseThread(kThread, this, [&](const AudioPriority::Grant &g) {
            grant = g;
            done = true;
        }, sys.system());
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            qWarning("no answer");
        return grant;
    }

private slots:
    // A private bus stands in for the system bus, which the program asks the
    // desktop's service on; it is set before anything here uses one.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QUORBA_SKIP_OR_FAIL("dbus-daemon is needed (scripts/setup installs it)");
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        QVERIFY(m_bus.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return m_bus.canReadLine(); }, 10000));
        m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.toUtf8());
        m_serviceBus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("realtime-service"));
        QVERIFY(m_serviceBus.isConnected());
        QVERIFY(m_serviceBus.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &m_service,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("realtime-service"));
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }

    // The desktop's service is asked first: real-time at the priority it
    // allows (at most ours), with the process's real-time CPU limit set
    // within what it allows first; refused that, the nice level it allows;
    // refused both, or not there at all, the system's own way.
    void throughTheDesktopsService_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("maxPriority");
        QTest::addColumn<bool>("grantRealtime");
        QTest::addColumn<int>("minNice");
        QTest::addColumn<bool>("grantNice");
        QTest::addColumn<QStringList>("serviceCalls");
        QTest::addColumn<QStringList>("systemCalls");
        QTest::addColumn<QString>("granted");
        const QString rt = QStringLiteral("realtime %1 %2").arg(kThread);
        const QString nice = QStringLiteral("nice %1 %2").arg(kThread);
        const QString cpu = QStringLiteral("cpu limit %1");
        QTest::newRow("real-time granted") << true << 20 << true << -15 << true << QStringList{rt.arg(10)}
                                           << QStringList{cpu.arg(200000)}
                                           << "real-time (round-robin, priority 10) through the desktop's real-time service";
        QTest::newRow("real-time at the service's highest") << true << 5 << true << -15 << true << QStringList{rt.arg(5)}
                                                             << QStringList{cpu.arg(200000)}
                                                             << "real-time (round-robin, priority 5) through the desktop's real-time service";
        QTest::newRow("real-time refused, nice granted")
            << true << 20 << false << -11 << true << QStringList{rt.arg(10), nice.arg(-11)}
            << QStringList{cpu.arg(200000)} << "nice -11 through the desktop's real-time service";
        QTest::newRow("both refused: the system's own way")
            << true << 20 << false << -11 << false << QStringList{rt.arg(10), nice.arg(-11)}
            << QStringList{cpu.arg(200000), cpu.arg(AudioPriority::kRealtimeCpuLimitUs), rt.arg(10)}
            << "real-time (round-robin, priority 10)";
        QTest::newRow("no service: the system's own way")
            << false << 20 << true << -15 << true << QStringList{}
            << QStringList{cpu.arg(AudioPriority::kRealtimeCpuLimitUs), rt.arg(10)} << "real-time (round-robin, priority 10)";
    }
    void throughTheDesktopsService()
    {
        QFETCH(bool, up);
        QFETCH(int, maxPriority);
        QFETCH(bool, grantRealtime);
        QFETCH(int, minNice);
        QFETCH(bool, grantNice);
        QFETCH(QStringList, serviceCalls);
        QFETCH(QStringList, systemCalls);
        QFETCH(QString, granted);
        QVERIFY(serviceUp(up));
        m_service.calls.clear();
        m_service.maxPriority = maxPriority;
        m_service.grantRealtime = grantRealtime;
        m_service.minNice = minNice;
        m_service.grantNice = grantNice;
        ScriptedSystem sys;
        const AudioPriority::Grant g = raiseThroughTheBus(sys);
        QCOMPARE(m_service.calls, serviceCalls);
        QCOMPARE(sys.calls, systemCalls);
        QVERIFY2(g.text().startsWith(granted), qPrintable(g.text()));
        QVERIFY(serviceUp(true));
    }

    // The system's own way, decided on what the system answers: real-time
    // round-robin at our priority, else at the highest RLIMIT_RTPRIO
    // allows; else the nice level, else the lowest RLIMIT_NICE allows; else
    // nothing. Real-time only with the process's real-time CPU limit set.
    void theSystemsOwnWay_data()
    {
        QTest::addColumn<int>("realtimeError");
        QTest::addColumn<qint64>("rtprio");
        QTest::addColumn<int>("niceError");
        QTest::addColumn<qint64>("niceLimit");
        QTest::addColumn<bool>("cpuLimit");
        QTest::addColumn<QString>("granted");
        QTest::newRow("real-time allowed") << 0 << qint64(0) << 0 << qint64(0) << true << "real-time (round-robin, priority 10)";
        QTest::newRow("real-time within RLIMIT_RTPRIO") << EPERM << qint64(5) << 0 << qint64(0) << true
                                                       << "real-time (round-robin, priority 5)";
        QTest::newRow("no real-time: nice") << EPERM << qint64(0) << 0 << qint64(0) << true << "nice -15";
        QTest::newRow("no CPU limit: nice") << 0 << qint64(0) << 0 << qint64(0) << false << "nice -15";
        QTest::newRow("nice within RLIMIT_NICE") << EPERM << qint64(0) << EPERM << qint64(25) << true << "nice -5";
        QTest::newRow("nothing allowed") << EPERM << qint64(0) << EPERM << qint64(0) << true << "normal";
    }
    void theSystemsOwnWay()
    {
        QFETCH(int, realtimeError);
        QFETCH(qint64, rtprio);
        QFETCH(int, niceError);
        QFETCH(qint64, niceLimit);
        QFETCH(bool, cpuLimit);
        QFETCH(QString, granted);
        ScriptedSystem sys;
        sys.realtimeError = realtimeError;
        sys.rtprio = rtprio;
        sys.niceError = niceError;
        sys.niceLimit = niceLimit;
        sys.cpuLimit = cpuLimit;
        const AudioPriority::Grant g = AudioPriority::raiseThreadDirectly(kThread, sys.system());
        QVERIFY2(g.text().startsWith(granted), qPrintable(g.text() + QStringLiteral(" | ") + sys.calls.join(", ")));
        // No real-time scheduling without the CPU limit in place first.
        const qsizetype firstRealtime = sys.calls.indexOf(QRegularExpression(QStringLiteral("^realtime")));
        if (firstRealtime >= 0)
            QVERIFY(sys.calls.indexOf(QRegularExpression(QStringLiteral("^cpu limit"))) < firstRealtime);
        if (!cpuLimit)
            QCOMPARE(firstRealtime, qsizetype(-1));
    }

    // On this system's kernel, in a process of its own: with the capability
    // to set priorities (the test runs as root), real-time round-robin; with
    // it taken away and no limit that lets a user have some, nothing. (A
    // limit above the default cannot be set here without the capability to
    // raise limits; the table above decides those cases.)
    void onTheRealSystem_data()
    {
        QTest::addColumn<QStringList>("wrapper");
        QTest::addColumn<QString>("granted");
        QTest::addColumn<QString>("kernel");
        const QStringList withoutCapability{QStringLiteral("setpriv"), QStringLiteral("--inh-caps=-sys_nice"),
                                            QStringLiteral("--bounding-set=-sys_nice")};
        QTest::newRow("may set any") << QStringList{} << "real-time (round-robin, priority 10)" << "rr 10 0";
        QTest::newRow("nothing allowed")
            << (QStringList{QStringLiteral("prlimit"), QStringLiteral("--rtprio=0"), QStringLiteral("--nice=0")}
                + withoutCapability)
            << "normal" << "other 0 0";
    }
    void onTheRealSystem()
    {
        QFETCH(QStringList, wrapper);
        QFETCH(QString, granted);
        QFETCH(QString, kernel);
        if (geteuid() != 0)
            QUORBA_SKIP_OR_FAIL("the rows compare with what root may set");
        QStringList args = wrapper;
        args << QStringLiteral(AUDIOPRIORITY_PROBE);
        QProcess p;
        p.start(args.takeFirst(), args);
        QVERIFY(p.waitForFinished(20000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.startsWith(granted), qPrintable(out));
        QVERIFY2(out.endsWith(QStringLiteral("| ") + kernel), qPrintable(out));
    }
};

QUORBA_TEST_MAIN(TestAudioPriority)
#include "tst_audiopriority.moc"
