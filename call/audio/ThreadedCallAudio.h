#pragma once

#include "call/CallAudio.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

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

    // CallAudioMonitor. audioCounters never waits for the audio thread: it
    // reads the figures the audio thread last published (after every request
    // it ran and every frame it made), with the effect of a counter reset or
    // echo-canceller rebuild still on its way already applied.
    CallAudioCounters audioCounters() const override;
    void resetCallCounters() override;
    void setCallSeconds(int seconds) override;
    void rebuildEchoCanceller() override;
    void shutdownEchoCanceller() override;

    QThread *audioThread() const { return m_thread; }
    // Runs fn with the device audio on the audio thread and waits for it
    // (for tests and measurements; the controller's calls never wait).
    void inspect(const std::function<void(DeviceCallAudio &)> &fn) const;

private:
    struct Published;
    // Hands fn to the audio thread; returns its number in the order of requests.
    quint64 post(std::function<void(DeviceCallAudio &)> fn);
    void pushDeviceChoice();
    // Applies `edit` to the counters as they will be once request `seq` ran.
    void expectCounters(quint64 seq, const std::function<void(CallAudioCounters &)> &edit);

    QPointer<AudioDevices> m_devices;
    QThread *m_thread = nullptr;
    DeviceCallAudio *m_device = nullptr; // lives on m_thread
    quint64 m_captureGeneration = 0;     // frames of an earlier capture are dropped
    quint64 m_postSeq = 0;               // the newest request handed to the audio thread
    std::shared_ptr<Published> m_published; // shared with the audio thread
};
