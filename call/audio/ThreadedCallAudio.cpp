#include "call/audio/ThreadedCallAudio.h"

#include "call/audio/AudioDevices.h"
#include "call/audio/DeviceCallAudio.h"

#include <QDebug>
#include <QMutex>
#include <QThread>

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

namespace {
// How long the end of the program waits for the audio thread to close the devices.
constexpr unsigned long kAudioThreadStopMs = 3000;
} // namespace

ThreadedCallAudio::ThreadedCallAudio(AudioDevices *devices, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
    , m_published(std::make_shared<Published>())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("call audio"));
    // Created here without a device list and moved before its first use: the
    // devices, timers and streams it creates all belong to the audio thread.
    m_device = new DeviceCallAudio(nullptr);
    m_device->moveToThread(m_thread);
    m_thread->start(QThread::HighPriority);
    if (devices)
        connect(devices, &AudioDevices::changed, this, &ThreadedCallAudio::pushDeviceChoice);
    pushDeviceChoice();
}

ThreadedCallAudio::~ThreadedCallAudio()
{
    if (m_thread->isRunning()) {
        // Both devices close and the object goes on its own thread, after
        // every request still queued there, and then the thread ends.
        DeviceCallAudio *device = m_device;
        QMetaObject::invokeMethod(
            m_device,
            [device] {
                delete device;
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        if (!m_thread->wait(kAudioThreadStopMs)) {
            // A device that does not close must not keep the program from
            // ending: the thread is left to the end of the process.
            qWarning() << "[Audio] the call audio thread did not stop within" << kAudioThreadStopMs << "ms";
            m_thread = nullptr;
        }
    } else {
        delete m_device;
    }
    m_device = nullptr;
    delete m_thread;
}

quint64 ThreadedCallAudio::post(std::function<void(DeviceCallAudio &)> fn)
{
    const quint64 seq = ++m_postSeq;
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

// --- capture ---

void ThreadedCallAudio::startCapture(int wireRate, int frameSamples, Handlers handlers)
{
    pushDeviceChoice();
    const quint64 generation = ++m_captureGeneration;
    const auto h = std::make_shared<const Handlers>(std::move(handlers));

    // Runs on the audio thread; the controller's handlers run on this one.
    Handlers onAudioThread;
    DeviceCallAudio *device = m_device;
    onAudioThread.frame = [this, generation, h, device, published = m_published](const QByteArray &pcm16) {
        published->publish(*device, 0);
        const bool sent = h->sendNow && h->sendNow(pcm16);
        QMetaObject::invokeMethod(
            this,
            [this, generation, h, sent, pcm16] {
                if (generation != m_captureGeneration)
                    return;
                if (sent) {
                    if (h->sent)
                        h->sent(pcm16);
                } else if (h->frame) {
                    h->frame(pcm16);
                }
            },
            Qt::QueuedConnection);
    };
    onAudioThread.speech = [this, generation, h] {
        QMetaObject::invokeMethod(
            this,
            [this, generation, h] {
                if (generation == m_captureGeneration && h->speech)
                    h->speech();
            },
            Qt::QueuedConnection);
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
    post([pcm16](DeviceCallAudio &d) { d.playBlock(pcm16); });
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
    return m_published->read();
}

void ThreadedCallAudio::resetCallCounters()
{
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
