#pragma once

#include "core/OwnerRoute.h"

#include "call/CallAudio.h"
#include "call/audio/DeviceCallAudio.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class AudioDevices;
class AudioServerCall;
class DeviceCallAudio;
class QThread;
class QTimer;

// A call's device audio (DeviceCallAudio: both devices, the capture and
// playback chains and the echo canceller) on a thread of its own, so that a
// busy interface thread neither starves the speaker nor holds microphone
// frames back. The controller drives it from its thread as any audio path:
// every call is handed to the audio thread in order, and every handler of
// startCapture comes back on the controller's thread, except `sendNow`, which
// runs on the audio thread as each frame is made.
//
// The audio thread waits on the audio server wherever the device calls do
// (a stream's open waits for the server's answer). Nothing else waits for
// it: received audio reaches the speaker's queue without waiting, from any
// thread, and directPlayback() offers a second thread, the call's media
// thread, which never calls into the audio server, for a transport's network
// work and playout. A server that does not answer leaves the call going;
// the log says so, and its audio plays again once the server answers.
class ThreadedCallAudio : public QObject, public CallAudioSource, public CallAudioSink, public CallAudioMonitor
{
    Q_OBJECT
public:
    // `devices` (not owned, may be null: the system's default devices) says
    // which microphone and speaker to open; it is read on this thread only.
    explicit ThreadedCallAudio(AudioDevices *devices, QObject *parent = nullptr);
    // Ends both threads' loops and closes the devices on the audio thread,
    // waiting for it at most stopWaitMs(), and no longer once it waits on an
    // audio server that does not answer (AudioServer): such a thread is left
    // to the end of the process (AudioServer::threadLeft()).
    // Works also when the application object is already gone (the
    // program's end), when no event can reach the threads any more.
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
    // The thread of directPlayback().context.
    QThread *mediaThread() const { return m_mediaThread; }
    // How long the destructor waits for the devices to close before it
    // leaves the thread to the end of the process (shortened by tests).
    int stopWaitMs() const { return m_stopWaitMs; }
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    // Whether the audio thread now waits on an audio server that does not
    // answer (AudioServer's judgement).
    bool waitingOnAudioServer() const;
    // Received blocks wait for the audio thread in one queue; a block wakes
    // it unless a wake-up that will play the block is already on its way. At
    // most this many wait (a second of the bridge's 20 ms frames: audio that
    // came while the speaker opened plays whole), the oldest are dropped
    // beyond.
    static constexpr int kMaxQueuedBlocks = 50;
    // How many times the audio thread was woken for received blocks.
    quint64 playbackWakeUps() const;
    // Runs fn with the device audio on the audio thread and waits for it
    // (for tests and measurements; the controller's calls never wait).
    void inspect(const std::function<void(DeviceCallAudio &)> &fn) const;
    // The device audio, for tests that post work to its thread.
    DeviceCallAudio *deviceAudio() const { return m_device; }

signals:
    // The audio server has not answered a call of this audio (on the audio
    // thread or the microphone thread) within AudioServer::answerMs(), and
    // later answered it.
    void audioServerStalled();
    void audioServerAnswered();

private:
    struct Published;
    // The audio thread's way back to this object.
    using Route = OwnerRoute<ThreadedCallAudio>;
    struct BlockQueue;
    // Hands fn to the audio thread; returns its number in the order of requests.
    quint64 post(std::function<void(DeviceCallAudio &)> fn);
    void pushDeviceChoice();
    // Applies `edit` to the counters as they will be once request `seq` ran.
    void expectCounters(quint64 seq, const std::function<void(CallAudioCounters &)> &edit);
    // A call into the audio server (of the audio thread, or of the
    // microphone thread) and how it is watched from here.
    struct ServerWatch;
    void watchServerCalls(const std::shared_ptr<AudioServerCall> &call);
    // A call into the audio server began or returned (number, step, since).
    void onServerCall(ServerWatch &w, quint64 number, int step, qint64 sinceMs);
    void checkServerCall(ServerWatch &w);
    void raiseThreadPriority(qint64 threadId, const char *which);
    void raiseAudioServerThreads();

    QPointer<AudioDevices> m_devices;
    QThread *m_thread = nullptr;
    QThread *m_mediaThread = nullptr;
    QObject *m_mediaContext = nullptr; // lives on m_mediaThread
    DeviceCallAudio *m_device = nullptr; // lives on m_thread
    quint64 m_captureGeneration = 0;     // frames of an earlier capture are dropped
    quint64 m_postSeq = 0;               // the newest request handed to the audio thread
    int m_stopWaitMs = 3000;
    std::vector<std::unique_ptr<ServerWatch>> m_serverWatches;
    std::shared_ptr<Published> m_published; // shared with the audio thread
    std::shared_ptr<Route> m_route;         // the audio thread's way back to this object
    std::shared_ptr<BlockQueue> m_blocks;   // received blocks on their way to the audio thread
};
