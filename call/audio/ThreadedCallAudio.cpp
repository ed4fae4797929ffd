#include "call/audio/ThreadedCallAudio.h"

#include "call/audio/AudioDevices.h"
#include "core/ContextThread.h"
#include "call/audio/DeviceCallAudio.h"
#include "core/platform/AudioPriority.h"
#include "core/platform/AudioServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <atomic>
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

// Received blocks on their way to the audio thread, pushed from any thread
// without waiting for it. A run of blocks with no request to the audio
// thread between them is played by one wake-up of the audio thread while
// that wake-up is still on its way: it plays all of the run that is there
// when it runs, together. A block that comes after that wake-up took the
// run's blocks wakes the audio thread again, so every block is played as
// soon as the audio thread gets to it. A request starts a new run: requests
// and wake-ups are handed to the audio thread under this queue's lock, so
// every request sees the blocks in the order they came, from whichever
// thread. When the audio thread falls behind (or waits on the audio
// server), the oldest blocks are dropped: the speaker must not fall ever
// further behind the call.
struct ThreadedCallAudio::BlockQueue
{
    struct Entry
    {
        quint64 run = 0;
        QByteArray pcm16;
        qint64 arrivedMs = 0;
    };
    QMutex lock;
    std::deque<Entry> blocks;
    quint64 run = 1;        // the run a block pushed now belongs to
    quint64 pendingRun = 0; // the run of the wake-up on its way (0: none)
    quint64 wakeUps = 0;
    qint64 dropped = 0; // since the last counter reset
    // Where wake-ups go; cleared before the device audio is freed.
    DeviceCallAudio *device = nullptr;
    std::shared_ptr<Published> published;

    // Any thread. Queues a block of the current run and wakes the audio
    // thread for it unless a wake-up for the run is on its way.
    void push(const std::shared_ptr<BlockQueue> &self, const QByteArray &pcm16)
    {
        QMutexLocker locker(&lock);
        if (!device)
            return;
        blocks.push_back(Entry{run, pcm16, AudioServerCall::nowMs()});
        while (blocks.size() > size_t(kMaxQueuedBlocks)) {
            blocks.pop_front();
            ++dropped;
        }
        if (pendingRun == run)
            return;
        pendingRun = run;
        ++wakeUps;
        const quint64 r = run;
        DeviceCallAudio *d = device;
        QMetaObject::invokeMethod(
            d,
            [self, d, r, published = published] {
                QList<qint64> arrivedMs;
                const QList<QByteArray> taken = self->take(r, arrivedMs);
                d->playBlocks(taken, arrivedMs);
                published->publish(*d, 0);
            },
            Qt::QueuedConnection);
    }
    // On the audio thread, the wake-up for `run`: the blocks of `run` and of
    // any run before it. A block of `run` that comes later needs a wake-up
    // of its own.
    QList<QByteArray> take(quint64 r, QList<qint64> &arrivedMs)
    {
        QList<QByteArray> out;
        QMutexLocker locker(&lock);
        if (pendingRun == r)
            pendingRun = 0;
        while (!blocks.empty() && blocks.front().run <= r) {
            out.append(std::move(blocks.front().pcm16));
            arrivedMs.append(blocks.front().arrivedMs);
            blocks.pop_front();
        }
        return out;
    }
};

// One thread's calls into the audio server, watched from the controller's
// thread: the one under way and the one reported as not answering.
struct ThreadedCallAudio::ServerWatch
{
    std::shared_ptr<AudioServerCall> call;
    QTimer *timer = nullptr;
    quint64 watchedCall = 0; // the server call the watch waits on (0: none)
    qint64 watchedSinceMs = 0;
    int watchedStep = 0;
    quint64 stalledCall = 0; // the server call reported as not answering (0: none)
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

// The call's media thread: network work that must never wait on the audio
// server. At its end what still lives there (a media socket closed moments
// ago, a transport's playout timer) goes on the thread itself.
using MediaThread = ContextThread;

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
    m_blocks->device = m_device;
    m_blocks->published = m_published;

    auto *media = new MediaThread;
    m_mediaThread = media;
    m_mediaThread->setObjectName(QStringLiteral("call media"));
    m_mediaContext = new QObject;
    m_mediaContext->moveToThread(m_mediaThread);
    media->context = m_mediaContext;

    // The controller's thread hears of every call into the audio server,
    // and of each one's return, to tell when the server does not answer.
    watchServerCalls(m_device->serverCall());
    watchServerCalls(m_device->microphoneServerCall());

    m_thread->start();
    m_mediaThread->start();
    // Both threads run at the priority the desktop gives audio (the media
    // thread carries the customer's audio to the speaker's queue); a
    // thread's kernel id is known on the thread itself.
    auto raiseFromOwner = [route = m_route](const char *which) {
        const qint64 id = AudioPriority::currentThreadId();
        route->toOwner([route, id, which] {
            if (route->owner)
                route->owner->raiseThreadPriority(id, which);
        });
    };
    post([raiseFromOwner](DeviceCallAudio &) { raiseFromOwner("call audio"); });
    QMetaObject::invokeMethod(m_mediaContext, [raiseFromOwner] { raiseFromOwner("call media"); }, Qt::QueuedConnection);
    if (devices)
        connect(devices, &AudioDevices::changed, this, &ThreadedCallAudio::pushDeviceChoice);
    pushDeviceChoice();
}

ThreadedCallAudio::~ThreadedCallAudio()
{
    m_route->clear();
    for (const auto &w : m_serverWatches)
        w->call->setObserver({});
    // Blocks still pushed from now on go nowhere.
    {
        QMutexLocker locker(&m_blocks->lock);
        m_blocks->device = nullptr;
        m_blocks->blocks.clear();
    }
    // The media thread never waits on the audio server: it ends at once.
    m_mediaThread->quit();
    if (!m_mediaThread->wait(QDeadlineTimer(m_stopWaitMs))) {
        qWarning() << "[Audio] the call media thread did not stop within" << m_stopWaitMs << "ms";
        m_mediaThread = nullptr;
    }
    delete m_mediaThread;
    m_mediaContext = nullptr;

    // Requests still queued are not run: closing the devices ends whatever
    // they would have done. The thread's own loop ends without an event.
    m_thread->quit();
    if (!AudioServer::waitForThread(m_thread, m_stopWaitMs, QStringLiteral("call audio"))) {
        // A device that does not close must not keep the program from
        // ending: the thread is left to the end of the process. It frees
        // the device audio itself once the device lets it go, and nothing
        // it does then reaches this object.
        m_thread = nullptr;
    }
    m_device = nullptr;
    delete m_thread;
}

quint64 ThreadedCallAudio::post(std::function<void(DeviceCallAudio &)> fn)
{
    // Handed over under the block queue's lock: blocks pushed from now on,
    // from any thread, wait for this request.
    QMutexLocker locker(&m_blocks->lock);
    const quint64 seq = ++m_postSeq;
    ++m_blocks->run;
    DeviceCallAudio *device = m_device;
    QMetaObject::invokeMethod(
        m_device,
        [device, seq, published = m_published, fn = std::move(fn)] {
            fn(*device);
            published->publish(*device, seq);
        },
        Qt::QueuedConnection);
    return seq;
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

void ThreadedCallAudio::raiseThreadPriority(qint64 threadId, const char *which)
{
    AudioPriority::raiseThread(threadId, this, [which](const AudioPriority::Grant &g) {
        qInfo().noquote() << "[Audio]" << which << "thread priority:" << g.text();
    });
    raiseAudioServerThreads();
}

void ThreadedCallAudio::raiseAudioServerThreads()
{
    AudioServer::raiseClientThreads(this);
}

// --- the audio server's answers ---

void ThreadedCallAudio::watchServerCalls(const std::shared_ptr<AudioServerCall> &call)
{
    auto w = std::make_unique<ServerWatch>();
    w->call = call;
    w->timer = new QTimer(this);
    w->timer->setSingleShot(true);
    ServerWatch *watch = w.get();
    connect(w->timer, &QTimer::timeout, this, [this, watch] { checkServerCall(*watch); });
    call->setObserver([route = m_route, watch](const AudioServerCall::State &s) {
        route->toOwner([route, watch, s] {
            // On the owner's thread, while the owner (and with it the watch) lives.
            if (route->owner)
                route->owner->onServerCall(*watch, s.number, int(s.step), s.sinceMs);
        });
    });
    m_serverWatches.push_back(std::move(w));
}

void ThreadedCallAudio::onServerCall(ServerWatch &w, quint64 number, int step, qint64 sinceMs)
{
    if (step != int(AudioServerCall::Step::None)) {
        w.watchedCall = number;
        w.watchedSinceMs = sinceMs;
        w.watchedStep = step;
        w.timer->start(AudioServer::answerMs());
        return;
    }
    // A call returned: the one watched, or (reported late) an earlier one.
    if (number == w.stalledCall) {
        qInfo().noquote() << QStringLiteral("[Audio] the audio server answered again after %1 ms (%2); the call's "
                                            "sound goes on")
                                 .arg(AudioServerCall::nowMs() - w.watchedSinceMs)
                                 .arg(AudioServerCall::describe(AudioServerCall::Step(w.watchedStep)));
        w.stalledCall = 0;
        emit audioServerAnswered();
    }
    if (number == w.watchedCall) {
        w.watchedCall = 0;
        w.timer->stop();
    }
}

void ThreadedCallAudio::checkServerCall(ServerWatch &w)
{
    const AudioServerCall::State s = w.call->state();
    if (s.step == AudioServerCall::Step::None || s.number != w.watchedCall || w.stalledCall == s.number)
        return;
    // The program's one judgement: this call has waited its bound.
    if (AudioServer::answering()) {
        w.timer->start(qMax<qint64>(1, AudioServer::answerMs() - (AudioServerCall::nowMs() - s.sinceMs)));
        return;
    }
    w.stalledCall = s.number;
    qWarning().noquote() << QStringLiteral("[Audio] the audio server has not answered for %1 ms (%2): the call goes "
                                           "on, its sound waits for the server")
                                .arg(AudioServerCall::nowMs() - s.sinceMs)
                                .arg(AudioServerCall::describe(s.step));
    emit audioServerStalled();
}

bool ThreadedCallAudio::waitingOnAudioServer() const
{
    if (AudioServer::answering())
        return false;
    for (const auto &w : m_serverWatches) {
        if (w->call->state().step != AudioServerCall::Step::None)
            return true;
    }
    return false;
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
    raiseAudioServerThreads();
    pushDeviceChoice();
    post([wireRate](DeviceCallAudio &d) { d.startPlayback(wireRate); });
}

void ThreadedCallAudio::playBlock(const QByteArray &pcm16)
{
    m_blocks->push(m_blocks, pcm16);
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
    direct.context = m_mediaContext;
    // From the media thread (or any): into the speaker's queue, never
    // waiting for the audio thread.
    direct.play = [blocks = m_blocks](const QByteArray &pcm16) { blocks->push(blocks, pcm16); };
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
