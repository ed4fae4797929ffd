#include "call/MediaFrame.h"
#include "tests/support/TestMain.h"

#include <QtTest>

#include <bit>

namespace {

// Mu-law by exponent and mantissa of the biased 14-bit magnitude, without tables.
quint8 independentEncode(qint16 sample)
{
    const int v = int(sample) >> 2;
    const bool negative = v < 0;
    const int magnitude = std::min(negative ? -v : v, 8159) + 33; // 33 .. 8192
    if (magnitude >= 8192)
        return negative ? 0x00 : 0x80;
    const int exponent = int(std::bit_width(unsigned(magnitude))) - 6; // 32..63 -> 0, 4096..8191 -> 7
    const int mantissa = (magnitude >> (exponent + 1)) & 0x0F;
    return quint8((negative ? 0x7F : 0xFF) ^ ((exponent << 4) | mantissa));
}

int independentDecode(quint8 code)
{
    const int u = (~code) & 0xFF;
    const int exponent = (u >> 4) & 7;
    const int mantissa = u & 0x0F;
    const int magnitude = ((2 * mantissa + 33) << (exponent + 2)) - 132;
    return (u & 0x80) ? -magnitude : magnitude;
}

QByteArray pcm(std::initializer_list<int> samples)
{
    QByteArray out;
    for (int s : samples) {
        out.append(char(s & 0xFF));
        out.append(char((s >> 8) & 0xFF));
    }
    return out;
}

} // namespace

class TestMediaFrame : public QObject
{
    Q_OBJECT
private slots:
    void encoderMatchesIndependentFormulaForEveryInput()
    {
        QByteArray all;
        all.reserve(65536 * 2);
        for (int s = -32768; s <= 32767; ++s) {
            all.append(char(s & 0xFF));
            all.append(char((s >> 8) & 0xFF));
        }
        const QByteArray encoded = mulawEncode(all);
        QCOMPARE(encoded.size(), 65536);
        for (int s = -32768; s <= 32767; ++s) {
            const quint8 got = quint8(encoded.at(s + 32768));
            if (got != independentEncode(qint16(s)))
                QFAIL(qPrintable(QStringLiteral("sample %1 encodes to 0x%2, expected 0x%3")
                                     .arg(s)
                                     .arg(got, 2, 16, QLatin1Char('0'))
                                     .arg(independentEncode(qint16(s)), 2, 16, QLatin1Char('0'))));
            QCOMPARE(mulawEncodeSample(qint16(s)), got);
        }
    }

    void decoderMatchesIndependentFormulaForEveryCode()
    {
        QByteArray codes;
        for (int u = 0; u < 256; ++u)
            codes.append(char(u));
        const QByteArray decoded = mulawDecode(codes);
        QCOMPARE(decoded.size(), 512);
        for (int u = 0; u < 256; ++u) {
            const int s = qint16(quint16(quint8(decoded.at(2 * u))) | quint16(quint8(decoded.at(2 * u + 1))) << 8);
            QCOMPARE(s, independentDecode(quint8(u)));
            QCOMPARE(int(mulawDecodeSample(quint8(u))), s);
        }
    }

    void referenceValues_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("code");
        for (int s = 0; s <= 3; ++s)
            QTest::addRow("%d", s) << s << 0xFF;
        for (int s = -8; s <= -1; ++s)
            QTest::addRow("%d", s) << s << 0x7E;
        QTest::newRow("+32767") << 32767 << 0x80;
        QTest::newRow("-32768") << -32768 << 0x00;
    }
    void referenceValues()
    {
        QFETCH(int, sample);
        QFETCH(int, code);
        QCOMPARE(int(mulawEncodeSample(qint16(sample))), code);
    }

    void decodeReferencesAndRoundTrips()
    {
        QCOMPARE(int(mulawDecodeSample(0xFF)), 0);
        QCOMPARE(int(mulawDecodeSample(0x7F)), 0);
        QCOMPARE(int(mulawDecodeSample(0x80)), 32124);
        QCOMPARE(int(mulawDecodeSample(0x00)), -32124);
        QCOMPARE(mulawDecode(mulawEncode(pcm({0, 32767, -32768}))), pcm({0, 32124, -32124}));
        // Every decoded level encodes back to a code of the same level.
        for (int u = 0; u < 256; ++u) {
            const qint16 level = mulawDecodeSample(quint8(u));
            QCOMPARE(mulawDecodeSample(mulawEncodeSample(level)), level);
        }
    }

    void encoderIgnoresTrailingOddByte()
    {
        QCOMPARE(mulawEncode(QByteArray(321, '\0')).size(), 160);
        QCOMPARE(mulawEncode(QByteArray(1, '\x7f')).size(), 0);
        QCOMPARE(mulawDecode(QByteArray(7, '\xff')).size(), 14);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codec");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("header only") << QByteArray("V\x02\x00\x00", 4) << true << 2 << 0 << QByteArray();
        QTest::newRow("three bytes") << QByteArray("V\x02\x00", 3) << false << 0 << 0 << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << QByteArray();
        QTest::newRow("kind 0") << QByteArray("V\x00\x00\x00\x01", 5) << false << 0 << 0 << QByteArray();
        QTest::newRow("kind 3") << QByteArray("V\x03\x00\x00\x01", 5) << false << 0 << 0 << QByteArray();
        QTest::newRow("codec 2") << QByteArray("V\x02\x02\x00\x01", 5) << false << 0 << 0 << QByteArray();
        QTest::newRow("codec 0x81") << QByteArray("V\x02\x81\x00\x01", 5) << false << 0 << 0 << QByteArray();
        QTest::newRow("bad magic") << QByteArray("v\x02\x00\x00\x01", 5) << false << 0 << 0 << QByteArray();
        QTest::newRow("reserved ignored") << QByteArray("V\x01\x01\xff\xaa\xbb", 6) << true << 1 << 1
                                          << QByteArray("\xaa\xbb", 2);
        QTest::newRow("odd L16 payload") << QByteArray("V\x02\x00\x00\x01\x02\x03", 7) << true << 2 << 0
                                         << QByteArray("\x01\x02\x03", 3);
    }
    void parse()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, ok);
        QFETCH(int, kind);
        QFETCH(int, codec);
        QFETCH(QByteArray, payload);
        quint8 k = 0xEE;
        quint8 c = 0xEE;
        QByteArray p("untouched");
        QCOMPARE(parseMediaFrame(frame, &k, &c, &p), ok);
        if (ok) {
            QCOMPARE(int(k), kind);
            QCOMPARE(int(c), codec);
            QCOMPARE(p, payload);
        } else {
            QCOMPARE(int(k), 0xEE);
            QCOMPARE(int(c), 0xEE);
            QCOMPARE(p, QByteArray("untouched"));
        }
        QCOMPARE(parseMediaFrame(frame), ok); // outputs are optional
    }

    void packAndDecode()
    {
        const QByteArray payload("\x10\x20\x30", 3);
        const QByteArray frame = packMediaFrame(1, 1, payload);
        QCOMPARE(frame, QByteArray("V\x01\x01\x00\x10\x20\x30", 7));
        // L16 keeps its bytes as they came (also an odd tail); mu-law doubles; others give nothing.
        QCOMPARE(decodeMediaPayload(0, payload), payload);
        QCOMPARE(decodeMediaPayload(1, payload).size(), 6);
        QCOMPARE(decodeMediaPayload(1, payload), mulawDecode(payload));
        QVERIFY(decodeMediaPayload(2, payload).isEmpty());
    }
};

QUORBA_TEST_MAIN(TestMediaFrame)
#include "tst_mediaframe.moc"
