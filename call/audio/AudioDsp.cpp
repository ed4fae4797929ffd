/*
 * Provides the sample-level steps between audio devices and the call's 16-bit mono stream:
 * conversion, downmixing, low-pass filtering, resampling, framing and fading, plus the playback
 * queue's latency decisions, a WAV dump and a bandwidth figure. The stateful helpers carry their
 * position from one block to the next, so a stream has to be fed in order and the helper set up
 * again when its rates change. PlaybackQueue moves no audio itself: it is told how much is queued
 * and answers whether to write, drop or restart.
 */
#include "call/audio/AudioDsp.h"

#include <QDebug>
#include <QtEndian>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
// Set where the SSE control register is available; elsewhere FlushDenormals is an empty class and
// has no effect.
#define QUORBA_HAVE_MXCSR 1
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace audio {

// ---------------------------------------------------------------------------
// Sample conversion

void pcm16ToFloats(const QByteArray &pcm, QVector<float> &out)
{
    // An odd last byte is ignored.
    const qsizetype n = pcm.size() / 2;
    out.resize(n);
    float *o = out.data();
    const uchar *p = reinterpret_cast<const uchar *>(pcm.constData());
    for (qsizetype i = 0; i < n; ++i)
        o[i] = sampleToFloat(qFromLittleEndian<qint16>(p + 2 * i));
}

QVector<float> pcm16ToFloats(const QByteArray &pcm)
{
    QVector<float> out;
    pcm16ToFloats(pcm, out);
    return out;
}

void floatsToPcm16(const float *samples, qsizetype count, QByteArray &out)
{
    out.resize(count * 2);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(floatToSample(samples[i]), p + 2 * i);
}

QByteArray floatsToPcm16(const QVector<float> &samples)
{
    QByteArray out;
    floatsToPcm16(samples.constData(), samples.size(), out);
    return out;
}

// ---------------------------------------------------------------------------
// Downmix

QAudioFormat toneOutputFormat(const QAudioFormat &preferred,
                              const std::function<bool(const QAudioFormat &)> &isSupported)
{
    QAudioFormat wanted;
    wanted.setSampleRate(8000);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    // A missing isSupported function counts as unsupported and leads to the fallback.
    if (isSupported && isSupported(wanted))
        return wanted;
    // Keeps the device's preferred rate but forces 16-bit mono. This fallback is not passed to
    // isSupported, so the caller may get a format the device has not confirmed.
    QAudioFormat f = preferred;
    f.setSampleFormat(QAudioFormat::Int16);
    f.setChannelCount(1); // also leaves the channel configuration unset
    return f;
}

int bytesPerSample(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return 1;
    case QAudioFormat::Int16:
        return 2;
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        return 4;
    default:
        // Zero marks a format without a known size; downmixToMono relies on it to refuse such
        // input.
        return 0;
    }
}

namespace {
// Averages the channels of each frame into mono, which the caller must already have sized to
// `frames`. The peak is taken after mixing: stereo samples of 0.5 and -0.3 count as 0.1, and
// opposite channels cancel out.
template<typename Read>
void downmixFrames(const uchar *p, qsizetype frames, int channels, int sampleBytes, QVector<float> &mono, float &peak,
                   Read read)
{
    const float scale = 1.0f / float(channels);
    float *out = mono.data();
    for (qsizetype f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            sum += read(p);
            p += sampleBytes;
        }
        const float v = channels == 1 ? sum : sum * scale;
        out[f] = v;
        const float a = std::fabs(v);
        if (a > peak)
            peak = a;
    }
}
} // namespace

bool downmixToMono(const char *data, qsizetype bytes, QAudioFormat::SampleFormat format, int channels,
                   QVector<float> &mono, float *peakOut)
{
    // Cleared before any check, so a refused format leaves no samples and a zero peak from an
    // earlier block.
    mono.clear();
    if (peakOut)
        *peakOut = 0.0f;
    const int sampleBytes = bytesPerSample(format);
    // A channel count of zero or less is treated as mono, which also keeps the division in
    // downmixFrames valid.
    const int n = qMax(channels, 1);
    const int frameBytes = sampleBytes * n;
    if (frameBytes <= 0)
        return false;
    // An incomplete last frame is ignored: 10 bytes of 16-bit stereo hold two frames of 4 bytes.
    const qsizetype frames = bytes / frameBytes;
    mono.resize(frames);
    float peak = 0.0f;
    const uchar *p = reinterpret_cast<const uchar *>(data);
    switch (format) {
    case QAudioFormat::UInt8:
        // Unsigned 8-bit audio has its silence at 128, hence the shift before scaling.
        downmixFrames(p, frames, n, 1, mono, peak, [](const uchar *s) { return (float(*s) - 128.0f) / 128.0f; });
        break;
    case QAudioFormat::Int16:
        downmixFrames(p, frames, n, 2, mono, peak,
                      [](const uchar *s) { return float(qFromLittleEndian<qint16>(s)) / 32768.0f; });
        break;
    case QAudioFormat::Int32:
        downmixFrames(p, frames, n, 4, mono, peak,
                      [](const uchar *s) { return float(double(qFromLittleEndian<qint32>(s)) / 2147483648.0); });
        break;
    case QAudioFormat::Float:
        downmixFrames(p, frames, n, 4, mono, peak, [](const uchar *s) { return qFromLittleEndian<float>(s); });
        break;
    default:
        mono.clear();
        return false;
    }
    if (peakOut)
        *peakOut = peak;
    return true;
}

float peakOf(const QVector<float> &samples)
{
    float peak = 0.0f;
    for (float v : samples)
        peak = qMax(peak, std::fabs(v));
    return peak;
}

// ---------------------------------------------------------------------------
// Low-pass

void designLowPassBiquad(Biquad &s, float fs, float fc, float q)
{
    // Computes a second-order low-pass with every coefficient divided by a0, so the filter loop
    // needs no division. The gain at 0 Hz is 1. The cutoff fc has to stay below half of fs.
    const float w0 = 6.2831855f * fc / fs;
    const float c = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    s.b0 = ((1.0f - c) * 0.5f) / a0;
    s.b1 = (1.0f - c) / a0;
    s.b2 = s.b0;
    s.a1 = (-2.0f * c) / a0;
    s.a2 = (1.0f - alpha) / a0;
    // Clearing the state avoids carrying over samples filtered with the old coefficients, so a
    // redesign in mid-stream restarts the filter from silence.
    s.z1 = 0.0f;
    s.z2 = 0.0f;
}

float LowPass4::cutoffFor(int wireRate)
{
    // Stays a little below half the wire rate and never above 3400 Hz: a 6000 Hz wire gives 2700,
    // while 8000 would give 3600 and is capped.
    return std::min(0.45f * float(wireRate), 3400.0f);
}

void LowPass4::configure(int wireRate, int deviceRate)
{
    // Filtering is needed only when the device runs faster than the wire, because raising the rate
    // leaves images above the wire's band.
    on = wireRate < deviceRate;
    if (!on)
        return;
    const float fc = cutoffFor(wireRate);
    // Two second-order sections in series, each with its own Q, make up the fourth-order filter.
    designLowPassBiquad(s1, float(deviceRate), fc, kQ1);
    designLowPassBiquad(s2, float(deviceRate), fc, kQ2);
}

namespace {
// While alive, values too small for a normal float count as zero. A filter
// fed silence decays into such values, and the processor handles them
// hundreds of times slower; flushing them changes nothing audible.
class FlushDenormals
{
public:
#ifdef QUORBA_HAVE_MXCSR
    // The bits are added to the saved value, so the thread's other floating-point settings stay in
    // force; the destructor puts the old value back.
    FlushDenormals() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | 0x8040u); } // FTZ | DAZ
    ~FlushDenormals() { _mm_setcsr(m_saved); }

private:
    unsigned int m_saved;
#endif
};
} // namespace

void LowPass4::process(float *x, qsizetype count)
{
    if (!on)
        return;
    FlushDenormals flush;
    for (qsizetype i = 0; i < count; ++i)
        x[i] = s2.process(s1.process(x[i]));
}

// ---------------------------------------------------------------------------
// Rate conversion

QVector<float> resampleLinear(const QVector<float> &in, int sourceRate, int targetRate)
{
    // With equal rates, no samples or an invalid rate the input comes back unchanged.
    if (sourceRate == targetRate || in.isEmpty() || sourceRate <= 0 || targetRate <= 0)
        return in;
    // Input samples per output sample. From 8000 to 16000 Hz it is 0.5, so 160 samples become 320,
    // the last at position 159.5.
    const double ratio = double(sourceRate) / double(targetRate);
    const qsizetype count = in.size();
    const qsizetype outCount = qsizetype(std::floor(double(count) / ratio));
    QVector<float> out(outCount);
    for (qsizetype i = 0; i < outCount; ++i) {
        const double p = double(i) * ratio;
        const qsizetype k = qsizetype(std::floor(p));
        const double a = in[k];
        // Past the end the last sample stands in for its missing neighbour. Each call stands
        // alone; LinearResampler is the one that joins blocks.
        const double b = in[qMin(k + 1, count - 1)];
        out[i] = float(a + (b - a) * (p - double(k)));
    }
    return out;
}

void LinearResampler::setRates(int sourceRate, int targetRate)
{
    m_src = sourceRate;
    m_dst = targetRate;
    // The saved remainder is measured in units of the target rate, so it means nothing once the
    // rates change.
    reset();
}

void LinearResampler::reset()
{
    m_pos = 0;
    m_rem = 0;
    // Splits src / dst into a whole step and a remainder: 48000 to 8000 gives 6 and 0, 8000 to
    // 16000 gives 0 and 8000. A target rate of zero is kept out of the division.
    m_stepWhole = m_dst > 0 ? m_src / m_dst : 0;
    m_stepRem = m_dst > 0 ? m_src % m_dst : 0;
    m_last = 0.0f;
}

// Appends to `out` and keeps what is already there. From 8000 to 16000 Hz a first block of two
// samples yields three outputs, at 0, 0.5 and 1; position 1.5 needs the next block, which starts
// with it.
void LinearResampler::process(const float *in, qsizetype count, QVector<float> &out)
{
    if (count <= 0)
        return;
    if (passThrough()) {
        const qsizetype at = out.size();
        out.resize(at + count);
        std::memcpy(out.data() + at, in, size_t(count) * sizeof(float));
        return;
    }
    // Output j lies at input position j * src / dst of the whole stream. The
    // position is kept exact in integers, as a whole part relative to this
    // block (-1 is the previous block's last sample) and a remainder over dst,
    // and advanced by src / dst per output.
    const qsizetype at = out.size();
    // An upper bound: positions start no earlier than -1, so a block spans at most count + 1 input
    // steps. The surplus is cut off after the loop.
    const qsizetype most = qsizetype((qint64(count) + 2) * m_dst / m_src) + 2;
    out.resize(at + most);
    float *o = out.data() + at;
    qsizetype produced = 0;
    qint64 k = m_pos;
    qint64 rem = m_rem;
    const double invDst = 1.0 / double(m_dst);
    for (;;) {
        // The right neighbour k + 1 must be in hand, unless the position falls
        // exactly on k (then it carries no weight).
        if (rem == 0 ? k >= count : k + 1 >= count)
            break;
        const float a = k < 0 ? m_last : in[k];
        float v = a;
        if (rem != 0) {
            const float b = in[k + 1];
            v = float(double(a) + (double(b) - double(a)) * (double(rem) * invDst));
        }
        o[produced++] = v;
        k += m_stepWhole;
        rem += m_stepRem;
        // Both parts are below m_dst, so their sum is below twice m_dst and one carry is enough.
        if (rem >= m_dst) {
            rem -= m_dst;
            ++k;
        }
    }
    out.resize(at + produced);
    m_last = in[count - 1];
    // Restates the position relative to the next block: -1 there means m_last, and a positive
    // value, possible when lowering the rate, skips samples at its start. m_last must be saved
    // from this block for that to work.
    m_pos = k - count;
    m_rem = rem;
}

// ---------------------------------------------------------------------------
// Framing

bool FrameAssembler::takeFrame(QByteArray &frame)
{
    // An unset frame size yields no frame, so a loop that takes frames until false still ends.
    if (m_frameBytes <= 0 || m_pending.size() < m_frameBytes)
        return false;
    frame = m_pending.left(m_frameBytes);
    m_pending.remove(0, m_frameBytes);
    return true;
}

// ---------------------------------------------------------------------------
// Fade-in

void FadeIn::apply(qint16 *samples, qsizetype count)
{
    const float len = float(m_length);
    for (qsizetype i = 0; i < count && m_remaining > 0; ++i) {
        // The gain rises from 0 in equal steps: with a length of 80 the first sample is silent,
        // the 41st is halved and the 80th gets 79/80. m_remaining carries over, so a fade may span
        // several blocks.
        const float gain = float(m_length - m_remaining) / len;
        samples[i] = qint16(gain * float(samples[i]));
        --m_remaining;
    }
}

void FadeIn::apply(QByteArray &pcm)
{
    // Returning before data() also spares a finished fade from copying a shared buffer.
    if (m_remaining <= 0)
        return;
    const float len = float(m_length);
    uchar *p = reinterpret_cast<uchar *>(pcm.data());
    const qsizetype n = pcm.size() / 2;
    for (qsizetype i = 0; i < n && m_remaining > 0; ++i) {
        const float gain = float(m_length - m_remaining) / len;
        qToLittleEndian<qint16>(qint16(gain * float(qFromLittleEndian<qint16>(p + 2 * i))), p + 2 * i);
        --m_remaining;
    }
}

// ---------------------------------------------------------------------------
// Playback queue

namespace {
qint64 steadyNowMs()
{
    using namespace std::chrono;
    // A steady clock does not jump when the system time is changed, so measured gaps between
    // writes stay true.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

PlaybackQueue::PlaybackQueue(Clock nowMs)
    : m_now(nowMs ? std::move(nowMs) : Clock(steadyNowMs))
{
}

// Begins a new playback: the next write counts as first audio and fades in. The fade is counted at
// the wire rate, not the sink's. The drop and restart counts are left as they are.
void PlaybackQueue::open(int wireRate, int sinkRate)
{
    m_wireRate = wireRate;
    m_sinkRate = sinkRate;
    m_audioStarted = false;
    m_inStartBacklog = false;
    m_backlogUs = 0;
    m_lastWriteMs = -1;
    m_fade.setRate(wireRate);
    m_fade.arm();
}

qint64 PlaybackQueue::bytesToUs(qint64 bytes, int sinkRate)
{
    if (sinkRate <= 0)
        return 0;
    // Mono 16-bit audio takes two bytes per sample: 1600 bytes at 8000 Hz last 100000
    // microseconds.
    return qint64(double(bytes) / (double(sinkRate) * 2.0) * 1000000.0);
}

PlaybackQueue::Decision PlaybackQueue::offer(qint64 queuedUs)
{
    Decision d;
    d.queuedUs = queuedUs;
    // What the start's backlog still holds of the queue does not count
    // against the limits; once the queue drains below it, that much less.
    m_backlogUs = qMin(m_backlogUs, qMax<qint64>(queuedUs - kPrerollUs, 0));
    const qint64 judged = queuedUs - m_backlogUs;
    // While the start's backlog is still arriving nothing is dropped. Afterwards a judged queue
    // above kDropAboveUs costs this block, and one above kRestartAboveUs asks for a restart of the
    // sink.
    if (!m_inStartBacklog && judged > kDropAboveUs) {
        ++m_dropped;
        if (judged <= kRestartAboveUs) {
            d.action = Action::Drop;
            return d;
        }
        ++m_restarts;
        d.action = Action::Restart;
        return d;
    }
    const qint64 now = m_now();
    // Fades in the first audio and also audio after a long gap, where a sudden start would click.
    // Dropped blocks do not update m_lastWriteMs, so a long run of drops counts as a gap too.
    if (!m_audioStarted || (m_lastWriteMs >= 0 && now - m_lastWriteMs > kRefadeGapMs)) {
        d.firstAudio = !m_audioStarted;
        m_audioStarted = true;
        m_fade.arm();
    }
    m_lastWriteMs = now;
    d.action = Action::Write;
    return d;
}

QString PlaybackQueue::restartWarningText(int restart, int durationSec, qint64 queuedUs)
{
    return QStringLiteral("[Audio] SINK RESTART #%1 at %2s — latency %3 ms > %4 ms ceiling; device buffer reset, AEC "
                          "must re-converge (echo suspect)")
        .arg(restart)
        .arg(durationSec)
        .arg(queuedUs / 1000)
        .arg(kRestartAboveUs / 1000);
}

void PlaybackQueue::endStartBacklog(qint64 queuedUs)
{
    m_inStartBacklog = false;
    // Everything beyond the pre-roll at this moment is accepted as backlog. From here on offer()
    // can only lower it, so the allowance shrinks as the queue drains.
    m_backlogUs = qMax<qint64>(queuedUs - kPrerollUs, 0);
}

qint64 PlaybackQueue::prerollBytes(qint64 queuedUs) const
{
    // Has to be asked before the first offer() that answers Write, since that sets m_audioStarted
    // and the result is then always zero.
    if (m_audioStarted || queuedUs >= kPrerollUs)
        return 0;
    // Turns the missing time into sink bytes: 10 ms short at 8000 Hz is 160 bytes. Clearing the
    // lowest bit keeps to whole 16-bit samples.
    qint64 bytes = qint64(double(kPrerollUs - queuedUs) / 1000000.0 * double(m_sinkRate) * 2.0);
    bytes &= ~qint64(1);
    return bytes > 0 ? bytes : 0;
}

// ---------------------------------------------------------------------------
// Received-audio dump

QByteArray wavHeader(int sampleRate)
{
    QByteArray h(44, '\0');
    uchar *p = reinterpret_cast<uchar *>(h.data());
    std::memcpy(p, "RIFF", 4);
    // This size and the one at offset 40 are unknown until the recording ends; WavDump::close
    // fills in both.
    qToLittleEndian<quint32>(0, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(1, p + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), p + 24);
    // Bytes per second: one channel of two-byte samples.
    qToLittleEndian<quint32>(quint32(sampleRate) * 2u, p + 28);
    qToLittleEndian<quint16>(2, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(0, p + 40);
    return h;
}

WavDump::~WavDump()
{
    close();
}

bool WavDump::append(const QByteArray &pcm, int rate)
{
    if (m_path.isEmpty())
        return false;
    // The file is created with the first audio, so a call without any leaves no file. The header
    // takes its rate from that first block, and the rate of later blocks is not looked at.
    if (!m_file.isOpen()) {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qWarning() << "[Audio] cannot open RX dump" << m_path << ":" << m_file.errorString();
            return false;
        }
        m_file.write(wavHeader(rate));
        qInfo().noquote() << "[Audio] RX dump ->" << m_path << "(" << rate << "Hz mono s16)";
    }
    m_file.write(pcm);
    return true;
}

qint64 WavDump::close()
{
    // Returns -1 when nothing is open, which makes a second close, such as the destructor's, do
    // nothing.
    if (!m_file.isOpen())
        return -1;
    m_file.flush();
    const qint64 size = m_file.size();
    const qint64 data = size > 44 ? size - 44 : 0;
    uchar buf[4];
    if (m_file.seek(4)) {
        // The RIFF size leaves out its own first 8 bytes: 1600 bytes of audio give 1636 in a file
        // of 1644.
        qToLittleEndian<quint32>(quint32(data + 36), buf);
        m_file.write(reinterpret_cast<const char *>(buf), 4);
    }
    if (m_file.seek(40)) {
        qToLittleEndian<quint32>(quint32(data), buf);
        m_file.write(reinterpret_cast<const char *>(buf), 4);
    }
    m_file.close();
    qInfo() << "[Audio] RX dump closed —" << data / 2 << "samples";
    return data;
}

// ---------------------------------------------------------------------------
// Bandwidth

int savedPercent(bool binaryWire, double legacyKbps, double upKbps)
{
    // Written as negated comparisons so that NaN is refused along with zero and negative rates.
    if (!binaryWire || !(legacyKbps > 0.0) || !(upKbps > 0.0))
        return 0;
    double p = (legacyKbps - upKbps) / legacyKbps * 100.0;
    // An uplink above the legacy rate shows as 0 rather than a negative saving.
    p = std::clamp(p, 0.0, 100.0);
    // Rounds to the nearest whole percent: 128 against 40 kbps is 68.75, shown as 69.
    return int(std::trunc(p + 0.5));
}

} // namespace audio
