#include "call/audio/ThreadedCallAudio.h"

#include "call/audio/AudioDevices.h"
#include "call/audio/DeviceCallAudio.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMutex>
#include <QThread>

#include <deque>
#include <memory>

// The device audio's counters as the audio thread last saw them, and what the
// controller's thread expects of them until the audio thread catches up.
struct ThreadedCallAudio::Published
{
    QMutex lock;
    CallAudioCounters counters; // written on the audio thread
    quint64 ranSeq = 0;         // the newest request the audio thread has run
    CallAudioCounters expected; // the counters once request expectedSeq ran
    quint64 expectedSeq = 0;

    // On the audio thread, after request `seq` (0: no request, a frame) ran.
    void publish(const DeviceCallAudio &device, quint64 seq)
    {
        const CallAudioCounters now = device.audioCounters();
        QMutexLocker locker(&lock);
        counters = now;
        if (seq > ranSeq)
            ranSeq = seq;
    }
    CallAudioCounters read()
    {
        QMutexLocker locker(&lock);
        return ranSeq >= expectedSeq ? counters : expected;
    }
};

// The audio thread's way back to the object on the controller's thread. The
// destructor clears it before the object goes, so a frame made later (a
// thread that outlived the stop wait) reaches nothing.
struct ThreadedCallAudio::Route
{
    QMutex lock;
    ThreadedCallAudio *owner = nullptr;

    template<typename Fn>
    void toOwner(Fn &&fn)
    {
        QMutexLocker locker(&lock);
        if (owner)
            QMetaObject::invokeMethod(owner, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
};

// Received blocks on their way to the audio thread. A run of blocks with no
// other request between them is played by one wake-up of the audio thread
// while that wake-up is still on its way: it plays all of the run that is
// there when it runs. A block that comes after that wake-up took the run's
// blocks wakes the audio thread again, so every block is played as soon as
// the audio thread gets to it. A request made after a block starts a new
// run, so every request still sees the blocks in the order they came. When
// the audio thread falls behind, the oldest blocks are dropped: the speaker
// must not fall ever further behind the call.
struct ThreadedCallAudio::BlockQueue
{
    QMutex lock;
    std::deque<std::pair<quint64, QByteArray>> blocks; // (run, block)
    quint64 pendingRun = 0; // the run of the wake-up on its way (0: none)
    quint64 wakeUps = 0;
    qint64 dropped = 0;   // since the last counter reset

    // Queues a block of `run`; true when the audio thread must be woken for it.
    bool push(quint64 run, const QByteArray &pcm16)
    {
        QMutexLocker locker(&lock);
        blocks.emplace_back(run, pcm16);
        while (blocks.size() > size_t(kMaxQueuedBlocks)) {
            blocks.pop_front();
            ++dropped;
        }
        if (pendingRun == run)
            return false;
        pendingRun = run;
        ++wakeUps;
        return true;
    }
    // On the audio thread, the wake-up for `run`: the blocks of `run` and of
    // any run before it. A block of `run` that comes later needs a wake-up
    // of its own.
    QList<QByteArray> take(quint64 run)
    {
        QList<QByteArray> out;
        QMutexLocker locker(&lock);
        if (pendingRun == run)
            pendingRun = 0;
        while (!blocks.empty() && blocks.front().first <= run) {
            out.append(std::move(blocks.front().second));
            blocks.pop_front();
        }
        return out;
    }
};

namespace {
// The audio thread runs its loop until it is told to quit, which needs no
// event (at the program's end the application object, and with it the
// delivery of events to other threads, is already gone), then closes and
// frees the device audio on itself.
class AudioThread : public QThread
{
public:
    DeviceCallAudio *device = nullptr;

protected:
    void run() override
    {
        exec();
        // Requests still queued are dropped, not run: closing the devices
        // ends whatever they would have done (and the devices' own teardown
        // runs queued events, which must not reach a half-destroyed object).
        QCoreApplication::removePostedEvents(device);
        // Streams already handed to deleteLater go now: the devices' own
        // teardown would otherwise run those deletions in the middle of
        // freeing the same objects as children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete device;
        device = nullptr;
    }
};
} // namespace

ThreadedCallAudio::ThreadedCallAudio(AudioDevices *devices, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
    , m_published(std::make_shared<Published>())
    , m_route(std::make_shared<Route>())
    , m_blocks(std::make_shared<BlockQueue>())
{
    m_route->owner = this;
    auto *thread = new AudioThread;
    m_thread = thread;
    m_thread->setObjectName(QStringLiteral("call audio"));
    // Created here without a device list and moved before its first use: the
    // devices, timers and streams it creates all belong to the audio thread.
    m_device = new DeviceCallAudio(nullptr);
    m_device->moveToThread(m_thread);
    thread->device = m_device;
    m_thread->start(QThread::HighPriority);
    if (devices)
        connect(devices, &AudioDevices::changed, this, &ThreadedCallAudio::pushDeviceChoice);
    pushDeviceChoice();
}

ThreadedCallAudio::~ThreadedCallAudio()
{
    {
        QMutexLocker locker(&m_route->lock);
        m_route->owner = nullptr;
    }
    // Requests still queued are not run: closing the devices ends whatever
    // they would have done. The thread's own loop ends without an event.
    m_thread->quit();
    if (!m_thread->wait(QDeadlineTimer(m_stopWaitMs))) {
        // A device that does not close must not keep the program from
        // ending: the thread is left to the end of the process. It frees
        // the device audio itself once the device lets it go, and nothing
        // it does then reaches this object.
        qWarning() << "[Audio] the call audio thread did not stop within" << m_stopWaitMs << "ms";
        m_thread = nullptr;
    }
    m_device = nullptr;
    delete m_thread;
}

quint64 ThreadedCallAudio::post(std::function<void(DeviceCallAudio &)> fn)
{
    const quint64 seq = ++m_postSeq;
    // Blocks received after this request wait for it.
    ++m_blockRun;
    postToDevice(std::move(fn), seq);
    return seq;
}

void ThreadedCallAudio::postToDevice(std::function<void(DeviceCallAudio &)> fn, quint64 seq)
{
    DeviceCallAudio *device = m_device;
    QMetaObject::invokeMethod(
        m_device,
        [device, seq, published = m_published, fn = std::move(fn)] {
            fn(*device);
            published->publish(*device, seq);
        },
        Qt::QueuedConnection);
}

void ThreadedCallAudio::expectCounters(quint64 seq, const std::function<void(CallAudioCounters &)> &edit)
{
    QMutexLocker locker(&m_published->lock);
    if (m_published->ranSeq >= m_published->expectedSeq)
        m_published->expected = m_published->counters;
    edit(m_published->expected);
    m_published->expectedSeq = seq;
}

void ThreadedCallAudio::inspect(const std::function<void(DeviceCallAudio &)> &fn) const
{
    if (QThread::currentThread() == m_thread) {
        fn(*m_device);
        return;
    }
    DeviceCallAudio *device = m_device;
    QMetaObject::invokeMethod(m_device, [device, &fn] { fn(*device); }, Qt::BlockingQueuedConnection);
}

void ThreadedCallAudio::pushDeviceChoice()
{
    if (!m_devices)
        return;
    const AudioDeviceInfo input = m_devices->inputDeviceInfo();
    const AudioDeviceInfo output = m_devices->outputDeviceInfo();
    post([input, output](DeviceCallAudio &d) { d.setDeviceChoice(input, output); });
}

// --- capture ---

void ThreadedCallAudio::startCapture(int wireRate, int frameSamples, Handlers handlers)
{
    pushDeviceChoice();
    const quint64 generation = ++m_captureGeneration;
    const auto h = std::make_shared<const Handlers>(std::move(handlers));

    // Runs on the audio thread; the controller's handlers run on this one.
    Handlers onAudioThread;
    DeviceCallAudio *device = m_device;
    onAudioThread.frame = [this, route = m_route, generation, h, device,
                           published = m_published](const QByteArray &pcm16) {
        published->publish(*device, 0);
        const bool sent = h->sendNow && h->sendNow(pcm16);
        // `this` is used only on its own thread, where it is known to live.
        route->toOwner([this, generation, h, sent, pcm16] {
            if (generation != m_captureGeneration)
                return;
            if (sent) {
                if (h->sent)
                    h->sent(pcm16);
            } else if (h->frame) {
                h->frame(pcm16);
            }
        });
    };
    onAudioThread.speech = [this, route = m_route, generation, h] {
        route->toOwner([this, generation, h] {
            if (generation == m_captureGeneration && h->speech)
                h->speech();
        });
    };
    post([wireRate, frameSamples, onAudioThread](DeviceCallAudio &d) {
        d.startCapture(wireRate, frameSamples, onAudioThread);
    });
}

void ThreadedCallAudio::stopCapture()
{
    ++m_captureGeneration;
    post([](DeviceCallAudio &d) { d.stopCapture(); });
}

void ThreadedCallAudio::setMuted(bool muted)
{
    post([muted](DeviceCallAudio &d) { d.setMuted(muted); });
}

// --- playback ---

void ThreadedCallAudio::startPlayback(int wireRate)
{
    pushDeviceChoice();
    post([wireRate](DeviceCallAudio &d) { d.startPlayback(wireRate); });
}

void ThreadedCallAudio::playBlock(const QByteArray &pcm16)
{
    const quint64 run = m_blockRun;
    if (!m_blocks->push(run, pcm16))
        return; // the audio thread is already woken for this run
    postToDevice(
        [blocks = m_blocks, run](DeviceCallAudio &d) {
            for (const QByteArray &block : blocks->take(run))
                d.playBlock(block);
        },
        0);
}

quint64 ThreadedCallAudio::playbackWakeUps() const
{
    QMutexLocker locker(&m_blocks->lock);
    return m_blocks->wakeUps;
}

void ThreadedCallAudio::clearQueue()
{
    post([](DeviceCallAudio &d) { d.clearQueue(); });
}

void ThreadedCallAudio::stopSilencePump()
{
    post([](DeviceCallAudio &d) { d.stopSilencePump(); });
}

void ThreadedCallAudio::stopPlayback()
{
    post([](DeviceCallAudio &d) { d.stopPlayback(); });
}

CallAudioSink::DirectPlayback ThreadedCallAudio::directPlayback()
{
    DirectPlayback direct;
    direct.context = m_device;
    // Called on the audio thread, where the device audio also goes.
    direct.play = [device = QPointer<DeviceCallAudio>(m_device), published = m_published](const QByteArray &pcm16) {
        if (device) {
            device->playBlock(pcm16);
            published->publish(*device, 0);
        }
    };
    return direct;
}

// --- echo canceller and counters ---

CallAudioCounters ThreadedCallAudio::audioCounters() const
{
    CallAudioCounters c = m_published->read();
    QMutexLocker locker(&m_blocks->lock);
    c.droppedBlocks += int(m_blocks->dropped);
    return c;
}

void ThreadedCallAudio::resetCallCounters()
{
    {
        QMutexLocker locker(&m_blocks->lock);
        m_blocks->dropped = 0;
    }
    const quint64 seq = post([](DeviceCallAudio &d) { d.resetCallCounters(); });
    expectCounters(seq, [](CallAudioCounters &c) {
        c.droppedBlocks = 0;
        c.sinkRestarts = 0;
    });
}

void ThreadedCallAudio::setCallSeconds(int seconds)
{
    post([seconds](DeviceCallAudio &d) { d.setCallSeconds(seconds); });
}

void ThreadedCallAudio::rebuildEchoCanceller()
{
    const quint64 seq = post([](DeviceCallAudio &d) { d.rebuildEchoCanceller(); });
    expectCounters(seq, [](CallAudioCounters &c) {
        c.capturedFrames = 0;
        c.referenceFrames = 0;
        c.underruns = 0;
    });
}

void ThreadedCallAudio::shutdownEchoCanceller()
{
    const quint64 seq = post([](DeviceCallAudio &d) { d.shutdownEchoCanceller(); });
    expectCounters(seq, [](CallAudioCounters &c) { c.echoCancellerActive = false; });
}
