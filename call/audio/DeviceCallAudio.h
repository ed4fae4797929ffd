#pragma once

#include "call/audio/AecProcessor.h"
#include "call/audio/AudioDevices.h"
#include "call/CallAudio.h"
#include "call/audio/CallAudioChain.h"
#include "core/platform/AudioServer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AudioDevices;
class QAudioSink;
class QAudioSource;
class QIODevice;
class QThread;
class QTimer;

// Whether the device audio is inside a call into the audio server that has
// not returned yet, and since when. Opening a stream waits for the server's
// answer (Qt's PulseAudio backend waits without a bound), so a server that
// hangs holds the thread there. Written on the device audio's thread, read
// from any.
class AudioServerCall
{
public:
    enum class Step { None, OpeningMicrophone, ClosingMicrophone, OpeningSpeaker, RestartingSpeaker, ClosingSpeaker };
    struct State
    {
        quint64 number = 0;  // counts the calls made; names this one
        Step step = Step::None;
        qint64 sinceMs = 0;  // steady clock, when it began (while step is not None)
    };
    static QString describe(Step step);
    static qint64 nowMs();

    State state() const;
    // Told on the device audio's thread as each call begins and returns.
    void setObserver(std::function<void(const State &)> observer);

    // Marks one call for as long as it lives.
    class Scope
    {
    public:
        Scope(AudioServerCall &call, Step step);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        AudioServerCall &m_call;
    };

private:
    void set(Step step);

    mutable QMutex m_lock;
    State m_state;
    std::optional<AudioServer::Call> m_mark; // the call as the program's judgement sees it
    std::function<void(const State &)> m_observer;
};

// A call's audio on the computer's devices (Qt Multimedia; PulseAudio on
// Linux): the chosen microphone, captured in pull mode, through the capture
// chain to wire frames; received blocks through the playback chain to the
// chosen speaker, written in push mode; the echo canceller between the two;
// and reopening either device when the agent picks another one mid-call.
// Everything runs on the thread the object lives on (in the program the call
// audio thread, ThreadedCallAudio, so a busy interface thread cannot starve
// the speaker or hold the microphone's frames back), except the microphone's
// stream itself: it is opened, read and closed on a thread of its own (the
// microphone thread), because opening a recording stream can wait on the
// audio server for seconds, and the speaker, opened and fed here, must not
// wait for it. The bytes it reads come here, where the capture chain and the
// echo canceller run.
class DeviceCallAudio : public QObject, public CallAudioSource, public CallAudioSink, public CallAudioMonitor
{
    Q_OBJECT
public:
    // Interval of the silence that keeps the speaker primed before audio comes.
    static constexpr int kSilencePumpMs = 20;
    // While received audio waits for room in the speaker's stream, how often
    // it is handed on (the stream holds tens of milliseconds ahead of it).
    // What is left of the last block alone (the stream took the rest) goes
    // with the next block instead, which comes a block's time later, or
    // after one and a half blocks' time at the latest: the audio thread is
    // not woken between blocks for it.
    static constexpr int kFeedMs = 10;
    // The speaker stream's buffer as asked of the audio server. The playback
    // queue keeps its own limits (primed to 60 ms, drops above 220 ms, a
    // restart above 440 ms); the server holds whatever is written beyond this.
    static constexpr int kSpeakerBufferMs = 80;
    // How long the end waits for the microphone thread to close its stream
    // while the audio server still answers.
    static constexpr int kMicrophoneStopWaitMs = 3000;

    // `devices` (not owned, may be null: the system's default devices) says
    // which microphone and speaker to open and when that choice changes.
    explicit DeviceCallAudio(AudioDevices *devices, QObject *parent = nullptr);
    // Closes both devices; waits for the microphone thread to end, and no
    // longer once it waits on an audio server that does not answer
    // (AudioServer): such a thread is left to the end of the process.
    ~DeviceCallAudio() override;

    // The devices to open, for a device audio that runs on another thread
    // than its device list: used instead of the list from now on, and
    // whatever is open on another device is reopened on the new one.
    void setDeviceChoice(const AudioDeviceInfo &input, const AudioDeviceInfo &output);

    // CallAudioSource
    void startCapture(int wireRate, int frameSamples, Handlers handlers) override;
    void stopCapture() override;
    void setMuted(bool muted) override;

    // CallAudioSink
    void startPlayback(int wireRate) override;
    void playBlock(const QByteArray &pcm16) override;
    // Received blocks that reached this thread together, in order, with
    // when each arrived (steady clock, AudioServerCall::nowMs; none: now).
    // What arrived before the speaker's stream opened is played whole (see
    // PlaybackChain::writeBlocks).
    void playBlocks(const QList<QByteArray> &blocks, const QList<qint64> &arrivedMs = {});
    void clearQueue() override;
    void stopSilencePump() override;
    void stopPlayback() override;

    // CallAudioMonitor
    CallAudioCounters audioCounters() const override;
    void resetCallCounters() override;
    void setCallSeconds(int seconds) override;
    void rebuildEchoCanceller() override;
    void shutdownEchoCanceller() override;

    // What is open, for the log and for tests. Capturing from startCapture
    // on (its stream opens on the microphone thread meanwhile) until
    // stopCapture.
    bool isCapturing() const { return m_capturing; }
    bool isPlaying() const { return m_sink != nullptr; }
    // The microphone's stream once it is open (it lives on the microphone
    // thread; null before it opened and from its close on).
    QAudioSource *audioSource() const;
    // The thread the microphone's stream lives on (made with the first capture).
    QThread *microphoneThread() const { return m_micThread; }
    QAudioSink *audioSink() const { return m_sink; }
    QString microphoneId() const { return m_micId; }
    QString speakerId() const { return m_speakerId; }
    QAudioFormat captureFormat() const { return m_captureFormat; }
    int captureRate() const { return m_captureRate; }
    int sinkRate() const { return m_sinkRate; }
    int echoCancellerRate() const { return m_aecRate; }
    bool silencePumpRunning() const;
    // Whether received audio waits for room in the speaker's stream.
    bool feedRunning() const;
    // The call into the audio server under way on this thread, if any, and
    // on the microphone thread (shared with the threaded wrapper, which
    // watches both from the controller's thread).
    const std::shared_ptr<AudioServerCall> &serverCall() const { return m_serverCall; }
    const std::shared_ptr<AudioServerCall> &microphoneServerCall() const { return m_micServerCall; }
    const AecProcessor &echoCanceller() const { return m_aec; }
    const CaptureChain &captureChain() const { return m_capture; }
    const PlaybackChain &playbackChain() const { return m_playback; }
    // Microphone blocks and device frames read, and wire frames delivered,
    // since capture started.
    qint64 captureBlocks() const { return m_captureBlocks; }
    qint64 deviceFramesRead() const { return m_deviceFramesRead; }
    qint64 framesDelivered() const { return m_framesDelivered; }

    // The rate the speaker opens at for these devices and rates: the
    // microphone's rate when the library handles it natively, it differs from
    // the wire rate and the speaker takes 16-bit mono at it; else the wire
    // rate when the speaker takes it; else the speaker's own rate.
    static QAudioFormat chooseSinkFormat(const QAudioDevice &speaker, int captureRate, int wireRate);

private slots:
    void onDevicesChanged();
    void onSilencePump();
    void onFeed();
    void reopenChangedDevices();

private:
    // Says in the log when the speaker's stream has taken nothing for
    // AudioServer::answerMs() while audio waits for it, and when it takes again.
    void watchSpeaker();

private:
    class SinkStream;
    class MicrophoneStream;
    struct MicrophoneRoute;

    QAudioDevice inputDevice(QString *id, QString *description) const;
    QAudioDevice outputDevice(QString *id, QString *description) const;
    void openCapture();
    void closeCapture();
    // On this thread: what the microphone's stream of capture `generation` read.
    void onMicBytes(quint64 generation, const QByteArray &bytes);
    // On this thread: the stream of capture `generation` opened with this buffer.
    void onMicOpened(quint64 generation, qsizetype bufferBytes);
    void startMicrophoneThread();
    void endMicrophoneThread();
    void openSink();
    void closeSink();
    bool configureAec();

    QPointer<AudioDevices> m_devices;
    bool m_hasChoice = false;
    AudioDeviceInfo m_chosenInput;
    AudioDeviceInfo m_chosenOutput;

    // capture
    Handlers m_handlers;
    quint64 m_captureGeneration = 0;
    bool m_muted = false;
    int m_wireRate = 8000;
    int m_frameSamples = 160;
    bool m_capturing = false;
    QThread *m_micThread = nullptr;
    MicrophoneStream *m_mic = nullptr;     // lives on m_micThread
    std::shared_ptr<MicrophoneRoute> m_micRoute; // the microphone thread's way back here
    QAudioFormat m_captureFormat;
    int m_captureRate = 8000;
    QString m_micId;
    CaptureChain m_capture;
    qint64 m_captureBlocks = 0;
    qint64 m_deviceFramesRead = 0;
    qint64 m_framesDelivered = 0;

    // playback
    QAudioSink *m_sink = nullptr;
    std::unique_ptr<SinkStream> m_sinkStream;
    int m_sinkRate = 8000;
    QString m_speakerId;
    PlaybackChain m_playback;
    QTimer *m_pump = nullptr;
    QTimer *m_feed = nullptr; // runs while received audio waits for room in the stream
    qint64 m_speakerStalledAtMs = 0; // when the stream last took audio before it stalled (0: not stalled)

    // echo canceller
    AecProcessor m_aec;
    int m_aecRate = 8000;

    std::shared_ptr<AudioServerCall> m_serverCall = std::make_shared<AudioServerCall>();
    std::shared_ptr<AudioServerCall> m_micServerCall = std::make_shared<AudioServerCall>();
};
