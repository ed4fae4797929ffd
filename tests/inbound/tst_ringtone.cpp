#include "call/CallController.h"
#include "call/audio/ClipPlayer.h"
#include "core/AudioDeviceList.h"
#include "core/InterfaceSounds.h"
#include "call/audio/RetiredAudioSink.h"
#include "inbound/IncomingCallService.h"
#include "inbound/Ringtone.h"
#include "tests/support/TestMain.h"

#include <QAudioSink>
#include <QThread>
#include <QMediaDevices>
#include <QtEndian>

#include <algorithm>

namespace {
QList<qint16> samples(const QByteArray &clip)
{
    QList<qint16> out(clip.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(clip.constData() + 2 * i);
    return out;
}

// A controller whose state the test sets.
class ScriptedController : public CallController
{
public:
    ScriptedController()
        : CallController(nullptr, nullptr)
    {
        setWebRtcHooks(WebRtcHooks{}); // no ICE prefetch towards the built-in bridge host
    }
    using CallController::setState;
};
} // namespace

class TestRingtone : public QObject
{
    Q_OBJECT

    static bool ringing(IncomingCallService &s) { return s.ringtone->isPlaying(); }
    // The ringtone's stream on the sounds' thread, once what was asked of it ran.
    static QAudioSink *sinkOf(IncomingCallService &s)
    {
        QAudioSink *out = nullptr;
        s.ringtone->inspect([&](QAudioSink *sink) { out = sink; });
        return out;
    }

private slots:
    void clipAt8000()
    {
        const QList<qint16> s = samples(makeRingtone(8000, 70));
        QCOMPARE(s.size() * 2, 844800); // 24 cycles of 2.2 s
        // First samples and one past the fade-in; sine routines may differ in the last unit.
        const QList<int> first{0, 275, 1028, 2060, 3082, 3771};
        for (int i = 0; i < first.size(); ++i)
            QVERIFY2(qAbs(s[i] - first[i]) <= 1, qPrintable(QStringLiteral("sample %1 = %2").arg(i).arg(s[i])));
        QVERIFY2(qAbs(s[40] - 23951) <= 1, qPrintable(QString::number(s[40])));

        const int burst = 3200, shortGap = 1600, longGap = 9600;
        const auto [lo, hi] = std::minmax_element(s.begin(), s.begin() + burst);
        QVERIFY2(qAbs(*hi - 30822) <= 1, qPrintable(QString::number(*hi)));
        QVERIFY2(qAbs(*lo + 30822) <= 1, qPrintable(QString::number(*lo)));

        // Silence between the bursts; the second burst starts in phase like the first.
        QVERIFY(std::all_of(s.begin() + burst, s.begin() + burst + shortGap, [](qint16 v) { return v == 0; }));
        QVERIFY(std::equal(s.begin(), s.begin() + burst, s.begin() + burst + shortGap));
        const int cycle = 2 * burst + shortGap + longGap;
        QVERIFY(std::all_of(s.begin() + 2 * burst + shortGap, s.begin() + cycle, [](qint16 v) { return v == 0; }));
        QVERIFY(std::equal(s.begin(), s.begin() + cycle, s.begin() + 23 * cycle));
        // The fade-out ends near zero.
        QVERIFY(qAbs(s[burst - 1]) < 1000);
    }

    void clipLength_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("bytes");
        QTest::newRow("one cycle") << 8000 << 0 << 35200;
        QTest::newRow("2 s still one cycle") << 8000 << 2 << 35200;
        QTest::newRow("3 s two cycles") << 8000 << 3 << 70400;
        QTest::newRow("48000 Hz 70 s") << 48000 << 70 << 2534400 * 2;
        QTest::newRow("44100 Hz one cycle") << 44100 << 0 << (2 * 17640 + 8820 + 52920) * 2;
        QTest::newRow("no rate") << 0 << 70 << 0;
    }
    void clipLength()
    {
        QFETCH(int, rate);
        QFETCH(int, seconds);
        QFETCH(int, bytes);
        QCOMPARE(makeRingtone(rate, seconds).size(), bytes);
    }

    void formatChoice()
    {
        QAudioFormat preferred;
        preferred.setSampleRate(48000);
        preferred.setChannelConfig(QAudioFormat::ChannelConfigStereo);
        preferred.setSampleFormat(QAudioFormat::Float);

        const QAudioFormat fallback = ringtoneFormat(preferred, [](const QAudioFormat &) { return false; });
        QCOMPARE(fallback.sampleRate(), 48000);
        QCOMPARE(fallback.channelCount(), 1);
        QCOMPARE(fallback.sampleFormat(), QAudioFormat::Int16);
        QCOMPARE(fallback.channelConfig(), QAudioFormat::ChannelConfigUnknown);

        QAudioFormat asked;
        const QAudioFormat direct = ringtoneFormat(preferred, [&asked](const QAudioFormat &f) {
            asked = f;
            return true;
        });
        QCOMPARE(asked.sampleRate(), 8000);
        QCOMPARE(direct.sampleRate(), 8000);
        QCOMPARE(direct.channelCount(), 1);
        QCOMPARE(direct.sampleFormat(), QAudioFormat::Int16);
    }

    // Playback on the system's default output (a PulseAudio null sink under
    // the test script), on the interface sounds' thread: the ringtone's start
    // and stop return at once, whatever the audio server does.
    void playsOnceAndStops()
    {
        if (QMediaDevices::defaultAudioOutput().isNull())
            QUORBA_SKIP_OR_FAIL("no audio output device (run under scripts/test for a PulseAudio null sink)");
        // A stopped ringtone stream is freed 100 ms later instead of seconds.
        setRetiredAudioSinkDelayMsForTesting(100);
        ScriptedController controller;
        IncomingCallService service(nullptr, nullptr, nullptr, &controller);
        // The default output is known once the audio server has answered
        // the program's device list.
        QTRY_VERIFY_WITH_TIMEOUT(!AudioDeviceList::instance()->defaultOutput().isNull(), 10000);

        service.startRingtone();
        QVERIFY(ringing(service));
        QAudioSink *sink = sinkOf(service);
        QVERIFY(sink);
        QAudioFormat format;
        service.ringtone->inspect([&](QAudioSink *s) {
            format = s->format();
            QCOMPARE(s->thread(), InterfaceSounds::thread());
        });
        QVERIFY(InterfaceSounds::thread() != QThread::currentThread());
        QCOMPARE(format.sampleFormat(), QAudioFormat::Int16);
        QCOMPARE(format.channelCount(), 1);
        // The sink takes the whole clip, from its start.
        auto played = [&] {
            qint64 us = 0;
            service.ringtone->inspect([&](QAudioSink *s) { us = s ? s->processedUSecs() : 0; });
            return us;
        };
        QTRY_VERIFY_WITH_TIMEOUT(played() > 0, 5000);

        // One ringtone at a time: a second start keeps the same sink.
        service.startRingtone();
        QCOMPARE(sinkOf(service), sink);

        service.stopRingtone();
        QVERIFY(!ringing(service));
        QCOMPARE(sinkOf(service), nullptr);
        service.stopRingtone(); // nothing playing: nothing happens

        // During a call it stays silent.
        controller.setState(QStringLiteral("in-progress"));
        service.startRingtone();
        QVERIFY(!ringing(service));
        QCOMPARE(sinkOf(service), nullptr);
        controller.setState(QStringLiteral("idle"));
        service.startRingtone();
        QVERIFY(ringing(service));
        QVERIFY(sinkOf(service));
        service.stopRingtone();
    }
};

QUORBA_TEST_MAIN(TestRingtone)
#include "tst_ringtone.moc"
