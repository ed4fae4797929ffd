// Cost of the call audio paths per 20 ms frame, and how well the echo
// canceller cancels at several echo delays.
//
//   cmake -S . -B build-bench -G Ninja -DQUORBA_BUILD_BENCH=ON
//   cmake --build build-bench --target bench_audio
//   QT_LOGGING_RULES='*.info=false' build-bench/bench/bench_audio

#include "call/AecProcessor.h"
#include "call/AudioDsp.h"
#include "tests/support/AudioSignals.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <array>

using namespace audio;
using namespace quorbatest;

namespace {

// mu-law encoding by table over the 14-bit magnitudes the codec works on
// (bias 33 after the shift, clip 8159).
class MuLawTable
{
public:
    MuLawTable()
    {
        static const int kSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
        for (int idx = 0; idx < 16384; ++idx) {
            const int v = idx >= 8192 ? idx - 16384 : idx; // sign-extended 14-bit value
            const int mask = v < 0 ? 0x7F : 0xFF;
            int m = v < 0 ? -v : v;
            m = std::min(m, 8159) + 33;
            int seg = 0;
            while (seg < 8 && kSegEnd[seg] < m)
                ++seg;
            m_table[size_t(idx)] = seg >= 8 ? uchar(0x7F ^ mask) : uchar(((seg << 4) | ((m >> (seg + 1)) & 0x0F)) ^ mask);
        }
    }
    void encode(const QByteArray &pcm, QByteArray &out) const
    {
        const qsizetype n = pcm.size() / 2;
        out.resize(n);
        const uchar *p = reinterpret_cast<const uchar *>(pcm.constData());
        uchar *o = reinterpret_cast<uchar *>(out.data());
        for (qsizetype i = 0; i < n; ++i)
            o[i] = m_table[size_t((qFromLittleEndian<qint16>(p + 2 * i) >> 2) & 0x3FFF)];
    }

private:
    std::array<uchar, 16384> m_table{};
};

const MuLawTable &muLaw()
{
    static const MuLawTable t;
    return t;
}

// Ten seconds of far end and of the stereo microphone hearing its echo.
struct CaptureSignal
{
    int rate;
    QByteArray micStereo;    // interleaved 16-bit stereo
    QVector<QByteArray> ref; // far end per 20 ms, as the playback path feeds it

    CaptureSignal(int rate_, int delayMs) : rate(rate_)
    {
        const QVector<float> far = speechLike(rate, 10.0);
        const QVector<float> echo = echoOf(far, rate, delayMs, 6.0);
        micStereo.resize(echo.size() * 4);
        uchar *p = reinterpret_cast<uchar *>(micStereo.data());
        for (qsizetype i = 0; i < echo.size(); ++i) {
            const qint16 s = floatToSample(echo[i]);
            qToLittleEndian<qint16>(s, p + 4 * i);
            qToLittleEndian<qint16>(qint16(s / 2), p + 4 * i + 2);
        }
        const qsizetype block = rate / 50;
        for (qsizetype at = 0; at + block <= far.size(); at += block)
            ref.append(toPcm16(far.constData() + at, block));
    }
    qsizetype frames() const { return ref.size(); }
    QByteArray block(qsizetype i) const
    {
        const qsizetype bytes = qsizetype(rate / 50) * 4;
        return QByteArray::fromRawData(micStereo.constData() + (i % frames()) * bytes, bytes);
    }
};

// The capture steps from device bytes to mu-law wire frames.
struct CaptureChain
{
    QAudioFormat format;
    int wireRate = 8000;
    LowPass4 lowPass;
    LinearResampler resampler;
    AecProcessor aec;
    bool aecOn = false;
    bool aecAtDeviceRate = false;
    FrameAssembler frames{160};
    QVector<float> mono, out;
    QByteArray pcm, frame, wire;
    qint64 wireBytes = 0;

    CaptureChain(int deviceRate, bool withAec)
    {
        format.setSampleFormat(QAudioFormat::Int16);
        format.setChannelCount(2);
        format.setSampleRate(deviceRate);
        lowPass.configure(wireRate, deviceRate);
        resampler.setRates(deviceRate, wireRate);
        frames.setFrameSamples(frameSamplesForWireRate(wireRate));
        aecOn = withAec;
        if (withAec) {
            // Speaker at the microphone's rate, as the playback path opens it.
            const int rate = AecProcessor::chooseRate(deviceRate, deviceRate, wireRate);
            aecAtDeviceRate = rate == deviceRate && deviceRate != wireRate;
            aec.init(rate);
        }
    }

    void run(const QByteArray &block)
    {
        downmixToMono(block, format, mono);
        lowPass.process(mono);
        if (aecOn && aecAtDeviceRate) {
            floatsToPcm16(mono.constData(), mono.size(), pcm);
            aec.processCapture(pcm);
            mono = pcm16ToFloats(pcm);
        }
        out.clear();
        resampler.process(mono.constData(), mono.size(), out);
        floatsToPcm16(out.constData(), out.size(), pcm);
        if (aecOn && !aecAtDeviceRate)
            aec.processCapture(pcm);
        frames.append(pcm);
        while (frames.takeFrame(frame)) {
            muLaw().encode(frame, wire);
            wireBytes += wire.size() + 4;
        }
    }
};

void captureBench(benchmark::State &state, int deviceRate)
{
    const bool withAec = state.range(0) != 0;
    static CaptureSignal *signal48 = nullptr;
    static CaptureSignal *signal441 = nullptr;
    CaptureSignal *&sig = deviceRate == 48000 ? signal48 : signal441;
    if (!sig)
        sig = new CaptureSignal(deviceRate, 100);

    CaptureChain chain(deviceRate, withAec);
    // The reference the playback path feeds at the canceller's rate.
    QVector<QByteArray> ref8k;
    if (withAec && !chain.aecAtDeviceRate) {
        LinearResampler down(deviceRate, 8000);
        for (const QByteArray &r : sig->ref)
            ref8k.append(floatsToPcm16(down.process(pcm16ToFloats(r))));
    }
    chain.aec.setEchoPathDelayMs(100);
    qsizetype i = 0;
    for (auto _ : state) {
        if (withAec)
            chain.aec.feedReference(chain.aecAtDeviceRate ? sig->ref[i % sig->frames()]
                                                          : ref8k[i % ref8k.size()]);
        chain.run(sig->block(i));
        ++i;
    }
    // One 164-byte wire frame leaves per 20 ms of microphone.
    state.counters["wire_frames_per_frame"] = double(chain.wireBytes / 164) / double(qMax<qint64>(state.iterations(), 1));
    state.SetLabel(withAec ? "echo canceller on" : "echo canceller off");
}

void BM_Capture48kStereoToMuLaw(benchmark::State &state) { captureBench(state, 48000); }
void BM_Capture44kStereoToMuLaw(benchmark::State &state) { captureBench(state, 44100); }

// Received 8 kHz mu-law to the 48 kHz sink: decode, fade, upsample, low-pass,
// 16-bit, and the far-end reference for the canceller at the sink rate.
void BM_Playback8kTo48k(benchmark::State &state)
{
    const QVector<float> far = speechLike(8000, 10.0);
    QVector<QByteArray> wireFrames;
    for (qsizetype at = 0; at + 160 <= far.size(); at += 160) {
        QByteArray enc;
        muLaw().encode(toPcm16(far.constData() + at, 160), enc);
        wireFrames.append(enc);
    }
    // mu-law decoding table.
    std::array<qint16, 256> decode{};
    for (int u = 0; u < 256; ++u) {
        const int x = u ^ 0xFF;
        const int t = (((x & 0x0F) << 3) + 0x84) << ((x >> 4) & 7);
        decode[size_t(u)] = qint16((x & 0x80) ? 0x84 - t : t - 0x84);
    }

    AecProcessor aec;
    aec.init(48000);
    LowPass4 lowPass;
    lowPass.configure(8000, 48000);
    LinearResampler up(8000, 48000);
    FadeIn fade;
    fade.setRate(8000);
    fade.arm();
    QByteArray pcm(320, '\0'), out;
    QVector<float> f, upOut;
    qsizetype i = 0;
    qint64 written = 0;
    for (auto _ : state) {
        const QByteArray &w = wireFrames[i++ % wireFrames.size()];
        uchar *p = reinterpret_cast<uchar *>(pcm.data());
        for (int k = 0; k < 160; ++k)
            qToLittleEndian<qint16>(decode[uchar(w[k])], p + 2 * k);
        fade.apply(pcm);
        f = pcm16ToFloats(pcm);
        upOut.clear();
        up.process(f.constData(), f.size(), upOut);
        lowPass.process(upOut);
        floatsToPcm16(upOut.constData(), upOut.size(), out);
        aec.feedReference(out);
        written += out.size(); // the reference buffer trims itself to 520 ms
    }
    state.counters["sink_bytes_per_frame"] = double(written) / double(qMax<qint64>(state.iterations(), 1));
}

// Echo return loss enhancement after 2 s of convergence, over 6 s of a
// speech-like far end, at the 48 kHz device rate and the 8 kHz wire rate.
void BM_EchoCancellerErle(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int delayMs = int(state.range(1));
    ErleResult r;
    for (auto _ : state) {
        AecProcessor aec;
        aec.init(rate);
        r = runEchoCanceller(aec, rate, delayMs, 6.0, 6.0, 2.0, delayMs);
    }
    state.counters["ERLE_dB"] = r.erleDb;
    // Seconds per 20 ms frame (300 frames per run).
    state.counters["time_per_frame"] =
        benchmark::Counter(300.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Audio the capture path holds back between blocks (canceller remainder and
// framing remainder), averaged over device blocks of the given length in ms.
void BM_CaptureHoldBack(benchmark::State &state)
{
    const int deviceRate = int(state.range(0));
    const int blockMs = int(state.range(1));
    CaptureSignal sig(deviceRate, 100);
    CaptureChain chain(deviceRate, true);
    const qsizetype blockFrames = qsizetype(deviceRate) * blockMs / 1000;
    double heldMsSum = 0.0;
    qint64 blocks = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at + blockFrames * 4 <= sig.micStereo.size(); at += blockFrames * 4) {
            chain.aec.feedReference(QByteArray(int(blockFrames * chain.aec.sampleRate() / deviceRate) * 2, '\0'));
            chain.run(QByteArray::fromRawData(sig.micStereo.constData() + at, blockFrames * 4));
            const double aecHeld = double(chain.aec.pendingNearBytes() / 2) * 1000.0 / chain.aec.sampleRate();
            const double frameHeld = double(chain.frames.pending().size() / 2) * 1000.0 / chain.wireRate;
            heldMsSum += aecHeld + frameHeld;
            ++blocks;
        }
    }
    state.counters["held_ms_avg"] = heldMsSum / double(qMax<qint64>(blocks, 1));
}

} // namespace

BENCHMARK(BM_Capture48kStereoToMuLaw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture44kStereoToMuLaw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Playback8kTo48k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoCancellerErle)
    ->Args({48000, 50})
    ->Args({48000, 100})
    ->Args({48000, 200})
    ->Args({8000, 50})
    ->Args({8000, 100})
    ->Args({8000, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureHoldBack)
    ->Args({48000, 10})
    ->Args({48000, 40})
    ->Args({44100, 10})
    ->Args({44100, 40})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
