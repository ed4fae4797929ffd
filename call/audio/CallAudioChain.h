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

// The speaker's stream as the playback chain sees it: a buffer of the
// stream's own (on PulseAudio the stream's target length in the server),
// the room left in it, and writes into that room.
class PlaybackDevice
{
public:
    virtual ~PlaybackDevice() = default;
    // The stream's buffer, in bytes.
    virtual qint64 bufferBytes() const = 0;
    // Room left in the buffer now, in bytes: what the device has played out
    // of it since it was last filled. The stream holds bufferBytes() less
    // this, not yet played.
    virtual qint64 freeBytes() const = 0;
    // Bytes the stream accepted (0 or less: none).
    virtual qint64 write(const char *data, qint64 bytes) = 0;
    // Stops the stream and starts it again empty; false when no stream came back.
    virtual bool restart() = 0;
};

// Received blocks at the wire rate to the speaker's stream: the queue limits
// (drop above 220 ms, restart above 440 ms), the fade-in after a start or a
// gap, rate conversion to the sink rate with its phase kept across blocks
// behind an anti-imaging low-pass, the far-end reference for the echo
// canceller, and the silence that keeps the queue primed until audio comes.
//
// The stream is given no more than the room in its buffer; what does not fit
// waits here, in order, and feed() hands it on as the device plays. So the
// queue ahead of a block is known exactly at any moment: what the stream
// holds (its buffer less the room in it) plus what waits here. It does not
// depend on the platform's count of played time, which on PulseAudio runs on
// with the clock between the server's timing reports also while the device
// is not taking the stream's audio (a sink that still plays what it rendered
// ahead before the stream came, a stream waiting to refill after it ran dry).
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
    // Received blocks in order, with when each arrived (the clock of the
    // queue; none: now). Those that arrived before the stream opened (while
    // it was opening, or its thread waited; or in the millisecond it opened
    // in, which the clock cannot tell apart) are played whole, and the
    // queue's limits count above them (PlaybackQueue's start backlog); so
    // are the stream's first audio, whenever it arrived, and every block
    // that arrived before that first audio was played (in the same turn or
    // a later one): the far end's first words are never shed as a backlog.
    // The others (and blocks without an arrival time) are judged block by
    // block as write() does. The first audio of a stream goes behind only
    // as much silence as it needs to stand 60 ms ahead of what follows it.
    void writeBlocks(const QList<QByteArray> &blocks, const QList<qint64> &arrivedMs = {});
    // Hands what waits to the stream as far as it has room; the bytes still
    // waiting afterwards.
    qint64 feed();
    // Tops the queue up with silence before the first audio, to 60 ms less
    // `comingUs` of audio about to follow it; bytes written.
    qint64 pumpSilence(qint64 comingUs = 0);
    // The bridge asked to drop what is queued: the stream starts again empty.
    void clearQueue();

    bool audioStarted() const { return m_queue.audioStarted(); }
    int droppedBlocks() const { return m_queue.droppedBlocks(); }
    int sinkRestarts() const { return m_queue.sinkRestarts(); }
    void resetCounters() { m_queue.resetCounters(); }
    // What the device holds ahead of the next block: in the stream and
    // waiting for room in it.
    qint64 queuedUs() const;
    qint64 waitingBytes() const { return m_waiting.size(); }
    // How long audio has waited for room in the stream while the stream took
    // none (a device, or an audio server, that does not answer); 0 while
    // nothing waits.
    qint64 stalledForMs() const;
    int blocksWritten() const { return m_blocksWritten; }
    // Blocks written into the stream since it last started empty (opened,
    // cleared for the bridge, or restarted).
    int blocksInStream() const { return m_blocksInStream; }
    bool lowPassOn() const { return m_lowPass.on; }
    int sinkRate() const { return m_sinkRate; }

private:
    void restartStream();
    qint64 heldBytes() const;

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
    int m_blocksInStream = 0;
    QByteArray m_waiting; // sink-rate audio the stream had no room for yet
    qint64 m_lastTakenMs = 0; // when the stream last took audio (or opened)
    // Blocks that arrived up to then are the start of the far end's audio:
    // when the stream opened, then when its first audio was played.
    qint64 m_startUntilMs = 0;

    QVector<float> m_in;
    QVector<float> m_out;
    QByteArray m_pcm;
};
