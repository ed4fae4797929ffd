#include "core/MicCheck.h"
#include "tests/support/TestMain.h"

#include <QAudioSource>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QProcess>
#include <QScopeGuard>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>

#include <csignal>

namespace {
QAudioFormat format(QAudioFormat::SampleFormat sf, int channels = 1)
{
    QAudioFormat f;
    f.setSampleRate(48000);
    f.setChannelCount(channels);
    f.setSampleFormat(sf);
    return f;
}

QByteArray int16(const QList<int> &values)
{
    QByteArray b(values.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < values.size(); ++i)
        qToLittleEndian<qint16>(qint16(values[i]), b.data() + 2 * i);
    return b;
}

QAudioDevice inputNamed(const QByteArray &id)
{
    for (const QAudioDevice &d : QMediaDevices::audioInputs()) {
        if (d.id() == id)
            return d;
    }
    return {};
}

// Answers the test chooses.
class ScriptedPermission : public MicrophonePermission
{
public:
    Status now = Status::Granted;
    Status answer = Status::Granted;
    int requests = 0;
    Status status() const override { return now; }
    void request(std::function<void(Status)> done) override
    {
        ++requests;
        QTimer::singleShot(0, this, [this, done] {
            now = answer;
            done(answer);
        });
    }
};
} // namespace

// The microphone check: levels per sample format, the self-test on real
// devices of the test's audio server, permissions and the meter.
class TestMicCheck : public QObject
{
    Q_OBJECT

    static bool haveServer()
    {
        return !inputNamed("sinesource").isNull();
    }

#define REQUIRE_AUDIO_SERVER()                                                                                        \
    do {                                                                                                               \
        if (!haveServer())                                                                                             \
            QUORBA_SKIP_OR_FAIL("no audio server with a source named sinesource (scripts/test starts one)");            \
    } while (false)

    // The test server's sine source delivers its first audio about two seconds
    // after a stream opens (it works in large blocks): a meter waits that long
    // for its first level, and as long again as the check itself allows for
    // first samples (a loaded machine, a stream opened right after another).
    static constexpr int kHearingMs = 5000;

private slots:
    void levelAndPeakPerFormat_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("peak");
        QByteArray u8("\x80\xc0\x60", 3);
        QByteArray i32(8, '\0');
        qToLittleEndian<qint32>(1073741824, i32.data());
        qToLittleEndian<qint32>(-536870912, i32.data() + 4);
        QByteArray f32(8, '\0');
        qToLittleEndian<float>(0.25f, f32.data());
        qToLittleEndian<float>(-0.5f, f32.data() + 4);
        QTest::newRow("int16 16384") << int16({100, -16384, 2000}) << int(QAudioFormat::Int16) << 1 << 0.5;
        QTest::newRow("int16 -32768") << int16({-32768}) << int(QAudioFormat::Int16) << 1 << 1.0;
        QTest::newRow("uint8") << u8 << int(QAudioFormat::UInt8) << 1 << 0.5;
        QTest::newRow("int32") << i32 << int(QAudioFormat::Int32) << 1 << 0.5;
        QTest::newRow("float") << f32 << int(QAudioFormat::Float) << 1 << 0.5;
        QTest::newRow("float above full scale") << QByteArray::fromHex("0000c03f") << int(QAudioFormat::Float) << 1 << 1.5;
        // Stereo: 2 whole frames; the trailing half frame (a loud sample) is not examined.
        QTest::newRow("partial frame ignored") << int16({100, 8192, 0, 0, 32767}) << int(QAudioFormat::Int16) << 2 << 0.25;
    }
    void levelAndPeakPerFormat()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, sampleFormat);
        QFETCH(int, channels);
        QFETCH(double, peak);
        MicCheck m;
        QSignalSpy levels(&m, &MicCheck::levelChanged);
        m.processChunk(bytes, format(QAudioFormat::SampleFormat(sampleFormat), channels));
        QCOMPARE(levels.size(), 1);
        QCOMPARE(m.peak(), peak);
        QCOMPARE(m.level(), 0.4 * std::min(peak, 1.0));
    }

    void chunksThatAreNotMeasured()
    {
        MicCheck m;
        QSignalSpy levels(&m, &MicCheck::levelChanged);
        m.processChunk(int16({30000}), format(QAudioFormat::Unknown));
        m.processChunk(QByteArray("\x01", 1), format(QAudioFormat::Int16)); // less than a frame
        m.processChunk(QByteArray(), format(QAudioFormat::Int16));
        QCOMPARE(levels.size(), 0);
        QCOMPARE(m.level(), 0.0);
        QCOMPARE(m.peak(), 0.0);
    }

    void smoothing()
    {
        MicCheck m;
        m.processChunk(int16({32767, -32768}), format(QAudioFormat::Int16));
        QCOMPARE(m.level(), 0.4);
        m.processChunk(int16({0, 0}), format(QAudioFormat::Int16));
        QVERIFY(qFuzzyCompare(m.level(), 0.24));
        m.processChunk(int16({0}), format(QAudioFormat::Int16));
        QVERIFY(qFuzzyCompare(m.level(), 0.144));
        QCOMPARE(m.peak(), 1.0); // the peak is the largest since the input opened
    }

    // The self-test listens to the device's own samples, counted from the
    // first it delivers: the sine source's come about two seconds after its
    // stream opened, well after a short self-test's listening time (and about
    // as late as the program's own), and the silent source's first read holds
    // about two seconds of zeros at once. Each ends as its device sounds, the
    // silent source's as soon as it has been listened to (it delivers at
    // once: the wait for the first samples does not hold it up).
    void selfTestOnRealDevices_data()
    {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<int>("selfTestMs");
        QTest::addColumn<QString>("state");
        QTest::newRow("sine source, 300 ms") << QByteArray("sinesource") << 300 << "ok";
        QTest::newRow("sine source, the program's 2 s") << QByteArray("sinesource") << int(MicCheck::kSelfTestMs) << "ok";
        QTest::newRow("silent source, 300 ms") << QByteArray("silentsource") << 300 << "silent";
        QTest::newRow("silent source, the program's 2 s") << QByteArray("silentsource") << int(MicCheck::kSelfTestMs)
                                                          << "silent";
    }
    void selfTestOnRealDevices()
    {
        REQUIRE_AUDIO_SERVER();
        QFETCH(QByteArray, device);
        QFETCH(int, selfTestMs);
        QFETCH(QString, state);
        MicCheck m(nullptr, nullptr, selfTestMs);
        const QAudioDevice d = inputNamed(device);
        QVERIFY(!d.isNull());
        m.setInputDeviceSource([d] { return d; });
        // The states it goes through; a server that takes longer than its
        // bound to open the stream (the shared test server on loaded cores
        // can) is said in between ("noserver", then "checking" again).
        QStringList states;
        connect(&m, &MicCheck::stateChanged, this, [&m, &states] {
            if (m.state() == QLatin1String("noserver"))
                states.append(QStringLiteral("(noserver)"));
            else if (!states.isEmpty() && states.last() == QLatin1String("(noserver)"))
                states.last() = QStringLiteral("(noserver then ") + m.state() + QStringLiteral(")");
            else
                states.append(m.state());
        });
        QElapsedTimer clock;
        clock.start();
        m.check();
        QCOMPARE(m.state(), QStringLiteral("checking"));
        QVERIFY(m.metering());
        QTRY_COMPARE_WITH_TIMEOUT(m.state(), state, selfTestMs + MicCheck::kFirstSamplesWaitMs + 5000);
        if (device == "silentsource")
            QVERIFY2(clock.elapsed() < selfTestMs + MicCheck::kFirstSamplesWaitMs / 2,
                     qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m.ok(), state == "ok");
        QVERIFY(!m.metering());
        QCOMPARE(m.level(), 0.0);
        states.removeAll(QStringLiteral("(noserver then checking)"));
        QCOMPARE(states, QStringList({QStringLiteral("checking"), state}));
    }

    void thresholdOfTheSelfTest_data()
    {
        QTest::addColumn<int>("magnitude");
        QTest::addColumn<QString>("state");
        QTest::newRow("327") << 327 << "silent";
        QTest::newRow("328") << 328 << "ok";
    }
    void thresholdOfTheSelfTest()
    {
        REQUIRE_AUDIO_SERVER();
        QFETCH(int, magnitude);
        QFETCH(QString, state);
        // The silent source hears nothing; one chunk of the test's own is all the signal.
        MicCheck m(nullptr, nullptr, 300);
        const QAudioDevice d = inputNamed("silentsource");
        m.setInputDeviceSource([d] { return d; });
        m.check();
        QCOMPARE(m.state(), QStringLiteral("checking"));
        m.processChunk(int16({0, magnitude, 0}), format(QAudioFormat::Int16));
        QTRY_COMPARE_WITH_TIMEOUT(m.state(), state, 5000);
    }

    void noDevice()
    {
        MicCheck m;
        m.setInputDeviceSource([] { return QAudioDevice(); });
        m.check();
        QCOMPARE(m.state(), QStringLiteral("nomic"));
        QVERIFY(!m.metering());
    }

    void noAudioServer()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/quorba-no-server"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MICCHECK_PROBE), {});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("nomic"));
    }

    // The check opens its device, and the program lists its devices, away
    // from the interface's thread: with the audio server frozen (SIGSTOP)
    // as the check starts, or before the program started (nothing listed
    // yet), the thread that asked goes on (its timer keeps ticking) and the
    // check says, once the server has not answered for its bound, that it
    // does not answer ("noserver"); once the server is thawed it ends on
    // what it heard.
    void aFrozenAudioServerLeavesTheInterfaceFree_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("frozen as the check starts") << QStringLiteral("--frozen");
        QTest::newRow("frozen before the start") << QStringLiteral("--frozen-start");
    }
    void aFrozenAudioServerLeavesTheInterfaceFree()
    {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.filePath(QStringLiteral("native"));
        QProcess server;
        QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
        serverEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        serverEnv.insert(QStringLiteral("HOME"), dir.path());
        server.setProcessEnvironment(serverEnv);
        server.start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                      QStringLiteral("--disallow-exit"), QStringLiteral("--disable-shm=true"),
                      QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket),
                      QStringLiteral("-L"), QStringLiteral("module-sine-source source_name=sine rate=48000 frequency=440")});
        QVERIFY2(server.waitForStarted(10000), "pulseaudio does not start");
        auto thawAndEnd = qScopeGuard([&server] {
            ::kill(pid_t(server.processId()), SIGCONT);
            server.kill();
            server.waitForFinished(5000);
        });
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000));

        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
        probe.setProcessEnvironment(env);
        if (mode == QLatin1String("--frozen-start"))
            ::kill(pid_t(server.processId()), SIGSTOP);
        probe.start(QStringLiteral(MICCHECK_PROBE), {mode});
        QVERIFY(probe.waitForStarted(10000));
        auto lineOf = [&probe](int ms) {
            QDeadlineTimer deadline(ms);
            while (!probe.canReadLine() && !deadline.hasExpired() && probe.state() == QProcess::Running)
                probe.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
            return QString::fromUtf8(probe.readLine()).trimmed();
        };
        QCOMPARE(lineOf(20000), QStringLiteral("ready"));
        ::kill(pid_t(server.processId()), SIGSTOP);
        probe.write("go\n");
        const QString ticks = lineOf(20000);
        QVERIFY2(ticks.startsWith(QStringLiteral("ticks ")) && ticks.endsWith(QStringLiteral(" noserver")),
                 qPrintable(QStringLiteral("the probe said \"%1\" while the audio server was frozen").arg(ticks)));
        QVERIFY2(ticks.section(QLatin1Char(' '), 1, 1).toInt() >= 10, qPrintable(ticks));
        ::kill(pid_t(server.processId()), SIGCONT);
        QCOMPARE(lineOf(30000), QStringLiteral("ok"));
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
    }

    void permission_data()
    {
        QTest::addColumn<int>("now");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("requests");
        using S = MicrophonePermission::Status;
        QTest::newRow("denied") << int(S::Denied) << int(S::Denied) << "denied" << 0;
        QTest::newRow("asked and refused") << int(S::Undetermined) << int(S::Denied) << "denied" << 1;
        QTest::newRow("asked and granted") << int(S::Undetermined) << int(S::Granted) << "nomic" << 1;
    }
    void permission()
    {
        QFETCH(int, now);
        QFETCH(int, answer);
        QFETCH(QString, state);
        QFETCH(int, requests);
        auto *perm = new ScriptedPermission;
        perm->now = MicrophonePermission::Status(now);
        perm->answer = MicrophonePermission::Status(answer);
        MicCheck m(perm);
        int opened = 0;
        m.setInputDeviceSource([&opened] { ++opened; return QAudioDevice(); }); // granted ends at the device
        QSignalSpy states(&m, &MicCheck::stateChanged);
        m.check();
        QCOMPARE(m.state(), requests ? QStringLiteral("checking") : state);
        QTRY_COMPARE(m.state(), state);
        QCOMPARE(states.size(), 2); // "checking", then the outcome
        QCOMPARE(perm->requests, requests);
        QCOMPARE(opened, state == "nomic" ? 1 : 0);
    }

    void startMeterWithoutPermissionChecks()
    {
        auto *perm = new ScriptedPermission;
        perm->now = MicrophonePermission::Status::Undetermined;
        perm->answer = MicrophonePermission::Status::Denied;
        MicCheck m(perm);
        m.startMeter();
        QCOMPARE(m.state(), QStringLiteral("checking"));
        QTRY_COMPARE(m.state(), QStringLiteral("denied"));
        QVERIFY(!m.metering());
    }

    void meter()
    {
        REQUIRE_AUDIO_SERVER();
        MicCheck m(nullptr, nullptr, kHearingMs);
        const QAudioDevice d = inputNamed("sinesource");
        m.setInputDeviceSource([d] { return d; });
        QSignalSpy metering(&m, &MicCheck::meteringChanged);
        m.startMeter(); // granted: the meter opens, the state stays
        QVERIFY(m.metering());
        QCOMPARE(m.state(), QStringLiteral("unknown"));
        QTRY_VERIFY_WITH_TIMEOUT(m.level() > 0.0, kHearingMs + MicCheck::kFirstSamplesWaitMs);
        m.stopMeter();
        QVERIFY(!m.metering());
        QCOMPARE(m.level(), 0.0);
        QCOMPARE(m.state(), QStringLiteral("unknown"));
        QCOMPARE(metering.size(), 2);

        // After a self-test ended "ok", stopping a meter leaves "ok".
        m.check();
        QTRY_COMPARE_WITH_TIMEOUT(m.state(), QStringLiteral("ok"), kHearingMs + 5000);
        m.startMeter();
        QTRY_VERIFY_WITH_TIMEOUT(m.level() > 0.0, kHearingMs + MicCheck::kFirstSamplesWaitMs);
        m.stopMeter();
        QCOMPARE(m.state(), QStringLiteral("ok"));
        QCOMPARE(m.level(), 0.0);

        // A meter started during a self-test cancels it; stopping then gives "unknown".
        m.check();
        QCOMPARE(m.state(), QStringLiteral("checking"));
        QVERIFY(m.selfTestRunning());
        m.startMeter();
        QVERIFY(!m.selfTestRunning());
        QTRY_VERIFY_WITH_TIMEOUT(m.level() > 0.0, kHearingMs + MicCheck::kFirstSamplesWaitMs);
        QCOMPARE(m.state(), QStringLiteral("checking"));
        m.stopMeter();
        QCOMPARE(m.state(), QStringLiteral("unknown"));
    }
};

QUORBA_TEST_MAIN(TestMicCheck)
#include "tst_miccheck.moc"
