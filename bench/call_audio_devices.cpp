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

#include "call/DeviceCallAudio.h"
#include "call/MediaFrame.h"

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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QMediaDevices::audioInputs().isEmpty() || QMediaDevices::audioOutputs().isEmpty()) {
        std::fprintf(stderr, "no audio devices (is PULSE_SERVER set?)\n");
        return 1;
    }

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

    struct Phase
    {
        qint64 untilMs;
        int stallMs;
    };
    const Phase phases[] = {{6000, 0}, {9000, 100}, {12000, 250}, {15000, 500}};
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
            report(phase == 0 ? "steady" : qPrintable(QStringLiteral("after %1 ms stall").arg(phases[phase].stallMs)));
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
