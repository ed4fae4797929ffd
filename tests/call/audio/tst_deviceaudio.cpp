// Call audio on real devices: the test run's audio server offers a null sink
// and a 440 Hz sine source. A call against the fake bridge captures the sine
// source and plays the bridge's audio; mute, hold, device changes, the queue
// limits of the real sink and the teardown are checked on the way.

#include "call/audio/DeviceCallAudio.h"
#include "call/audio/RetiredAudioSink.h"
#include "core/Store.h"
#include "tests/call/AudioTestKit.h"
#include "tests/call/CallTestKit.h"
#include "tests/support/TestMain.h"
#include "tests/support/TwinDevices.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <cstdlib>

using namespace quorbatest;

namespace {

// A 1 kHz tone at the wire rate (8 samples a cycle), 20 ms long.
QByteArray kiloHertzTone(int amplitude = 12000)
{
    QByteArray pcm(320, Qt::Uninitialized);
    for (int i = 0; i < 160; ++i) {
        const qint16 s = qint16(std::lround(amplitude * std::sin(2.0 * M_PI * i / 8.0)));
        qToLittleEndian<qint16>(s, reinterpret_cast<uchar *>(pcm.data()) + 2 * i);
    }
    return pcm;
}


} // namespace

class TestDeviceAudio : public QObject
{
    Q_OBJECT

    // Plays `blocks` 20 ms blocks of a 1 kHz tone through the device audio at
    // their pace, from a precise timer on this thread, and returns what the
    // speaker played of them once it is quiet again.
    static ToneHeard playTone(DeviceCallAudio &device, PrivateSpeaker &speaker, int blocks)
    {
        int sent = 0;
        QList<qint64> sentAt;
        QTimer farEnd;
        farEnd.setTimerType(Qt::PreciseTimer);
        QObject::connect(&farEnd, &QTimer::timeout, &farEnd, [&] {
            // The blocks are due every 20 ms from the first: the timer runs
            // on the device audio's own thread, so its lateness is the
            // device audio's and counts.
            sentAt.append(sentAt.isEmpty() ? steadyNowUs() : sentAt.first() + sent * 20000);
            device.playBlock(kiloHertzTone());
            if (++sent == blocks)
                farEnd.stop();
        });
        farEnd.start(20);
        if (!QTest::qWaitFor([&] { return sent == blocks; }, blocks * 20 + 10000)
            || !QTest::qWaitFor([&] { return speaker.toneHeardThenQuiet(); }, 8000))
            return ToneHeard{speaker.tonePieces(), blocks * 2, -1, -1};
        return speaker.toneHeard(sentAt, 1000.0);
    }

    std::unique_ptr<CallRig> rig;
    std::unique_ptr<AudioDevices> devices;
    std::unique_ptr<DeviceCallAudio> audio;

    CallController *call() const { return rig->call.get(); }

    void makeRig(AudioDeviceSource *source = nullptr)
    {
        rig = std::make_unique<CallRig>();
        if (source)
            devices = std::make_unique<AudioDevices>(rig->store.get(), source);
        audio = std::make_unique<DeviceCallAudio>(devices.get());
        call()->setAudioIo(audio.get(), audio.get());
        CallTimings t = fastTimings();
        t.mediaSilenceMs = 3000;
        t.noAnswerMs = 20000;
        t.holdConfirmMs = 300;
        t.statusPollMs = 60000;
        call()->setTimings(t);
    }

    // Dials, lets the backend create the call on the fake bridge and waits
    // until both devices are open.
    void connectCall()
    {
        rig->bridge.setWireAckCodec(QStringLiteral("ulaw"));
        rig->dialAndCreate();
        QVERIFY(QTest::qWaitFor([&] { return audio->isCapturing() && audio->isPlaying(); }, 5000));
    }

    int framesFromClient() const { return int(rig->bridge.connection().binaries.size()); }

private slots:
    // Stopped speaker streams are freed after 100 ms here instead of seconds.
    void initTestCase() { setRetiredAudioSinkDelayMsForTesting(100); }
    void init() { QUORBA_REQUIRE_AUDIO_DEVICES(); }

    void cleanup()
    {
        // The controller goes first: its teardown still reaches the device audio.
        rig.reset();
        audio.reset();
        devices.reset();
    }

    void callCarriesDeviceAudioBothWays()
    {
        makeRig();
        QElapsedTimer sinceConnect;
        connectCall();
        sinceConnect.start();

        // The sine source opens at its own format; the speaker opens at the
        // microphone's rate, so the echo canceller runs at that device rate.
        QCOMPARE(audio->captureRate(), 48000);
        QCOMPARE(audio->sinkRate(), 48000);
        QCOMPARE(audio->echoCancellerRate(), 48000);
        QVERIFY(audio->echoCanceller().isActive());
        QVERIFY(audio->captureChain().lowPassOn());
        QVERIFY(audio->playbackChain().lowPassOn());
        QVERIFY(audio->silencePumpRunning());

        // The bridge's audio plays: the call is answered, the remote side shows
        // as speaking and the blocks reach the speaker's stream.
        rig->bridge.startAudio(packMediaFrame(2, 1, mulawEncode(kiloHertzTone())));
        QTRY_COMPARE(call()->state(), QStringLiteral("in-progress"));
        QTRY_COMPARE(call()->speaker(), QStringLiteral("agent"));
        QTRY_VERIFY(audio->playbackChain().blocksWritten() >= 20);
        QVERIFY(!audio->silencePumpRunning());
        QTRY_VERIFY(audio->audioSink()->processedUSecs() > 200000);
        QVERIFY(audio->echoCanceller().referenceFrames() > 0);

        // Microphone frames leave as 164-byte mu-law messages, 50 for each
        // second of microphone audio. The sine source hands its audio over in
        // pieces of about two seconds, so the pace is checked over several.
        QVERIFY(QTest::qWaitFor([&] { return sinceConnect.elapsed() >= 4300 && audio->framesDelivered() >= 200; }, 9000));
        const double seconds = sinceConnect.elapsed() / 1000.0;
        // Every frame the microphone gave reaches the bridge.
        QTRY_COMPARE(qint64(framesFromClient()), audio->framesDelivered());
        const int frames = framesFromClient();
        QVERIFY2(std::abs(double(frames) - double(audio->deviceFramesRead()) / 960.0) <= 1.0,
                 qPrintable(QStringLiteral("%1 frames from %2 device frames").arg(frames).arg(audio->deviceFramesRead())));
        QVERIFY2(frames >= 50.0 * (seconds - 2.5) && frames <= 50.0 * seconds + 110.0,
                 qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(seconds)));
        QByteArray pcm;
        for (const QByteArray &m : rig->bridge.connection().binaries) {
            QCOMPARE(m.size(), 164);
            quint8 kind = 0;
            quint8 codec = 0;
            QByteArray payload;
            QVERIFY(parseMediaFrame(m, &kind, &codec, &payload));
            QCOMPARE(int(kind), 1);
            QCOMPARE(int(codec), 1);
            pcm += mulawDecode(payload);
        }
        QVERIFY(rig->bridge.eventsNamed(QStringLiteral("media")).isEmpty());
        // The sine comes through at 440 Hz (the last second, after the
        // canceller and the noise suppressor settled).
        const QByteArray lastSecond = pcm.right(16000);
        qInfo() << "captured tone: rms" << rmsOf(lastSecond) << "frequency" << crossingFrequency(lastSecond, 8000);
        QVERIFY(rmsOf(lastSecond) > 300.0);
        QVERIFY(std::abs(crossingFrequency(lastSecond, 8000) - 440.0) < 15.0);

        // Muted, no frame leaves while the source delivers another piece.
        QTRY_COMPARE(qint64(framesFromClient()), audio->framesDelivered());
        call()->toggleMute();
        const int atMute = framesFromClient();
        const qint64 blocksAtMute = audio->captureBlocks();
        QVERIFY(QTest::qWaitFor([&] { return audio->captureBlocks() > blocksAtMute; }, 4000));
        QTest::qWait(200);
        QCOMPARE(framesFromClient(), atMute);

        // Two hold requests send one hold event; unconfirmed, the agent is told.
        QSignalSpy holdFailed(call(), &CallController::holdFailed);
        call()->setOthersOnHold(true);
        call()->setOthersOnHold(true);
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("hold")).size(), 1);
        QVERIFY(call()->holdPending());
        QTRY_COMPARE(holdFailed.size(), 1);
        QCOMPARE(holdFailed.at(0).at(0).toString(), QStringLiteral("Hold isn’t available on this call"));
        QVERIFY(!call()->othersHeld());
        QVERIFY(!call()->holdPending());
        QCOMPARE(rig->bridge.eventsNamed(QStringLiteral("hold")).size(), 1);

        // The teardown leaves no open source, sink or socket.
        QPointer<QAudioSource> source = audio->audioSource();
        QPointer<QAudioSink> sink = audio->audioSink();
        rig->bridge.stopAudio();
        call()->hangup();
        QVERIFY(!audio->isCapturing());
        QVERIFY(!audio->isPlaying());
        QVERIFY(!audio->echoCanceller().isActive());
        QVERIFY(!call()->muted());
        QTRY_VERIFY(source.isNull() && sink.isNull());
        QTRY_VERIFY(rig->bridge.connection().closed);
        QCOMPARE(rig->bridge.connection().closeCode, 1000);
        QTRY_VERIFY(call()->findChildren<QWebSocket *>().isEmpty());
        QUORBA_VERIFY_NO_AUDIO_STREAMS();
    }
    // The far end is heard whole: five seconds of a tone played through the
    // device audio a block every 20 ms, as soon as its speaker is open, come
    // out of the speaker device itself (its monitor, not only the speaker's
    // stream) for at least 95 % of the time, without a gap over 40 ms, the
    // first sound within 200 ms of the first block, and no block dropped.
    // Heard with a recorder that leaves the speaker's pace to the stream, and
    // with a second client holding the speaker at 10 ms. (A call's device
    // audio runs on a thread of its own, which this thread stands for here;
    // the whole call is tst_threadedaudio's.)
    void farEndIsHeardFromTheSpeaker_data()
    {
        PrivateSpeaker::addListenerRows();
    }
    void farEndIsHeardFromTheSpeaker()
    {
        PrivateSpeaker speaker;
        QString why;
        QVERIFY2(speaker.startForRow(&why), qPrintable(why));
        Store store;
        AudioDevices devices(&store, speaker.devices());
        DeviceCallAudio device(&devices);
        device.startPlayback(8000);
        QCOMPARE(device.speakerId(), AudioDevices::idText(speaker.device().id()));
        const ToneHeard heard = playTone(device, speaker, 250);
        qInfo() << heard.text() << "; blocks written" << device.playbackChain().blocksWritten();
        QCOMPARE(device.audioCounters().droppedBlocks, 0);
        QCOMPARE(device.audioCounters().sinkRestarts, 0);
        QVERIFY2(heard.whole(), qPrintable(heard.text()));
        device.stopPlayback();
    }

    // A speaker that renders far ahead when the call's stream comes (a null
    // sink, idle at a long latency, plays a new stream only once that lead
    // has run out): while the call rings, the stream holds no more than the
    // 60 ms primer, as the audio server itself reports, and once the lead
    // has run out the far end's first block is heard at once.
    void primerStaysWithinWhatTheSpeakerTakes()
    {
        PrivateSpeaker speaker;
        QString why;
        QVERIFY2(speaker.start(&why, 2000, 2000), qPrintable(why));
        // The stream comes while the speaker is more than 700 ms ahead.
        QVERIFY2(QTest::qWaitFor([&] { return speaker.sinkLatencyUs() > 700000; }, 5000),
                 "the speaker never ran more than 700 ms ahead");
        Store store;
        AudioDevices devices(&store, speaker.devices());
        DeviceCallAudio device(&devices);
        device.startPlayback(8000);
        QElapsedTimer ringing;
        ringing.start();
        int checks = 0;
        while (ringing.elapsed() < 2600) {
            // The server's figure is read by another process, which takes
            // a while on a loaded machine (the stream drains meanwhile, and
            // this thread's silence pump waits): it is checked against the
            // queue as counted before and after it was read.
            const qint64 before = device.playbackChain().queuedUs();
            const qint64 server = speaker.serverBufferLatencyUs();
            const qint64 after = device.playbackChain().queuedUs();
            QVERIFY2(server >= 0 && server <= 80000 && server >= std::min(before, after) - 30000
                         && server <= std::max(before, after) + 30000,
                     qPrintable(QStringLiteral("at %1 ms the stream holds %2 ms, the queue counts %3 ms before and "
                                               "%4 ms after")
                                    .arg(ringing.elapsed())
                                    .arg(server / 1000)
                                    .arg(before / 1000)
                                    .arg(after / 1000)));
            ++checks;
            QTest::qWait(100);
        }
        QVERIFY(checks >= 10);

        // The far end speaks for two seconds at its pace.
        const ToneHeard heard = playTone(device, speaker, 100);
        qInfo() << heard.text();
        QCOMPARE(device.audioCounters().droppedBlocks, 0);
        QCOMPARE(device.audioCounters().sinkRestarts, 0);
        QVERIFY2(heard.whole(), qPrintable(heard.text()));
        device.stopPlayback();
    }

    // Received audio the speaker's stream had no room for waits and is handed
    // on by a 10 ms feed as the device plays it; once nothing waits, the
    // feed stops (it does not wake the audio thread for the rest of the
    // call), and it starts again for the next backlog. What is left of a
    // last block when no block follows it (the stream took the rest) goes
    // on by the one-off feed, without waiting for a next block.
    void feedRunsOnlyWhileAudioWaits_data()
    {
        QTest::addColumn<int>("blocks");      // handed on together
        QTest::addColumn<int>("blockTones");  // 20 ms tones in each
        QTest::newRow("a burst") << 8 << 1;   // 160 ms: more than the stream takes at once
        QTest::newRow("one block, nothing after it") << 1 << 5; // 100 ms: its end waits
    }
    void feedRunsOnlyWhileAudioWaits()
    {
        QFETCH(int, blocks);
        QFETCH(int, blockTones);
        PrivateDesk desk;
        QString why;
        QVERIFY2(desk.start(&why), qPrintable(why));
        DeviceCallAudio device(desk.devices.get());
        device.startPlayback(8000);
        QVERIFY(!device.feedRunning());
        for (int round = 0; round < 2; ++round) {
            QList<QByteArray> burst;
            for (int i = 0; i < blocks; ++i)
                burst.append(kiloHertzTone().repeated(blockTones));
            device.playBlocks(burst);
            QVERIFY(device.playbackChain().waitingBytes() > 0);
            QVERIFY(device.feedRunning());
            QTRY_COMPARE_WITH_TIMEOUT(device.playbackChain().waitingBytes(), qint64(0), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!device.feedRunning(), 1000);
        }
        QCOMPARE(device.audioCounters().droppedBlocks, 0);
        device.stopPlayback();
    }

    void agentChangesDevicesMidCall()
    {
        makeRig(new TwinDevices);
        LogCapture log;
        connectCall();
        rig->bridge.startAudio(packMediaFrame(2, 1, mulawEncode(kiloHertzTone())));
        QTRY_VERIFY(audio->playbackChain().audioStarted());
        QVERIFY(!audio->silencePumpRunning());
        QCOMPARE(audio->speakerId(), AudioDevices::idText("spk-one"));
        QCOMPARE(audio->microphoneId(), AudioDevices::idText("mic-one"));

        // A change that resolves to the devices already open does nothing.
        devices->refresh();
        QVERIFY(log.matching(QStringLiteral("changed mid-call")).isEmpty());

        // Another speaker: a new sink, primed with silence again, and the
        // bridge's audio carries on into it.
        QPointer<QAudioSink> oldSink = audio->audioSink();
        devices->setOutputId(AudioDevices::idText("spk-two"));
        QCOMPARE(log.matching(QStringLiteral("[Call] speaker changed mid-call — reopening playback")).size(), 1);
        QCOMPARE(audio->speakerId(), AudioDevices::idText("spk-two"));
        QVERIFY(audio->audioSink() != oldSink.data());
        QTRY_VERIFY(oldSink.isNull());
        const int written = audio->playbackChain().blocksWritten();
        QTRY_VERIFY(audio->playbackChain().blocksWritten() > written + 10);
        QVERIFY(!audio->silencePumpRunning());

        // Another microphone: capture reopens and the canceller starts afresh.
        const int aecStarts = log.matching(QStringLiteral("[AEC] active")).size();
        QTRY_VERIFY(audio->audioSource()); // the first microphone's stream is open
        QPointer<QAudioSource> oldSource = audio->audioSource();
        devices->setInputId(AudioDevices::idText("mic-two"));
        QCOMPARE(log.matching(QStringLiteral("[Call] microphone changed mid-call — reopening capture")).size(), 1);
        QCOMPARE(audio->microphoneId(), AudioDevices::idText("mic-two"));
        // Its stream closes; one on the new microphone opens.
        QTRY_VERIFY(oldSource.isNull());
        QTRY_VERIFY(audio->audioSource());
        QCOMPARE(log.matching(QStringLiteral("[AEC] active")).size(), aecStarts + 1);
        const int frames = framesFromClient();
        QVERIFY(QTest::qWaitFor([&] { return framesFromClient() >= frames + 50; }, 5000));
        QCOMPARE(log.matching(QStringLiteral("changed mid-call")).size(), 2);
    }

    // The microphone is read on a thread of its own: what it read before its
    // capture stopped, still on its way here, is dropped, not run through
    // the capture chain after the stop.
    void microphoneAudioOnItsWayAtTheStopIsDropped()
    {
        DeviceCallAudio device(nullptr);
        int frames = 0;
        CallAudioSource::Handlers h;
        h.frame = [&frames](const QByteArray &) { ++frames; };
        device.startCapture(8000, 160, h);
        QTRY_VERIFY_WITH_TIMEOUT(frames > 0, 6000);
        // This thread busy while the microphone reads on (the sine source
        // hands its audio over every two seconds or so).
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 2500) {
        }
        device.stopCapture();
        const qint64 blocksAtStop = device.captureBlocks();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(device.captureBlocks(), blocksAtStop);
    }

    void sinkRestartStartsAFreshQueueEstimate()
    {
        // The device audio on its own, without a call.
        DeviceCallAudio device(nullptr);
        LogCapture log;
        device.startPlayback(8000);
        QVERIFY(device.isPlaying());
        const QByteArray block = kiloHertzTone();
        QByteArray long600;
        for (int i = 0; i < 30; ++i)
            long600 += block;

        device.playBlock(long600);
        QCOMPARE(device.playbackChain().blocksWritten(), 1);
        // With 600 ms queued the next block restarts the sink and is dropped.
        device.playBlock(block);
        QCOMPARE(device.audioCounters().sinkRestarts, 1);
        QCOMPARE(device.audioCounters().droppedBlocks, 1);
        const QStringList warnings = log.matching(QStringLiteral("[Audio] SINK RESTART #1 at 0s — latency"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("ms > 440 ms ceiling")), qPrintable(warnings.first()));
        // The estimate starts again from the new stream: the next block plays.
        device.playBlock(block);
        QCOMPARE(device.playbackChain().blocksWritten(), 2);
        QVERIFY(device.playbackChain().queuedUs() < 100000);

        // "clearAudio" empties the queue the same way.
        for (int i = 0; i < 5; ++i)
            device.playBlock(block);
        device.clearQueue();
        device.playBlock(block);
        QCOMPARE(device.audioCounters().droppedBlocks, 1);
        QCOMPARE(device.audioCounters().sinkRestarts, 1);
        device.stopPlayback();
        QVERIFY(!device.isPlaying());
    }
    // A speaker stream that ran dry may still have a drain on its way in the
    // audio server when playback stops, with the stream as its context: the
    // stream stays until the (shortened) delay is over, even if its owner goes.
    void stoppedSpeakerIsFreedOnlyLater()
    {
        QPointer<QAudioSink> sink;
        {
            DeviceCallAudio device(nullptr);
            device.startPlayback(8000);
            device.playBlock(kiloHertzTone());
            sink = device.audioSink();
            QVERIFY(sink);
            // The primer and the one block go to the device and nothing more
            // waits: the stream runs dry. (The test server's shared sink may
            // still be playing up to two seconds it rendered ahead before the
            // stream came.)
            QTRY_VERIFY_WITH_TIMEOUT(device.playbackChain().blocksWritten() == 1
                                         && device.playbackChain().queuedUs() == 0,
                                     10000);
            device.stopPlayback();
            QVERIFY(!device.audioSink());
            QVERIFY(sink);
            QCOMPARE(sink->state(), QAudio::StoppedState);
        }
        QVERIFY(sink);
        QTRY_VERIFY_WITH_TIMEOUT(!sink, 3000);
    }
};

QUORBA_TEST_MAIN(TestDeviceAudio)
#include "tst_deviceaudio.moc"
