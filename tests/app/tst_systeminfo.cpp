#include "call/audio/AudioDevices.h"
#include "core/Store.h"
#include "app/SystemInfo.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
class ScriptedDevices : public AudioDeviceSource
{
public:
    QList<AudioDeviceInfo> ins;
    QList<AudioDeviceInfo> outs;
    QList<AudioDeviceInfo> inputs() const override { return ins; }
    QList<AudioDeviceInfo> outputs() const override { return outs; }
    AudioDeviceInfo defaultInput() const override { return ins.value(0); }
    AudioDeviceInfo defaultOutput() const override { return outs.value(0); }
};

SystemFacts goodFacts()
{
    SystemFacts f;
    f.productName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    f.cpuArchitecture = QStringLiteral("x86_64");
    f.osVersionSupported = true;
    f.osRequirement = QStringLiteral("64-bit Linux required");
    f.totalMemoryMb = 16384;
    f.logicalCores = 8;
    return f;
}

QVariantMap rowOf(const SystemInfo &s, const QString &label)
{
    for (const QVariant &v : s.checks()) {
        if (v.toMap().value(QStringLiteral("label")).toString() == label)
            return v.toMap();
    }
    return {};
}
} // namespace

// The readiness check: each row from its facts, the internet row from the
// session's judgement of reach, the verdict, and the probe that asks the
// session for a check.
class TestSystemInfo : public QObject
{
    Q_OBJECT

    Store *m_store = nullptr;
    ScriptedDevices *m_source = nullptr;
    AudioDevices *m_devices = nullptr;
    QTcpServer m_listener;

    // A check with these facts, told that the service is reached.
    std::unique_ptr<SystemInfo> make(const SystemFacts &facts)
    {
        auto s = std::make_unique<SystemInfo>(m_devices, [facts] { return facts; }, QStringLiteral("127.0.0.1"),
                                              m_listener.serverPort());
        s->setServiceReach(Session::Reach::Reached);
        return s;
    }

    // The probes of `s` under way have ended (each deletes its socket).
    static bool probesEnded(const SystemInfo &s) { return s.findChildren<QTcpSocket *>().isEmpty(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_listener.listen(QHostAddress::LocalHost));
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *c = m_listener.nextPendingConnection())
                c->deleteLater();
        });
    }

    void init()
    {
        m_store = new Store(this);
        m_source = new ScriptedDevices();
        m_source->ins = {AudioDeviceInfo{"mic", QStringLiteral("Headset Mic"), QAudioDevice()}};
        m_source->outs = {AudioDeviceInfo{"spk", QStringLiteral("Headset"), QAudioDevice()}};
        m_devices = new AudioDevices(m_store, m_source, this);
    }

    void cleanup()
    {
        delete m_devices;
        delete m_store;
    }

    void readyComputer()
    {
        auto s = make(goodFacts());
        QVERIFY(s);
        QCOMPARE(s->checks().size(), 6);
        const QStringList labels{"Operating system", "Memory (RAM)", "Processor", "Microphone", "Speakers / headset",
                                 "Internet connection"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(s->checks().at(i).toMap().value("label").toString(), labels.at(i));
        QCOMPARE(rowOf(*s, "Operating system").value("value").toString(),
                 QStringLiteral("Debian GNU/Linux 12 (bookworm) (64-bit)"));
        QCOMPARE(rowOf(*s, "Operating system").value("detail").toString(), QStringLiteral("64-bit Linux required"));
        QCOMPARE(rowOf(*s, "Microphone").value("value").toString(), QStringLiteral("Headset Mic"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("value").toString(), QStringLiteral("Headset"));
        QCOMPARE(rowOf(*s, "Internet connection").value("value").toString(), QStringLiteral("Connected"));
        for (const QVariant &v : s->checks())
            QCOMPARE(v.toMap().value("status").toString(), QStringLiteral("pass"));
        QCOMPARE(s->overall(), QStringLiteral("pass"));
        // Each row's requirement; the operating-system row's is the platform's own (above).
        QCOMPARE(rowOf(*s, "Memory (RAM)").value("detail").toString(), QStringLiteral("8 GB recommended, 4 GB minimum"));
        QCOMPARE(rowOf(*s, "Processor").value("detail").toString(), QStringLiteral("Quad-core recommended"));
        QCOMPARE(rowOf(*s, "Microphone").value("detail").toString(),
                 QStringLiteral("A microphone is required to make calls"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("detail").toString(),
                 QStringLiteral("Speakers or a headset are required"));
        QCOMPARE(rowOf(*s, "Internet connection").value("detail").toString(),
                 QStringLiteral("A stable connection is required for live calls"));
        QCOMPARE(s->summary(), QStringLiteral("This PC is ready for calls"));
    }

    void facts_data()
    {
        QTest::addColumn<qint64>("memoryMb");
        QTest::addColumn<int>("cores");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("overall");
        QTest::newRow("8191 MB") << qint64(8191) << 8 << "x86_64" << "Memory (RAM)" << "8.0 GB" << "warn" << "warn";
        QTest::newRow("8192 MB") << qint64(8192) << 8 << "x86_64" << "Memory (RAM)" << "8.0 GB" << "pass" << "pass";
        QTest::newRow("4096 MB") << qint64(4096) << 8 << "x86_64" << "Memory (RAM)" << "4.0 GB" << "warn" << "warn";
        QTest::newRow("4095 MB") << qint64(4095) << 8 << "x86_64" << "Memory (RAM)" << "4.0 GB" << "fail" << "fail";
        QTest::newRow("15544 MB") << qint64(15544) << 8 << "x86_64" << "Memory (RAM)" << "15.2 GB" << "pass" << "pass";
        QTest::newRow("unreadable") << qint64(0) << 8 << "x86_64" << "Memory (RAM)" << "Unknown" << "warn" << "pass";
        QTest::newRow("1 core") << qint64(16384) << 1 << "x86_64" << "Processor" << "1 logical cores" << "fail" << "fail";
        QTest::newRow("0 reads 1") << qint64(16384) << 0 << "x86_64" << "Processor" << "1 logical cores" << "fail" << "fail";
        QTest::newRow("2 cores") << qint64(16384) << 2 << "x86_64" << "Processor" << "2 logical cores" << "warn" << "warn";
        QTest::newRow("3 cores") << qint64(16384) << 3 << "x86_64" << "Processor" << "3 logical cores" << "warn" << "warn";
        QTest::newRow("4 cores") << qint64(16384) << 4 << "x86_64" << "Processor" << "4 logical cores" << "pass" << "pass";
        QTest::newRow("32-bit") << qint64(16384) << 8 << "i386" << "Operating system"
                                << "Debian GNU/Linux 12 (bookworm) (32-bit)" << "fail" << "fail";
        QTest::newRow("arm64") << qint64(16384) << 8 << "arm64" << "Operating system"
                               << "Debian GNU/Linux 12 (bookworm) (64-bit)" << "pass" << "pass";
    }
    void facts()
    {
        QFETCH(qint64, memoryMb);
        QFETCH(int, cores);
        QFETCH(QString, arch);
        QFETCH(QString, row);
        QFETCH(QString, value);
        QFETCH(QString, status);
        QFETCH(QString, overall);
        SystemFacts f = goodFacts();
        f.totalMemoryMb = memoryMb;
        f.logicalCores = cores;
        f.cpuArchitecture = arch;
        auto s = make(f);
        QVERIFY(s);
        QCOMPARE(rowOf(*s, row).value("value").toString(), value);
        QCOMPARE(rowOf(*s, row).value("status").toString(), status);
        QCOMPARE(s->overall(), overall);
        const QString summary = overall == "pass"   ? "This PC is ready for calls"
                                : overall == "warn" ? "This PC can run the dialer"
                                                    : "This PC does not meet some requirements";
        QCOMPARE(s->summary(), summary);
    }

    void unsupportedSystemFails()
    {
        SystemFacts f = goodFacts();
        f.osVersionSupported = false;
        auto s = make(f);
        QVERIFY(s);
        QCOMPARE(rowOf(*s, "Operating system").value("status").toString(), QStringLiteral("fail"));
        QCOMPARE(s->overall(), QStringLiteral("fail"));
    }

    void devices()
    {
        m_source->ins.clear();
        m_source->outs = {AudioDeviceInfo{"spk", QString(), QAudioDevice()}};
        m_devices->refresh();
        auto s = make(goodFacts());
        QVERIFY(s);
        QCOMPARE(rowOf(*s, "Microphone").value("value").toString(), QStringLiteral("Not found"));
        QCOMPARE(rowOf(*s, "Microphone").value("status").toString(), QStringLiteral("fail"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("value").toString(), QStringLiteral("Detected"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("status").toString(), QStringLiteral("pass"));
        QCOMPARE(s->overall(), QStringLiteral("fail"));
        QCOMPARE(s->summary(), QStringLiteral("This PC does not meet some requirements"));

        // The same the other way round: an unnamed input, no output.
        m_source->ins = {AudioDeviceInfo{"mic", QString(), QAudioDevice()}};
        m_source->outs.clear();
        m_devices->refresh();
        s->refresh();
        QCOMPARE(rowOf(*s, "Microphone").value("value").toString(), QStringLiteral("Detected"));
        QCOMPARE(rowOf(*s, "Microphone").value("status").toString(), QStringLiteral("pass"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("value").toString(), QStringLiteral("Not found"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("status").toString(), QStringLiteral("fail"));

        // A device list that arrives or changes later (the audio server
        // answering after the first rows) shows in the rows by itself.
        m_source->outs = {AudioDeviceInfo{"spk", QStringLiteral("Null Output"), QAudioDevice()}};
        emit m_source->devicesChanged();
        QCOMPARE(rowOf(*s, "Speakers / headset").value("value").toString(), QStringLiteral("Null Output"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("status").toString(), QStringLiteral("pass"));

        // Whatever the state of the rows, the requirement texts stay.
        QCOMPARE(rowOf(*s, "Microphone").value("detail").toString(),
                 QStringLiteral("A microphone is required to make calls"));
        QCOMPARE(rowOf(*s, "Speakers / headset").value("detail").toString(),
                 QStringLiteral("Speakers or a headset are required"));

        SystemInfo none(nullptr, &goodFacts, QStringLiteral("127.0.0.1"), m_listener.serverPort());
        QCOMPARE(rowOf(none, "Speakers / headset").value("value").toString(), QStringLiteral("Not found"));
        QCOMPARE(none.overall(), QStringLiteral("fail"));
    }

    // The internet row says what the session says and nothing else, from
    // the start: this check's own probe of the API host, answered or not,
    // never sets it; a probe that fails only asks the session for a check.
    // A service out of reach is not "Checking…" with an amber "OK": the row
    // fails and says the program keeps trying.
    void theSessionsJudgementHolds_data()
    {
        QTest::addColumn<int>("reach");
        QTest::addColumn<bool>("hostAnswers");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("overall");
        QTest::addColumn<QString>("summary");
        for (const bool answers : {true, false}) {
            const QByteArray host = answers ? " (the API host answers)" : " (the API host does not)";
            QTest::newRow("not judged yet" + host) << int(Session::Reach::Unknown) << answers << "Checking…" << "warn"
                                                   << "checking" << "Checking the connection…";
            QTest::newRow("reached" + host) << int(Session::Reach::Reached) << answers << "Connected" << "pass"
                                            << "pass" << "This PC is ready for calls";
            QTest::newRow("unreached" + host) << int(Session::Reach::Unreached) << answers << "Reconnecting…" << "fail"
                                              << "fail" << "The service cannot be reached. Trying again…";
        }
    }
    void theSessionsJudgementHolds()
    {
        QFETCH(int, reach);
        QFETCH(bool, hostAnswers);
        QFETCH(QString, value);
        QFETCH(QString, status);
        QFETCH(QString, overall);
        QFETCH(QString, summary);
        const quint16 port = hostAnswers ? m_listener.serverPort() : FakeHttpServer::closedPort();
        SystemInfo s(m_devices, &goodFacts, QStringLiteral("127.0.0.1"), port);
        QSignalSpy probeFailed(&s, &SystemInfo::internetProbeFailed);
        QSignalSpy changed(&s, &SystemInfo::changed);
        const auto check = [&] {
            QCOMPARE(rowOf(s, "Internet connection").value("value").toString(), value);
            QCOMPARE(rowOf(s, "Internet connection").value("status").toString(), status);
            QCOMPARE(s.overall(), overall);
            QCOMPARE(s.summary(), summary);
        };
        if (Session::Reach(reach) != Session::Reach::Unknown)
            s.setServiceReach(Session::Reach(reach));
        QCOMPARE(changed.size(), Session::Reach(reach) == Session::Reach::Unknown ? 0 : 1);
        check();
        QTRY_VERIFY(probesEnded(s)); // the first probe's outcome
        check();
        // (The first probe may have failed before it could be watched.)
        const qsizetype failedBefore = probeFailed.size();
        QCOMPARE(failedBefore, hostAnswers ? 0 : failedBefore);
        s.refresh(); // rebuilt at once, then probed again
        QCOMPARE(changed.size(), Session::Reach(reach) == Session::Reach::Unknown ? 1 : 2);
        QVERIFY(!probesEnded(s));
        QTRY_VERIFY(probesEnded(s));
        check();
        QCOMPARE(changed.size(), Session::Reach(reach) == Session::Reach::Unknown ? 1 : 2);
        QCOMPARE(probeFailed.size(), failedBefore + (hostAnswers ? 0 : 1));
        // The same judgement again redraws nothing.
        s.setServiceReach(Session::Reach(reach));
        QCOMPARE(changed.size(), Session::Reach(reach) == Session::Reach::Unknown ? 1 : 2);
    }

    void probeTimesOut()
    {
        // A listener with a full backlog that never accepts: the handshake gets no answer.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        QCOMPARE(::listen(fd, 0), 0);
        const quint16 port = ntohs(a.sin_port);
        QList<QTcpSocket *> fillers;
        // Connections the kernel completes on its own fill the queue; the first that
        // stays unanswered shows it is full.
        bool full = false;
        for (int i = 0; i < 8 && !full; ++i) {
            fillers.append(new QTcpSocket(this));
            fillers.last()->connectToHost(QHostAddress::LocalHost, port);
            full = !fillers.last()->waitForConnected(300);
        }
        QVERIFY(full);
        QElapsedTimer t;
        t.start();
        SystemInfo s(m_devices, &goodFacts, QStringLiteral("127.0.0.1"), port, nullptr, 300);
        s.setServiceReach(Session::Reach::Reached);
        QSignalSpy changed(&s, &SystemInfo::changed);
        QSignalSpy probeFailed(&s, &SystemInfo::internetProbeFailed);
        QVERIFY(probeFailed.wait(5000));
        QVERIFY2(t.elapsed() >= 250, qPrintable(QStringLiteral("%1 ms").arg(t.elapsed())));
        // The session is asked; the row keeps what it said.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(rowOf(s, "Internet connection").value("value").toString(), QStringLiteral("Connected"));
        QTRY_VERIFY(probesEnded(s)); // the aborted socket is gone
        qDeleteAll(fillers);
        ::close(fd);
    }

    // Unless told otherwise, a probe waits 4000 ms for its connection: its
    // timer (a child of the check while the probe runs) is set to that; and
    // the API host is probed again every 15 s.
    void probeTimeoutIsFourSeconds()
    {
        QCOMPARE(SystemInfo::kProbeTimeoutMs, 4000);
        QTcpServer silent; // listens, never accepts: the connect still completes
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        SystemInfo s(m_devices, &goodFacts, QStringLiteral("127.0.0.1"), silent.serverPort());
        QList<QTimer *> timers = s.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(timers.size(), 2);
        QTimer *probe = timers.first()->isSingleShot() ? timers.first() : timers.last();
        QCOMPARE(probe->interval(), 4000);
        QVERIFY(probe->isSingleShot());
        QVERIFY(probe->isActive());
        QCOMPARE(s.recheckInterval(), 15000);
    }

    // The API host is probed again on the recheck period. A recheck redraws
    // nothing (an idle window draws no frame for it); once the host goes
    // away, a recheck asks the session for a check, and the row still says
    // what the session says.
    void rechecksAskTheSessionWhenTheHostGoesAway()
    {
        QTcpServer host;
        QVERIFY(host.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&host, &QTcpServer::newConnection, &host, [&] {
            while (QTcpSocket *c = host.nextPendingConnection()) {
                ++accepted;
                c->deleteLater();
            }
        });
        SystemInfo s(m_devices, &goodFacts, QStringLiteral("127.0.0.1"), host.serverPort(), nullptr, 2000, 50);
        s.setServiceReach(Session::Reach::Reached);
        QSignalSpy changed(&s, &SystemInfo::changed);
        QSignalSpy probeFailed(&s, &SystemInfo::internetProbeFailed);
        QTRY_VERIFY(accepted >= 3);
        QCOMPARE(probeFailed.size(), 0);

        host.close();
        QTRY_VERIFY(probeFailed.size() >= 2); // each recheck asks again
        QCOMPARE(changed.size(), 0);
        QCOMPARE(rowOf(s, "Internet connection").value("value").toString(), QStringLiteral("Connected"));
    }

    void rowsExistBeforeTheProbe()
    {
        SystemInfo s(m_devices, &goodFacts, QStringLiteral("127.0.0.1"), m_listener.serverPort());
        QCOMPARE(s.checks().size(), 6);
        QCOMPARE(rowOf(s, "Internet connection").value("value").toString(), QStringLiteral("Checking…"));
        // Nothing heard yet: not "OK" either.
        QCOMPARE(s.overall(), QStringLiteral("checking"));
    }

    void refreshRebuildsThenProbes()
    {
        auto s = make(goodFacts());
        QVERIFY(s);
        QVERIFY(s->internetResult());
        QSignalSpy changed(s.get(), &SystemInfo::changed);
        m_source->outs.clear(); // a device change shows at once, without a probe
        m_devices->refresh();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rowOf(*s, "Speakers / headset").value("value").toString(), QStringLiteral("Not found"));
        QCOMPARE(rowOf(*s, "Internet connection").value("value").toString(), QStringLiteral("Connected"));
        s->refresh();
        QCOMPARE(changed.size(), 2); // rebuilt at once, with the session's last word
        QCOMPARE(rowOf(*s, "Internet connection").value("value").toString(), QStringLiteral("Connected"));
        QVERIFY(!probesEnded(*s)); // then a probe, whose outcome redraws nothing
        QTRY_VERIFY(probesEnded(*s));
        QCOMPARE(changed.size(), 2);
    }

    void realFactsOfThisComputer()
    {
        const SystemFacts f = SystemFacts::current();
        QVERIFY(f.totalMemoryMb > 0);
        QVERIFY(f.logicalCores >= 1);
        QVERIFY(!f.productName.isEmpty());
        QVERIFY(f.osVersionSupported);
    }
};

QUORBA_TEST_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
