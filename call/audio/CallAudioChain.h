#pragma once

// The two halves of a call's device audio, without the devices: the capture
// chain from microphone bytes to wire frames, and the playback chain from
// received wire blocks to the speaker's stream with its queue limits. The
// device audio runs them on real devices; tests and benchmarks run them on
// their own.

#include "call/audio/AudioDsp.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

class AecProcessor;

// Microphone blocks in the device's format to wire frames: downmix, speech
// level, low-pass ahead of a rate reduction, echo cancellation (at the device
// rate when the canceller runs there, else at the wire rate), rate conversion
// with its phase kept across blocks, 16-bit conversion and framing.
class CaptureChain
{
public:
    // Level above which a block counts as the agent speaking.
    static constexpr float kSpeechPeak = 0.04f;

    struct BlockResult
    {
        bool readable = false; // the format could be read and the block held whole frames
        bool speech = false;   // not muted and loud enough
        float peak = 0.0f;
        int frames = 0;        // wire frames appended
    };

    // The format the device delivers and the call's wire format. Clears
    // everything held from an earlier stream.
    void configure(const QAudioFormat &deviceFormat, int wireRate, int frameSamples);
    // The echo canceller (not owned, may be null) and the rate it was started at.
    void setEchoCanceller(AecProcessor *aec, int rate);

    // One block of device bytes. Whole frames go to `frames` unless muted; a
    // muted block still passes the echo canceller but is not framed.
    BlockResult process(const char *data, qsizetype bytes, bool muted, QList<QByteArray> &frames);
    BlockResult process(const QByteArray &bytes, bool muted, QList<QByteArray> &frames)
    {
        return process(bytes.constData(), bytes.size(), muted, frames);
    }

    // Forgets the partial wire frame (a microphone change).
    void clearPending() { m_frames.clear(); }
    qsizetype pendingBytes() const { return m_frames.pending().size(); }

    int captureRate() const { return m_captureRate; }
    int wireRate() const { return m_wireRate; }
    bool lowPassOn() const { return m_lowPass.on; }
    // True when the echo canceller runs ahead of the rate conversion.
    bool echoAtDeviceRate() const;

private:
    QAudioFormat m_format;
    int m_captureRate = 8000;
    int m_wireRate = 8000;
    int m_bytesPerFrame = 0;
    audio::LowPass4 m_lowPass;
    audio::LinearResampler m_resampler;
    audio::FrameAssembler m_frames{160};
    AecProcessor *m_aec = nullptr;
    int m_aecRate = 0;
    QByteArray m_partial; // bytes of a device frame split across two reads

    QVector<float> m_mono;
    QVector<float> m_resampled;
    QByteArray m_pcm;
    QByteArray m_frame;
};

// The speaker's stream as the playback chain sees it.
class PlaybackDevice
{
public:
    virtual ~PlaybackDevice() = default;
    // Time the stream has played since it (re)started, in microseconds.
    virtual qint64 processedUs() const = 0;
    // Bytes the stream accepted (0 or less: none).
    virtual qint64 write(const QByteArray &pcm16) = 0;
    // Stops the stream and starts it again empty; false when no stream came back.
    virtual bool restart() = 0;
};

// Received blocks at the wire rate to the speaker's stream: the queue limits
// (drop above 220 ms, restart above 440 ms), the fade-in after a start or a
// gap, rate conversion to the sink rate with its phase kept across blocks
// behind an anti-imaging low-pass, the far-end reference for the echo
// canceller, and the silence that keeps the queue primed until audio comes.
class PlaybackChain
{
public:
    enum class Outcome { NoSink, Written, Dropped, Restarted };

    explicit PlaybackChain(audio::PlaybackQueue::Clock nowMs = {});

    // A freshly started stream (device not owned; null: no sink).
    void open(PlaybackDevice *device, int wireRate, int sinkRate);
    void close();
    bool isOpen() const { return m_device != nullptr; }

    // The echo canceller (not owned, may be null) and the rate it was started at.
    void setEchoCanceller(AecProcessor *aec, int rate);
    // Capture-side delay that adds to the playback queue on the echo's way back.
    void setCaptureDelayMs(int ms) { m_captureDelayMs = ms; }
    // Seconds since the answer, for the restart warning.
    void setCallSeconds(int seconds) { m_callSeconds = seconds; }

    // One received block of 16-bit PCM at the wire rate.
    Outcome write(const QByteArray &pcm16);
    // Tops the queue up with silence before the first audio; bytes written.
    qint64 pumpSilence();
    // The bridge asked to drop what is queued: the stream starts again empty.
    void clearQueue();

    bool audioStarted() const { return m_queue.audioStarted(); }
    int droppedBlocks() const { return m_queue.droppedBlocks(); }
    int sinkRestarts() const { return m_queue.sinkRestarts(); }
    void resetCounters() { m_queue.resetCounters(); }
    qint64 bytesWritten() const { return m_queue.bytesWritten(); }
    qint64 queuedUs() const;
    int blocksWritten() const { return m_blocksWritten; }
    bool lowPassOn() const { return m_lowPass.on; }
    int sinkRate() const { return m_sinkRate; }

private:
    void restartStream();

    audio::PlaybackQueue m_queue;
    PlaybackDevice *m_device = nullptr;
    int m_wireRate = 8000;
    int m_sinkRate = 8000;
    audio::LowPass4 m_lowPass;
    audio::LinearResampler m_resampler;
    AecProcessor *m_aec = nullptr;
    int m_aecRate = 0;
    int m_captureDelayMs = 0;
    int m_callSeconds = 0;
    int m_blocksWritten = 0;

    QVector<float> m_in;
    QVector<float> m_out;
    QByteArray m_pcm;
};
