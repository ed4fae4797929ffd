#pragma once

#include "call/CallAudio.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AudioDevices;
class DeviceCallAudio;
class QThread;

// A call's device audio (DeviceCallAudio: both devices, the capture and
// playback chains and the echo canceller) on a thread of its own, so that a
// busy interface thread neither starves the speaker nor holds microphone
// frames back. The controller drives it from its thread as any audio path:
// every call is handed to the audio thread in order, and every handler of
// startCapture comes back on the controller's thread, except `sendNow`, which
// runs on the audio thread as each frame is made. Received audio may skip the
// controller's thread entirely through directPlayback().
class ThreadedCallAudio : public QObject, public CallAudioSource, public CallAudioSink, public CallAudioMonitor
{
    Q_OBJECT
public:
    // `devices` (not owned, may be null: the system's default devices) says
    // which microphone and speaker to open; it is read on this thread only.
    explicit ThreadedCallAudio(AudioDevices *devices, QObject *parent = nullptr);
    // Closes both devices on the audio thread, then ends the thread.
    ~ThreadedCallAudio() override;

    // CallAudioSource
    void startCapture(int wireRate, int frameSamples, Handlers handlers) override;
    void stopCapture() override;
    void setMuted(bool muted) override;

    // CallAudioSink
    void startPlayback(int wireRate) override;
    void playBlock(const QByteArray &pcm16) override;
    void clearQueue() override;
    void stopSilencePump() override;
    void stopPlayback() override;
    DirectPlayback directPlayback() override;

    // CallAudioMonitor (audioCounters waits for the audio thread briefly)
    CallAudioCounters audioCounters() const override;
    void resetCallCounters() override;
    void setCallSeconds(int seconds) override;
    void rebuildEchoCanceller() override;
    void shutdownEchoCanceller() override;

    QThread *audioThread() const { return m_thread; }
    // Runs fn with the device audio on the audio thread and waits for it.
    void inspect(const std::function<void(DeviceCallAudio &)> &fn) const;

private:
    void post(std::function<void(DeviceCallAudio &)> fn);
    void pushDeviceChoice();

    QPointer<AudioDevices> m_devices;
    QThread *m_thread = nullptr;
    DeviceCallAudio *m_device = nullptr; // lives on m_thread
    quint64 m_captureGeneration = 0;     // frames of an earlier capture are dropped
};
