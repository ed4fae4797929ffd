#include "call/audio/AecProcessor.h"
#include "tests/support/AudioSignals.h"
#include "tests/support/TestMain.h"

#include <QtTest>

using namespace quorbatest;

namespace {
// Collects log lines while alive.
class LogCapture
{
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }
    int count(const QString &needle) const
    {
        int n = 0;
        for (const QString &l : s_lines)
            n += l.contains(needle) ? 1 : 0;
        return n;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        static const char *const kLevels[] = {"debug", "warning", "critical", "fatal", "info"};
        s_lines << QString::fromLatin1(kLevels[type]) + QLatin1Char(' ') + msg;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

QByteArray tone(int rate, int samples, double freq = 440.0, double amp = 0.3, qsizetype offset = 0)
{
    QVector<float> x(samples);
    for (int i = 0; i < samples; ++i)
        x[i] = float(amp * std::sin(2.0 * M_PI * freq * double(i + offset) / rate));
    return toPcm16(x.constData(), x.size());
}
} // namespace

class TestAecProcessor : public QObject
{
    Q_OBJECT

private slots:
    void init() { qunsetenv("QUORBAVINTH_AEC"); }

    void environmentSwitch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("line");
        QTest::newRow("unset") << QByteArray() << true << "[AEC] active — WebRTC AEC, 16000 Hz, 20 ms frames";
        QTest::newRow("aec3") << QByteArray("aec3") << true << "[AEC] active — WebRTC AEC, 16000 Hz, 20 ms frames";
        QTest::newRow("AEC3 upper") << QByteArray("AEC3") << true << "[AEC] active — WebRTC AEC";
        QTest::newRow("0") << QByteArray("0") << false
                           << "warning [AEC] DISABLED by QUORBAVINTH_AEC=0 — callers will hear echo";
        QTest::newRow("OFF") << QByteArray("OFF") << false
                             << "warning [AEC] DISABLED by QUORBAVINTH_AEC=0 — callers will hear echo";
        QTest::newRow("other") << QByteArray("speex") << false
                               << "info [AEC] no backend available — echo cancellation disabled";
    }
    void environmentSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, active);
        QFETCH(QString, line);
        if (!value.isNull())
            qputenv("QUORBAVINTH_AEC", value);
        LogCapture log;
        AecProcessor aec;
        QCOMPARE(aec.init(16000), active);
        QCOMPARE(aec.isActive(), active);
        QCOMPARE(aec.backendName(), QString::fromLatin1(active ? "webrtc-aec" : "none"));
        QCOMPARE(aec.mode(), active ? int(AecProcessor::ModeWebRtcAec) : int(AecProcessor::ModeNone));
        QVERIFY2(log.count(line) == 1, qPrintable(log.lines().join('\n')));

        // Inactive, both directions leave the audio alone.
        if (!active) {
            QByteArray mic = tone(16000, 480);
            const QByteArray before = mic;
            aec.feedReference(tone(16000, 320));
            aec.processCapture(mic);
            QCOMPARE(mic, before);
            QCOMPARE(aec.farEndSamples(), 0);
        }
    }

    void badRates()
    {
        AecProcessor aec;
        QVERIFY(!aec.init(0));
        QVERIFY(!aec.init(-8000));
        // Too low for one whole 10 ms piece: stays inactive instead of spinning on empty frames.
        LogCapture log;
        QVERIFY(!aec.init(50));
        QVERIFY(!aec.isActive());
        QByteArray mic = tone(50, 10);
        const QByteArray before = mic;
        aec.processCapture(mic);
        QCOMPARE(mic, before);
    }

    // Whole frames only: 30 ms in gives 20 ms out, 10 ms waits for the next call.
    void framing()
    {
        AecProcessor aec;
        QVERIFY(aec.init(16000));
        QCOMPARE(aec.frameSamples(), 320);
        QByteArray mic = tone(16000, 480);
        aec.processCapture(mic);
        QCOMPARE(mic.size(), 640);
        QCOMPARE(aec.pendingNearBytes(), 320);
        QCOMPARE(aec.capturedFrames(), 1);

        QByteArray more = tone(16000, 160, 440.0, 0.3, 480);
        aec.processCapture(more);
        QCOMPARE(more.size(), 640);
        QCOMPARE(aec.pendingNearBytes(), 0);
        QCOMPARE(aec.capturedFrames(), 2);

        QByteArray small = tone(16000, 100);
        aec.processCapture(small);
        QVERIFY(small.isEmpty());
        QCOMPARE(aec.pendingNearBytes(), 200);

        // Without any reference every frame is still processed; before the
        // far end's first audio (a call that rings) nothing plays that could
        // echo, and no frame counts as an underrun.
        QCOMPARE(aec.underruns(), 0);
        QCOMPARE(aec.referenceFrames(), 0);
        // Once the far end has begun, a frame that finds less than a frame
        // of reference is one.
        aec.feedReference(tone(16000, 320));
        QByteArray two = tone(16000, 540, 440.0, 0.3);
        aec.processCapture(two);
        QCOMPARE(aec.capturedFrames(), 4);
        QCOMPARE(aec.underruns(), 1);

        // A new start empties the buffers and the counters.
        QVERIFY(aec.init(16000));
        QCOMPARE(aec.pendingNearBytes(), 0);
        QCOMPARE(aec.capturedFrames(), 0);
        QCOMPARE(aec.underruns(), 0);
    }

    void referenceBounded()
    {
        AecProcessor aec;
        QVERIFY(aec.init(16000));
        // 2 s of reference in 20 ms pieces, each piece carrying its index.
        for (int i = 0; i < 100; ++i) {
            QByteArray piece(640, '\0');
            for (int k = 0; k < 320; ++k)
                qToLittleEndian<qint16>(qint16(i), reinterpret_cast<uchar *>(piece.data()) + 2 * k);
            aec.feedReference(piece);
        }
        QCOMPARE(aec.farEndSamples(), 8320);
        QCOMPARE(aec.referenceFrames(), 100);
        // Whole frames per feed: a 30 ms piece counts one frame.
        aec.feedReference(QByteArray(960, '\0'));
        QCOMPARE(aec.referenceFrames(), 101);
        QCOMPARE(aec.farEndSamples(), 8320);

        // The newest were kept: the oldest frame now in use is from piece 75 or later.
        QByteArray mic(640, '\0');
        aec.processCapture(mic);
        QCOMPARE(aec.underruns(), 0);
        QCOMPARE(aec.farEndSamples(), 8000);
    }

    void starvationCheck()
    {
        AecStarvationCheck c;
        LogCapture log;
        // Two starved seconds (>= 5 new underruns each), then recovery: one rebuild.
        QVERIFY(!c.check(50, 4));
        QVERIFY(!c.starved());
        QVERIFY(!c.check(100, 5));
        QVERIFY(c.starved());
        QVERIFY(c.check(101, 6));
        QCOMPARE(c.echoResets(), 1);
        QVERIFY(!c.starved());
        QCOMPARE(c.lastUnderruns(), 0);
        QCOMPARE(log.count("[AEC] reference recovered after sustained starvation — rebuilding filter (reset #1 at 6s); "
                           "it had adapted to silence while the sink was still playing"),
                 1);

        // The rebuilt canceller counts from 0 again; a steady second rebuilds nothing.
        QVERIFY(!c.check(0, 7));
        QCOMPARE(c.echoResets(), 1);

        // A second with 3 underruns between starved seconds only restarts the streak.
        AecStarvationCheck d;
        QVERIFY(!d.check(10, 4));
        QVERIFY(!d.check(13, 5));
        QVERIFY(!d.check(20, 6));
        QVERIFY(!d.starved());
        QVERIFY(!d.check(30, 7));
        QVERIFY(d.starved());
        QVERIFY(!d.check(33, 8)); // 3: ends the streak, keeps the flag, no rebuild
        QVERIFY(d.starved());
        QCOMPARE(d.starvedSeconds(), 0);
        QVERIFY(d.check(34, 9));
        QCOMPARE(d.echoResets(), 1);
    }

    void rateChoice_data()
    {
        QTest::addColumn<int>("capture");
        QTest::addColumn<int>("sink");
        QTest::addColumn<int>("wire");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("line");
        QTest::newRow("48k both") << 48000 << 48000 << 8000 << 48000
                                  << "[AEC] mic 48000 Hz | speaker 48000 Hz | wire 8000 Hz -> cancelling at 48000 Hz "
                                     "(device rate)";
        QTest::newRow("44.1k both") << 44100 << 44100 << 8000 << 8000
                                    << "[AEC] mic 44100 Hz | speaker 44100 Hz | wire 8000 Hz -> cancelling at 8000 Hz "
                                       "(wire rate — devices differ or not APM-native)";
        QTest::newRow("differ") << 48000 << 16000 << 24000 << 24000 << "-> cancelling at 24000 Hz (wire rate";
        QTest::newRow("16k both") << 16000 << 16000 << 16000 << 16000 << "-> cancelling at 16000 Hz (device rate)";
    }
    void rateChoice()
    {
        QFETCH(int, capture);
        QFETCH(int, sink);
        QFETCH(int, wire);
        QFETCH(int, rate);
        QFETCH(QString, line);
        LogCapture log;
        QCOMPARE(AecProcessor::chooseRate(capture, sink, wire), rate);
        QVERIFY2(log.count(line) == 1, qPrintable(log.lines().join('\n')));
    }

    // The canceller really cancels: a speech-like far end through an echo path,
    // the microphone hearing only the echo.
    void cancelsEcho_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<double>("attenuationDb");
        QTest::addColumn<int>("toldDelayMs"); // -1: the canceller's default
        QTest::newRow("8k 50ms") << 8000 << 50 << 6.0 << 50;
        QTest::newRow("8k 120ms") << 8000 << 120 << 10.0 << 120;
        QTest::newRow("8k 200ms") << 8000 << 200 << 6.0 << 200;
        QTest::newRow("16k 100ms") << 16000 << 100 << 6.0 << 100;
        QTest::newRow("16k 200ms") << 16000 << 200 << 6.0 << 200;
        QTest::newRow("24k 100ms") << 24000 << 100 << 6.0 << 100; // a wire rate the library converts internally
        QTest::newRow("11025 100ms") << 11025 << 100 << 6.0 << 100; // not a whole number of samples per 10 ms
        QTest::newRow("48k 50ms") << 48000 << 50 << 3.0 << 50;
        QTest::newRow("48k 100ms") << 48000 << 100 << 6.0 << 100;
        QTest::newRow("48k 200ms") << 48000 << 200 << 6.0 << 200;
        // The delay the program measures is never exact.
        QTest::newRow("48k 200ms told 240") << 48000 << 200 << 6.0 << 240;
        QTest::newRow("48k 200ms told 180") << 48000 << 200 << 6.0 << 180;
        QTest::newRow("48k 50ms default") << 48000 << 50 << 6.0 << -1;
        QTest::newRow("8k 200ms default") << 8000 << 200 << 6.0 << -1;
    }
    void cancelsEcho()
    {
        QFETCH(int, rate);
        QFETCH(int, delayMs);
        QFETCH(double, attenuationDb);
        QFETCH(int, toldDelayMs);
        AecProcessor aec;
        QVERIFY(aec.init(rate));
        const ErleResult r = runEchoCanceller(aec, rate, delayMs, attenuationDb, 6.0, 2.0, toldDelayMs);
        qInfo("ERLE at %d Hz, %d ms: %.1f dB", rate, delayMs, r.erleDb);
        QVERIFY2(r.erleDb >= 18.0, qPrintable(QString::number(r.erleDb, 'f', 1)));
        QCOMPARE(aec.libraryErrors(), 0);
        QCOMPARE(r.outputSamples, qsizetype(6 * rate) / aec.frameSamples() * aec.frameSamples());
    }

    // Cancelling must not mean muting: the agent's own voice, with nothing
    // playing, comes through at about its level.
    void nearSpeechPasses_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("8k") << 8000;
        QTest::newRow("48k") << 48000;
    }
    void nearSpeechPasses()
    {
        QFETCH(int, rate);
        AecProcessor aec;
        QVERIFY(aec.init(rate));
        const QVector<float> near = speechLike(rate, 4.0, 99u);
        const qsizetype block = rate / 50;
        double in = 0.0, out = 0.0;
        for (qsizetype at = 0; at + block <= near.size(); at += block) {
            aec.feedReference(QByteArray(block * 2, '\0'));
            QByteArray mic = toPcm16(near.constData() + at, block);
            const double e = energyOfPcm16(mic);
            aec.processCapture(mic);
            if (at >= rate) {
                in += e;
                out += energyOfPcm16(mic);
            }
        }
        const double lossDb = 10.0 * std::log10(in / out);
        qInfo("near speech loss at %d Hz: %.1f dB", rate, lossDb);
        QVERIFY2(lossDb < 3.0, qPrintable(QString::number(lossDb, 'f', 1)));
    }

    // The library is told the echo-path delay less the time the reference
    // waited in the far-end buffer.
    void reportedDelay()
    {
        AecProcessor aec;
        QVERIFY(aec.init(8000));
        QCOMPARE(aec.echoPathDelayMs(), AecProcessor::kDefaultEchoPathDelayMs);
        aec.setEchoPathDelayMs(150);
        aec.feedReference(QByteArray(160 * 2 * 4, '\0')); // 80 ms fed, head frame waited 60 ms
        QByteArray mic(320, '\0');
        aec.processCapture(mic);
        QCOMPARE(aec.reportedStreamDelayMs(), 90);
        aec.setEchoPathDelayMs(20);
        mic = QByteArray(320, '\0');
        aec.processCapture(mic); // head frame waited 40 ms: never below 0
        QCOMPARE(aec.reportedStreamDelayMs(), 0);
    }

    // Without the stream delay before each capture piece the library refuses to
    // process: the echo passes untouched, and the code is logged once.
    void streamDelayIsRequired()
    {
        LogCapture log;
        AecProcessor aec;
        QVERIFY(aec.init(16000));
        aec.setSkipStreamDelayForTesting(true);
        const ErleResult r = runEchoCanceller(aec, 16000, 100, 6.0, 4.0, 2.0);
        QVERIFY2(r.erleDb < 1.0, qPrintable(QString::number(r.erleDb, 'f', 1)));
        QVERIFY(aec.libraryErrors() > 100);
        QCOMPARE(log.count("[AEC] WebRTC AEC: ProcessStream returned -11"), 1);

        // Once per call: a rebuild within the call does not log it again; the next call does.
        QVERIFY(aec.init(16000));
        QByteArray mic = tone(16000, 320);
        aec.processCapture(mic);
        QCOMPARE(log.count("ProcessStream returned"), 1);
        aec.shutdown();
        QVERIFY(aec.init(16000));
        mic = tone(16000, 320);
        aec.processCapture(mic);
        QCOMPARE(log.count("ProcessStream returned"), 2);
    }
};

QUORBA_TEST_MAIN(TestAecProcessor)
#include "tst_aecprocessor.moc"
