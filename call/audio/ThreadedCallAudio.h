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
    // Ends the audio thread's loop, closes both devices on that thread and
    // waits for it, at most stopWaitMs(). Works also when the application
    // object is already gone (the program's end), when no event can reach
    // the thread any more.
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
    // How long the destructor waits for the devices to close before it
    // leaves the thread to the end of the process (shortened by tests).
    int stopWaitMs() const { return m_stopWaitMs; }
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    // Received blocks wait for the audio thread in one queue; a block wakes
    // it unless a wake-up that will play the block is already on its way. At
    // most this many wait, the oldest are dropped beyond.
    static constexpr int kMaxQueuedBlocks = 25;
    // How many times the audio thread was woken for received blocks.
    quint64 playbackWakeUps() const;
    // Runs fn with the device audio on the audio thread and waits for it
    // (for tests and measurements; the controller's calls never wait).
    void inspect(const std::function<void(DeviceCallAudio &)> &fn) const;

private:
    struct Published;
    struct Route;
    struct BlockQueue;
    // Hands fn to the audio thread; returns its number in the order of requests.
    quint64 post(std::function<void(DeviceCallAudio &)> fn);
    void postToDevice(std::function<void(DeviceCallAudio &)> fn, quint64 seq);
    void pushDeviceChoice();
    // Applies `edit` to the counters as they will be once request `seq` ran.
    void expectCounters(quint64 seq, const std::function<void(CallAudioCounters &)> &edit);

    QPointer<AudioDevices> m_devices;
    QThread *m_thread = nullptr;
    DeviceCallAudio *m_device = nullptr; // lives on m_thread
    quint64 m_captureGeneration = 0;     // frames of an earlier capture are dropped
    quint64 m_postSeq = 0;               // the newest request handed to the audio thread
    quint64 m_blockRun = 0;              // received blocks between two other requests
    int m_stopWaitMs = 3000;
    std::shared_ptr<Published> m_published; // shared with the audio thread
    std::shared_ptr<Route> m_route;         // the audio thread's way back to this object
    std::shared_ptr<BlockQueue> m_blocks;   // received blocks on their way to the audio thread
};
