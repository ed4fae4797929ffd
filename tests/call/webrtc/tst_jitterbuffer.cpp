#include "call/webrtc/JitterBuffer.h"

#include "tests/support/TestMain.h"

#include <QtEndian>

namespace {
// A frame whose samples all hold one value, so each frame can be told apart.
QByteArray frame(qint16 value, int samples = 160)
{
    QByteArray f(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(value, f.data() + 2 * i);
    return f;
}

qint16 sampleAt(const QByteArray &f, int i)
{
    return qFromLittleEndian<qint16>(f.constData() + 2 * i);
}

// The fade applied to a repeat of the last frame, computed independently.
qint16 faded(qint16 s, int i, int n, float gain)
{
    const float d = float(std::max(n - 1, 1));
    return qint16((1.0f - 0.15f * float(i) / d) * gain * float(s));
}
} // namespace

class TestJitterBuffer : public QObject
{
    Q_OBJECT
private slots:
    void startsAtTargetDepthWithLowestFrame()
    {
        JitterBuffer jb(160, 3);
        QByteArray out;
        QVERIFY(!jb.pop(out)); // nothing pushed
        jb.push(100, frame(100));
        jb.push(102, frame(102));
        QVERIFY(!jb.pop(out));
        jb.push(101, frame(101));
        QCOMPARE(jb.reordered(), 1); // 101 came after 102
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(100));
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(101));
        QCOMPARE(jb.played(), 2);
    }

    void targetDepthBelowTwoIsOne()
    {
        JitterBuffer jb(160, 0);
        jb.push(7, frame(7));
        QByteArray out;
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(7));
    }

    void sequenceExtension_data()
    {
        QTest::addColumn<QList<int>>("pushed");
        QTest::addColumn<int>("next");
        QTest::addColumn<qint64>("expected"); // -1: before the stream's first packet
        QTest::newRow("wrap forward") << QList<int>{65534, 65535, 0} << 1 << qint64(65537);
        QTest::newRow("zero after wrap") << QList<int>{65534, 65535} << 0 << qint64(65536);
        QTest::newRow("previous cycle") << QList<int>{65534, 65535, 10, 11} << 65533 << qint64(65533);
        QTest::newRow("older, same cycle") << QList<int>{100, 105} << 103 << qint64(103);
        QTest::newRow("older across the wrap before any wrap") << QList<int>{10} << 65530 << qint64(-1);
        QTest::newRow("same number") << QList<int>{65535, 3} << 3 << qint64(65539);
    }
    void sequenceExtension()
    {
        QFETCH(QList<int>, pushed);
        QFETCH(int, next);
        QFETCH(qint64, expected);
        JitterBuffer jb(160, 3);
        for (int s : pushed)
            jb.push(quint16(s), frame(1));
        const std::optional<quint64> e = jb.peekExtended(quint16(next));
        QCOMPARE(e.has_value(), expected >= 0);
        if (e)
            QCOMPARE(*e, quint64(expected));
    }

    void wrapKeepsOrderAcrossTheBoundary()
    {
        JitterBuffer jb(160, 3);
        for (int s : {65534, 65535, 0, 1})
            jb.push(quint16(s), frame(qint16(s == 0 ? 1000 : s == 1 ? 1001 : s - 65000)));
        QByteArray out;
        QList<qint16> got;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(jb.pop(out));
            got << sampleAt(out, 0);
        }
        QCOMPARE(got, (QList<qint16>{534, 535, 1000, 1001}));
        QCOMPARE(jb.reordered(), 0);
        QCOMPARE(jb.concealed(), 0);
    }

    void lateFromPreviousCycleThenNextStillExtends()
    {
        JitterBuffer jb(160, 3);
        for (int s : {65534, 65535, 10, 11})
            jb.push(quint16(s), frame(1));
        QByteArray out;
        QVERIFY(jb.pop(out)); // plays 65534, cursor 65535
        QVERIFY(jb.pop(out)); // plays 65535, cursor jumps to 65546 (10 after the wrap)
        QCOMPARE(jb.cursor(), quint64(65546));
        jb.push(65533, frame(2));
        QCOMPARE(jb.late(), 1);
        QCOMPARE(jb.peekExtended(12).value_or(0), quint64(65548));
        jb.push(12, frame(3));
        QCOMPARE(jb.bufferedFrames(), 3);
    }

    // A stream starting at 3 meets a reordered 65534 (sent before 3, across the
    // 16-bit wrap) before it wrapped itself. That packet is late; were it put
    // 65536 numbers ahead, the first tick without a regular frame would move
    // the cursor onto it and every later packet would be dropped as late.
    void packetFromBeforeTheFirstAcrossTheWrapIsLate()
    {
        JitterBuffer jb(160, 3);
        QByteArray out;
        int seq = 3;
        for (; seq < 6; ++seq)
            jb.push(quint16(seq), frame(qint16(seq)));
        jb.push(65534, frame(-1));
        QCOMPARE(jb.late(), 1);
        QCOMPARE(jb.bufferedFrames(), 3);
        // 3, 4, 5 play; three packets are lost; then the stream goes on.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(jb.pop(out));
            QCOMPARE(sampleAt(out, 0), qint16(3 + i));
        }
        seq += 3;
        int heard = 0;
        int concealedOrSilent = 0;
        for (int tick = 0; tick < 200; ++tick) {
            // The tick comes first: the one after the loss finds no regular frame.
            if (jb.pop(out)) {
                const qint16 s = sampleAt(out, 0);
                QVERIFY2(s != -1, "the packet from before the start was played");
                if (s > 8 && s < seq)
                    ++heard; // a network frame of the stream
                else
                    ++concealedOrSilent;
            }
            jb.push(quint16(seq), frame(qint16(seq)));
            ++seq;
        }
        // Audio keeps playing: all but the ticks that hide the loss are network frames.
        QVERIFY2(heard >= 195, qPrintable(QStringLiteral("heard %1, concealed %2").arg(heard).arg(concealedOrSilent)));
        QCOMPARE(jb.late(), 1);
        QVERIFY(jb.played() >= 193);
    }

    void dupLateAndReorderedCounts()
    {
        JitterBuffer jb(160, 1);
        jb.push(6, frame(6));
        jb.push(5, frame(5)); // cursor set at 6 by the first push: 5 is behind it
        QCOMPARE(jb.late(), 1);

        JitterBuffer r(160, 3);
        r.push(4, frame(4));
        r.push(6, frame(6));
        r.push(5, frame(5));
        QCOMPARE(r.reordered(), 1);
        r.push(6, frame(6));
        QCOMPARE(r.dup(), 1);
        QByteArray out;
        QVERIFY(r.pop(out));
        QCOMPARE(out, frame(4));
        r.push(4, frame(4));
        QCOMPARE(r.late(), 1);
        QCOMPARE(r.dup(), 1);
        QCOMPARE(r.bufferedFrames(), 2);
    }

    void gapWithLaterFrameIsSkippedNotConcealed()
    {
        JitterBuffer jb(160, 2);
        jb.push(10, frame(10));
        jb.push(12, frame(12));
        QByteArray out;
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(10));
        QCOMPARE(jb.cursor(), quint64(12));
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(12));
        QCOMPARE(jb.concealed(), 0);
        jb.push(11, frame(11));
        QCOMPARE(jb.late(), 1);
    }

    void dryBufferFadesThenSilenceThenStops()
    {
        const int n = 160;
        JitterBuffer jb(n, 1);
        QByteArray last(n * 2, Qt::Uninitialized);
        for (int i = 0; i < n; ++i)
            qToLittleEndian<qint16>(qint16(i % 2 ? -20000 : 30001), last.data() + 2 * i);
        jb.push(1, last);
        QByteArray out;
        QVERIFY(jb.pop(out));
        QCOMPARE(out, last);

        const float gains[] = {1.0f, 0.75f, 0.5f, 0.25f};
        for (float g : gains) {
            QVERIFY(jb.pop(out));
            QCOMPARE(out.size(), last.size());
            for (int i = 0; i < n; ++i)
                QCOMPARE(sampleAt(out, i), faded(sampleAt(last, i), i, n, g));
        }
        // Hand-checked ends of the first repeat: full gain at the start, 0.85 at the end.
        JitterBuffer again(n, 1);
        again.push(1, last);
        QVERIFY(again.pop(out));
        QVERIFY(again.pop(out));
        QCOMPARE(sampleAt(out, 0), qint16(30001));
        QCOMPARE(sampleAt(out, n - 1), qint16(-17000));

        QVERIFY(jb.pop(out));
        QCOMPARE(out, QByteArray(n * 2, '\0'));
        QCOMPARE(jb.concealed(), 5);
        QVERIFY(!jb.pop(out));
        QVERIFY(!jb.isPlaying());
        QCOMPARE(jb.concealed(), 5);

        // Resumes at the lowest buffered number once the target depth is back.
        jb.push(40, frame(40));
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(40));
    }

    // A far end that stalls longer than the concealment and then sends on
    // at its pace (its frames only late, none lost): once the buffer has
    // stopped, every frame from the first missed one is played in order,
    // none dropped as late.
    void stalledFarEndIsPlayedWholeOnceItSendsAgain()
    {
        JitterBuffer jb(160, 3);
        for (quint16 s = 1; s <= 3; ++s)
            jb.push(s, frame(qint16(s)));
        QByteArray out;
        for (int k = 0; k < 3; ++k)
            QVERIFY(jb.pop(out));
        while (jb.pop(out)) {
        }
        QCOMPARE(jb.concealed(), JitterBuffer::kMaxMissRun);
        QVERIFY(!jb.isPlaying());

        for (quint16 s = 4; s <= 12; ++s)
            jb.push(s, frame(qint16(s)));
        QCOMPARE(jb.late(), 0);
        for (quint16 s = 4; s <= 12; ++s) {
            QVERIFY(jb.pop(out));
            QCOMPARE(out, frame(qint16(s)));
        }
        QCOMPARE(jb.played(), 12);
        QCOMPARE(jb.concealed(), JitterBuffer::kMaxMissRun);
    }

    void concealmentUsesFrameSizeForSilence()
    {
        JitterBuffer jb(160, 1);
        jb.push(1, frame(5, 40)); // a short network frame
        QByteArray out;
        QVERIFY(jb.pop(out));
        for (int i = 0; i < 4; ++i) {
            QVERIFY(jb.pop(out));
            QCOMPARE(out.size(), 80);
        }
        QVERIFY(jb.pop(out));
        QCOMPARE(out.size(), 320);
    }

    void oneSampleFrameFadesWithDivisorOne()
    {
        JitterBuffer jb(1, 1);
        jb.push(1, frame(1000, 1));
        QByteArray out;
        QVERIFY(jb.pop(out));
        QVERIFY(jb.pop(out));
        QCOMPARE(sampleAt(out, 0), qint16(1000));
        QVERIFY(jb.pop(out));
        QCOMPARE(sampleAt(out, 0), qint16(750));
    }

    void capDiscardsOldest()
    {
        JitterBuffer jb(160, 3);
        for (int s = 0; s < 30; ++s)
            jb.push(quint16(s), frame(qint16(s)));
        QByteArray out;
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(0));
        QCOMPARE(jb.bufferedFrames(), 24);
        QCOMPARE(jb.capDiscarded(), 5);
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(6)); // the cursor moved up to the lowest remaining frame
        QCOMPARE(jb.concealed(), 0);
    }

    void emptyFrameIgnored()
    {
        JitterBuffer jb(160, 1);
        jb.push(1, QByteArray());
        QByteArray out;
        QVERIFY(!jb.pop(out));
    }

    void resetClearsEverything()
    {
        JitterBuffer jb(160, 1);
        jb.push(3, frame(3));
        jb.push(3, frame(3));
        jb.push(1, frame(1));
        QByteArray out;
        QVERIFY(jb.pop(out));
        QVERIFY(jb.pop(out));
        jb.reset();
        QCOMPARE(jb.played(), 0);
        QCOMPARE(jb.concealed(), 0);
        QCOMPARE(jb.reordered(), 0);
        QCOMPARE(jb.late(), 0);
        QCOMPARE(jb.dup(), 0);
        QCOMPARE(jb.capDiscarded(), 0);
        QCOMPARE(jb.bufferedFrames(), 0);
        QVERIFY(!jb.pop(out));
        // A fresh start: an old number is not late any more, and no concealment
        // repeats a frame from before the reset.
        jb.push(1, frame(9));
        QVERIFY(jb.pop(out));
        QCOMPARE(out, frame(9));
        QCOMPARE(jb.late(), 0);
    }
};

QUORBA_TEST_MAIN(TestJitterBuffer)
#include "tst_jitterbuffer.moc"
