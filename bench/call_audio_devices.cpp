// The device audio of a call on a real audio server, measured on the main
// thread as the program runs it: the time each played block costs there, the
// speaker queue in steady state, and what a stalled main thread does to both
// directions (the microphone path's cost per frame is bench_audio's).
//
//   cmake -S . -B build-bench -G Ninja -DQUORBA_BUILD_BENCH=ON
//   cmake --build build-bench --target call_audio_devices
//   QT_LOGGING_RULES='*.info=false' PULSE_SERVER=... build-bench/bench/call_audio_devices
//
// Received audio is fed the way the media socket delivers it: a feeder
// thread produces one 20 ms block every 20 ms, and the main thread takes
// whatever has arrived when it gets to run (so a stall turns into a burst).
//
// The second run ("--mode thread"; both run by default) is the program's
// arrangement: the device audio on its own thread (ThreadedCallAudio) and
// received audio fed the way the WebRTC transport plays out directly: a
// 20 ms timer on the call media thread hands what has arrived to the direct
// player (its cost there is the hand-over to the speaker's queue; the queue
// is read on the audio thread), while the main thread stalls just the same. Microphone frames are
// sent from the audio thread (sendNow); the largest gap between two of them
// shows whether a stall holds them back (a test server's sine source hands
// its audio over in pieces of about two seconds, which then sets the gap).

#include "call/audio/DeviceCallAudio.h"
#include "call/MediaFrame.h"
#include "call/audio/ThreadedCallAudio.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Stats
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double avg() const
    {
        double s = 0;
        for (double v : values)
            s += v;
        return values.empty() ? 0 : s / double(values.size());
    }
    double pct(double p) const
    {
        if (values.empty())
            return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v[size_t(std::min<double>(double(v.size() - 1), p * double(v.size())))];
    }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

QByteArray toneBlock(int index)
{
    QByteArray pcm(320, Qt::Uninitialized);
    for (int i = 0; i < 160; ++i) {
        const double t = double(index * 160 + i) / 8000.0;
        qToLittleEndian<qint16>(qint16(9000 * std::sin(2 * M_PI * 700 * t)), reinterpret_cast<uchar *>(pcm.data()) + 2 * i);
    }
    return mulawEncode(pcm);
}

// Blocks "arriving from the network" on their own clock.
class Feeder : public QThread
{
public:
    QMutex lock;
    QList<QByteArray> arrived;
    std::atomic<bool> stop{false};
    void run() override
    {
        QElapsedTimer t;
        t.start();
        for (int i = 0; !stop; ++i) {
            const qint64 due = qint64(i) * 20;
            while (t.elapsed() < due && !stop)
                QThread::usleep(500);
            QMutexLocker l(&lock);
            arrived.append(mulawDecode(toneBlock(i)));
        }
    }
    QList<QByteArray> take()
    {
        QMutexLocker l(&lock);
        QList<QByteArray> out;
        out.swap(arrived);
        return out;
    }
};

} // namespace

struct Phase
{
    qint64 untilMs;
    int stallMs;
};
const Phase kPhases[] = {{6000, 0}, {9000, 100}, {12000, 250}, {15000, 500}};

QString phaseLabel(int phase)
{
    return phase == 0 ? QStringLiteral("steady") : QStringLiteral("after %1 ms stall").arg(kPhases[phase].stallMs);
}

int runOnMainThread(QCoreApplication &app)
{
    std::printf("== device audio on the main thread, received audio through the main thread\n");
    DeviceCallAudio audio(nullptr);
    qint64 frames = 0;
    CallAudioSource::Handlers handlers;
    handlers.frame = [&](const QByteArray &) { ++frames; };
    audio.startCapture(8000, 160, handlers);
    audio.startPlayback(8000);

    Feeder feeder;
    Stats playUs;
    Stats queueMs;
    int stallAt = -1;
    int stallMs = 0;
    QElapsedTimer clock;
    clock.start();

    const auto &phases = kPhases;
    int phase = 0;
    int droppedBefore = 0;
    int restartsBefore = 0;
    qint64 framesBefore = 0;
    qint64 deviceFramesBefore = 0;

    auto report = [&](const char *label) {
        const CallAudioCounters c = audio.audioCounters();
        std::printf("%-22s playBlock us avg %.1f p99 %.1f max %.1f | queue ms avg %.1f p99 %.1f max %.1f | "
                    "dropped +%d restarts +%d | mic frames +%lld for %.0f ms of device audio\n",
                    label, playUs.avg(), playUs.pct(0.99), playUs.max(), queueMs.avg(), queueMs.pct(0.99), queueMs.max(),
                    c.droppedBlocks - droppedBefore, c.sinkRestarts - restartsBefore, (long long)(frames - framesBefore),
                    double(audio.deviceFramesRead() - deviceFramesBefore) * 1000.0 / std::max(1, audio.captureRate()));
        droppedBefore = c.droppedBlocks;
        restartsBefore = c.sinkRestarts;
        framesBefore = frames;
        deviceFramesBefore = audio.deviceFramesRead();
        playUs = Stats();
        queueMs = Stats();
    };

    QTimer drain;
    drain.setTimerType(Qt::PreciseTimer);
    QObject::connect(&drain, &QTimer::timeout, &app, [&] {
        for (const QByteArray &block : feeder.take()) {
            QElapsedTimer t;
            t.start();
            audio.playBlock(block);
            playUs.add(double(t.nsecsElapsed()) / 1000.0);
            queueMs.add(double(audio.playbackChain().queuedUs()) / 1000.0);
        }
        if (clock.elapsed() >= phases[phase].untilMs) {
            report(qPrintable(phaseLabel(phase)));
            if (++phase == int(std::size(phases))) {
                drain.stop();
                QCoreApplication::quit();
                return;
            }
            stallAt = int(clock.elapsed()) + 1000;
            stallMs = phases[phase].stallMs;
        }
        if (stallAt >= 0 && clock.elapsed() >= stallAt) {
            stallAt = -1;
            QThread::msleep(stallMs); // the interface thread is busy
        }
    });
    drain.start(5);
    feeder.start();

    const int rc = app.exec();
    feeder.stop = true;
    feeder.wait();
    std::printf("sink rate %d Hz, capture rate %d Hz, echo canceller at %d Hz, capture buffer %d bytes\n",
                audio.sinkRate(), audio.captureRate(), audio.echoCancellerRate(),
                audio.audioSource() ? int(audio.audioSource()->bufferSize()) : -1);
    audio.stopCapture();
    audio.stopPlayback();
    return rc;
}

int runOnAudioThread(QCoreApplication &app)
{
    std::printf("== device audio on its own thread, received audio played out there directly\n");
    ThreadedCallAudio audio(nullptr);

    // Microphone frames as the transport would take them, on the audio thread.
    QMutex micLock;
    qint64 micFrames = 0;
    qint64 lastMicMs = -1;
    qint64 maxMicGapMs = 0;
    QElapsedTimer clock;
    clock.start();
    CallAudioSource::Handlers handlers;
    handlers.sendNow = [&](const QByteArray &) {
        QMutexLocker l(&micLock);
        const qint64 now = clock.elapsed();
        if (lastMicMs >= 0)
            maxMicGapMs = std::max(maxMicGapMs, now - lastMicMs);
        lastMicMs = now;
        ++micFrames;
        return true;
    };
    audio.startCapture(8000, 160, handlers);
    audio.startPlayback(8000);

    Feeder feeder;
    const CallAudioSink::DirectPlayback direct = audio.directPlayback();
    QMutex playLock;
    Stats playUs;
    Stats queueMs;
    // The playout timer on the media thread, as the WebRTC transport runs it.
    auto *playout = new QTimer;
    playout->setInterval(20);
    playout->setTimerType(Qt::PreciseTimer);
    playout->moveToThread(direct.context->thread());
    QObject::connect(playout, &QTimer::timeout, playout, [&] {
        for (const QByteArray &block : feeder.take()) {
            QElapsedTimer t;
            t.start();
            direct.play(block);
            const double us = double(t.nsecsElapsed()) / 1000.0;
            QMutexLocker l(&playLock);
            playUs.add(us);
        }
    });
    // What the speaker holds, read on the audio thread every 20 ms.
    auto *sampler = new QTimer;
    sampler->setInterval(20);
    sampler->moveToThread(audio.audioThread());
    DeviceCallAudio *device = audio.deviceAudio();
    QObject::connect(sampler, &QTimer::timeout, sampler, [&, device] {
        const double queued = double(device->playbackChain().queuedUs()) / 1000.0;
        QMutexLocker l(&playLock);
        queueMs.add(queued);
    });
    QMetaObject::invokeMethod(sampler, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    QMetaObject::invokeMethod(playout, qOverload<>(&QTimer::start), Qt::QueuedConnection);

    int droppedBefore = 0;
    int restartsBefore = 0;
    qint64 framesBefore = 0;
    auto report = [&](const QString &label) {
        const CallAudioCounters c = audio.audioCounters();
        qint64 frames = 0;
        qint64 gap = 0;
        {
            QMutexLocker l(&micLock);
            frames = micFrames;
            gap = maxMicGapMs;
            maxMicGapMs = 0;
        }
        QMutexLocker l(&playLock);
        std::printf("%-22s play us avg %.1f p99 %.1f max %.1f | queue ms avg %.1f p99 %.1f max %.1f | "
                    "dropped +%d restarts +%d | mic frames +%lld, largest gap %lld ms\n",
                    qPrintable(label), playUs.avg(), playUs.pct(0.99), playUs.max(), queueMs.avg(), queueMs.pct(0.99),
                    queueMs.max(), c.droppedBlocks - droppedBefore, c.sinkRestarts - restartsBefore,
                    (long long)(frames - framesBefore), (long long)gap);
        droppedBefore = c.droppedBlocks;
        restartsBefore = c.sinkRestarts;
        framesBefore = frames;
        playUs = Stats();
        queueMs = Stats();
    };

    int phase = 0;
    int stallAt = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        if (clock.elapsed() >= kPhases[phase].untilMs) {
            report(phaseLabel(phase));
            if (++phase == int(std::size(kPhases))) {
                tick.stop();
                QCoreApplication::quit();
                return;
            }
            stallAt = int(clock.elapsed()) + 1000;
        }
        if (stallAt >= 0 && clock.elapsed() >= stallAt) {
            stallAt = -1;
            QThread::msleep(kPhases[phase].stallMs); // the interface thread is busy
        }
    });
    tick.start(5);
    feeder.start();

    const int rc = app.exec();
    feeder.stop = true;
    feeder.wait();
    audio.inspect([](DeviceCallAudio &d) {
        std::printf("sink rate %d Hz, capture rate %d Hz, echo canceller at %d Hz\n", d.sinkRate(), d.captureRate(),
                    d.echoCancellerRate());
    });
    QMetaObject::invokeMethod(playout, [playout] { delete playout; }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(sampler, [sampler] { delete sampler; }, Qt::BlockingQueuedConnection);
    audio.stopCapture();
    audio.stopPlayback();
    return rc;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QMediaDevices::audioInputs().isEmpty() || QMediaDevices::audioOutputs().isEmpty()) {
        std::fprintf(stderr, "no audio devices (is PULSE_SERVER set?)\n");
        return 1;
    }
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--mode"));
    const QString mode = at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QStringLiteral("both");
    int rc = 0;
    if (mode == u"main" || mode == u"both")
        rc |= runOnMainThread(app);
    if (mode == u"thread" || mode == u"both")
        rc |= runOnAudioThread(app);
    return rc;
}
