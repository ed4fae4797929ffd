#pragma once

// Signal steps of the call audio paths, free of devices and sockets so each
// one can be run and measured on its own: downmix, low-pass, rate conversion,
// 16-bit conversion, framing, fade-in, the playback queue limits, the received-
// audio WAV dump and the bandwidth arithmetic.

#include <QAudioFormat>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

namespace audio {

// ---------------------------------------------------------------------------
// Sample conversion

// 16-bit sample to float: divided by 32768.
inline float sampleToFloat(qint16 s) { return float(s) / 32768.0f; }

// Float to 16-bit: clamped to -1..1, multiplied by 32767, truncated toward zero.
inline qint16 floatToSample(float v)
{
    if (!(v > -1.0f)) // also catches NaN
        v = (v != v) ? 0.0f : -1.0f;
    else if (v > 1.0f)
        v = 1.0f;
    return qint16(v * 32767.0f);
}

// Little-endian 16-bit PCM bytes to floats (a trailing odd byte is ignored).
QVector<float> pcm16ToFloats(const QByteArray &pcm);
// The same into a buffer the caller keeps, so a 20 ms path allocates nothing.
void pcm16ToFloats(const QByteArray &pcm, QVector<float> &out);
// Floats to little-endian 16-bit PCM bytes.
QByteArray floatsToPcm16(const QVector<float> &samples);
void floatsToPcm16(const float *samples, qsizetype count, QByteArray &out);

// ---------------------------------------------------------------------------
// Downmix

// Converts interleaved device samples to one float per frame: the mean of the
// frame's channels, each scaled to -1..1. A trailing partial frame is ignored.
// Returns false (and leaves `mono` empty) for a sample format it cannot read
// or a frame size that is not positive.
bool downmixToMono(const char *data, qsizetype bytes, QAudioFormat::SampleFormat format, int channels,
                   QVector<float> &mono, float *peak = nullptr);
inline bool downmixToMono(const QByteArray &data, const QAudioFormat &format, QVector<float> &mono,
                          float *peak = nullptr)
{
    return downmixToMono(data.constData(), data.size(), format.sampleFormat(), format.channelCount(), mono, peak);
}

// Bytes of one sample of the format; 0 for a format without samples.
int bytesPerSample(QAudioFormat::SampleFormat format);

// The output format of a short synthesised tone: 8000 Hz mono signed 16-bit
// when the device takes it, else the device's preferred rate as mono signed 16-bit.
QAudioFormat toneOutputFormat(const QAudioFormat &preferred,
                              const std::function<bool(const QAudioFormat &)> &isSupported);

// Largest absolute value of a block.
float peakOf(const QVector<float> &samples);

// ---------------------------------------------------------------------------
// Low-pass

// One biquad section in transposed direct form II, 32-bit float throughout.
// A fresh section passes its input through unchanged.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    inline float process(float x)
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Sets a section to the cookbook (RBJ) low-pass at cut-off `fc` and quality
// `q` for sample rate `fs`, and clears its state.
void designLowPassBiquad(Biquad &section, float fs, float fc, float q);

// Two sections in series: a 4th-order Butterworth low-pass ahead of a rate
// reduction or behind a rate increase.
struct LowPass4
{
    static constexpr float kQ1 = 0.5411961f;
    static constexpr float kQ2 = 1.306563f;

    Biquad s1;
    Biquad s2;
    bool on = false;

    // The cut-off used for a given wire rate: min(0.45 x wire rate, 3400) Hz.
    static float cutoffFor(int wireRate);

    // On when the wire rate is below the device rate; designed at the device rate.
    void configure(int wireRate, int deviceRate);
    void process(float *samples, qsizetype count);
    void process(QVector<float> &samples) { process(samples.data(), samples.size()); }
};

// ---------------------------------------------------------------------------
// Rate conversion

// Linear interpolation of one block on its own: output i is taken at input
// position i x (source / target), and the output has floor(count / ratio)
// samples. Equal rates or an empty input give a copy.
QVector<float> resampleLinear(const QVector<float> &in, int sourceRate, int targetRate);

// The same interpolation over a continuous stream cut into blocks: output j
// always lies at input position j x (source / target) counted from the
// stream's first sample, whatever the block sizes, so block edges neither lose
// samples nor jump in phase. The last input sample of a block is kept to
// interpolate toward the next block's first one.
class LinearResampler
{
public:
    LinearResampler() = default;
    LinearResampler(int sourceRate, int targetRate) { setRates(sourceRate, targetRate); }

    // Sets the rates and starts a new stream.
    void setRates(int sourceRate, int targetRate);
    void reset();

    int sourceRate() const { return m_src; }
    int targetRate() const { return m_dst; }
    bool passThrough() const { return m_src == m_dst || m_src <= 0 || m_dst <= 0; }

    // Appends the converted samples of the next input block to `out`.
    void process(const float *in, qsizetype count, QVector<float> &out);
    QVector<float> process(const QVector<float> &in)
    {
        QVector<float> out;
        process(in.constData(), in.size(), out);
        return out;
    }

private:
    int m_src = 0;
    int m_dst = 0;
    qint64 m_pos = 0;       // whole part of the next output's position, relative to the next block
    qint64 m_rem = 0;       // its fraction, in units of 1 / target rate
    qint64 m_stepWhole = 0; // source / target, whole part
    qint64 m_stepRem = 0;   // and remainder
    float m_last = 0.0f;    // last input sample of the previous block
};

// ---------------------------------------------------------------------------
// Framing

// Frame length on the wire: 160 samples at 8000 Hz, 320 at any other rate.
inline int frameSamplesForWireRate(int wireRate) { return wireRate == 8000 ? 160 : 320; }

// Collects 16-bit bytes and hands them out in whole frames of a fixed size.
class FrameAssembler
{
public:
    explicit FrameAssembler(int frameSamples = 160) : m_frameBytes(frameSamples * 2) {}

    void setFrameSamples(int frameSamples) { m_frameBytes = frameSamples * 2; }
    int frameBytes() const { return m_frameBytes; }

    void append(const QByteArray &pcm) { m_pending.append(pcm); }
    // Takes the next whole frame; false when less than a frame is pending.
    bool takeFrame(QByteArray &frame);
    void clear() { m_pending.clear(); }
    const QByteArray &pending() const { return m_pending; }

private:
    int m_frameBytes;
    QByteArray m_pending;
};

// ---------------------------------------------------------------------------
// Fade-in

// A linear ramp from gain 0 over 30 ms of the wire rate, applied to 16-bit
// blocks; the ramp runs on across blocks until it is complete.
class FadeIn
{
public:
    static constexpr int kFadeMs = 30;

    void setRate(int rate) { m_length = qMax(rate * kFadeMs / 1000, 1); m_rate = rate; }
    // Starts the ramp again from gain 0.
    void arm() { m_remaining = m_rate * kFadeMs / 1000; }
    int remaining() const { return m_remaining; }
    int length() const { return m_length; }

    // Applies the ramp in place to little-endian 16-bit PCM.
    void apply(QByteArray &pcm);
    void apply(qint16 *samples, qsizetype count);

private:
    int m_rate = 8000;
    int m_length = 240;
    int m_remaining = 0;
};

// ---------------------------------------------------------------------------
// Playback queue

// Decides what happens to each received block before it reaches the sink: it
// is written, dropped because more than 220 ms are queued, or dropped with a
// sink restart because more than 440 ms are queued. The queued time is what
// the device really holds ahead of the block, which the playback chain reads
// from the stream itself (see PlaybackChain); a restart empties it. The
// clock decides when a gap of more than 500 ms re-arms the fade-in.
class PlaybackQueue
{
public:
    static constexpr qint64 kDropAboveUs = 220000;
    static constexpr qint64 kRestartAboveUs = 440000;
    static constexpr qint64 kRefadeGapMs = 500;
    static constexpr qint64 kPrerollUs = 60000;

    enum class Action { Write, Drop, Restart };
    struct Decision
    {
        Action action = Action::Write;
        qint64 queuedUs = 0;
        bool firstAudio = false; // the first block since the sink opened: the silence pump stops
    };

    using Clock = std::function<qint64()>;
    explicit PlaybackQueue(Clock nowMs = {});

    // A new sink stream at `sinkRate` for audio at `wireRate`: no audio yet,
    // the fade-in armed.
    void open(int wireRate, int sinkRate);

    // The time `bytes` of 16-bit mono audio last at `sinkRate`, in microseconds.
    static qint64 bytesToUs(qint64 bytes, int sinkRate);
    // The bytes of 16-bit mono audio at `sinkRate` that last `us`.
    static qint64 usToBytes(qint64 us, int sinkRate) { return us * sinkRate / 1000000 * 2; }

    // Judges one block with `queuedUs` queued ahead of it; counts drops and
    // restarts. For Write it also re-arms the fade-in after a start or a gap
    // and stamps the write time.
    Decision offer(qint64 queuedUs);

    // The warning logged when the queue forces a sink restart.
    static QString restartWarningText(int restart, int durationSec, qint64 queuedUs);

    // Bytes the silence pump should write now (0 when none) with `queuedUs`
    // queued: tops the queue up to 60 ms before the first audio, in whole
    // samples.
    qint64 prerollBytes(qint64 queuedUs) const;

    // Audio that came before the speaker's stream opened (while it opened, or
    // while its thread waited on the audio server) is played whole: a block
    // offered between these two calls is written whatever is queued, and the
    // limits then count above what such blocks added (`queuedUs` once it is
    // written, less the 60 ms primer), a margin that shrinks as the queue
    // drains below it and is gone once it has. A slow start costs delay, not
    // the far end's words.
    void beginStartBacklog() { m_inStartBacklog = true; }
    void endStartBacklog(qint64 queuedUs);
    qint64 backlogUs() const { return m_backlogUs; }

    bool audioStarted() const { return m_audioStarted; }
    int droppedBlocks() const { return m_dropped; }
    int sinkRestarts() const { return m_restarts; }
    void resetCounters() { m_dropped = 0; m_restarts = 0; }
    FadeIn &fade() { return m_fade; }
    qint64 nowMs() const { return m_now(); }
    int sinkRate() const { return m_sinkRate; }
    int wireRate() const { return m_wireRate; }

private:
    Clock m_now;
    int m_wireRate = 8000;
    int m_sinkRate = 8000;
    qint64 m_lastWriteMs = 0;
    bool m_audioStarted = false;
    bool m_inStartBacklog = false;
    qint64 m_backlogUs = 0;
    int m_dropped = 0;
    int m_restarts = 0;
    FadeIn m_fade;
};

// ---------------------------------------------------------------------------
// Received-audio dump

// The 44-byte header of a mono 16-bit PCM WAV file with zero sizes.
QByteArray wavHeader(int sampleRate);

// Writes received audio to a WAV file: opened (truncated) at the first block,
// sizes patched when closed. A failed open is tried again at the next block.
class WavDump
{
public:
    explicit WavDump(QString path = {}) : m_path(std::move(path)) {}
    ~WavDump();

    void setPath(const QString &path) { m_path = path; }
    QString path() const { return m_path; }
    bool isOpen() const { return m_file.isOpen(); }

    // Appends one block at `rate`; returns false when no file is set or it cannot be opened.
    bool append(const QByteArray &pcm, int rate);
    // Patches the sizes and closes; returns the data bytes written (-1 when nothing was open).
    qint64 close();

private:
    QString m_path;
    QFile m_file;
};

// ---------------------------------------------------------------------------
// Bandwidth

// Bytes the older JSON-with-base64 transport would have spent on one frame of
// `frameBytes` bytes: 4 x ceil(L / 3) + 91.
inline quint64 legacyBytesForFrame(qint64 frameBytes) { return quint64(4 * ((frameBytes + 2) / 3) + 91); }

// Bytes per second to kilobits per second.
inline double kbpsFromBytes(quint64 bytesPerSecond) { return double(bytesPerSecond) * 0.008; }

// Share of the legacy rate saved by the binary wire, rounded half up, 0..100;
// 0 unless the binary wire is in use and both rates are above 0.
int savedPercent(bool binaryWire, double legacyKbps, double upKbps);

} // namespace audio
