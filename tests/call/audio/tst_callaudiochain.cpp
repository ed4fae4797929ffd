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

// A speaker stream with a buffer of its own, as a PulseAudio stream has: it
// holds what it took until the test plays it, and notes a write beyond the
// room in it or of a part of a sample.
struct FakeSink : PlaybackDevice
{
    qint64 buffer = qint64(1) << 30;
    qint64 held = 0;
    bool overfilled = false;
    bool partSample = false;
    bool restartFails = false;
    int restarts = 0;
    QList<QByteArray> writes;

    qint64 bufferBytes() const override { return buffer; }
    qint64 freeBytes() const override { return qMax<qint64>(buffer - held, 0); }
    qint64 write(const char *data, qint64 bytes) override
    {
        overfilled = overfilled || bytes > freeBytes();
        partSample = partSample || bytes % 2 != 0;
        writes.append(QByteArray(data, bytes));
        held += bytes;
        return bytes;
    }
    bool restart() override
    {
        ++restarts;
        held = 0;
        return !restartFails;
    }
    // The device plays `ms` of what the stream holds.
    void play(int ms, int rate) { held = qMax<qint64>(held - qint64(rate) * 2 * ms / 1000, 0); }
    qint64 bytes() const
    {
        qint64 n = 0;
        for (const QByteArray &w : writes)
            n += w.size();
        return n;
    }
    QByteArray all() const
    {
        QByteArray out;
        for (const QByteArray &w : writes)
            out += w;
        return out;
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
        sink.play(20, 48000);
        QCOMPARE(chain.pumpSilence(), qint64(1920));
        QCOMPARE(sink.writes.last(), QByteArray(1920, '\0'));
        QCOMPARE(chain.queuedUs(), qint64(60000));

        QCOMPARE(chain.write(pcmBlock(160, 1000)), PlaybackChain::Outcome::Written);
        QVERIFY(chain.audioStarted());
        sink.play(80, 48000);
        QCOMPARE(chain.pumpSilence(), qint64(0));
        QVERIFY(!sink.overfilled);
    }

    // A device that is not taking the stream's audio (a sink still playing
    // what it rendered ahead before the stream came) gets no more silence
    // than its stream has room for: a shorter stream buffer than the primer
    // is filled and no more, whatever time passes.
    void primerStaysWithinTheStream()
    {
        FakeSink sink;
        sink.buffer = 48000 * 2 * 40 / 1000 + 1; // 40 ms and a byte
        PlaybackChain chain([] { return qint64(0); });
        chain.open(&sink, 8000, 48000);
        for (int tick = 0; tick < 50; ++tick)
            chain.pumpSilence();
        QCOMPARE(sink.bytes(), sink.buffer - 1);
        QCOMPARE(chain.queuedUs(), qint64(40000));
        QVERIFY(!sink.overfilled);
        QVERIFY(!sink.partSample);
    }

    // The queue ahead of a block is what the stream holds plus what waits for
    // room in it; the stream is never given more than that room. While the
    // device takes nothing, blocks wait until 220 ms are queued, then are
    // dropped; as the device plays, what waits goes on in order.
    void queueLimitsAgainstTheStream()
    {
        FakeSink sink;
        // 60 ms and a byte: the room is odd at times, the writes stay whole samples.
        sink.buffer = 8000 * 2 * 60 / 1000 + 1;
        PlaybackChain chain([] { return qint64(0); });
        chain.open(&sink, 8000, 8000);

        int written = 0;
        PlaybackChain::Outcome last = PlaybackChain::Outcome::Written;
        for (int i = 0; i < 20 && last == PlaybackChain::Outcome::Written; ++i) {
            last = chain.write(pcmBlock(160, 100 + i));
            if (last == PlaybackChain::Outcome::Written)
                ++written;
        }
        // Blocks until 220 ms were queued (the twelfth is offered at 220 ms).
        QCOMPARE(written, 12);
        QCOMPARE(last, PlaybackChain::Outcome::Dropped);
        QCOMPARE(chain.droppedBlocks(), 1);
        QCOMPARE(sink.bytes(), qint64(960));
        QCOMPARE(chain.waitingBytes(), qint64(12 * 320 - 960));
        QCOMPARE(chain.queuedUs(), qint64(240000));

        // The device plays 50 ms: 50 ms more go on, and nothing else.
        sink.play(50, 8000);
        QCOMPARE(chain.feed(), qint64(12 * 320 - 960 - 800));
        QCOMPARE(chain.queuedUs(), qint64(190000));
        QCOMPARE(chain.write(pcmBlock(160, 200)), PlaybackChain::Outcome::Written);
        // Everything plays: the blocks reach the stream whole and in order.
        for (int i = 0; i < 30; ++i) {
            sink.play(20, 8000);
            chain.feed();
        }
        QCOMPARE(chain.waitingBytes(), qint64(0));
        QCOMPARE(chain.queuedUs(), qint64(0));
        QVERIFY(!sink.overfilled);
        QVERIFY(!sink.partSample);
        const QByteArray played = sink.all();
        QCOMPARE(played.size(), 13 * 320);
        for (int i = 1; i < 12; ++i) // past the fade-in
            QCOMPARE(sampleAt(played, i * 160 + 80), qint16(100 + i));
        QCOMPARE(sampleAt(played, 12 * 160 + 80), qint16(200));
    }

    // A block accepted with more than 440 ms queued behind it: the next one
    // restarts the stream and is dropped; what waited goes with the old
    // stream and the queue counts from the new one.
    void restartEmptiesTheQueue()
    {
        FakeSink sink;
        sink.buffer = 8000 * 2 * 60 / 1000;
        PlaybackChain chain([] { return qint64(0); });
        chain.open(&sink, 8000, 8000);
        QCOMPARE(chain.write(pcmBlock(4000, 100)), PlaybackChain::Outcome::Written); // 500 ms
        QCOMPARE(chain.queuedUs(), qint64(500000));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^\\[Audio\\] SINK RESTART #1 at 7s — latency 500 ms > 440 ms ceiling; device buffer reset")));
        chain.setCallSeconds(7);
        QCOMPARE(chain.write(pcmBlock(160, 100)), PlaybackChain::Outcome::Restarted);
        QCOMPARE(sink.restarts, 1);
        QCOMPARE(chain.sinkRestarts(), 1);
        QCOMPARE(chain.droppedBlocks(), 1);
        QCOMPARE(chain.queuedUs(), qint64(0));
        QCOMPARE(chain.waitingBytes(), qint64(0));
        QCOMPARE(chain.write(pcmBlock(160, 100)), PlaybackChain::Outcome::Written);
        QCOMPARE(chain.queuedUs(), qint64(20000));

        // The bridge's "clearAudio" empties the queue the same way, without a warning.
        chain.write(pcmBlock(4000, 100));
        chain.clearQueue();
        QCOMPARE(sink.restarts, 2);
        QCOMPARE(chain.sinkRestarts(), 1);
        QCOMPARE(chain.queuedUs(), qint64(0));
        QVERIFY(!sink.overfilled);
    }

    // Blocks that arrived before the stream opened (it opened late, or its
    // thread waited) are played whole, a second of them too, and the limits
    // then count above what they added: the blocks that follow at the far
    // end's pace are written, none dropped; once the queue has drained below
    // that margin it is gone, and a burst past 220 ms is dropped again.
    // Blocks that arrived after the open are judged as ever. The first
    // audio stands behind only the silence it needs to be 60 ms ahead.
    // Blocks stamped in the very millisecond the stream opened in came
    // before it as far as the clock can tell (a quick open right after the
    // audio thread was freed): they are played whole too. So is the far
    // end's first audio that came after the open, a second after it (the
    // primer played meanwhile), with everything that gathered behind it
    // before it could be played (the audio thread held up): the start of
    // what the far end says is never dropped as a backlog.
    void audioFromBeforeTheOpenIsPlayedWhole_data()
    {
        QTest::addColumn<int>("early");
        QTest::addColumn<int>("primerBytes"); // silence written ahead of the first block
        QTest::addColumn<int>("spacingMs");   // between the arrivals, the last one that much before the open (0: all in its millisecond)
        QTest::addColumn<int>("afterOpenMs"); // >0: the first arrived that long after the open instead
        QTest::addColumn<int>("turns");       // handed on in that many turns, one right after the other
        QTest::newRow("one block") << 1 << 640 << 20 << 0 << 1;
        QTest::newRow("three blocks") << 3 << 0 << 20 << 0 << 1;
        QTest::newRow("a second") << 50 << 0 << 20 << 0 << 1;
        QTest::newRow("a second, in the opening's millisecond") << 50 << 0 << 0 << 0 << 1;
        QTest::newRow("a second, in five turns") << 50 << 0 << 20 << 0 << 5;
        QTest::newRow("the first block, a second after the open") << 1 << 0 << 20 << 1000 << 1;
        QTest::newRow("the first half second, gathered a second after the open") << 25 << 0 << 20 << 1000 << 1;
        QTest::newRow("the same, in five turns") << 25 << 0 << 20 << 1000 << 5;
        QTest::newRow("the first second, gathered in the opening's millisecond") << 50 << 0 << 0 << 1 << 1;
    }
    void audioFromBeforeTheOpenIsPlayedWhole()
    {
        QFETCH(int, early);
        QFETCH(int, primerBytes);
        QFETCH(int, spacingMs);
        QFETCH(int, afterOpenMs);
        QFETCH(int, turns);
        FakeSink sink;
        sink.buffer = 8000 * 2 * 60 / 1000;
        qint64 now = 1000;
        PlaybackChain chain([&now] { return now; });
        chain.open(&sink, 8000, 8000);
        QList<QByteArray> blocks;
        QList<qint64> arrived;
        if (afterOpenMs > 0) {
            // The primer keeps the device fed until the far end speaks; its
            // blocks wait for the audio thread until the last has come.
            for (int ms = 0; ms < afterOpenMs; ms += 20) {
                now += 20;
                sink.play(20, 8000);
                chain.pumpSilence();
            }
            sink.writes.clear();
            now += spacingMs * (early - 1);
        }
        for (int i = 0; i < early; ++i) {
            blocks.append(pcmBlock(160, qint16(100 + i)));
            arrived.append(afterOpenMs > 0 ? now - spacingMs * (early - 1 - i) : now - spacingMs * (early - i));
        }
        // In turns (other requests to the audio thread came between them).
        const int perTurn = (early + turns - 1) / turns;
        for (int at = 0; at < early; at += perTurn)
            chain.writeBlocks(blocks.mid(at, perTurn), arrived.mid(at, perTurn));
        QCOMPARE(chain.droppedBlocks(), 0);
        QCOMPARE(chain.blocksWritten(), early);
        if (afterOpenMs > 0) // no more silence: the blocks wait behind the primer the device holds
            QCOMPARE(sink.writes.size(), 0);
        else if (primerBytes)
            QCOMPARE(sink.writes.first(), QByteArray(primerBytes, '\0'));
        else
            QVERIFY(sink.writes.first() != QByteArray(sink.writes.first().size(), '\0'));
        const qint64 queued = chain.queuedUs();
        // Behind the primer the device already holds, or (before the open)
        // in place of as much of it as the blocks reach.
        QCOMPARE(queued, qint64(afterOpenMs > 0 ? 60 + early * 20 : qMax(early * 20, 60)) * 1000);

        // The far end goes on at its pace: 20 ms played, a block comes.
        for (int i = 0; i < 10; ++i) {
            now += 20;
            sink.play(20, 8000);
            chain.feed();
            chain.writeBlocks({pcmBlock(160, 200)}, {now});
        }
        QCOMPARE(chain.droppedBlocks(), 0);
        QCOMPARE(chain.queuedUs(), queued);

        // Drained: a burst that comes later is judged as ever.
        for (int i = 0; i < 60; ++i) {
            sink.play(20, 8000);
            chain.feed();
        }
        QCOMPARE(chain.queuedUs(), qint64(0));
        QList<QByteArray> burst;
        QList<qint64> burstArrived;
        for (int i = 0; i < 20; ++i) {
            burst.append(pcmBlock(160, 300));
            burstArrived.append(now);
        }
        chain.writeBlocks(burst, burstArrived);
        QCOMPARE(chain.droppedBlocks(), 20 - 12);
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
            sink.held = 0; // everything played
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
        sink.buffer = 48000 * 2 * 60 / 1000; // 60 ms: the fifth block waits behind the fourth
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
        // back, were queued ahead of the fifth block, 60 ms of it in the
        // stream and the rest waiting for room there.
        QVERIFY(chain.waitingBytes() > 0);
        QCOMPARE(aec.echoPathDelayMs(), 79 + 40);
    }
};

QUORBA_TEST_MAIN(TestCallAudioChain)
#include "tst_callaudiochain.moc"
