/*
 * Cancels speaker echo in microphone audio by handing the webrtc-audio-processing library matching
 * pieces of both streams. The playback side queues decoded samples in a far-end buffer with a read
 * cursor, and each whole microphone frame takes one frame from its head, or silence when too
 * little is held. A successful init has to come first; until then both audio calls return without
 * touching their data. These methods take no lock, so the caller has to keep calls on one instance
 * from overlapping. A separate per-second check watches the underrun count and says when to
 * rebuild the canceller.
 */
#include "call/audio/AecProcessor.h"

#include <QDebug>
#include <QtEndian>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

namespace {
// The processed near-end piece is written back when the library processed it;
// a warning code means it processed with a parameter adjusted.
bool processed(int code)
{
    return code == webrtc::AudioProcessing::kNoError || code == webrtc::AudioProcessing::kBadStreamParameterWarning;
}

// Reads the samples byte by byte as little-endian, so host byte order and alignment do not matter.
// -32768 becomes -1.0 and 32767 just under 1.0.
void toFloats(const uchar *p, int count, float *out)
{
    for (int i = 0; i < count; ++i)
        out[i] = float(qFromLittleEndian<qint16>(p + 2 * i)) / 32768.0f;
}

// For reference samples, which feedReference has already decoded to host order.
void toFloats(const qint16 *p, int count, float *out)
{
    for (int i = 0; i < count; ++i)
        out[i] = float(p[i]) / 32768.0f;
}

void toPcm16(const float *in, int count, uchar *p)
{
    for (int i = 0; i < count; ++i) {
        float v = in[i];
        // The negated test also catches NaN, for which every comparison is false; NaN becomes
        // silence instead of reaching the integer cast.
        if (!(v > -1.0f))
            v = (v != v) ? 0.0f : -1.0f;
        else if (v > 1.0f)
            v = 1.0f;
        // The clamp keeps the product within -32767 to 32767, so the cast cannot overflow. It
        // truncates towards zero: 0.5 gives 16383.
        qToLittleEndian<qint16>(qint16(v * 32767.0f), p + 2 * i);
    }
}
} // namespace

AecProcessor::AecProcessor() = default;

AecProcessor::~AecProcessor()
{
    shutdown();
}

int AecProcessor::chooseRate(int captureRate, int sinkRate, int wireRate)
{
    const bool native = captureRate == 8000 || captureRate == 16000 || captureRate == 32000 || captureRate == 48000;
    // Microphone and speaker both at 48000 Hz give 48000; both at 44100 Hz, or 48000 against
    // 16000, give the wire rate.
    const bool deviceRate = native && captureRate == sinkRate;
    const int rate = deviceRate ? captureRate : wireRate;
    qInfo().noquote() << "[AEC] mic" << captureRate << "Hz | speaker" << sinkRate << "Hz | wire" << wireRate
                      << "Hz -> cancelling at" << rate << "Hz"
                      << (deviceRate ? "(device rate)" : "(wire rate — devices differ or not APM-native)");
    return rate;
}

bool AecProcessor::init(int sampleRate)
{
    // Comes before the early returns, so a refused or disabled init leaves the processor inactive
    // instead of running at the old rate.
    stop();
    if (sampleRate <= 0)
        return false;

    // An unset variable reads as empty, which selects the canceller below. A value other than the
    // ones tested here ends in the "no backend" return.
    const QString env = qEnvironmentVariable("QUORBAVINTH_AEC").toLower();
    if (env == QLatin1String("0") || env == QLatin1String("off")) {
        qWarning().noquote() << "[AEC] DISABLED by QUORBAVINTH_AEC=0 — callers will hear echo";
        return false;
    }

    m_sampleRate = sampleRate;
    // Two 10 ms pieces make a frame. At rates that are not a multiple of 100 a
    // frame is twice the library's whole 10 ms piece, so no sample of a frame
    // is left outside both pieces.
    m_halfSamples = sampleRate / 100;
    // At 16000 Hz a piece is 160 samples and a frame 320; at 11025 Hz they are 110 and 220.
    m_frameSamples = 2 * m_halfSamples;

    if (env.isEmpty() || env == QLatin1String("aec3")) {
        if (createWebRtcAec())
            return true;
        qWarning().noquote() << "[AEC] WebRTC AEC init failed — falling back";
    }
    qInfo().noquote() << "[AEC] no backend available — echo cancellation disabled";
    return false;
}

// Works on a local instance and changes the members only once the whole set-up has succeeded.
// Needs m_sampleRate and m_halfSamples, which init sets.
bool AecProcessor::createWebRtcAec()
{
    if (m_halfSamples <= 0)
        return false;

    webrtc::Config config;
    // The config takes ownership of the option objects, so they are not deleted here.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    webrtc::AudioProcessing *apm = webrtc::AudioProcessing::Create(config);
    if (!apm) {
        qWarning().noquote() << "[AEC] AudioProcessing::Create returned null";
        return false;
    }

    const webrtc::StreamConfig stream(m_sampleRate, 1, false);
    // The four entries are capture input, capture output, reverse input and reverse output, all
    // mono at one rate.
    const webrtc::ProcessingConfig processing = {{stream, stream, stream, stream}};
    int rc = apm->Initialize(processing);
    // Each step runs only if the one before succeeded, so rc still holds the first failure when it
    // is logged.
    if (rc == webrtc::AudioProcessing::kNoError)
        rc = apm->high_pass_filter()->Enable(true);
    if (rc == webrtc::AudioProcessing::kNoError)
        rc = apm->echo_cancellation()->Enable(true);
    if (rc == webrtc::AudioProcessing::kNoError)
        rc = apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    if (rc == webrtc::AudioProcessing::kNoError)
        rc = apm->noise_suppression()->Enable(true);
    if (rc != webrtc::AudioProcessing::kNoError) {
        qWarning().noquote() << "[AEC] webrtc-audio-processing rejected the set-up at" << m_sampleRate
                             << "Hz, code" << rc;
        // The instance is not in m_apm yet, so stop() would not free it.
        delete apm;
        return false;
    }

    m_apm = apm;
    m_mode = ModeWebRtcAec;
    m_backendName = QString::fromLatin1(kBackendWebRtc);
    m_farEnd.clear();
    m_farRead = 0;
    m_pendingNear.clear();
    m_capturedFrames = 0;
    m_underruns = 0;
    m_farEndStarted = false;
    m_referenceFrames = 0;
    m_libraryErrors = 0;
    // Sized once for a 10 ms piece; processCapture writes exactly m_halfSamples values into them.
    m_nearBuf.assign(size_t(m_halfSamples), 0.0f);
    m_farBuf.assign(size_t(m_halfSamples), 0.0f);
    m_active = true;
    qInfo() << "[AEC] active — WebRTC AEC," << m_sampleRate << "Hz," << 20 << "ms frames";
    return true;
}

void AecProcessor::feedReference(const QByteArray &pcm)
{
    if (!m_active || pcm.isEmpty())
        return;
    // An odd last byte is ignored.
    const qsizetype samples = pcm.size() / 2;
    if (samples > 0)
        m_farEndStarted = true;
    const size_t at = m_farEnd.size();
    m_farEnd.resize(at + size_t(samples));
    const uchar *p = reinterpret_cast<const uchar *>(pcm.constData());
    for (qsizetype i = 0; i < samples; ++i)
        m_farEnd[at + size_t(i)] = qFromLittleEndian<qint16>(p + 2 * i);
    if (m_frameSamples > 0)
        m_referenceFrames += int(samples / m_frameSamples);

    // At 16000 Hz the limit is 8000 + 320 samples. Beyond it the oldest audio is skipped by moving
    // the cursor forward.
    const size_t limit = size_t(m_sampleRate) * 500 / 1000 + size_t(m_frameSamples);
    const size_t held = m_farEnd.size() - m_farRead;
    if (held > limit)
        m_farRead = m_farEnd.size() - limit;
    // Compact once the consumed head outgrows what is held.
    if (m_farRead > 0 && m_farRead >= m_farEnd.size() - m_farRead) {
        m_farEnd.erase(m_farEnd.begin(), m_farEnd.begin() + std::ptrdiff_t(m_farRead));
        m_farRead = 0;
    }
}

// Output comes in whole frames, so its length can differ from the input's. With 640-byte frames,
// 1000 bytes return 640 and keep 360; the next 1000 return 1280 and keep 80.
void AecProcessor::processCapture(QByteArray &pcm)
{
    if (!m_active || pcm.isEmpty())
        return;
    m_pendingNear.append(pcm);

    const qsizetype frameBytes = qsizetype(m_frameSamples) * 2;
    const qsizetype frames = m_pendingNear.size() / frameBytes;
    if (frames == 0) {
        // The bytes now wait in m_pendingNear; leaving them in pcm as well would send them twice.
        pcm.clear();
        return;
    }

    const webrtc::StreamConfig stream(m_sampleRate, 1, false);
    uchar *near = reinterpret_cast<uchar *>(m_pendingNear.data());
    for (qsizetype f = 0; f < frames; ++f) {
        const qint16 *far = nullptr;
        const size_t held = m_farEnd.size() - m_farRead;
        // A short remainder stays in the buffer until more reference completes it.
        if (held < size_t(m_frameSamples)) {
            if (m_farEndStarted)
                ++m_underruns;
            m_reportedDelayMs = qBound(0, m_echoPathDelayMs, 500);
        } else {
            // The frame at the head of the buffer was fed about as long ago as
            // what was fed after it lasts.
            const int waitedMs = int((held - size_t(m_frameSamples)) * 1000 / size_t(m_sampleRate));
            // With 960 samples held at 16000 Hz, 640 lie behind this frame, so it waited 40 ms; a
            // path delay of 100 ms is then reported as 60.
            m_reportedDelayMs = qBound(0, m_echoPathDelayMs - waitedMs, 500);
            // This points into the vector, which must not grow or be compacted until the loop
            // ends.
            far = m_farEnd.data() + m_farRead;
            m_farRead += size_t(m_frameSamples);
        }
        for (int h = 0; h < 2; ++h) {
            float *farCh[1] = {m_farBuf.data()};
            if (far)
                toFloats(far + h * m_halfSamples, m_halfSamples, m_farBuf.data());
            else
                std::fill(m_farBuf.begin(), m_farBuf.end(), 0.0f);
            // The reference piece goes in before the microphone piece it is to be compared with.
            // The processed far-end output is not used.
            int rc = m_apm->ProcessReverseStream(farCh, stream, stream, farCh);
            if (rc != webrtc::AudioProcessing::kNoError)
                reportError("ProcessReverseStream", rc);

            uchar *piece = near + (f * frameBytes) + h * m_halfSamples * 2;
            float *nearCh[1] = {m_nearBuf.data()};
            toFloats(piece, m_halfSamples, m_nearBuf.data());
            // Repeated before every ProcessStream call, since the library expects the delay anew
            // for each piece.
            if (!m_skipStreamDelay)
                m_apm->set_stream_delay_ms(m_reportedDelayMs);
            rc = m_apm->ProcessStream(nearCh, stream, stream, nearCh);
            if (rc != webrtc::AudioProcessing::kNoError)
                reportError("ProcessStream", rc);
            // After a failure the piece keeps its original microphone samples, so the call carries
            // on without a gap.
            if (processed(rc))
                toPcm16(m_nearBuf.data(), m_halfSamples, piece);
        }
        ++m_capturedFrames;
    }
    if (m_farRead > 0 && m_farRead >= m_farEnd.size() - m_farRead) {
        m_farEnd.erase(m_farEnd.begin(), m_farEnd.begin() + std::ptrdiff_t(m_farRead));
        m_farRead = 0;
    }

    const qsizetype used = frames * frameBytes;
    pcm = m_pendingNear.left(used);
    m_pendingNear.remove(0, used);
}

void AecProcessor::reportError(const char *call, int code)
{
    // Every error is counted, but only the first is logged, or a lasting failure would log on
    // every piece.
    ++m_libraryErrors;
    if (m_errorLogged)
        return;
    m_errorLogged = true;
    qWarning().noquote() << "[AEC] WebRTC AEC:" << call << "returned" << code
                         << (code == webrtc::AudioProcessing::kStreamParameterNotSetError
                                 ? "(stream delay not set) — audio passes unprocessed"
                                 : "— this call's audio may pass unprocessed");
}

// The counters and the sample rate keep their values, so they can still be read after the instance
// is gone.
void AecProcessor::stop()
{
    delete m_apm;
    m_apm = nullptr;
    m_active = false;
    m_mode = ModeNone;
    m_backendName = QString::fromLatin1(kBackendNone);
    m_farEnd.clear();
    m_farEnd.shrink_to_fit();
    m_farRead = 0;
    m_pendingNear.clear();
}

void AecProcessor::shutdown()
{
    stop();
    // Cleared here and not in stop(), so rebuilding the canceller through init does not log a
    // library error a second time.
    m_errorLogged = false;
}

bool AecStarvationCheck::check(int underruns, int durationSec)
{
    // Running counts of 6, 13 and 13 give differences of 6, 7 and 0: the second marks starvation
    // and the third asks for the rebuild.
    const int d = underruns - m_lastUnderruns;
    m_lastUnderruns = underruns;
    if (d >= 5) {
        ++m_starvedSeconds;
        if (m_starvedSeconds >= 2)
            m_starved = true;
        return false;
    }
    // A second with 2 to 4 underruns ends the run of bad seconds but leaves m_starved set, so the
    // rebuild still waits for a better second.
    m_starvedSeconds = 0;
    if (!m_starved || d > 1)
        return false;
    ++m_echoResets;
    qWarning().noquote() << QStringLiteral(
                                "[AEC] reference recovered after sustained starvation — rebuilding filter (reset #%1 "
                                "at %2s); it had adapted to silence while the sink was still playing")
                                .arg(m_echoResets)
                                .arg(durationSec);
    m_starved = false;
    m_lastUnderruns = 0;
    return true;
}
