// Cost of the call audio paths per 20 ms frame, and how well the echo
// canceller cancels at several echo delays.
//
//   cmake -S . -B build-bench -G Ninja -DQUORBA_BUILD_BENCH=ON
//   cmake --build build-bench --target bench_audio
//   QT_LOGGING_RULES='*.info=false' build-bench/bench/bench_audio

#include "call/audio/AecProcessor.h"
#include "call/audio/AudioDsp.h"
#include "call/audio/CallAudioChain.h"
#include "call/MediaFrame.h"
#include "tests/support/AudioSignals.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>

using namespace audio;
using namespace quorbatest;

namespace {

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

// The capture chain the device audio runs, from device bytes to the
// mu-law messages the media socket sends.
struct CaptureRun
{
    ::CaptureChain chain;
    AecProcessor aec;
    bool aecOn = false;
    bool aecAtDeviceRate = false;
    QList<QByteArray> frames;
    qint64 wireBytes = 0;

    CaptureRun(int deviceRate, bool withAec)
    {
        QAudioFormat format;
        format.setSampleFormat(QAudioFormat::Int16);
        format.setChannelCount(2);
        format.setSampleRate(deviceRate);
        chain.configure(format, 8000, frameSamplesForWireRate(8000));
        aecOn = withAec;
        if (withAec) {
            // Speaker at the microphone's rate, as the playback path opens it.
            const int rate = AecProcessor::chooseRate(deviceRate, deviceRate, 8000);
            aecAtDeviceRate = rate == deviceRate;
            aec.init(rate);
            chain.setEchoCanceller(&aec, rate);
        }
    }

    void run(const QByteArray &block)
    {
        frames.clear();
        chain.process(block, false, frames);
        for (const QByteArray &frame : frames)
            wireBytes += packMediaFrame(MediaFrame::kKindMicrophone, MediaFrame::kCodecMuLaw, mulawEncode(frame)).size();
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

    CaptureRun chain(deviceRate, withAec);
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

// A speaker stream that plays everything at once, so every block is written.
struct DrainedSink : PlaybackDevice
{
    qint64 bytes = 0;
    qint64 bufferBytes() const override { return 48000 * 2 / 10; }
    qint64 freeBytes() const override { return bufferBytes(); }
    qint64 write(const char *, qint64 n) override
    {
        bytes += n;
        return n;
    }
    bool restart() override { return true; }
};

// Received 8 kHz mu-law to the 48 kHz sink through the playback chain the
// device audio runs: decode, queue check, fade, upsample, low-pass, 16-bit,
// and the far-end reference for the canceller at the sink rate.
void BM_Playback8kTo48k(benchmark::State &state)
{
    const QVector<float> far = speechLike(8000, 10.0);
    QVector<QByteArray> wireFrames;
    for (qsizetype at = 0; at + 160 <= far.size(); at += 160)
        wireFrames.append(packMediaFrame(MediaFrame::kKindPlayback, MediaFrame::kCodecMuLaw,
                                         mulawEncode(toPcm16(far.constData() + at, 160))));

    AecProcessor aec;
    aec.init(48000);
    DrainedSink sink;
    PlaybackChain chain;
    chain.open(&sink, 8000, 48000);
    chain.setEchoCanceller(&aec, 48000);
    chain.setCaptureDelayMs(40);
    qsizetype i = 0;
    QByteArray payload;
    quint8 kind = 0;
    quint8 codec = 0;
    for (auto _ : state) {
        parseMediaFrame(wireFrames[i++ % wireFrames.size()], &kind, &codec, &payload);
        chain.write(decodeMediaPayload(codec, payload)); // the reference buffer trims itself to 520 ms
    }
    state.counters["sink_bytes_per_frame"] = double(sink.bytes) / double(qMax<qint64>(state.iterations(), 1));
}

// Echo return loss enhancement after 2 s of convergence, over 6 s of a
// speech-like far end, at the 48 kHz device rate and the 8 kHz wire rate,
// with the echo path's delay told to the canceller right, and told wrong
// (as a guess from the device latencies can be). The time per 20 ms frame
// is the canceller's alone: the test signal is made before the clock runs,
// and the residual measured after it stops.
void BM_EchoCancellerErle(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int delayMs = int(state.range(1));
    const int toldMs = int(state.range(2));
    constexpr double kSeconds = 6.0;
    constexpr double kConvergeSeconds = 2.0;
    const QVector<float> far = speechLike(rate, kSeconds, 7u);
    const QVector<float> echo = echoOf(far, rate, delayMs, 6.0);
    const qsizetype block = rate / 50;
    QVector<QByteArray> farBlocks, micBlocks;
    for (qsizetype at = 0; at + block <= far.size(); at += block) {
        farBlocks.append(toPcm16(far.constData() + at, block));
        micBlocks.append(toPcm16(echo.constData() + at, block));
    }
    QVector<QByteArray> out;
    double seconds = 0.0;
    for (auto _ : state) {
        AecProcessor aec;
        aec.init(rate);
        aec.setEchoPathDelayMs(toldMs);
        // Fresh copies of the microphone blocks, made before the clock runs.
        out = micBlocks;
        for (QByteArray &m : out)
            m.detach();
        const auto start = std::chrono::steady_clock::now();
        for (qsizetype i = 0; i < farBlocks.size(); ++i) {
            aec.feedReference(farBlocks[i]);
            aec.processCapture(out[i]);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
        state.SetIterationTime(took.count());
    }
    // Residual against the echo, after convergence.
    double echoEnergy = 0.0, residualEnergy = 0.0;
    const qsizetype skip = qsizetype(kConvergeSeconds * rate);
    qsizetype pos = 0;
    for (const QByteArray &m : out) {
        const uchar *p = reinterpret_cast<const uchar *>(m.constData());
        for (qsizetype i = 0; i < m.size() / 2; ++i, ++pos) {
            if (pos < skip)
                continue;
            const double s = qFromLittleEndian<qint16>(p + 2 * i);
            residualEnergy += s * s;
            const double e = double(qBound(-1.0f, echo[pos], 1.0f)) * 32767.0;
            echoEnergy += e * e;
        }
    }
    state.counters["ERLE_dB"] = 10.0 * std::log10(echoEnergy / qMax(residualEnergy, 1.0));
    state.counters["us_per_frame"] =
        seconds * 1e6 / double(qMax<qint64>(state.iterations(), 1) * qMax<qsizetype>(farBlocks.size(), 1));
    state.SetLabel(QStringLiteral("echo %1 ms, told %2 ms%3")
                       .arg(delayMs)
                       .arg(toldMs)
                       .arg(toldMs == delayMs ? QString() : QStringLiteral(" (wrong hint)"))
                       .toStdString());
}

// Audio the capture path holds back between blocks (canceller remainder and
// framing remainder), averaged over device blocks of the given length in ms.
void BM_CaptureHoldBack(benchmark::State &state)
{
    const int deviceRate = int(state.range(0));
    const int blockMs = int(state.range(1));
    CaptureSignal sig(deviceRate, 100);
    CaptureRun chain(deviceRate, true);
    const qsizetype blockFrames = qsizetype(deviceRate) * blockMs / 1000;
    double heldMsSum = 0.0;
    qint64 blocks = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at + blockFrames * 4 <= sig.micStereo.size(); at += blockFrames * 4) {
            chain.aec.feedReference(QByteArray(int(blockFrames * chain.aec.sampleRate() / deviceRate) * 2, '\0'));
            chain.run(QByteArray::fromRawData(sig.micStereo.constData() + at, blockFrames * 4));
            const double aecHeld = double(chain.aec.pendingNearBytes() / 2) * 1000.0 / chain.aec.sampleRate();
            const double frameHeld = double(chain.chain.pendingBytes() / 2) * 1000.0 / 8000.0;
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
    ->ArgNames({"rate", "echo_ms", "told_ms"})
    ->Args({48000, 50, 50})
    ->Args({48000, 100, 100})
    ->Args({48000, 200, 200})
    ->Args({48000, 200, 100})
    ->Args({48000, 100, 200})
    ->Args({8000, 50, 50})
    ->Args({8000, 100, 100})
    ->Args({8000, 200, 200})
    ->Args({8000, 200, 100})
    ->Args({8000, 100, 200})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureHoldBack)
    ->Args({48000, 10})
    ->Args({48000, 40})
    ->Args({44100, 10})
    ->Args({44100, 40})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
