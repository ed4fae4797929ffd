/*
 * Pins down the numbers of the call audio path: downmix, low-pass, rate conversion, 16-bit
 * framing, fade-in, playback queue, WAV dump and bandwidth figures. A captured block takes the
 * first steps in that order, and captureChain() joins them. The filter, resampler, assembler and
 * fade keep state between blocks, so several tests feed a signal in pieces and expect the result
 * of an unbroken stream. The playback queue reads time from a callback, so a gap is made by
 * changing a variable, not by waiting.
 */
#include "call/audio/AudioDsp.h"
#include "tests/support/AudioSignals.h"
#include "tests/support/TestMain.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace audio;

// Lets the sample format be stored in a test data column and read back with QFETCH.
Q_DECLARE_METATYPE(QAudioFormat::SampleFormat)

namespace {
// Interleaved device bytes for frames of per-channel values in -1..1.
QByteArray deviceBytes(QAudioFormat::SampleFormat format, const QVector<QVector<double>> &frames)
{
    QByteArray out;
    for (const QVector<double> &frame : frames) {
        for (double v : frame) {
            uchar buf[4];
            switch (format) {
            case QAudioFormat::UInt8:
                // Unsigned 8-bit audio is centred on 128: 0.5 becomes 192 and -1 becomes 0. A full
                // 1.0 would give 256, so it is clamped to 255 before the cast could wrap it to 0.
                buf[0] = uchar(qBound(0.0, std::round(v * 128.0 + 128.0), 255.0));
                out.append(reinterpret_cast<char *>(buf), 1);
                break;
            case QAudioFormat::Int16:
                // Scaled by 32768, so -1 maps exactly to the lowest value while +1 has to be
                // clamped to 32767. The 32-bit case follows the same pattern.
                qToLittleEndian<qint16>(qint16(qBound(-32768.0, std::round(v * 32768.0), 32767.0)), buf);
                out.append(reinterpret_cast<char *>(buf), 2);
                break;
            case QAudioFormat::Int32:
                qToLittleEndian<qint32>(qint32(qBound(-2147483648.0, std::round(v * 2147483648.0), 2147483647.0)), buf);
                out.append(reinterpret_cast<char *>(buf), 4);
                break;
            case QAudioFormat::Float:
                qToLittleEndian<float>(float(v), buf);
                out.append(reinterpret_cast<char *>(buf), 4);
                break;
            default:
                break;
            }
        }
    }
    return out;
}

// offset is the index of the first sample within a longer tone. A caller that passes the number of
// samples already made gets blocks that join without a phase jump.
QVector<float> sine(int rate, qsizetype n, double freq, double amp = 0.5, qsizetype offset = 0)
{
    QVector<float> x(n);
    for (qsizetype i = 0; i < n; ++i)
        x[i] = float(amp * std::sin(2.0 * M_PI * freq * double(i + offset) / rate));
    return x;
}

double rms(const float *x, qsizetype n)
{
    double e = 0.0;
    for (qsizetype i = 0; i < n; ++i)
        e += double(x[i]) * double(x[i]);
    // The divisor is at least 1, so an empty range gives 0 instead of a division by zero.
    return std::sqrt(e / double(qMax<qsizetype>(n, 1)));
}

QVector<qint16> samplesOf(const QByteArray &pcm)
{
    // Integer division drops an odd last byte. The bytes are copied, not cast, so the byte array
    // needs no 16-bit alignment.
    QVector<qint16> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.constData(), size_t(s.size()) * 2);
    return s;
}

QByteArray pcmOf(const QVector<qint16> &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.constData()), s.size() * 2);
}
} // namespace

class TestAudioDsp : public QObject
{
    Q_OBJECT

private slots:
    // ---- downmix -----------------------------------------------------------

    void downmix_data()
    {
        QTest::addColumn<QAudioFormat::SampleFormat>("format");
        QTest::addColumn<int>("channels");
        // For 8 and 16 bits the allowance is one step of the format; for 32-bit integers and
        // floats it covers the rounding of a float result.
        QTest::addColumn<double>("tolerance");
        for (int ch : {1, 2, 6}) {
            QTest::addRow("uint8 %dch", ch) << QAudioFormat::UInt8 << ch << 1.0 / 128.0;
            QTest::addRow("int16 %dch", ch) << QAudioFormat::Int16 << ch << 1.0 / 32768.0;
            QTest::addRow("int32 %dch", ch) << QAudioFormat::Int32 << ch << 1e-6;
            QTest::addRow("float %dch", ch) << QAudioFormat::Float << ch << 1e-7;
        }
    }
    void downmix()
    {
        QFETCH(QAudioFormat::SampleFormat, format);
        QFETCH(int, channels);
        QFETCH(double, tolerance);
        // Frames whose channels differ, so a wrong stride or a missing division shows.
        const QVector<double> base = {0.5, -0.25, 0.75, -0.5, 0.125, 0.0};
        QVector<QVector<double>> frames;
        QVector<double> expected;
        for (int f = 0; f < 5; ++f) {
            QVector<double> frame;
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) {
                // The base values are rotated by one per frame and negated in odd frames. With two
                // channels, frame 1 is 0.25 and -0.75, whose mean is -0.25; a missing division
                // would give -0.5, and a wrong stride would mix values of different frames.
                const double v = base[(f + c) % base.size()] * (f % 2 ? -1.0 : 1.0);
                frame << v;
                sum += v;
            }
            frames << frame;
            expected << sum / channels;
        }
        QByteArray bytes = deviceBytes(format, frames);
        // One extra byte is a partial frame only if a frame is longer than a byte. In 8-bit mono
        // it would be a whole sample and add a sixth output value.
        if (bytesPerSample(format) * channels > 1)
            bytes.append(char(1)); // a trailing partial frame is ignored

        QAudioFormat fmt;
        fmt.setSampleFormat(format);
        fmt.setChannelCount(channels);
        fmt.setSampleRate(48000);
        QVector<float> mono;
        // Starts at a value no peak can have, so a peak that was never written is noticed.
        float peak = -1.0f;
        QVERIFY(downmixToMono(bytes, fmt, mono, &peak));
        QCOMPARE(mono.size(), expected.size());
        double expectedPeak = 0.0;
        for (int i = 0; i < mono.size(); ++i) {
            QVERIFY2(std::fabs(mono[i] - expected[i]) <= tolerance,
                     qPrintable(QStringLiteral("frame %1: %2 vs %3").arg(i).arg(mono[i]).arg(expected[i])));
            expectedPeak = qMax(expectedPeak, std::fabs(double(mono[i])));
        }
        QCOMPARE(peak, float(expectedPeak));
    }

    void downmixScaling_data()
    {
        QTest::addColumn<QAudioFormat::SampleFormat>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<float>("value");
        // Reused for the rows below; that works because QByteArray copies the bytes when a row is
        // built.
        uchar b[4];
        QTest::newRow("uint8 0") << QAudioFormat::UInt8 << QByteArray(1, char(0)) << -1.0f;
        // (255 - 128) / 128 = 127/128, so 8-bit input never quite reaches +1, while 0 gives
        // exactly -1.
        QTest::newRow("uint8 255") << QAudioFormat::UInt8 << QByteArray(1, char(255)) << 127.0f / 128.0f;
        QTest::newRow("uint8 128") << QAudioFormat::UInt8 << QByteArray(1, char(128)) << 0.0f;
        qToLittleEndian<qint16>(-32768, b);
        QTest::newRow("int16 min") << QAudioFormat::Int16 << QByteArray(reinterpret_cast<char *>(b), 2) << -1.0f;
        qToLittleEndian<qint16>(16384, b);
        QTest::newRow("int16 half") << QAudioFormat::Int16 << QByteArray(reinterpret_cast<char *>(b), 2) << 0.5f;
        qToLittleEndian<qint32>(std::numeric_limits<qint32>::min(), b);
        QTest::newRow("int32 min") << QAudioFormat::Int32 << QByteArray(reinterpret_cast<char *>(b), 4) << -1.0f;
        qToLittleEndian<float>(-0.3f, b);
        QTest::newRow("float") << QAudioFormat::Float << QByteArray(reinterpret_cast<char *>(b), 4) << -0.3f;
    }
    void downmixScaling()
    {
        QFETCH(QAudioFormat::SampleFormat, format);
        QFETCH(QByteArray, bytes);
        QFETCH(float, value);
        QVector<float> mono;
        QVERIFY(downmixToMono(bytes.constData(), bytes.size(), format, 1, mono));
        QCOMPARE(mono.size(), 1);
        QCOMPARE(mono[0], value);
    }

    void downmixRejects()
    {
        // Starts non-empty, so the checks for an empty result prove that old contents are removed.
        QVector<float> mono{1.0f};
        // A format without samples discards the whole block.
        QVERIFY(!downmixToMono("\x01\x02\x03\x04", 4, QAudioFormat::Unknown, 1, mono));
        QVERIFY(mono.isEmpty());
        // No channel count reads as one channel.
        QVERIFY(downmixToMono("\x00\x40", 2, QAudioFormat::Int16, 0, mono));
        QCOMPARE(mono, QVector<float>{0.5f});
        // Less than a frame: nothing, but not an error.
        QVERIFY(downmixToMono("\x00\x40", 2, QAudioFormat::Int16, 2, mono));
        QVERIFY(mono.isEmpty());
    }

    // ---- 16-bit conversion -------------------------------------------------

    void toSample_data()
    {
        // The scale is 32767 on both sides, so -1 gives -32767 and -32768 is never expected, not
        // even for input below -1. Out-of-range input is clamped, the fraction is cut toward zero,
        // and NaN becomes silence.
        QTest::addColumn<float>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("0") << 0.0f << 0;
        QTest::newRow("1") << 1.0f << 32767;
        QTest::newRow("-1") << -1.0f << -32767;
        QTest::newRow("over") << 1.7f << 32767;
        QTest::newRow("under") << -3.0f << -32767;
        QTest::newRow("half") << 0.5f << 16383;        // 16383.5 truncated
        QTest::newRow("-half") << -0.5f << -16383;     // toward zero
        QTest::newRow("tiny negative") << -1e-6f << 0; // toward zero
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0;
    }
    void toSample()
    {
        QFETCH(float, in);
        QFETCH(int, out);
        QCOMPARE(int(floatToSample(in)), out);
    }

    void pcmRoundTrip()
    {
        // Reading divides by 32768 while writing multiplies by 32767, so a round trip is not
        // exact.
        QCOMPARE(sampleToFloat(-32768), -1.0f);
        QCOMPARE(sampleToFloat(16384), 0.5f);
        const QVector<qint16> in = {0, 1, -1, 1000, -1000, 32767, -32768};
        const QVector<float> f = pcm16ToFloats(pcmOf(in));
        QCOMPARE(f.size(), in.size());
        // Back to 16-bit: x / 32768 * 32767 truncates one step toward zero for large values.
        const QVector<qint16> back = samplesOf(floatsToPcm16(f));
        // 1000 / 32768 * 32767 = 999.97, cut to 999; for the same reason 1 comes back as 0. The
        // lowest value reads as -1.0 and is written as -32767.
        const QVector<qint16> expected = {0, 0, 0, 999, -999, 32766, -32767};
        QCOMPARE(back, expected);
        // Three bytes hold one whole sample; the odd byte is ignored.
        QCOMPARE(pcm16ToFloats(QByteArray("\x01\x02\x03", 3)).size(), 1);

        // Into a kept buffer: a longer earlier block leaves nothing behind.
        QVector<float> kept(50, 9.0f);
        pcm16ToFloats(pcmOf(in), kept);
        QCOMPARE(kept, f);
    }

    // ---- low-pass ------------------------------------------------------------

    void biquadDesign()
    {
        Biquad s;
        // Leftover state is planted so that the zero checks further down prove that designing a
        // section also clears its history.
        s.z1 = 5.0f;
        s.z2 = 7.0f;
        designLowPassBiquad(s, 48000.0f, 3400.0f, LowPass4::kQ1);
        const double w0 = 2.0 * M_PI * 3400.0 / 48000.0;
        // 0.5411961 is the Q of one of the two sections of a 4th-order Butterworth filter, written
        // out here so that kQ1 is checked against a separate number. The expected coefficients are
        // divided by a0 because process() has no a0 term to apply.
        const double alpha = std::sin(w0) / (2.0 * 0.5411961);
        const double a0 = 1.0 + alpha;
        QVERIFY(std::fabs(s.b0 - (1.0 - std::cos(w0)) / 2.0 / a0) < 1e-6);
        QCOMPARE(s.b2, s.b0);
        QVERIFY(std::fabs(s.b1 - (1.0 - std::cos(w0)) / a0) < 1e-6);
        QVERIFY(std::fabs(s.a1 - (-2.0 * std::cos(w0)) / a0) < 1e-6);
        QVERIFY(std::fabs(s.a2 - (1.0 - alpha) / a0) < 1e-6);
        QCOMPARE(s.z1, 0.0f);
        QCOMPARE(s.z2, 0.0f);
        // A fresh section passes through.
        Biquad fresh;
        // An undesigned section has to return its input unchanged, so using one before it is
        // configured does not mute the signal.
        QCOMPARE(fresh.process(0.25f), 0.25f);
    }

    void lowPassConfigure_data()
    {
        QTest::addColumn<int>("wire");
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("on");
        QTest::addColumn<float>("cutoff");
        QTest::newRow("8k from 48k") << 8000 << 48000 << true << 3400.0f;
        QTest::newRow("16k from 48k") << 16000 << 48000 << true << 3400.0f;
        QTest::newRow("24k from 44.1k") << 24000 << 44100 << true << 3400.0f;
        // 3150 is 45% of 7000. From 8000 upwards the rows expect a fixed 3400, so the cut-off
        // moves down only for low wire rates.
        QTest::newRow("7000 from 48k") << 7000 << 48000 << true << 3150.0f;
        // Filtering is needed only when the wire rate is below the device rate, as nothing can
        // fold back otherwise. cutoffFor() depends on the wire rate alone, so it still gives 3400
        // in the rows where the filter is off.
        QTest::newRow("equal") << 8000 << 8000 << false << 3400.0f;
        QTest::newRow("wire above") << 24000 << 16000 << false << 3400.0f;
    }
    void lowPassConfigure()
    {
        QFETCH(int, wire);
        QFETCH(int, device);
        QFETCH(bool, on);
        QFETCH(float, cutoff);
        LowPass4 lp;
        lp.configure(wire, device);
        QCOMPARE(lp.on, on);
        QCOMPARE(LowPass4::cutoffFor(wire), cutoff);
        // Off, it leaves the signal alone.
        if (!on) {
            QVector<float> x = sine(device, 100, 1000.0);
            const QVector<float> before = x;
            lp.process(x);
            QCOMPARE(x, before);
        }
    }

    // The two sections form a 4th-order Butterworth at 3400 Hz: flat in the
    // voice band, -3 dB at the cut-off, steep above.
    void lowPassResponse_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("freq");
        QTest::addColumn<double>("minDb");
        QTest::addColumn<double>("maxDb");
        QTest::newRow("48k 300") << 48000 << 300.0 << -0.1 << 0.1;
        QTest::newRow("48k 1000") << 48000 << 1000.0 << -0.1 << 0.1;
        QTest::newRow("48k 3400") << 48000 << 3400.0 << -3.3 << -2.7;
        // A 4th-order slope loses about 80 * log10(8000 / 3400) = 30 dB here. The digital filter
        // falls a little faster near half the sample rate, hence the wide range.
        QTest::newRow("48k 8000") << 48000 << 8000.0 << -40.0 << -28.0;
        QTest::newRow("48k 16000") << 48000 << 16000.0 << -200.0 << -50.0;
        QTest::newRow("44.1k 1000") << 44100 << 1000.0 << -0.1 << 0.1;
        QTest::newRow("44.1k 3400") << 44100 << 3400.0 << -3.3 << -2.7;
    }
    void lowPassResponse()
    {
        QFETCH(int, rate);
        QFETCH(double, freq);
        QFETCH(double, minDb);
        QFETCH(double, maxDb);
        LowPass4 lp;
        lp.configure(8000, rate);
        QVector<float> x = sine(rate, rate, freq); // 1 s
        // Both levels are measured over the second half-second only, so the filter's start-up
        // transient does not count. That window holds a whole number of cycles for the listed
        // frequencies.
        const double in = rms(x.constData() + rate / 2, rate / 2);
        // In blocks of 20 ms: the state carries across blocks.
        for (qsizetype at = 0; at < x.size(); at += rate / 50)
            lp.process(x.data() + at, qMin<qsizetype>(rate / 50, x.size() - at));
        const double out = rms(x.constData() + rate / 2, rate / 2);
        // The lower bound on the output keeps log10 away from zero. At the cut-off the output is
        // 0.707 of the input, which is the -3 dB expected there.
        const double db = 20.0 * std::log10(qMax(out, 1e-12) / in);
        QVERIFY2(db >= minDb && db <= maxDb, qPrintable(QString::number(db, 'f', 2)));
    }

    // Silence after sound must not leave the filter state in subnormal floats
    // (which cost the processor hundreds of times more per sample).
    void lowPassSilenceFlushes()
    {
        LowPass4 lp;
        lp.configure(8000, 48000);
        QVector<float> x = sine(48000, 960, 1000.0);
        lp.process(x);
        // 20 blocks are 19200 samples, or 400 ms. The state shrinks with each silent sample, so
        // without a flush it would pass through the subnormal range below about 1.2e-38 long
        // before the loop ends.
        for (int b = 0; b < 20; ++b) {
            QVector<float> zeros(960, 0.0f);
            lp.process(zeros);
            for (float v : zeros)
                QVERIFY(std::fpclassify(v) != FP_SUBNORMAL);
        }
        // The state is checked as well as the output, since it is what the next samples are
        // computed from.
        for (float z : {lp.s1.z1, lp.s1.z2, lp.s2.z1, lp.s2.z2})
            QVERIFY(std::fpclassify(z) != FP_SUBNORMAL);
    }

    // ---- rate conversion -------------------------------------------------------

    void resampleBlock_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("48k->8k") << 48000 << 8000 << 1920 << 320;
        QTest::newRow("44.1k->8k") << 44100 << 8000 << 441 << 80;
        QTest::newRow("8k->48k") << 8000 << 48000 << 160 << 960;
        // 320 * 16000 / 24000 = 213.3, and the fraction is dropped.
        QTest::newRow("24k->16k") << 24000 << 16000 << 320 << 213;
        QTest::newRow("equal") << 8000 << 8000 << 160 << 160;
        QTest::newRow("empty") << 48000 << 8000 << 0 << 0;
    }
    void resampleBlock()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, in);
        QFETCH(int, out);
        QVector<float> x(in);
        for (int i = 0; i < in; ++i)
            x[i] = float(i) / float(qMax(in, 1)); // a ramp: interpolation must land on it
        const QVector<float> y = resampleLinear(x, from, to);
        QCOMPARE(y.size(), out);
        const double ratio = double(from) / double(to);
        for (int i = 0; i < y.size(); ++i) {
            // Output i reads the input at i * ratio, held at the last sample. From 8 to 48 kHz,
            // output 959 would sit at 159.83 and is held at 159, because a single block has no
            // following sample to interpolate towards.
            const double p = qMin(i * ratio, double(in - 1));
            QVERIFY(std::fabs(y[i] - p / qMax(in, 1)) < 1e-6);
        }
    }

    // Cut into any blocks, the stream converts exactly as one long block.
    void resamplerBlockInvariance_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("44.1k->8k") << 44100 << 8000;
        QTest::newRow("48k->8k") << 48000 << 8000;
        QTest::newRow("48k->24k") << 48000 << 24000;
        QTest::newRow("8k->48k") << 8000 << 48000;
        QTest::newRow("24k->16k") << 24000 << 16000;
        QTest::newRow("22.05k->16k") << 22050 << 16000;
    }
    void resamplerBlockInvariance()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        const QVector<float> x = quorbatest::speechLike(from, 1.0, 3u);
        LinearResampler whole(from, to);
        const QVector<float> reference = whole.process(x);

        LinearResampler cut(from, to);
        // Never cleared: process() with an output argument appends to it, so the pieces add up to
        // one stream.
        QVector<float> pieces;
        // A fixed seed makes the same cuts in each run, so a failure can be repeated.
        quorbatest::Lcg rng(5u);
        qsizetype at = 0;
        while (at < x.size()) {
            // Lengths run from 1 to 1500, cut to what is left. Very short blocks matter because
            // one may yield no output at all when the rate goes down, and the read position must
            // still carry over.
            const qsizetype n = qMin<qsizetype>(1 + qsizetype(rng.next() % 1500), x.size() - at);
            cut.process(x.constData() + at, n, pieces);
            at += n;
        }
        QCOMPARE(pieces.size(), reference.size());
        QCOMPARE(pieces, reference);

        // It is the same interpolation as the single-block conversion, held
        // back only where the next input sample is not yet known.
        const QVector<float> single = resampleLinear(x, from, to);
        const qsizetype heldBack = single.size() - reference.size();
        // From 8 to 48 kHz, five outputs lie after the last input sample and wait for the next
        // one, within the limit of 6. When the rate goes down, to / from is 0 in integer division,
        // so the limit becomes 1.
        QVERIFY2(heldBack >= 0 && heldBack <= qMax(1, to / from), qPrintable(QString::number(heldBack)));
        for (qsizetype i = 0; i < reference.size() - 1; ++i)
            QVERIFY2(std::fabs(reference[i] - single[i]) < 1e-6, qPrintable(QString::number(i)));
    }

    // 60 s of 44.1 kHz capture in device-sized blocks give exactly 60 s of
    // 8 kHz frames; converting block by block on its own loses samples.
    void resampler44kOverAMinute()
    {
        const int from = 44100;
        LinearResampler r(from, 8000);
        FrameAssembler frames(frameSamplesForWireRate(8000));
        QVector<float> block, out;
        QByteArray pcm, frame;
        int frameCount = 0;
        qsizetype perBlockTotal = 0;
        // Most of these sizes do not convert to a whole number of samples: 1764 gives exactly 320,
        // but 1000 gives 181.4. Resampling them one by one therefore loses a fraction at many
        // block ends.
        const qsizetype blockSizes[] = {1764, 1000, 441, 1337, 2048};
        qsizetype produced = 0, consumed = 0, bi = 0;
        const qsizetype total = qsizetype(from) * 60;
        while (consumed < total) {
            const qsizetype n = qMin(blockSizes[bi++ % 5], total - consumed);
            block = sine(from, n, 440.0, 0.5, consumed);
            consumed += n;
            // process() appends, so out has to be emptied or earlier samples would be framed
            // twice. pcm needs no clearing, because floatsToPcm16() replaces its contents.
            out.clear();
            r.process(block.constData(), n, out);
            // Runs beside the stream as a comparison. One round of the five sizes loses about 1.47
            // samples, and some 401 rounds fit into the minute, so the total falls short by nearly
            // 590, past the 500 checked below.
            perBlockTotal += resampleLinear(block, from, 8000).size();
            produced += out.size();
            floatsToPcm16(out.constData(), out.size(), pcm);
            frames.append(pcm);
            while (frames.takeFrame(frame)) {
                QCOMPARE(frame.size(), 320);
                ++frameCount;
            }
        }
        QCOMPARE(produced, qsizetype(480000));
        // 480000 samples / 160 per frame = 3000 frames, with nothing left over.
        QCOMPARE(frameCount, 3000);
        QVERIFY2(perBlockTotal < 480000 - 500, qPrintable(QString::number(perBlockTotal)));
    }

    // No clicks at block edges: a resampled sine matches the sine at the
    // output rate, sample by sample, across every edge.
    void resamplerContinuity()
    {
        const int from = 44100, to = 8000;
        LinearResampler r(from, to);
        QVector<float> out;
        qsizetype at = 0;
        // The sizes include one as short as 37 and mostly do not line up with the ratio of 5.5125,
        // so the read position falls between samples at different points when a block ends.
        for (qsizetype n : {1000, 37, 1764, 441, 999, 3000}) {
            const QVector<float> x = sine(from, n, 300.0, 0.8, at);
            r.process(x.constData(), n, out);
            at += n;
        }
        const QVector<float> ideal = sine(to, out.size(), 300.0, 0.8);
        // The worst error of linear interpolation here is 0.8 * (2 * pi * 300)^2 / (8 * 44100^2),
        // about 1.8e-4. Slipping by one input sample at an edge could cost up to 0.034, so the
        // limit of 1e-3 tells the two apart.
        double worst = 0.0;
        for (qsizetype i = 0; i < out.size(); ++i)
            worst = qMax(worst, std::fabs(double(out[i]) - double(ideal[i])));
        // Linear interpolation of a 300 Hz sine at 44.1 kHz is off by far less than 1e-3.
        QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));
    }

    void resamplerPassThroughAndReset()
    {
        LinearResampler same(8000, 8000);
        QVERIFY(same.passThrough());
        const QVector<float> x = {0.1f, 0.2f, 0.3f};
        QCOMPARE(same.process(x), x);

        LinearResampler r(48000, 8000);
        r.process(sine(48000, 1000, 100.0));
        // Setting the same rates again must still reset the stream. Without that, the next read
        // after 1000 samples would be at position 1002, the third sample of the new block, and
        // only one output would come instead of two.
        r.setRates(48000, 8000);
        // After a reset the stream starts over: the first output is the first input.
        const QVector<float> y = r.process(QVector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.7f});
        // At a ratio of 6 the outputs read inputs 0 and 6. The seventh sample is the last one
        // given, and an output that falls exactly on it does not wait for more input.
        QCOMPARE(y.size(), 2);
        QCOMPARE(y[0], 0.5f);
        QCOMPARE(y[1], 0.7f);
    }

    // ---- framing ---------------------------------------------------------------

    void frameSamples_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("samples");
        // 160 and 320 samples are 20 ms at 8 and 16 kHz. Above that the count stays at 320, so a
        // frame gets shorter in time: 13.3 ms at 24 kHz.
        QTest::newRow("8000") << 8000 << 160;
        QTest::newRow("16000") << 16000 << 320;
        QTest::newRow("24000") << 24000 << 320;
        QTest::newRow("48000") << 48000 << 320;
    }
    void frameSamples()
    {
        QFETCH(int, rate);
        QFETCH(int, samples);
        QCOMPARE(frameSamplesForWireRate(rate), samples);
    }

    void frameAssembler()
    {
        FrameAssembler a(160);
        QByteArray frame;
        // The constructor counts samples but append() counts bytes, so a frame is 320 bytes and
        // 300 are not yet enough.
        a.append(QByteArray(300, 'a'));
        QVERIFY(!a.takeFrame(frame));
        a.append(QByteArray(400, 'b'));
        QVERIFY(a.takeFrame(frame));
        // The first frame crosses the border between the two appended blocks. Of 700 bytes, two
        // frames take 640 and 60 stay pending.
        QCOMPARE(frame, QByteArray(300, 'a') + QByteArray(20, 'b'));
        QVERIFY(a.takeFrame(frame));
        QCOMPARE(frame, QByteArray(320, 'b'));
        QVERIFY(!a.takeFrame(frame));
        QCOMPARE(a.pending(), QByteArray(60, 'b'));
        a.clear();
        QVERIFY(a.pending().isEmpty());
    }

    // The capture steps together: a 40 ms block of 48 kHz stereo 16-bit
    // becomes two 160-sample frames at 8 kHz carrying the tone, and a
    // 10 kHz component is removed before the rate drops.
    void captureChain()
    {
        QVector<QVector<double>> frames;
        const int rate = 48000;
        for (int i = 0; i < 1920 * 10; ++i) {
            const double t = double(i) / rate;
            // The 10 kHz part has opposite signs in the two channels, so averaging them already
            // cancels it. The 500 Hz part is equal in both and keeps its level.
            frames.append({0.4 * std::sin(2 * M_PI * 500 * t) + 0.3 * std::sin(2 * M_PI * 10000 * t),
                           0.4 * std::sin(2 * M_PI * 500 * t) - 0.3 * std::sin(2 * M_PI * 10000 * t)});
        }
        const QByteArray bytes = deviceBytes(QAudioFormat::Int16, frames);
        QAudioFormat fmt;
        fmt.setSampleFormat(QAudioFormat::Int16);
        fmt.setChannelCount(2);
        fmt.setSampleRate(rate);

        // These objects live outside the block loop because they carry state from one block to the
        // next; building them per block would restart the filter at each edge.
        LowPass4 lp;
        lp.configure(8000, rate);
        LinearResampler rs(rate, 8000);
        FrameAssembler fa(frameSamplesForWireRate(8000));
        QVector<float> mono, out;
        QByteArray pcm, frame;
        QVector<float> all;
        for (int b = 0; b < 10; ++b) {
            // A stereo 16-bit frame takes 4 bytes, so 1920 frames are 7680 bytes.
            const QByteArray block = bytes.mid(b * 1920 * 4, 1920 * 4);
            QVERIFY(downmixToMono(block, fmt, mono));
            QCOMPARE(mono.size(), 1920);
            lp.process(mono);
            out.clear();
            rs.process(mono.constData(), mono.size(), out);
            floatsToPcm16(out.constData(), out.size(), pcm);
            fa.append(pcm);
            int n = 0;
            while (fa.takeFrame(frame)) {
                ++n;
                all += pcm16ToFloats(frame);
            }
            // 1920 / 6 = 320 samples, exactly two frames, so no block leaves a remainder for the
            // next one.
            QCOMPARE(n, 2);
        }
        // The 500 Hz tone passes at its level (0.4 peak) once the filter settled.
        const float p = peakOf(all.mid(800));
        QVERIFY2(p > 0.38f && p < 0.42f, qPrintable(QString::number(p)));
    }

    // ---- fade-in -----------------------------------------------------------------

    void fadeIn_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("length");
        // All three lengths are 30 ms at their rate.
        QTest::newRow("8000") << 8000 << 240;
        QTest::newRow("16000") << 16000 << 480;
        QTest::newRow("24000") << 24000 << 720;
    }
    void fadeIn()
    {
        QFETCH(int, rate);
        QFETCH(int, length);
        FadeIn fade;
        fade.setRate(rate);
        QCOMPARE(fade.length(), length);
        // Setting the rate only fixes the length; nothing fades until arm() is called.
        QCOMPARE(fade.remaining(), 0);
        fade.arm();
        QCOMPARE(fade.remaining(), length);

        // The ramp runs across blocks of one frame each until it is done.
        const int frame = frameSamplesForWireRate(rate);
        QVector<qint16> all;
        for (int b = 0; b < 6; ++b) {
            // A constant level makes the gain readable in each output sample. Six frames outlast
            // the ramp at all three rates; at 8 kHz it ends halfway through the second block, so
            // the position has to survive between calls.
            QByteArray pcm = pcmOf(QVector<qint16>(frame, qint16(-20000)));
            fade.apply(pcm);
            all += samplesOf(pcm);
        }
        QCOMPARE(all[0], qint16(0));
        // The gain is i / length, cut toward zero after scaling: at 8 kHz sample 1 is -83 and
        // sample 120 is -10000. Sample number `length` is the first at full level.
        for (int i = 0; i < length; ++i)
            QCOMPARE(all[i], qint16(float(i) / float(length) * -20000.0f));
        for (int i = length; i < all.size(); ++i)
            QCOMPARE(all[i], qint16(-20000));
        QCOMPARE(fade.remaining(), 0);
    }

    // ---- playback queue ------------------------------------------------------------

    void queueDecision_data()
    {
        QTest::addColumn<int>("queuedMs");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("restarts");
        // A short queue is written, a longer one drops the block, and one beyond 440 ms restarts
        // the sink; 440 itself still only drops.
        QTest::newRow("100 ms") << 100 << int(PlaybackQueue::Action::Write) << 0 << 0;
        QTest::newRow("220 ms") << 220 << int(PlaybackQueue::Action::Write) << 0 << 0;
        QTest::newRow("300 ms") << 300 << int(PlaybackQueue::Action::Drop) << 1 << 0;
        QTest::newRow("440 ms") << 440 << int(PlaybackQueue::Action::Drop) << 1 << 0;
        // A restart also loses the offered block, so both counters go up.
        QTest::newRow("500 ms") << 500 << int(PlaybackQueue::Action::Restart) << 1 << 1;
    }
    void queueDecision()
    {
        QFETCH(int, queuedMs);
        QFETCH(int, action);
        QFETCH(int, dropped);
        QFETCH(int, restarts);
        qint64 now = 1000;
        PlaybackQueue q([&] { return now; });
        q.open(8000, 48000);
        // offer() takes microseconds, while the clock callback counts milliseconds.
        const PlaybackQueue::Decision d = q.offer(qint64(queuedMs) * 1000);
        QCOMPARE(int(d.action), action);
        QCOMPARE(d.queuedUs, qint64(queuedMs) * 1000);
        QCOMPARE(q.droppedBlocks(), dropped);
        QCOMPARE(q.sinkRestarts(), restarts);
        // Only a written block counts as started audio; a dropped one or a restart leaves the flag
        // unset.
        QCOMPARE(q.audioStarted(), action == int(PlaybackQueue::Action::Write));
    }

    // What the sink holds, in time, at the sink's rate.
    void queuedTimeOfBytes()
    {
        QCOMPARE(PlaybackQueue::bytesToUs(48000 * 2, 48000), qint64(1000000));
        // Samples are 16-bit mono, two bytes each: 1764 bytes at 44.1 kHz are 882 samples, or 20
        // ms.
        QCOMPARE(PlaybackQueue::bytesToUs(44100 * 2 / 50, 44100), qint64(20000));
        QCOMPARE(PlaybackQueue::bytesToUs(320, 8000), qint64(20000));
        // A rate of zero gives no time instead of a division by zero.
        QCOMPARE(PlaybackQueue::bytesToUs(1000, 0), qint64(0));
    }

    void restartWarning()
    {
        QCOMPARE(PlaybackQueue::restartWarningText(1, 12, 500000),
                 QStringLiteral("[Audio] SINK RESTART #1 at 12s — latency 500 ms > 440 ms ceiling; device buffer "
                                "reset, AEC must re-converge (echo suspect)"));
        // The latency is cut to whole milliseconds, so 440999 us is over the ceiling and still
        // prints as 440.
        QVERIFY(PlaybackQueue::restartWarningText(3, 0, 440999)
                    .startsWith(QStringLiteral("[Audio] SINK RESTART #3 at 0s — latency 440 ms > 440 ms")));
    }

    // The fade-in comes back after a gap of more than 500 ms, not after less.
    void refadeAfterGap_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("refade");
        QTest::newRow("400 ms") << 400 << false;
        QTest::newRow("500 ms") << 500 << false;
        QTest::newRow("501 ms") << 501 << true;
        QTest::newRow("600 ms") << 600 << true;
    }
    void refadeAfterGap()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, refade);
        qint64 now = 10000;
        PlaybackQueue q([&] { return now; });
        q.open(8000, 48000);
        // open() arms the fade by itself. 240 samples are 30 ms at the first rate, 8000; at 48000
        // it would be 1440, so the fade has to be applied before the audio is brought to the
        // sink's rate.
        QCOMPARE(q.fade().remaining(), 240);
        PlaybackQueue::Decision d = q.offer(0);
        QVERIFY(d.firstAudio);
        // offer() only decides; the fade is used up by apply() alone.
        QCOMPARE(q.fade().remaining(), 240);
        // 480 samples, twice the length of the ramp, so one call finishes it.
        QByteArray block(240 * 2 * 2, '\x10');
        q.fade().apply(block);
        QCOMPARE(q.fade().remaining(), 0);

        now += 20;
        d = q.offer(0);
        QVERIFY(!d.firstAudio);
        QCOMPARE(q.fade().remaining(), 0);

        // The gap counts from the previous offer, not from open(). The limit is exclusive: 500 ms
        // leaves the fade finished, 501 ms arms it again. firstAudio stays false in both cases, as
        // it marks only the first block after open().
        now += gapMs;
        d = q.offer(0);
        QVERIFY(!d.firstAudio);
        QCOMPARE(q.fade().remaining(), refade ? 240 : 0);
    }

    void preroll()
    {
        PlaybackQueue q([] { return qint64(0); });
        q.open(8000, 48000);
        // 48000 samples * 2 bytes * 0.06 s = 5760. The amount follows the sink's rate, so at 44.1
        // kHz the same 60 ms are 5292 bytes.
        QCOMPARE(q.prerollBytes(0), qint64(5760)); // 60 ms at 48 kHz
        QCOMPARE(q.prerollBytes(60000), qint64(0));
        QCOMPARE(q.prerollBytes(40000), qint64(1920)); // 40 ms held: top up 20 ms
        q.open(8000, 44100);
        QCOMPARE(q.prerollBytes(0), qint64(5292));
        QCOMPARE(q.prerollBytes(9988), qint64(4410)); // 50.012 ms = 4411.06 bytes: whole samples only
        // Once audio flows the pump has nothing to do.
        q.offer(10000);
        // Without the offer above, 10 ms or less in the queue would ask for a top-up; now even an
        // empty queue gets none.
        QCOMPARE(q.prerollBytes(0), qint64(0));
    }

    // ---- received-audio dump -----------------------------------------------------------

    void wavHeaderLayout()
    {
        const QByteArray h = wavHeader(8000);
        QCOMPARE(h.size(), 44);
        const uchar *p = reinterpret_cast<const uchar *>(h.constData());
        QCOMPARE(h.left(4), QByteArray("RIFF"));
        // Both size fields, here and at offset 40, are zero at first because the length is unknown
        // until the dump is closed.
        QCOMPARE(qFromLittleEndian<quint32>(p + 4), 0u);
        QCOMPARE(h.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint32>(p + 16), 16u);
        QCOMPARE(qFromLittleEndian<quint16>(p + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(p + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(p + 24), 8000u);
        // Bytes per second: 8000 samples * 1 channel * 2 bytes.
        QCOMPARE(qFromLittleEndian<quint32>(p + 28), 16000u);
        QCOMPARE(qFromLittleEndian<quint16>(p + 32), quint16(2));
        QCOMPARE(qFromLittleEndian<quint16>(p + 34), quint16(16));
        QCOMPARE(h.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(p + 40), 0u);
    }

    void wavDump()
    {
        // The folder must not exist when the test starts, as the first append is expected to fail.
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("dumps/rx.wav"));
        WavDump dump(path);
        // The folder does not exist yet: no dump for this block, tried again at the next.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Audio\\] cannot open RX dump \"")));
        // The file is opened by append(), not by the constructor, so a failed open costs only this
        // block. The expected warning has to be registered before the call that causes it.
        QVERIFY(!dump.append(QByteArray(320, '\x01'), 8000));
        QVERIFY(!dump.isOpen());
        QVERIFY(QDir::current().mkpath(QStringLiteral("dumps")));

        for (int i = 0; i < 3; ++i)
            QVERIFY(dump.append(QByteArray(320, char(i + 1)), 8000));
        // close() returns the number of audio bytes, without the header: 3 * 320.
        QCOMPARE(dump.close(), qint64(960));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        f.close();
        QCOMPARE(all.size(), 44 + 960);
        const uchar *p = reinterpret_cast<const uchar *>(all.constData());
        // The size at offset 4 leaves out its own first 8 bytes: 44 - 8 + 960 = 996. It is filled
        // in by close(), along with the data size.
        QCOMPARE(qFromLittleEndian<quint32>(p + 4), 996u);
        QCOMPARE(qFromLittleEndian<quint32>(p + 40), 960u);
        QCOMPARE(qFromLittleEndian<quint32>(p + 24), 8000u);
        QCOMPARE(all.mid(44, 320), QByteArray(320, '\x01'));
        QCOMPARE(all.mid(44 + 640), QByteArray(320, '\x03'));

        // The next call's first block truncates the same file.
        QVERIFY(dump.append(QByteArray(160, '\x09'), 16000));
        QCOMPARE(dump.close(), qint64(160));
        QCOMPARE(QFileInfo(path).size(), qint64(44 + 160));
        // A second close finds nothing open and says so with -1, which differs from 0 for an empty
        // recording.
        QCOMPARE(dump.close(), qint64(-1));
        // Without a path nothing is written.
        WavDump none;
        QVERIFY(!none.append(QByteArray(2, '\0'), 8000));
    }

    // ---- bandwidth ---------------------------------------------------------------

    void bandwidth()
    {
        // Base64 makes 4 characters from each started group of 3 bytes: 320 bytes need 107 groups,
        // 428 characters, plus a fixed 91. An empty frame still costs the 91.
        QCOMPARE(legacyBytesForFrame(320), quint64(519));
        QCOMPARE(legacyBytesForFrame(640), quint64(4 * 214 + 91));
        QCOMPARE(legacyBytesForFrame(0), quint64(91));
        // 164-byte mu-law frames, 50 a second, each counted with 6 bytes of framing.
        const double up = kbpsFromBytes((164 + 6) * 50);
        const double legacy = kbpsFromBytes(legacyBytesForFrame(320) * 50);
        QCOMPARE(up, 68.0);
        QCOMPARE(legacy, 207.6);
        QCOMPARE(savedPercent(true, legacy, up), 67);
    }

    void savedPercentCases_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<double>("legacy");
        QTest::addColumn<double>("up");
        QTest::addColumn<int>("percent");
        QTest::newRow("JSON route") << false << 207.6 << 68.0 << 0;
        // With no legacy figure there is nothing to divide by, so the saving reads as 0. Sending
        // nothing also gives 0, not 100.
        QTest::newRow("no legacy (WebRTC up)") << true << 0.0 << 68.0 << 0;
        QTest::newRow("nothing sent") << true << 207.6 << 0.0 << 0;
        QTest::newRow("L16 binary") << true << 207.6 << 132.0 << 36;
        QTest::newRow("half rounds up") << true << 200.0 << 99.0 << 51; // 50.5
        // The formula would give -50 here; the result does not go below 0.
        QTest::newRow("more than legacy") << true << 100.0 << 150.0 << 0;
    }
    void savedPercentCases()
    {
        QFETCH(bool, binary);
        QFETCH(double, legacy);
        QFETCH(double, up);
        QFETCH(int, percent);
        QCOMPARE(savedPercent(binary, legacy, up), percent);
    }
};

QUORBA_TEST_MAIN(TestAudioDsp)
#include "tst_audiodsp.moc"
