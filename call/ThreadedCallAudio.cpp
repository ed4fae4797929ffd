/*
 * Puts a device audio object on a high-priority thread and relays the controller's calls to it
 * through that thread's event queue. Requests are posted and return at once, in order; reading the
 * counters is the exception and waits for its result. Microphone frames and speech notices travel
 * back as queued calls, stamped with a capture generation so that those from a finished capture
 * are discarded. The destructor takes the device object down on its own thread before ending the
 * thread.
 */
#include "call/ThreadedCallAudio.h"

#include "call/AudioDevices.h"
#include "call/DeviceCallAudio.h"

#include <QThread>

#include <memory>

ThreadedCallAudio::ThreadedCallAudio(AudioDevices *devices, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
{
    // Has no parent; the destructor deletes it after the thread has finished.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("call audio"));
    // Created here without a device list and moved before its first use: the
    // devices, timers and streams it creates all belong to the audio thread.
    m_device = new DeviceCallAudio(nullptr);
    m_device->moveToThread(m_thread);
    m_thread->start(QThread::HighPriority);
    // A change of device during a call is passed on as well, and the explicit push below delivers
    // the initial choice.
    if (devices)
        connect(devices, &AudioDevices::changed, this, &ThreadedCallAudio::pushDeviceChoice);
    pushDeviceChoice();
}

ThreadedCallAudio::~ThreadedCallAudio()
{
    if (m_thread->isRunning()) {
        // Nothing of the device audio may outlive this object: both devices
        // close and the object goes on its own thread before the thread ends.
        DeviceCallAudio *device = m_device;
        // Blocks until the device object is gone. Calls posted earlier run first, as they are
        // ahead in the same queue, and the thread must still have its event loop here, so quit()
        // comes afterwards.
        QMetaObject::invokeMethod(m_device, [device] { delete device; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    } else {
        delete m_device;
    }
    m_device = nullptr;
    delete m_thread;
}

void ThreadedCallAudio::post(std::function<void(DeviceCallAudio &)> fn)
{
    // The closure is tied to m_device as its receiver, so Qt discards it if the device object is
    // destroyed before it runs.
    DeviceCallAudio *device = m_device;
    QMetaObject::invokeMethod(m_device, [device, fn = std::move(fn)] { fn(*device); }, Qt::QueuedConnection);
}

void ThreadedCallAudio::inspect(const std::function<void(DeviceCallAudio &)> &fn) const
{
    // A blocking queued call from the audio thread to itself would deadlock, so fn runs directly
    // in that case.
    if (QThread::currentThread() == m_thread) {
        fn(*m_device);
        return;
    }
    DeviceCallAudio *device = m_device;
    // Capturing fn by reference is fine because this call does not return until the closure has
    // finished.
    QMetaObject::invokeMethod(m_device, [device, &fn] { fn(*device); }, Qt::BlockingQueuedConnection);
}

void ThreadedCallAudio::pushDeviceChoice()
{
    if (!m_devices)
        return;
    // Both choices are read here and captured by value, so the audio thread never touches the
    // AudioDevices object.
    const AudioDeviceInfo input = m_devices->inputDeviceInfo();
    const AudioDeviceInfo output = m_devices->outputDeviceInfo();
    post([input, output](DeviceCallAudio &d) { d.setDeviceChoice(input, output); });
}

// --- capture ---

void ThreadedCallAudio::startCapture(int wireRate, int frameSamples, Handlers handlers)
{
    // Posted ahead of the start below, so the capture opens the device chosen at this moment.
    pushDeviceChoice();
    // Example: capture 1 has frames queued when stopCapture() raises the number to 2; they arrive
    // carrying 1 and are dropped.
    const quint64 generation = ++m_captureGeneration;
    // One constant copy is shared by the closures on both threads, which avoids copying the
    // handlers for each frame.
    const auto h = std::make_shared<const Handlers>(std::move(handlers));

    // Runs on the audio thread; the controller's handlers run on this one.
    Handlers onAudioThread;
    onAudioThread.frame = [this, generation, h](const QByteArray &pcm16) {
        // Sent from the audio thread without waiting for the controller. The result picks the
        // follow-up: `sent` for bookkeeping if it went out, otherwise `frame`, so that the
        // controller can deal with the block itself.
        const bool sent = h->sendNow && h->sendNow(pcm16);
        QMetaObject::invokeMethod(
            this,
            [this, generation, h, sent, pcm16] {
                // Compared on the controller's thread, the same one that changes the number, so it
                // needs no lock.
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
    // Raised at once, before the device has stopped, so frames made in the meantime are ignored.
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
    // Gives the receiver its thread and lifetime: an object that adopts this context as parent is
    // deleted along with the device audio.
    direct.context = m_device;
    // Called on the audio thread, where the device audio also goes.
    direct.play = [device = QPointer<DeviceCallAudio>(m_device)](const QByteArray &pcm16) {
        if (device)
            device->playBlock(pcm16);
    };
    return direct;
}

// --- echo canceller and counters ---

CallAudioCounters ThreadedCallAudio::audioCounters() const
{
    CallAudioCounters counters;
    // Waits its turn behind calls already posted, so a setCallSeconds() made just before is
    // reflected in the counters.
    inspect([&counters](DeviceCallAudio &d) { counters = d.audioCounters(); });
    return counters;
}

void ThreadedCallAudio::resetCallCounters()
{
    post([](DeviceCallAudio &d) { d.resetCallCounters(); });
}

void ThreadedCallAudio::setCallSeconds(int seconds)
{
    post([seconds](DeviceCallAudio &d) { d.setCallSeconds(seconds); });
}

void ThreadedCallAudio::rebuildEchoCanceller()
{
    post([](DeviceCallAudio &d) { d.rebuildEchoCanceller(); });
}

void ThreadedCallAudio::shutdownEchoCanceller()
{
    post([](DeviceCallAudio &d) { d.shutdownEchoCanceller(); });
}
