// The call's device audio on its own thread, on the test run's audio server
// (null sink, 440 Hz sine source): where each piece runs, what reaches the
// controller's thread, received audio played out directly while the main
// thread is stalled, a whole call against the fake bridge, and the teardown.

#include "call/audio/AudioDevices.h"
#include "call/audio/DeviceCallAudio.h"
#include "call/audio/ThreadedCallAudio.h"
#include "call/MediaSocket.h"
#include "core/Store.h"
#include "core/platform/AudioPriority.h"
#include "core/platform/PulseEventThread.h"
#include "tests/call/AudioTestKit.h"
#include "tests/call/CallTestKit.h"
#include "tests/support/TestMain.h"
#include "tests/support/TwinDevices.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <sched.h>
#include <sys/resource.h>

using namespace quorbatest;

namespace {

// Keeps the audio thread busy until released, as a device that is slow to
// open or close would.
struct AudioThreadStall
{
    QSemaphore entered;
    QSemaphore release;
    void start(QObject *onAudioThread)
    {
        QMetaObject::invokeMethod(
            onAudioThread,
            [this] {
                entered.release();
                release.tryAcquire(1, 10000);
            },
            Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, 5000));
    }
    void end() { release.release(); }
};

// The fake bridge on a thread of its own, as a remote one would be: it sends
// on time whatever the test's (the interface's) thread is doing.
class ThreadedBridge
{
public:
    ThreadedBridge()
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        run([this] {
            m_bridge = new FakeMediaBridge;
            m_bridge->setWireAckCodec(QStringLiteral("ulaw"));
            if (!m_bridge->listen())
                qFatal("the bridge cannot listen");
        });
    }
    ~ThreadedBridge()
    {
        run([this] {
            delete m_bridge;
            delete m_context;
        });
        m_thread.quit();
        m_thread.wait();
    }
    // Runs fn on the bridge's thread and waits for it.
    void run(const std::function<void()> &fn) { QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection); }
    template<typename T>
    T get(const std::function<T(FakeMediaBridge &)> &fn)
    {
        T out{};
        run([&] { out = fn(*m_bridge); });
        return out;
    }
    FakeMediaBridge &bridge() { return *m_bridge; } // only inside run()
    QString wsBase() { return get<QString>([](FakeMediaBridge &b) { return b.wsBase(); }); }
    int audioSent() { return get<int>([](FakeMediaBridge &b) { return b.audioSent(); }); }

private:
    QThread m_thread;
    QObject *m_context = nullptr;
    FakeMediaBridge *m_bridge = nullptr;
};

// A 20 ms block of the far end's tone at `frequency`, the index'th of its stream.
QByteArray toneBlockAt(int index, double frequency)
{
    QByteArray pcm(320, Qt::Uninitialized);
    for (int i = 0; i < 160; ++i) {
        const double t = double(index * 160 + i) / 8000.0;
        qToLittleEndian<qint16>(qint16(9000 * std::sin(2 * M_PI * frequency * t)),
                                reinterpret_cast<uchar *>(pcm.data()) + 2 * i);
    }
    return pcm;
}

QByteArray toneBlock(int index)
{
    return toneBlockAt(index, 700.0);
}

// What the handlers saw, from whichever thread they ran on.
struct HandlerLog
{
    QMutex lock;
    int sendNow = 0;
    int sent = 0;
    int frames = 0;
    bool sendNowOffMain = true;
    bool othersOnMain = true;

    int total()
    {
        QMutexLocker l(&lock);
        return sent + frames;
    }
};

CallAudioSource::Handlers loggingHandlers(HandlerLog &log, bool accept)
{
    QThread *main = QThread::currentThread();
    CallAudioSource::Handlers h;
    h.sendNow = [&log, main, accept](const QByteArray &pcm16) {
        QMutexLocker l(&log.lock);
        ++log.sendNow;
        log.sendNowOffMain = log.sendNowOffMain && QThread::currentThread() != main && pcm16.size() == 320;
        return accept;
    };
    h.sent = [&log, main](const QByteArray &) {
        QMutexLocker l(&log.lock);
        ++log.sent;
        log.othersOnMain = log.othersOnMain && QThread::currentThread() == main;
    };
    h.frame = [&log, main](const QByteArray &) {
        QMutexLocker l(&log.lock);
        ++log.frames;
        log.othersOnMain = log.othersOnMain && QThread::currentThread() == main;
    };
    return h;
}

} // namespace

class TestThreadedAudio : public QObject
{
    Q_OBJECT

    // A call on the fake bridge over the media WebSocket with this audio.
    // `tickMs` is the call's one-second tick, whose requests also reach the
    // audio thread (shortened unless a test asks for the program's own).
    // Dials call "c1" on the rig's bridge, or on the bridge at wsBase (whose
    // wire codec is the caller's to set).
    static void dialOn(CallRig &rig, ThreadedCallAudio &audio, int silenceMs, int tickMs = fastTimings().durationTickMs,
                       const QString &wsBase = QString())
    {
        rig.call->setAudioIo(&audio, &audio);
        CallTimings t = fastTimings();
        t.durationTickMs = tickMs;
        t.mediaSilenceMs = silenceMs;
        t.noAnswerMs = 20000;
        t.statusPollMs = 60000;
        rig.call->setTimings(t);
        if (wsBase.isEmpty()) {
            rig.bridge.setWireAckCodec(QStringLiteral("ulaw"));
            rig.dialAndCreate();
            return;
        }
        rig.call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        rig.backend.answerCreate(QStringLiteral("c1"), wsBase + QStringLiteral("/ws/?callId=c1&sampleRate=8000"));
    }
    // Whether the call's microphone and speaker are both open.
    static bool devicesOpen(ThreadedCallAudio &audio)
    {
        bool both = false;
        audio.inspect([&](DeviceCallAudio &d) { both = d.isCapturing() && d.isPlaying(); });
        return both;
    }
    // Received blocks the speaker's chain wrote, in all and into the stream
    // it plays now (since it started empty).
    static int blocksWritten(ThreadedCallAudio &audio)
    {
        int n = 0;
        audio.inspect([&](DeviceCallAudio &d) { n = d.playbackChain().blocksWritten(); });
        return n;
    }
    static int blocksInStream(ThreadedCallAudio &audio)
    {
        int n = 0;
        audio.inspect([&](DeviceCallAudio &d) { n = d.playbackChain().blocksInStream(); });
        return n;
    }
    static void holdInterfaceThread(int ms)
    {
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < ms) {
            // The interface thread builds a page and answers nothing.
        }
    }

private slots:
    void init() { QUORBA_REQUIRE_AUDIO_DEVICES(); }

    void devicesAndFramesLiveOnTheAudioThread_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("sent from the audio thread") << true;
        QTest::newRow("handed to the controller") << false;
    }

    void devicesAndFramesLiveOnTheAudioThread()
    {
        QFETCH(bool, accept);
        HandlerLog log;
        ThreadedCallAudio audio(nullptr);
        QVERIFY(audio.audioThread() != QThread::currentThread());
        audio.startCapture(8000, 160, loggingHandlers(log, accept));
        audio.startPlayback(8000);

        // The sine source hands its audio over in pieces of about two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(log.total() >= 50, 6000);
        {
            QMutexLocker l(&log.lock);
            QVERIFY(log.sendNowOffMain);
            QVERIFY(log.othersOnMain);
            // A frame goes one way only: sent at once, or to the controller.
            QCOMPARE(accept ? log.frames : log.sent, 0);
            QVERIFY(log.sendNow >= log.sent + log.frames);
        }
        QThread *deviceThread = nullptr;
        QThread *sourceThread = nullptr;
        QThread *micThread = nullptr;
        QThread *sinkThread = nullptr;
        audio.inspect([&](DeviceCallAudio &d) {
            deviceThread = d.thread();
            sourceThread = d.audioSource() ? d.audioSource()->thread() : nullptr;
            micThread = d.microphoneThread();
            sinkThread = d.audioSink() ? d.audioSink()->thread() : nullptr;
        });
        QCOMPARE(deviceThread, audio.audioThread());
        // The microphone's stream on a thread of its own, neither the
        // interface's nor the speaker's.
        QVERIFY(micThread && micThread != audio.audioThread() && micThread != QThread::currentThread());
        QCOMPARE(sourceThread, micThread);
        QCOMPARE(sinkThread, audio.audioThread());

        // Nothing of this capture reaches the controller once it stopped,
        // even frames already on their way.
        audio.stopCapture();
        const int atStop = log.total();
        QTest::qWait(300);
        QCOMPARE(log.total(), atStop);
        bool capturing = true;
        audio.inspect([&](DeviceCallAudio &d) { capturing = d.isCapturing(); });
        QVERIFY(!capturing);
        audio.stopPlayback();
    }

    // The audio and media threads and the audio server client's event thread
    // run at the priority the desktop gives audio work, and the log says
    // which the call's two threads got (here the system's own way: the test runs as root,
    // with no desktop service): the kernel's view of each thread agrees with
    // it. (The event thread's own line comes once per process.)
    void audioThreadsRunAtTheAudioPriority()
    {
        static QStringList said;
        said.clear();
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (text.contains(QLatin1String("thread priority:")))
                said << text;
            previous(type, context, text);
        });
        auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
        ThreadedCallAudio audio(nullptr);
        audio.startPlayback(8000); // the audio server's client is running by now
        QTRY_VERIFY(!said.filter(QStringLiteral("call audio thread priority:")).isEmpty());
        QTRY_VERIFY(!said.filter(QStringLiteral("call media thread priority:")).isEmpty());
        qint64 audioThreadId = 0;
        audio.inspect([&](DeviceCallAudio &) { audioThreadId = AudioPriority::currentThreadId(); });
        qint64 mediaThreadId = 0;
        QMetaObject::invokeMethod(audio.directPlayback().context,
                                  [&] { mediaThreadId = AudioPriority::currentThreadId(); },
                                  Qt::BlockingQueuedConnection);
        auto kernelSays = [](qint64 thread) {
            sched_param p{};
            const int policy = sched_getscheduler(pid_t(thread)) & ~SCHED_RESET_ON_FORK;
            sched_getparam(pid_t(thread), &p);
            if (policy == SCHED_RR)
                return QStringLiteral("real-time (round-robin, priority %1)").arg(p.sched_priority);
            const int nice = getpriority(PRIO_PROCESS, id_t(thread));
            return nice < 0 ? QStringLiteral("nice %1").arg(nice) : QStringLiteral("normal");
        };
        const QString audioSaid = said.filter(QStringLiteral("call audio thread priority:")).value(0);
        QVERIFY2(audioSaid.contains(QStringLiteral("thread priority: ") + kernelSays(audioThreadId)),
                 qPrintable(audioSaid + QStringLiteral(" / the kernel: ") + kernelSays(audioThreadId)));
        const QString mediaSaid = said.filter(QStringLiteral("call media thread priority:")).value(0);
        QVERIFY2(mediaSaid.contains(QStringLiteral("thread priority: ") + kernelSays(mediaThreadId)),
                 qPrintable(mediaSaid + QStringLiteral(" / the kernel: ") + kernelSays(mediaThreadId)));
        const QList<qint64> serverThreads = pulseEventThreadIds();
        QVERIFY(!serverThreads.isEmpty());
        QTRY_COMPARE(kernelSays(serverThreads.first()), kernelSays(audioThreadId));
        audio.stopPlayback();
    }

    // Received audio played out from the media thread at the network's pace
    // (as the WebRTC transport does) keeps the speaker fed while the main
    // thread sleeps.
    void directPlaybackIgnoresAStalledMainThread()
    {
        ThreadedCallAudio audio(nullptr);
        audio.startPlayback(8000);
        const CallAudioSink::DirectPlayback direct = audio.directPlayback();
        QVERIFY(direct.context);
        QCOMPARE(direct.context->thread(), audio.mediaThread());
        QVERIFY(audio.mediaThread() != audio.audioThread());
        QVERIFY(audio.mediaThread() != QThread::currentThread());

        std::atomic<int> played{0};
        auto *playout = new QTimer;
        playout->setInterval(20);
        playout->setTimerType(Qt::PreciseTimer);
        playout->moveToThread(direct.context->thread());
        connect(playout, &QTimer::timeout, playout, [&] { direct.play(toneBlock(played++)); });
        QMetaObject::invokeMethod(playout, qOverload<>(&QTimer::start), Qt::QueuedConnection);

        QTRY_VERIFY_WITH_TIMEOUT(played >= 50, 3000);
        auto reachedTheSpeaker = [&audio] {
            // Blocks written to the device plus blocks dropped for a full
            // queue: every block the playback chain took.
            qint64 written = 0;
            audio.inspect([&](DeviceCallAudio &d) { written = d.playbackChain().blocksWritten(); });
            return written + audio.audioCounters().droppedBlocks;
        };
        const qint64 takenBefore = reachedTheSpeaker();
        QThread::msleep(500); // the interface thread is busy
        // The speaker was fed while the interface thread slept (on the main
        // thread the blocks would all wait and arrive in one burst after it).
        const qint64 takenDuringStall = reachedTheSpeaker() - takenBefore;
        QVERIFY2(takenDuringStall >= 20, qPrintable(QString::number(takenDuringStall)));
        // Once the interface thread is back and more blocks have played,
        // every block reached the playback chain.
        const int playedAfterStall = played;
        QTRY_VERIFY_WITH_TIMEOUT(played >= playedAfterStall + 25, 3000);
        const int playedSoFar = played;
        const qint64 taken = reachedTheSpeaker();
        QVERIFY2(taken >= playedSoFar - 2, qPrintable(QStringLiteral("%1 taken, %2 played").arg(taken).arg(playedSoFar)));

        QMetaObject::invokeMethod(playout, [playout] { delete playout; }, Qt::BlockingQueuedConnection);
    }

    // Received audio played out as the WebRTC transport plays it, a block
    // every 20 ms from the media thread, as soon as the speaker is open: five
    // seconds of it are heard whole from the speaker device itself (at least
    // 95 % of the time, no gap over 40 ms, the first sound within 200 ms of
    // the first block, no block dropped), with a recorder that leaves the
    // speaker's pace to the call and with a second client holding it at 10 ms.
    void directPlaybackIsHeardFromTheSpeaker_data()
    {
        PrivateSpeaker::addListenerRows();
    }
    void directPlaybackIsHeardFromTheSpeaker()
    {
        PrivateSpeaker speaker;
        QString why;
        QVERIFY2(speaker.startForRow(&why), qPrintable(why));
        Store store;
        AudioDevices devices(&store, speaker.devices());
        ThreadedCallAudio audio(&devices);
        audio.startPlayback(8000);

        constexpr int kBlocks = 250;
        const CallAudioSink::DirectPlayback direct = audio.directPlayback();
        std::atomic<int> played{0};
        QList<qint64> sentAt; // guarded by queueLock
        QMutex queueLock;
        QList<qint64> queuedMs;
        auto *playout = new QTimer;
        playout->setInterval(20);
        playout->setTimerType(Qt::PreciseTimer);
        playout->moveToThread(direct.context->thread());
        connect(playout, &QTimer::timeout, playout, [&, playout] {
            if (played == kBlocks) {
                playout->stop();
                return;
            }
            // Due every 20 ms from the first: the playout's lateness counts.
            QMutexLocker due(&queueLock);
            const qint64 at = sentAt.isEmpty() ? steadyNowUs() : sentAt.first() + qint64(played) * 20000;
            due.unlock();
            direct.play(toneBlock(played++));
            QMutexLocker l(&queueLock);
            sentAt.append(at);
        });
        // What the speaker holds, read on the audio thread as the blocks go in.
        auto *sampler = new QTimer;
        sampler->setInterval(20);
        sampler->moveToThread(audio.audioThread());
        DeviceCallAudio *device = audio.deviceAudio();
        connect(sampler, &QTimer::timeout, sampler, [&, device] {
            if (played > 0 && played < kBlocks) {
                const qint64 queued = device->playbackChain().queuedUs() / 1000;
                QMutexLocker l(&queueLock);
                queuedMs.append(queued);
            }
        });
        QMetaObject::invokeMethod(sampler, qOverload<>(&QTimer::start), Qt::QueuedConnection);
        QMetaObject::invokeMethod(playout, qOverload<>(&QTimer::start), Qt::QueuedConnection);

        QVERIFY2(QTest::qWaitFor([&] { return played == kBlocks && speaker.toneHeardThenQuiet(); }, 15000),
                 qPrintable(QStringLiteral("%1 blocks played, the tone heard in %2 pieces of 10 ms")
                                .arg(played)
                                .arg(speaker.tonePieces())));
        QMetaObject::invokeMethod(playout, [playout] { delete playout; }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(sampler, [sampler] { delete sampler; }, Qt::BlockingQueuedConnection);

        const ToneHeard heard = speaker.toneHeard(sentAt, 700.0);
        QList<qint64> steady = queuedMs.mid(10);
        std::sort(steady.begin(), steady.end());
        qInfo() << heard.text() << "; speaker queue ms, median" << steady.at(steady.size() / 2) << "largest"
                << steady.last();
        QCOMPARE(audio.audioCounters().droppedBlocks, 0);
        QVERIFY2(heard.whole(), qPrintable(heard.text()));
        // What is queued ahead of each block, the device's own latency included.
        QVERIFY2(steady.at(steady.size() / 2) <= 120, qPrintable(QString::number(steady.at(steady.size() / 2))));
        audio.stopPlayback();
    }

    // The program's arrangement over the media WebSocket: the socket lives
    // on the media thread and hands what it receives to the speaker from
    // there. Five seconds of
    // the bridge's tone, sent at its pace as soon as the call's devices are
    // open, are heard whole from the speaker device itself, with no block
    // dropped, the call's tick at the program's one second; also with the
    // interface thread busy for 400 ms a second into the call (a page being
    // built), which the customer's audio does not wait for. The bridge runs
    // on a thread of its own, as a remote one would.
    void mediaSocketAudioIsHeardFromTheSpeaker_data()
    {
        QTest::addColumn<int>("recorderMs");
        QTest::addColumn<int>("secondClientMs");
        QTest::addColumn<int>("busyMs");
        QTest::newRow("recorder at 40 ms") << 40 << 0 << 0;
        QTest::newRow("second client at 10 ms") << 10 << 10 << 0;
        QTest::newRow("recorder at 40 ms, interface busy") << 40 << 0 << 400;
        QTest::newRow("second client at 10 ms, interface busy") << 10 << 10 << 400;
    }
    void mediaSocketAudioIsHeardFromTheSpeaker()
    {
        QFETCH(int, busyMs);
        PrivateSpeaker speaker;
        QString why;
        QVERIFY2(speaker.startForRow(&why), qPrintable(why));
        Store store;
        AudioDevices devices(&store, speaker.devices());
        ThreadedCallAudio audio(&devices);

        ThreadedBridge bridge;

        // The call goes first, before the audio its teardown still reaches.
        CallRig rig;
        dialOn(rig, audio, 3000, CallTimings().durationTickMs, bridge.wsBase());
        QVERIFY(QTest::qWaitFor([&] { return devicesOpen(audio); }, 5000));

        constexpr int kBlocks = 250;
        const QByteArray frame = packMediaFrame(2, 1, mulawEncode(toneBlock(0)));
        bridge.run([&] { bridge.bridge().startAudio(frame, 20, kBlocks); });
        auto sent = [&] { return bridge.audioSent(); };
        if (busyMs > 0) {
            QVERIFY(QTest::qWaitFor([&] { return sent() >= 50; }, 5000));
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < busyMs) {
                // The interface thread builds a page and answers nothing.
            }
        }
        QVERIFY(QTest::qWaitFor([&] { return sent() == kBlocks; }, 15000));
        QVERIFY2(QTest::qWaitFor([&] { return speaker.toneHeardThenQuiet(); }, 5000),
                 qPrintable(QStringLiteral("the tone was heard in %1 pieces of 10 ms").arg(speaker.tonePieces())));
        const QList<qint64> sentAt = bridge.get<QList<qint64>>([](FakeMediaBridge &b) { return b.audioSentAtUs(); });
        const ToneHeard heard = speaker.toneHeard(sentAt, 700.0);
        qInfo() << heard.text();
        QCOMPARE(audio.audioCounters().droppedBlocks, 0);
        QVERIFY2(heard.whole(), qPrintable(heard.text()));
        rig.call->hangup();
        QTRY_VERIFY(!devicesOpen(audio));
        rig.call.reset();
    }

    // A call against the fake bridge over the media WebSocket: microphone
    // frames reach the bridge, the bridge's audio reaches the speaker (after
    // its "clearAudio" too), and
    // the hang-up closes both devices on the audio thread.
    void callOverTheMediaSocket()
    {
        ThreadedCallAudio audio(nullptr);
        CallRig rig; // goes first, before the audio its teardown still reaches
        dialOn(rig, audio, 3000);
        QVERIFY(QTest::qWaitFor([&] { return devicesOpen(audio); }, 5000));

        rig.bridge.startAudio(packMediaFrame(2, 1, mulawEncode(toneBlock(0))));
        QTRY_COMPARE(rig.call->state(), QStringLiteral("in-progress"));
        QTRY_COMPARE(rig.call->speaker(), QStringLiteral("agent"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.bridge.connection().binaries.size() >= 50, 6000);
        auto written = [&audio] {
            qint64 n = 0;
            audio.inspect([&](DeviceCallAudio &d) { n = d.playbackChain().blocksWritten(); });
            return n;
        };
        // (An idle null sink that nobody records may take a second to start
        // taking a new stream.)
        QTRY_VERIFY_WITH_TIMEOUT(written() >= 10, 5000);
        QVERIFY(audio.audioCounters().echoCancellerActive);
        // What the bridge sends after asking the speaker to drop what it
        // holds is played.
        rig.bridge.sendText(QStringLiteral("{\"event\":\"clearAudio\"}"));
        const qint64 atClear = written();
        QTRY_VERIFY_WITH_TIMEOUT(written() >= atClear + 25, 3000);

        rig.call->hangup();
        QTRY_VERIFY(!devicesOpen(audio));
        bool anyOpen = true;
        audio.inspect([&](DeviceCallAudio &d) { anyOpen = d.isCapturing() || d.isPlaying(); });
        QVERIFY(!anyOpen);
        rig.call.reset();
    }

    // The controller's thread never waits for the audio thread: with the
    // audio thread stuck, reading the counters, muting and hanging up return
    // at once, the counters already show a reset that is still on its way,
    // and the devices close once the audio thread is free again.
    void theCallNeverWaitsForTheAudioThread()
    {
        ThreadedCallAudio audio(nullptr);
        CallRig rig; // goes first, before the audio its teardown still reaches
        dialOn(rig, audio, 5000);
        rig.bridge.startAudio(packMediaFrame(2, 1, mulawEncode(toneBlock(0))));
        QTRY_COMPARE(rig.call->state(), QStringLiteral("in-progress"));
        QTRY_VERIFY_WITH_TIMEOUT(audio.audioCounters().capturedFrames >= 25, 6000);

        AudioThreadStall stall;
        stall.start(audio.deviceAudio());
        QElapsedTimer clock;
        clock.start();
        const CallAudioCounters seen = audio.audioCounters();
        QVERIFY(seen.echoCancellerActive);
        QVERIFY(seen.capturedFrames >= 25);
        audio.rebuildEchoCanceller();
        QCOMPARE(audio.audioCounters().capturedFrames, 0);
        rig.call->toggleMute();
        rig.call->toggleMute();
        rig.call->hangup();
        QCOMPARE(audio.audioCounters().echoCancellerActive, false);
        QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
        stall.end();

        auto anyOpen = [&audio] {
            bool open = true;
            audio.inspect([&](DeviceCallAudio &d) { open = d.isCapturing() || d.isPlaying(); });
            return open;
        };
        QTRY_VERIFY(!anyOpen());
        QVERIFY(!audio.audioCounters().echoCancellerActive);
        rig.call.reset();
    }

    // The call's media never waits for the audio thread (a device slow to
    // open, an audio server that hangs): with the audio thread held for
    // twice the media-silence time, the bridge's audio keeps reaching the
    // controller, the call stays up and nothing is hung up at the bridge;
    // once the audio thread is free the speaker plays the customer again.
    void theCallSurvivesAStalledAudioThread()
    {
        ThreadedCallAudio audio(nullptr);
        ThreadedBridge bridge;
        CallRig rig; // goes first, before the audio its teardown still reaches
        constexpr int kSilenceMs = 1500;
        dialOn(rig, audio, kSilenceMs, fastTimings().durationTickMs, bridge.wsBase());
        QVERIFY(QTest::qWaitFor([&] { return devicesOpen(audio); }, 5000));
        const QByteArray frame = packMediaFrame(2, 1, mulawEncode(toneBlock(0)));
        bridge.run([&] { bridge.bridge().startAudio(frame); });
        QTRY_COMPARE(rig.call->state(), QStringLiteral("in-progress"));
        QTRY_VERIFY_WITH_TIMEOUT(blocksWritten(audio) >= 10, 5000);

        AudioThreadStall stall;
        stall.start(audio.deviceAudio());
        const int sentAtStall = bridge.audioSent();
        QSignalSpy stateChanges(rig.call.get(), &CallController::stateChanged);
        QTest::qWait(2 * kSilenceMs);
        QVERIFY(bridge.audioSent() >= sentAtStall + 50);
        QCOMPARE(rig.call->state(), QStringLiteral("in-progress"));
        QCOMPARE(stateChanges.size(), 0);
        QVERIFY(bridge.get<QStringList>([](FakeMediaBridge &b) { return b.eventsNamed(QStringLiteral("hangup")); })
                    .isEmpty());
        QVERIFY(!bridge.get<bool>([](FakeMediaBridge &b) { return b.connection().closed; }));
        const int writtenAtStall = blocksWritten(audio);
        stall.end();
        QTRY_VERIFY_WITH_TIMEOUT(blocksWritten(audio) >= writtenAtStall + 25, 5000);
        QCOMPARE(rig.call->state(), QStringLiteral("in-progress"));
        rig.call->hangup();
        QTRY_VERIFY(!devicesOpen(audio));
        rig.call.reset();
    }

    // After the bridge's "clearAudio", what it sends next is played, also
    // when the interface thread, which carries the clear to the speaker, is
    // busy while that audio comes: the clear drops only what came before it.
    void audioAfterTheBridgesClearIsPlayed()
    {
        ThreadedCallAudio audio(nullptr);
        ThreadedBridge bridge;
        CallRig rig;
        dialOn(rig, audio, 5000, fastTimings().durationTickMs, bridge.wsBase());
        QVERIFY(QTest::qWaitFor([&] { return devicesOpen(audio); }, 5000));
        const QByteArray frame = packMediaFrame(2, 1, mulawEncode(toneBlock(0)));
        constexpr int kBefore = 25;
        bridge.run([&] { bridge.bridge().startAudio(frame, 20, kBefore); });
        QTRY_VERIFY_WITH_TIMEOUT(blocksWritten(audio) + audio.audioCounters().droppedBlocks == kBefore, 5000);

        // (An idle null sink that nobody records may take a while to start
        // taking a new stream: what it held back counts for nothing here.)
        const int droppedBefore = audio.audioCounters().droppedBlocks;
        constexpr int kAfter = 8; // 160 ms: within the queue's limit
        bridge.run([&] {
            bridge.bridge().sendText(QStringLiteral("{\"event\":\"clearAudio\"}"));
            for (int i = 0; i < kAfter; ++i)
                bridge.bridge().sendBinary(frame);
        });
        holdInterfaceThread(300);
        QTRY_COMPARE_WITH_TIMEOUT(blocksInStream(audio), kAfter, 3000);
        QCOMPARE(audio.audioCounters().droppedBlocks, droppedBefore);
        rig.call->hangup();
        QTRY_VERIFY(!devicesOpen(audio));
        rig.call.reset();
    }

    // Audio that comes while the speaker is still opening (the audio thread
    // waits on the audio server, or the machine is slow) is held and played
    // whole once it opens, up to a second of it: a slow start costs delay,
    // not the customer's words. So is the customer's first audio that comes
    // after the speaker opened and played its primer, with all that gathers
    // behind it while the audio thread is held up before it gets to it.
    // Later blocks are judged as ever.
    void audioBeforeTheSpeakerOpensIsPlayedWhole_data()
    {
        QTest::addColumn<bool>("afterTheOpen"); // the thread held once the speaker is open and primed
        QTest::newRow("while the speaker opens") << false;
        QTest::newRow("the first audio, after the speaker opened") << true;
    }
    void audioBeforeTheSpeakerOpensIsPlayedWhole()
    {
        QFETCH(bool, afterTheOpen);
        // A speaker of the test's own that a recorder keeps taking audio.
        PrivateDesk desk;
        QString why;
        QVERIFY2(desk.start(&why), qPrintable(why));
        ThreadedCallAudio audio(desk.devices.get());
        ThreadedBridge bridge;
        CallRig rig;
        AudioThreadStall stall;
        if (!afterTheOpen)
            stall.start(audio.deviceAudio());
        dialOn(rig, audio, 5000, fastTimings().durationTickMs, bridge.wsBase());
        if (afterTheOpen) {
            QTRY_VERIFY_WITH_TIMEOUT(devicesOpen(audio), 5000);
            auto primed = [&audio] {
                qint64 queued = 0;
                audio.inspect([&](DeviceCallAudio &d) { queued = d.playbackChain().queuedUs(); });
                return queued > 0;
            };
            QTRY_VERIFY_WITH_TIMEOUT(primed(), 5000);
            stall.start(audio.deviceAudio());
        }
        constexpr int kEarly = 40; // 800 ms while the audio thread is held
        const QByteArray frame = packMediaFrame(2, 1, mulawEncode(toneBlock(0)));
        QTRY_COMPARE(bridge.get<int>([](FakeMediaBridge &b) { return b.connectionCount(); }), 1);
        bridge.run([&] { bridge.bridge().startAudio(frame, 20, kEarly); });
        QTRY_COMPARE_WITH_TIMEOUT(bridge.audioSent(), kEarly, 5000);
        // Each has reached the controller (the call is answered), none the speaker.
        QTRY_COMPARE(rig.call->state(), QStringLiteral("in-progress"));
        stall.end();
        QTRY_COMPARE_WITH_TIMEOUT(blocksWritten(audio), kEarly, 5000);
        QCOMPARE(audio.audioCounters().droppedBlocks, 0);
        // The bridge goes on at its pace: nothing of it is dropped either.
        bridge.run([&] { bridge.bridge().startAudio(frame, 20, 25); });
        QTRY_COMPARE_WITH_TIMEOUT(blocksWritten(audio), kEarly + 25, 5000);
        QCOMPARE(audio.audioCounters().droppedBlocks, 0);
        rig.call->hangup();
        QTRY_VERIFY(!devicesOpen(audio));
        rig.call.reset();
    }

    // A microphone slow to open (an audio server that answers a recording
    // stream only after a second or two, as right after the program's own
    // microphone check) holds up neither the speaker's open nor the far
    // end's first audio: with the microphone's thread held across the
    // call's start, every block the bridge sends at its pace is written to
    // the speaker as it comes; the microphone's audio follows once it opens.
    void theSpeakerDoesNotWaitForTheMicrophone()
    {
        ThreadedCallAudio audio(nullptr);
        // A first capture makes the microphone's thread.
        HandlerLog log;
        audio.startCapture(8000, 160, loggingHandlers(log, false));
        QTRY_VERIFY_WITH_TIMEOUT(log.total() > 0, 6000);
        audio.stopCapture();
        QThread *micThread = nullptr;
        audio.inspect([&](DeviceCallAudio &d) { micThread = d.microphoneThread(); });
        QVERIFY(micThread);
        auto *onMicThread = new QObject;
        onMicThread->moveToThread(micThread);
        AudioThreadStall micStall;
        micStall.start(onMicThread);
        // Let go however the test ends, before what the thread waits on goes.
        auto letGo = qScopeGuard([&micStall, onMicThread] {
            micStall.end();
            onMicThread->deleteLater();
        });

        ThreadedBridge bridge;
        CallRig rig; // goes first, before the audio its teardown still reaches
        dialOn(rig, audio, 5000, fastTimings().durationTickMs, bridge.wsBase());
        QTRY_COMPARE(bridge.get<int>([](FakeMediaBridge &b) { return b.connectionCount(); }), 1);
        constexpr int kFrames = 40; // 800 ms at the bridge's pace
        const QByteArray frame = packMediaFrame(2, 1, mulawEncode(toneBlock(0)));
        // Every block the speaker's chain took: written, or dropped as a
        // backlog when the server's sink itself falls behind (under the
        // sanitizers); the first audio's playing whole is held elsewhere.
        auto taken = [&audio] { return blocksWritten(audio) + audio.audioCounters().droppedBlocks; };
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        bridge.run([&] { bridge.bridge().startAudio(frame, 20, kFrames); });
        QTRY_COMPARE_WITH_TIMEOUT(taken(), kFrames, 7000);
        // Looking waits for the audio thread: an audio thread that waited
        // for the microphone would answer only once the hold ends (10 s).
        QVERIFY2(sinceFirst.elapsed() < 7000, qPrintable(QString::number(sinceFirst.elapsed())));
        // Still held: nothing of the microphone has come yet.
        QCOMPARE(audio.audioCounters().capturedFrames, 0);

        letGo.dismiss();
        micStall.end();
        onMicThread->deleteLater();
        QTRY_VERIFY_WITH_TIMEOUT(audio.audioCounters().capturedFrames > 0, 6000);
        rig.call->hangup();
        QTRY_VERIFY(!devicesOpen(audio));
        rig.call.reset();
    }

    // The media socket holds the audio that comes before the speaker is open,
    // at most a second of the bridge's frames (the oldest go beyond), and
    // plays it, in order, once the speaker is: on its own thread, where it
    // hands every block on at once.
    void audioBeforeTheSpeakerIsHeldUpToASecond()
    {
        FakeMediaBridge bridge;
        QVERIFY(bridge.listen());
        QThread thread;
        thread.start();
        auto *context = new QObject;
        context->moveToThread(&thread);
        QMutex lock;
        QList<int> played; // the first sample of each block played, in order
        QList<QThread *> playedOn;
        CallAudioSink::DirectPlayback direct;
        direct.context = context;
        direct.play = [&](const QByteArray &pcm16) {
            QMutexLocker l(&lock);
            played.append(qFromLittleEndian<qint16>(pcm16.constData()));
            playedOn.append(QThread::currentThread());
        };
        auto *socket = new MediaSocket(direct, 1024 * 1024, this);
        QVERIFY(socket->playsDirectly());
        int received = 0;
        connect(socket, &MediaSocket::binaryMessageReceived, this, [&] { ++received; });
        socket->open(QUrl(bridge.wsBase() + QStringLiteral("/ws")));
        QTRY_COMPARE(bridge.connectionCount(), 1);

        constexpr int kSent = MediaSocket::kMaxHeldBlocks + 10;
        auto block = [](int index) {
            QByteArray pcm(320, '\0');
            qToLittleEndian<qint16>(qint16(index), pcm.data());
            return packMediaFrame(2, 0, pcm);
        };
        for (int i = 0; i < kSent; ++i)
            bridge.sendBinary(block(i));
        QTRY_COMPARE(received, kSent);
        {
            QMutexLocker l(&lock);
            QVERIFY(played.isEmpty());
        }
        socket->startPlaying();
        QList<int> wanted;
        for (int i = kSent - MediaSocket::kMaxHeldBlocks; i < kSent; ++i)
            wanted.append(i);
        QTRY_COMPARE(([&] { QMutexLocker l(&lock); return played; })(), wanted);
        // From now on each block plays as it comes.
        bridge.sendBinary(block(kSent));
        wanted.append(kSent);
        QTRY_COMPARE(([&] { QMutexLocker l(&lock); return played; })(), wanted);
        {
            QMutexLocker l(&lock);
            QVERIFY(std::all_of(playedOn.cbegin(), playedOn.cend(), [&](QThread *t) { return t == &thread; }));
        }
        socket->closeAndDelete(0);
        QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    // The agent's choice is read on the main thread and reaches the audio
    // thread: the devices open on it, and a change mid-call reopens there.
    void chosenDevicesAndChangesMidCall()
    {
        Store store;
        AudioDevices devices(&store, new TwinDevices);
        devices.setInputId(AudioDevices::idText("mic-two"));
        HandlerLog log;
        ThreadedCallAudio audio(&devices);
        audio.startCapture(8000, 160, loggingHandlers(log, false));
        audio.startPlayback(8000);
        auto ids = [&audio] {
            QStringList out;
            audio.inspect([&](DeviceCallAudio &d) {
                out << (d.isCapturing() ? d.microphoneId() : QString()) << (d.isPlaying() ? d.speakerId() : QString());
            });
            return out;
        };
        QCOMPARE(ids(), (QStringList{AudioDevices::idText("mic-two"), AudioDevices::idText("spk-one")}));

        devices.setOutputId(AudioDevices::idText("spk-two"));
        devices.setInputId(AudioDevices::idText("mic-one"));
        QCOMPARE(ids(), (QStringList{AudioDevices::idText("mic-one"), AudioDevices::idText("spk-two")}));
        // Frames keep coming from the reopened microphone.
        const int before = log.total();
        QTRY_VERIFY_WITH_TIMEOUT(log.total() >= before + 25, 6000);
        audio.stopCapture();
        audio.stopPlayback();
    }

    // Gone mid-call with frames and blocks on their way: the devices close on
    // their thread first and nothing arrives afterwards.
    void destroyedMidCall()
    {
        HandlerLog log;
        {
            ThreadedCallAudio audio(nullptr);
            audio.startCapture(8000, 160, loggingHandlers(log, false));
            audio.startPlayback(8000);
            QTRY_VERIFY_WITH_TIMEOUT(log.total() > 0, 6000);
            for (int i = 0; i < 20; ++i)
                audio.playBlock(toneBlock(i));
        }
        const int atEnd = log.total();
        QTest::qWait(200);
        QCOMPARE(log.total(), atEnd);
    }

    // A device that does not let go within the stop wait: the object goes,
    // the thread is left running, and a frame it makes afterwards reaches
    // nothing of the object (its memory is overwritten here, so any use of
    // it would crash), then the thread ends by itself.
    void destroyedWhileTheAudioThreadIsStuck()
    {
        QSemaphore inSendNow;
        QSemaphore releaseSendNow;
        std::atomic<bool> hold{false};
        std::atomic<int> handlersRun{0};
        CallAudioSource::Handlers h;
        h.sendNow = [&](const QByteArray &) {
            if (hold.exchange(false)) {
                inSendNow.release();
                releaseSendNow.tryAcquire(1, 10000);
            }
            return false;
        };
        h.frame = [&](const QByteArray &) { ++handlersRun; };

        alignas(ThreadedCallAudio) unsigned char storage[sizeof(ThreadedCallAudio)];
        auto *audio = new (storage) ThreadedCallAudio(nullptr);
        audio->setStopWaitMs(100);
        audio->startCapture(8000, 160, h);
        QTRY_VERIFY_WITH_TIMEOUT(handlersRun > 0, 6000);
        hold = true;
        QVERIFY(inSendNow.tryAcquire(1, 5000));
        QThread *thread = audio->audioThread();

        QTest::ignoreMessage(QtWarningMsg, "[Audio] the call audio thread did not stop within 100 ms");
        audio->~ThreadedCallAudio();
        std::memset(storage, 0xA5, sizeof storage);
        const int atEnd = handlersRun;
        releaseSendNow.release();
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 5000);
        // Whatever the finished thread posted here is delivered now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(handlersRun.load(), atEnd);
        delete thread;
    }

    // Received blocks: a run of them wakes the audio thread once while it is
    // stuck; a stuck audio thread holds at most the cap and the oldest are
    // counted as dropped; a request between blocks starts a new run after it;
    // a block after the audio thread took the run wakes it again.
    void receivedBlocksAreBoundedAndCoalesced()
    {
        ThreadedCallAudio audio(nullptr);
        audio.startPlayback(8000);
        auto taken = [&audio] {
            qint64 written = 0;
            audio.inspect([&](DeviceCallAudio &d) { written = d.playbackChain().blocksWritten(); });
            return written + audio.audioCounters().droppedBlocks;
        };
        QTRY_COMPARE(taken(), qint64(0));

        AudioThreadStall stall;
        stall.start(audio.deviceAudio());
        const quint64 wakeUpsBefore = audio.playbackWakeUps();
        constexpr int kBlocks = 100;
        for (int i = 0; i < kBlocks; ++i)
            audio.playBlock(toneBlock(i));
        QCOMPARE(audio.playbackWakeUps() - wakeUpsBefore, quint64(1));
        QVERIFY(audio.audioCounters().droppedBlocks >= kBlocks - ThreadedCallAudio::kMaxQueuedBlocks);
        audio.setMuted(false);
        for (int i = 0; i < 3; ++i)
            audio.playBlock(toneBlock(i));
        QCOMPARE(audio.playbackWakeUps() - wakeUpsBefore, quint64(2));
        stall.end();

        // Every block is accounted for: played, or dropped (queue cap or a full device queue).
        QTRY_COMPARE_WITH_TIMEOUT(taken(), qint64(kBlocks + 3), 5000);
        audio.resetCallCounters();
        QCOMPARE(audio.audioCounters().droppedBlocks, 0);

        // With no request in between, each block that comes after the audio
        // thread took the ones before it wakes the thread again and plays.
        const qint64 before = taken();
        for (int i = 1; i <= 5; ++i) {
            audio.playBlock(toneBlock(i));
            QTRY_COMPARE_WITH_TIMEOUT(taken(), before + i, 2000);
        }
        audio.stopPlayback();
    }

    // Beyond the cap, the blocks that go are the oldest: the speaker plays
    // the newest second of what waited, not a stale one. Here the audio
    // thread is held while the speaker is asked to open, and a fifth of a
    // second at 400 Hz, then a second at 1000 Hz, waits for it: the speaker
    // device plays the 1000 Hz second whole and nothing of the 400 Hz.
    void theOldestWaitingBlocksGoBeyondTheCap()
    {
        PrivateDesk desk;
        QString why;
        QVERIFY2(desk.start(&why), qPrintable(why));
        ThreadedCallAudio audio(desk.devices.get());
        AudioThreadStall stall;
        stall.start(audio.deviceAudio());
        audio.startPlayback(8000);
        constexpr int kOlder = 10;
        constexpr int kNewer = ThreadedCallAudio::kMaxQueuedBlocks;
        for (int i = 0; i < kOlder; ++i)
            audio.playBlock(toneBlockAt(i, 400.0));
        for (int i = 0; i < kNewer; ++i)
            audio.playBlock(toneBlockAt(kOlder + i, 1000.0));
        QCOMPARE(audio.audioCounters().droppedBlocks, kOlder);
        stall.end();

        // What was heard so far: how long the tone sounded (in quarters of a
        // 10 ms piece), and the pitch of each piece it fills whole. A machine
        // busy with other work may leave gaps in the playing; a piece cut by a
        // gap has no pitch of its own, so only the share heard and the pitch
        // of whole pieces count.
        constexpr qsizetype kQuarter = PrivateSpeaker::kPieceBytes / 4;
        int low = 0;
        int high = 0;
        int loudQuarters = 0;
        QString pattern;
        auto listen = [&] {
            low = high = loudQuarters = 0;
            pattern.clear();
            const QByteArray heard = desk.speaker.heard();
            for (qsizetype at = 0; at + PrivateSpeaker::kPieceBytes <= heard.size(); at += PrivateSpeaker::kPieceBytes) {
                int loud = 0;
                for (qsizetype q = 0; q < 4; ++q)
                    loud += rmsOf(heard.mid(at + q * kQuarter, kQuarter)) > PrivateSpeaker::kToneRms;
                loudQuarters += loud;
                pattern += loud == 4 ? QLatin1Char('#') : loud > 0 ? QLatin1Char('+') : QLatin1Char('.');
                if (loud < 4)
                    continue;
                const double f = crossingFrequency(heard.mid(at, PrivateSpeaker::kPieceBytes), PrivateSpeaker::kRate);
                low += std::abs(f - 400.0) < 60.0;
                high += std::abs(f - 1000.0) < 100.0;
            }
        };
        // The newer second, all but a few pieces' worth at the gaps a busy
        // machine may leave.
        constexpr int kWantedQuarters = kNewer * 2 * 4 * 90 / 100;
        QTest::qWaitFor([&] {
            listen();
            return loudQuarters >= kWantedQuarters;
        }, 10000);
        QVERIFY(QTest::qWaitFor([&] { return desk.speaker.toneHeardThenQuiet(); }, 5000));
        listen();
        const QString text = QStringLiteral("%1 ms of tone; whole pieces of 10 ms: %2 at 400 Hz, %3 at 1000 Hz: %4")
                                 .arg(loudQuarters * 10 / 4)
                                 .arg(low)
                                 .arg(high)
                                 .arg(pattern);
        qInfo().noquote() << text;
        QVERIFY2(low == 0, qPrintable(text));
        QVERIFY2(loudQuarters >= kWantedQuarters, qPrintable(text));
        QVERIFY2(high >= loudQuarters / 4 / 2, qPrintable(text));
        QCOMPARE(audio.audioCounters().droppedBlocks, kOlder);
        audio.stopPlayback();
    }
};

QUORBA_TEST_MAIN(TestThreadedAudio)
#include "tst_threadedaudio.moc"
