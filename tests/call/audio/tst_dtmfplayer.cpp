#include "tests/support/MessageWatch.h"
#include "call/audio/ClipPlayer.h"
#include "core/AudioDeviceList.h"
#include "core/InterfaceSounds.h"
#include "call/audio/DtmfPlayer.h"
#include "call/audio/RetiredAudioSink.h"
#include "core/Store.h"
#include "core/platform/AudioPriority.h"
#include "tests/support/TestMain.h"

#include <QAudioSink>
#include <QThread>
#include <QMediaDevices>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtEndian>

#include <cmath>
#include <thread>

#include <sched.h>
#include <sys/resource.h>

namespace {
QList<int> samples(const QByteArray &pcm)
{
    QList<int> out(pcm.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    return out;
}

// Power of one frequency in the samples (Goertzel), normalised by length.
double powerAt(const QList<int> &s, double hz, int rate)
{
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double a = 0, b = 0;
    for (int v : s) {
        const double c = v + k * a - b;
        b = a;
        a = c;
    }
    return (a * a + b * b - k * a * b) / (double(s.size()) * s.size());
}
} // namespace

// Keypad tones: the samples, the cache, and playing on the real default output.
class TestDtmfPlayer : public QObject
{
    Q_OBJECT

    static bool haveOutput()
    {
        return !QMediaDevices::defaultAudioOutput().isNull();
    }

private slots:
    void initTestCase()
    {
        setRetiredAudioSinkDelayMsForTesting(100);
    }

    void toneOfFiveAt8000()
    {
        const QList<int> s = samples(DtmfPlayer::makeTone(QStringLiteral("5"), 8000));
        QCOMPARE(s.size(), 560);
        // Values of (sin 1336 Hz + sin 770 Hz) / 2 x 0.6 x 32767, truncated, with 40-sample ramps.
        const QList<QPair<int, int>> expected{{0, 0},         {1, 352},      {2, 884},     {20, 1918},
                                              {39, -10363},   {40, -16847},  {41, -11317}, {100, -16299},
                                              {279, -13237},  {519, -11518}, {520, -5130}, {540, 3494},
                                              {558, -10},     {559, 0}};
        for (const auto &[i, v] : expected)
            QVERIFY2(s[i] == v, qPrintable(QStringLiteral("sample %1 is %2, not %3").arg(i).arg(s[i]).arg(v)));
        int peak = 0;
        for (int v : s)
            peak = qMax(peak, qAbs(v));
        QVERIFY(peak <= 19660);
        // The two keypad frequencies carry the tone; a neighbouring key's do not.
        QVERIFY(powerAt(s, 770, 8000) > 100 * powerAt(s, 697, 8000));
        QVERIFY(powerAt(s, 1336, 8000) > 100 * powerAt(s, 1477, 8000));
    }

    // Every key's row and column frequency: the samples of the steady part
    // are the sum of exactly those two sines, and no other keypad
    // frequency carries any of the tone's power.
    void frequencyPairOfEveryKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        const QList<int> rows{697, 770, 852, 941};
        const QList<int> cols{1209, 1336, 1477};
        const QStringList keys{"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
        for (int i = 0; i < keys.size(); ++i)
            QTest::newRow(qPrintable(keys.at(i))) << keys.at(i) << rows.at(i / 3) << cols.at(i % 3);
    }
    void frequencyPairOfEveryKey()
    {
        QFETCH(QString, key);
        QFETCH(int, low);
        QFETCH(int, high);
        const int rate = 48000;
        const QList<int> s = samples(DtmfPlayer::makeTone(key, rate));
        QCOMPARE(s.size(), 3360);
        // Past the 240-sample ramp and before the closing one, the envelope is 1.
        for (int i : {240, 241, 777, 1500, 2345, 3119}) {
            const int expected = int(((std::sin(6.283185307179586 * high * i / double(rate))
                                       + std::sin(6.283185307179586 * low * i / double(rate)))
                                      * 0.5)
                                     * 0.6 * 32767);
            QVERIFY2(qAbs(s[i] - expected) <= 1,
                     qPrintable(QStringLiteral("sample %1 is %2, not %3").arg(i).arg(s[i]).arg(expected)));
        }
        const double lowPower = powerAt(s, low, rate);
        const double highPower = powerAt(s, high, rate);
        for (int other : {697, 770, 852, 941, 1209, 1336, 1477}) {
            if (other == low || other == high)
                continue;
            QVERIFY2(lowPower > 100 * powerAt(s, other, rate) && highPower > 100 * powerAt(s, other, rate),
                     qPrintable(QStringLiteral("%1 Hz carries the tone").arg(other)));
        }
    }

    void keysAndNonKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("bytes");
        for (const char *k : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"})
            QTest::newRow(k) << QString::fromLatin1(k) << 1120;
        QTest::newRow("letter") << "A" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("two digits") << "12" << 0;
        QTest::newRow("plus") << "+" << 0;
    }
    void keysAndNonKeys()
    {
        QFETCH(QString, key);
        QFETCH(int, bytes);
        QCOMPARE(DtmfPlayer::makeTone(key, 8000).size(), bytes);
    }

    void cachePerKeyAndRate()
    {
        DtmfPlayer p(nullptr);
        p.useRate(8000);
        const QByteArray a = p.toneFor(QStringLiteral("5"));
        QCOMPARE(p.cachedTones(), 1);
        QCOMPARE(p.toneFor(QStringLiteral("5")).constData(), a.constData()); // the cached bytes, not new ones
        QVERIFY(p.toneFor(QStringLiteral("A")).isEmpty());
        QCOMPARE(p.cachedTones(), 1);

        p.useRate(48000);
        QCOMPARE(p.cachedTones(), 0);
        const QList<int> hi = samples(p.toneFor(QStringLiteral("5")));
        QCOMPARE(hi.size(), 3360);
        QCOMPARE(hi.first(), 0);
        QCOMPARE(hi.last(), 0);
        QCOMPARE(hi[120], int(((std::sin(6.283185307179586 * 1336 * 120 / 48000.0)
                                + std::sin(6.283185307179586 * 770 * 120 / 48000.0))
                               * 0.5 * (120.0 / 240.0)) * 0.6 * 32767));
        p.useRate(8000);
        QCOMPARE(p.cachedTones(), 0);
        QCOMPARE(samples(p.toneFor(QStringLiteral("5"))).size(), 560);
    }

    void outputFormat()
    {
        QAudioFormat preferred;
        preferred.setSampleRate(48000);
        preferred.setChannelCount(2);
        preferred.setSampleFormat(QAudioFormat::Float);
        const QAudioFormat taken = DtmfPlayer::toneFormat(preferred, [](const QAudioFormat &) { return true; });
        QCOMPARE(taken.sampleRate(), 8000);
        QCOMPARE(taken.channelCount(), 1);
        QCOMPARE(taken.sampleFormat(), QAudioFormat::Int16);
        const QAudioFormat refused = DtmfPlayer::toneFormat(preferred, [](const QAudioFormat &) { return false; });
        QCOMPARE(refused.sampleRate(), 48000);
        QCOMPARE(refused.channelCount(), 1);
        QCOMPARE(refused.sampleFormat(), QAudioFormat::Int16);
    }

    void enabledFollowsTheStore()
    {
        Store store;
        DtmfPlayer p(&store);
        QVERIFY(p.enabled());
        QSignalSpy spy(&p, &DtmfPlayer::enabledChanged);
        p.setEnabled(false);
        QVERIFY(!store.keypadTones());
        QVERIFY(!p.enabled());
        p.setEnabled(false); // the same value still notifies
        QCOMPARE(spy.size(), 2);
        p.setEnabled(true);
        QVERIFY(store.keypadTones());
        QVERIFY(DtmfPlayer(nullptr).enabled());
    }

    // The tone plays on the default output, on the interface sounds' thread
    // (a key press never waits on the audio server).
    void playsOnTheDefaultOutput()
    {
        if (!haveOutput())
            QUORBA_SKIP_OR_FAIL("no audio output device (scripts/test starts an audio server with one)");
        Store store;
        store.setKeypadTones(true);
        DtmfPlayer p(&store);
        auto sink = [&p] {
            QAudioSink *out = nullptr;
            p.clips().inspect([&](QAudioSink *s) { out = s; });
            return out;
        };
        // The default output is known once the audio server has answered
        // the program's device list (a key pressed before plays nothing).
        QTRY_VERIFY_WITH_TIMEOUT(!AudioDeviceList::instance()->defaultOutput().isNull(), 10000);
        p.play(QStringLiteral("5"));
        QAudioSink *first = sink();
        QVERIFY(first);
        QAudioFormat format;
        p.clips().inspect([&](QAudioSink *s) {
            format = s->format();
            QCOMPARE(s->thread(), InterfaceSounds::thread());
        });
        QVERIFY(InterfaceSounds::thread() != QThread::currentThread());
        QCOMPARE(format.channelCount(), 1);
        QCOMPARE(format.sampleFormat(), QAudioFormat::Int16);
        QCOMPARE(p.cacheRate(), format.sampleRate());
        // The tone reaches the audio server.
        auto reached = [&p] {
            bool out = false;
            p.clips().inspect([&](QAudioSink *s) { out = s && s->processedUSecs() > 0 && s->error() == QAudio::NoError; });
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reached(), 5000);

        // A key without a tone changes nothing, also while a tone plays.
        p.play(QStringLiteral("A"));
        p.play(QString());
        QCOMPARE(sink(), first);

        // A second press cuts the first tone off and starts its own from the beginning.
        p.play(QStringLiteral("9"));
        QVERIFY(sink());
        QVERIFY(sink() != first);

        // A call under way silences the tone and keeps later keys silent.
        p.setSuppressed(true);
        QVERIFY(!p.clips().isPlaying());
        QVERIFY(!sink());
        p.play(QStringLiteral("1"));
        QVERIFY(!sink());
        p.setSuppressed(false);
        p.play(QStringLiteral("1"));
        QVERIFY(sink());
        p.stop();
        QVERIFY(!sink());
        {
            // Silencing and un-silencing are not logged.
            MessageWatch watch;
            p.setSuppressed(true);
            p.setSuppressed(false);
            QCOMPARE(watch.lines(), QStringList());
        }

        // Tones switched off: no sink at all.
        p.setEnabled(false);
        p.play(QStringLiteral("1"));
        QVERIFY(!sink());
    }

    // The interface sounds thread (tones, ringtone, microphone check) runs
    // at the priority audio work gets, as the call's audio threads do: the
    // kernel sees it as it sees a thread raised the system's own way here
    // (the test runs with no desktop service).
    void theSoundsThreadRunsAtTheAudioPriority()
    {
        qint64 soundsId = 0;
        QMetaObject::invokeMethod(
            InterfaceSounds::context(), [&soundsId] { soundsId = AudioPriority::currentThreadId(); },
            Qt::BlockingQueuedConnection);
        std::atomic<qint64> helperId{0};
        QSemaphore raised;
        QSemaphore done;
        std::thread helper([&] {
            helperId = AudioPriority::currentThreadId();
            AudioPriority::raiseThreadDirectly(helperId);
            raised.release();
            done.acquire();
        });
        auto join = qScopeGuard([&] {
            done.release();
            helper.join();
        });
        QVERIFY(raised.tryAcquire(1, 5000));
        auto kernelSays = [](qint64 thread) {
            sched_param p{};
            const int policy = sched_getscheduler(pid_t(thread)) & ~SCHED_RESET_ON_FORK;
            sched_getparam(pid_t(thread), &p);
            if (policy == SCHED_RR)
                return QStringLiteral("real-time (round-robin, priority %1)").arg(p.sched_priority);
            const int nice = getpriority(PRIO_PROCESS, id_t(thread));
            return nice < 0 ? QStringLiteral("nice %1").arg(nice) : QStringLiteral("normal");
        };
        QTRY_COMPARE(kernelSays(soundsId), kernelSays(helperId));
    }
};

QUORBA_TEST_MAIN(TestDtmfPlayer)
#include "tst_dtmfplayer.moc"
