// The capture and playback chains of the device audio, run without devices:
// where the echo canceller sits, framing at each wire rate, device frames
// split across reads, mute, the speech level, the silence pump, the queue
// limits against a stream whose played time does or does not restart, rate
// conversion over a stream, the far-end reference and the echo path delay.

#include "call/audio/AecProcessor.h"
#include "call/audio/CallAudioChain.h"
#include "tests/support/TestMain.h"

#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

#include <cmath>

using namespace audio;

Q_DECLARE_METATYPE(QAudioFormat::SampleFormat)

namespace {

QAudioFormat format(QAudioFormat::SampleFormat sampleFormat, int channels, int rate)
{
    QAudioFormat f;
    f.setSampleFormat(sampleFormat);
    f.setChannelCount(channels);
    f.setSampleRate(rate);
    return f;
}

// `frames` device frames of a 500 Hz tone, every channel alike, from frame `offset`.
QByteArray toneBytes(const QAudioFormat &f, qsizetype frames, qsizetype offset = 0, double amp = 0.4)
{
    QByteArray out(frames * f.bytesPerFrame(), Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    for (qsizetype i = 0; i < frames; ++i) {
        const double v = amp * std::sin(2.0 * M_PI * 500.0 * double(i + offset) / f.sampleRate());
        for (int c = 0; c < f.channelCount(); ++c) {
            if (f.sampleFormat() == QAudioFormat::Float) {
                qToLittleEndian<float>(float(v), p);
                p += 4;
            } else {
                qToLittleEndian<qint16>(qint16(v * 32767.0), p);
                p += 2;
            }
        }
    }
    return out;
}

QByteArray pcmBlock(int samples, qint16 value)
{
    QByteArray b(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(value, reinterpret_cast<uchar *>(b.data()) + 2 * i);
    return b;
}

qint16 sampleAt(const QByteArray &pcm, int i)
{
    return qFromLittleEndian<qint16>(reinterpret_cast<const uchar *>(pcm.constData()) + 2 * i);
}

// A speaker stream whose played time the test moves.
struct FakeSink : PlaybackDevice
{
    qint64 processed = 0;
    bool playedTimeRunsOn = false; // the platform keeps counting across a restart
    bool restartFails = false;
    int restarts = 0;
    QList<QByteArray> writes;

    qint64 processedUs() const override { return processed; }
    qint64 write(const QByteArray &pcm16) override
    {
        writes.append(pcm16);
        return pcm16.size();
    }
    bool restart() override
    {
        ++restarts;
        if (!playedTimeRunsOn)
            processed = 0;
        return !restartFails;
    }
    qint64 bytes() const
    {
        qint64 n = 0;
        for (const QByteArray &w : writes)
            n += w.size();
        return n;
    }
};

} // namespace

class TestCallAudioChain : public QObject
{
    Q_OBJECT

private slots:
    // ---- capture ---------------------------------------------------------------------

    void captureFraming_data()
    {
        QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("deviceRate");
        QTest::addColumn<int>("wireRate");
        QTest::addColumn<int>("aecRate");
        QTest::addColumn<bool>("lowPass");
        QTest::addColumn<bool>("aecFirst");
        QTest::addColumn<int>("framesPer40ms");
        // Speaker at the microphone's rate: the canceller runs at 48 kHz,
        // ahead of the rate conversion; each 40 ms block gives two frames.
        QTest::newRow("48k stereo, wire 8k, canceller at 48k")
            << QAudioFormat::Int16 << 2 << 48000 << 8000 << 48000 << true << true << 2;
        QTest::newRow("48k float, wire 24k, canceller at the wire rate")
            << QAudioFormat::Float << 1 << 48000 << 24000 << 24000 << true << false << 3;
        QTest::newRow("16k, wire 16k: no low-pass, no conversion")
            << QAudioFormat::Int16 << 1 << 16000 << 16000 << 16000 << false << false << 2;
        QTest::newRow("8k, wire 16k: upsampled, no low-pass")
            << QAudioFormat::Int16 << 1 << 8000 << 16000 << 16000 << false << false << 2;
    }

    void captureFraming()
    {
        QFETCH(QAudioFormat::SampleFormat, sampleFormat);
        QFETCH(int, channels);
        QFETCH(int, deviceRate);
        QFETCH(int, wireRate);
        QFETCH(int, aecRate);
        QFETCH(bool, lowPass);
        QFETCH(bool, aecFirst);
        QFETCH(int, framesPer40ms);

        const QAudioFormat f = format(sampleFormat, channels, deviceRate);
        const int frameSamples = frameSamplesForWireRate(wireRate);
        AecProcessor aec;
        QVERIFY(aec.init(aecRate));
        CaptureChain chain;
        chain.configure(f, wireRate, frameSamples);
        chain.setEchoCanceller(&aec, aecRate);
        QCOMPARE(chain.lowPassOn(), lowPass);
        QCOMPARE(chain.echoAtDeviceRate(), aecFirst);

        const qsizetype block = deviceRate / 25; // 40 ms
        int total = 0;
        for (int b = 0; b < 25; ++b) {
            QList<QByteArray> frames;
            const CaptureChain::BlockResult r = chain.process(toneBytes(f, block, b * block), false, frames);
            QVERIFY(r.readable);
            QVERIFY(r.speech);
            QCOMPARE(r.frames, int(frames.size()));
            for (const QByteArray &frame : frames)
                QCOMPARE(frame.size(), frameSamples * 2);
            if (b > 0) // the first block may lose a sample to the converter or a piece to the canceller
                QCOMPARE(int(frames.size()), framesPer40ms);
            total += int(frames.size());
        }
        // One second of microphone: one second of frames, less at most one.
        const int expected = wireRate / frameSamples;
        QVERIFY2(total >= expected - 1 && total <= expected, qPrintable(QString::number(total)));
        QCOMPARE(aec.capturedFrames(), 50 - (aec.pendingNearBytes() > 0 ? 1 : 0));
    }

    // A minute of 44.1 kHz microphone in reads of changing size becomes a
    // minute of 8 kHz frames: the converter loses nothing at block edges.
    void fortyFourOneKilohertzOverAMinute()
    {
        const QAudioFormat f = format(QAudioFormat::Int16, 2, 44100);
        CaptureChain chain;
        chain.configure(f, 8000, 160);
        const qsizetype reads[] = {1764, 441, 1000, 1337, 2048};
        qsizetype consumed = 0;
        int frames = 0;
        for (int i = 0; consumed < 44100 * 60; ++i) {
            const qsizetype n = qMin(reads[i % 5], 44100 * 60 - consumed);
            QList<QByteArray> out;
            chain.process(toneBytes(f, n, consumed), false, out);
            consumed += n;
            frames += int(out.size());
        }
        QCOMPARE(frames, 3000);
    }

    // A read that ends inside a stereo frame does not put later frames out of step.
    void deviceFrameSplitAcrossReads()
    {
        const QAudioFormat f = format(QAudioFormat::Int16, 2, 48000);
        const QByteArray bytes = toneBytes(f, 1920 * 3);
        CaptureChain whole;
        CaptureChain split;
        whole.configure(f, 8000, 160);
        split.configure(f, 8000, 160);
        QList<QByteArray> a;
        QList<QByteArray> b;
        whole.process(bytes, false, a);
        const qsizetype cut[] = {1001, 7679, 2, 9000};
        qsizetype at = 0;
        for (qsizetype c : cut) {
            split.process(bytes.mid(at, c), false, b);
            at += c;
        }
        split.process(bytes.mid(at), false, b);
        QCOMPARE(b, a);
    }

    // Muted, the microphone still passes the canceller (so it stays in step
    // with the far end), but nothing is framed and the partial frame waits.
    void mutedAudioStillPassesTheCanceller()
    {
        // At 24 kHz the canceller works in 480-sample pieces, the wire in 320.
        const QAudioFormat f = format(QAudioFormat::Int16, 1, 24000);
        AecProcessor aec;
        QVERIFY(aec.init(24000));
        CaptureChain chain;
        chain.configure(f, 24000, 320);
        chain.setEchoCanceller(&aec, 24000);
        QList<QByteArray> frames;
        chain.process(toneBytes(f, 600), false, frames);
        QCOMPARE(frames.size(), 1);
        const qsizetype pending = chain.pendingBytes();
        QCOMPARE(pending, qsizetype(160 * 2));
        QCOMPARE(aec.capturedFrames(), 1);

        frames.clear();
        const CaptureChain::BlockResult r = chain.process(toneBytes(f, 960, 600), true, frames);
        QVERIFY(frames.isEmpty());
        QCOMPARE(r.frames, 0);
        QVERIFY(!r.speech);
        QCOMPARE(aec.capturedFrames(), 3);
        QCOMPARE(chain.pendingBytes(), pending);
    }

    void speechLevel_data()
    {
        QTest::addColumn<float>("peak");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("speech");
        QTest::newRow("exactly 0.04") << 0.04f << false << false;
        QTest::newRow("just above") << 0.0401f << false << true;
        QTest::newRow("loud but muted") << 0.5f << true << false;
    }

    void speechLevel()
    {
        QFETCH(float, peak);
        QFETCH(bool, muted);
        QFETCH(bool, speech);
        const QAudioFormat f = format(QAudioFormat::Float, 1, 8000);
        QByteArray bytes(160 * 4, '\0');
        qToLittleEndian<float>(-peak, reinterpret_cast<uchar *>(bytes.data()) + 40);
        CaptureChain chain;
        chain.configure(f, 8000, 160);
        QList<QByteArray> frames;
        const CaptureChain::BlockResult r = chain.process(bytes, muted, frames);
        QCOMPARE(r.peak, peak);
        QCOMPARE(r.speech, speech);
    }

    void unreadableFormatGivesNothing()
    {
        CaptureChain chain;
        chain.configure(format(QAudioFormat::Unknown, 1, 8000), 8000, 160);
        QList<QByteArray> frames;
        const CaptureChain::BlockResult r = chain.process(QByteArray(640, '\x10'), false, frames);
        QVERIFY(!r.readable);
        QVERIFY(frames.isEmpty());
    }

    // ---- playback --------------------------------------------------------------------

    void silencePrimesTheSpeakerUntilAudioComes()
    {
        FakeSink sink;
        PlaybackChain chain([] { return qint64(0); });
        chain.open(&sink, 8000, 48000);
        QCOMPARE(chain.pumpSilence(), qint64(5760)); // 60 ms at 48 kHz
        QCOMPARE(chain.pumpSilence(), qint64(0));
        sink.processed = 20000;
        QCOMPARE(chain.pumpSilence(), qint64(1920));
        QCOMPARE(sink.writes.last(), QByteArray(1920, '\0'));

        QCOMPARE(chain.write(pcmBlock(160, 1000)), PlaybackChain::Outcome::Written);
        QVERIFY(chain.audioStarted());
        sink.processed = 80000;
        QCOMPARE(chain.pumpSilence(), qint64(0));
    }

    // The queue is judged from what was written and played since the stream
    // (re)started, whatever the platform reports as played time after a restart.
    void queueLimitsAgainstTheStream_data()
    {
        QTest::addColumn<bool>("playedTimeRunsOn");
        QTest::newRow("played time starts again") << false;
        QTest::newRow("played time runs on") << true;
    }

    void queueLimitsAgainstTheStream()
    {
        QFETCH(bool, playedTimeRunsOn);
        FakeSink sink;
        sink.playedTimeRunsOn = playedTimeRunsOn;
        sink.processed = 5000000;
        PlaybackChain chain([] { return qint64(0); });
        chain.open(&sink, 8000, 8000);

        // 200 ms queued: written; 300 ms: dropped.
        QCOMPARE(chain.write(pcmBlock(1600, 100)), PlaybackChain::Outcome::Written);
        QCOMPARE(chain.write(pcmBlock(800, 100)), PlaybackChain::Outcome::Written);
        QCOMPARE(chain.write(pcmBlock(160, 100)), PlaybackChain::Outcome::Dropped);
        QCOMPARE(chain.droppedBlocks(), 1);
        QCOMPARE(chain.write(pcmBlock(160, 100)), PlaybackChain::Outcome::Dropped);
        QCOMPARE(chain.droppedBlocks(), 2);
        QCOMPARE(sink.writes.size(), 2);

        // 500 ms queued: the stream restarts and the block is dropped.
        PlaybackChain restarting([] { return qint64(0); });
        FakeSink sink2;
        sink2.playedTimeRunsOn = playedTimeRunsOn;
        sink2.processed = 5000000;
        restarting.open(&sink2, 8000, 8000);
        QCOMPARE(restarting.write(pcmBlock(4000, 100)), PlaybackChain::Outcome::Written); // 500 ms
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^\\[Audio\\] SINK RESTART #1 at 7s — latency 500 ms > 440 ms ceiling; device buffer reset")));
        restarting.setCallSeconds(7);
        QCOMPARE(restarting.write(pcmBlock(160, 100)), PlaybackChain::Outcome::Restarted);
        QCOMPARE(sink2.restarts, 1);
        QCOMPARE(restarting.sinkRestarts(), 1);
        QCOMPARE(restarting.droppedBlocks(), 1);
        QCOMPARE(restarting.queuedUs(), qint64(0));

        // The fresh estimate still works: blocks are written until 220 ms are
        // queued, then dropped again.
        int written = 0;
        PlaybackChain::Outcome last = PlaybackChain::Outcome::Written;
        for (int i = 0; i < 20 && last == PlaybackChain::Outcome::Written; ++i) {
            last = restarting.write(pcmBlock(160, 100));
            if (last == PlaybackChain::Outcome::Written)
                ++written;
        }
        QCOMPARE(written, 12);
        QCOMPARE(last, PlaybackChain::Outcome::Dropped);
    }

    void failedRestartLeavesNoSink()
    {
        FakeSink sink;
        sink.restartFails = true;
        PlaybackChain chain([] { return qint64(0); });
        chain.open(&sink, 8000, 8000);
        chain.clearQueue();
        QVERIFY(!chain.isOpen());
        QCOMPARE(chain.write(pcmBlock(160, 100)), PlaybackChain::Outcome::NoSink);
        QCOMPARE(chain.pumpSilence(), qint64(0));
    }

    // Over a stream of blocks the sink receives the wire audio's length at its
    // own rate, low-passed when the rate goes up.
    void rateConversionOverAStream_data()
    {
        QTest::addColumn<int>("wireRate");
        QTest::addColumn<int>("sinkRate");
        QTest::addColumn<int>("blockSamples");
        QTest::addColumn<bool>("lowPass");
        QTest::newRow("8k to 48k") << 8000 << 48000 << 160 << true;
        QTest::newRow("8k to 44.1k") << 8000 << 44100 << 160 << true;
        QTest::newRow("24k to 16k") << 24000 << 16000 << 320 << false;
        QTest::newRow("16k to 16k") << 16000 << 16000 << 320 << false;
    }

    void rateConversionOverAStream()
    {
        QFETCH(int, wireRate);
        QFETCH(int, sinkRate);
        QFETCH(int, blockSamples);
        QFETCH(bool, lowPass);
        FakeSink sink;
        qint64 now = 0;
        PlaybackChain chain([&] { return now; });
        chain.open(&sink, wireRate, sinkRate);
        QCOMPARE(chain.lowPassOn(), lowPass);
        const int blocks = 2 * wireRate / blockSamples; // two seconds
        for (int i = 0; i < blocks; ++i) {
            now += 20;
            sink.processed = sink.bytes() * 1000000 / (2 * sinkRate); // everything played
            QCOMPARE(chain.write(pcmBlock(blockSamples, 8000)), PlaybackChain::Outcome::Written);
        }
        const qint64 samples = sink.bytes() / 2;
        QVERIFY2(std::abs(samples - 2 * sinkRate) <= sinkRate / wireRate + 1, qPrintable(QString::number(samples)));
        // After the fade-in the constant level comes through (the float round
        // trip may truncate it by one step).
        QVERIFY(std::abs(sampleAt(sink.writes.last(), sink.writes.last().size() / 4) - 8000) <= 1);
    }

    // The reference goes to the canceller at its own rate, and the echo path
    // delay it is told is the queue ahead of the block plus the capture side's
    // buffering.
    void farEndReferenceAndEchoPathDelay_data()
    {
        QTest::addColumn<int>("aecRate");
        QTest::newRow("canceller at the sink rate") << 48000;
        QTest::newRow("canceller at the wire rate") << 8000;
    }

    void farEndReferenceAndEchoPathDelay()
    {
        QFETCH(int, aecRate);
        FakeSink sink;
        PlaybackChain chain([] { return qint64(0); });
        AecProcessor aec;
        QVERIFY(aec.init(aecRate));
        chain.open(&sink, 8000, 48000);
        chain.setEchoCanceller(&aec, aecRate);
        chain.setCaptureDelayMs(40);
        for (int i = 0; i < 5; ++i)
            chain.write(pcmBlock(160, 4000));
        // Five 20 ms blocks at the canceller's rate (less the resampler's held sample).
        QVERIFY2(aec.referenceFrames() >= 4 && aec.referenceFrames() <= 5, qPrintable(QString::number(aec.referenceFrames())));
        QCOMPARE(aec.farEndSamples(), qsizetype(aecRate / 50 * 5) - (aecRate == 48000 ? 5 : 0));
        // Nothing played yet: 80 ms, less the sample the converter holds
        // back, were queued ahead of the fifth block.
        QCOMPARE(aec.echoPathDelayMs(), 79 + 40);
    }
};

QUORBA_TEST_MAIN(TestCallAudioChain)
#include "tst_callaudiochain.moc"
