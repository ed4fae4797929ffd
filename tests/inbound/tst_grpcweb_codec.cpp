/*
 * Table-driven checks of the grpcweb functions: varints, protobuf fields, frames, the two reply
 * decoders, the trailer's status and the reconnect delays. Expected bytes are either written out
 * as hex or built with the fake gateway's own helpers, so the encoder under test does not confirm
 * itself. Malformed input is part of the contract: the decoders return what they read before the
 * damage, or a fallback, instead of reporting an error. No network connection is opened; each slot
 * calls the functions directly.
 */
#include "inbound/GrpcWebNotificationClient.h"
#include "tests/support/FakeNotificationGateway.h"
#include "tests/support/TestMain.h"

#include <QRandomGenerator>

using GW = FakeNotificationGateway;

// Frames and protobuf fields as the gateway and the client exchange them,
// checked byte for byte against an encoding written independently.
class TestGrpcWebCodec : public QObject
{
    Q_OBJECT
private slots:
    void varint_data()
    {
        // A varint carries seven bits per byte, lowest group first, with the high bit set on every
        // byte but the last. For 300 the low group is 0x2c, sent as ac, and the rest is 2, sent as
        // 02. The largest 64-bit value needs nine full groups and one more bit, hence ten bytes
        // ending in 01.
        QTest::addColumn<quint64>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("0") << quint64(0) << QByteArray::fromHex("00");
        QTest::newRow("127") << quint64(127) << QByteArray::fromHex("7f");
        QTest::newRow("128") << quint64(128) << QByteArray::fromHex("8001");
        QTest::newRow("300") << quint64(300) << QByteArray::fromHex("ac02");
        QTest::newRow("16384") << quint64(16384) << QByteArray::fromHex("808001");
        QTest::newRow("2^32") << (quint64(1) << 32) << QByteArray::fromHex("8080808010");
        QTest::newRow("max") << ~quint64(0) << QByteArray::fromHex("ffffffffffffffffff01");
    }
    void varint()
    {
        QFETCH(quint64, value);
        QFETCH(QByteArray, bytes);
        QCOMPARE(grpcweb::encodeVarint(value), bytes);
        qsizetype pos = 0;
        quint64 back = 0;
        // The extra "xyz" shows that reading stops at the first byte without the high bit: pos
        // must end at the varint's own length, not at the end of the buffer.
        QVERIFY(grpcweb::readVarint(bytes + "xyz", pos, back));
        QCOMPARE(back, value);
        QCOMPARE(pos, bytes.size());
        // Cut short, it reads nothing and leaves the position alone.
        pos = 0;
        // One-byte values are left out, since cutting them leaves an empty buffer and not a varint
        // broken off midway.
        if (bytes.size() > 1) {
            QVERIFY(!grpcweb::readVarint(bytes.left(bytes.size() - 1), pos, back));
            QCOMPARE(pos, qsizetype(0));
        }
    }

    void requestBytes()
    {
        // AddConnection with an empty device id: the empty field is written too.
        // Flag, length 11, field 1 "user-1!" (key 0a, length 7), field 2 empty (key 12, length 0).
        const QByteArray expected = QByteArray::fromHex("000000000b") + QByteArray::fromHex("0a07") + "user-1!" + QByteArray::fromHex("1200");
        QCOMPARE(grpcweb::messageFrame(grpcweb::encodeAddConnectionRequest(QStringLiteral("user-1!"), QString())),
                 expected);
        QCOMPARE(grpcweb::messageFrame(grpcweb::encodeStreamNotificationsRequest(QStringLiteral("c"))),
                 QByteArray::fromHex("0000000003") + QByteArray::fromHex("0a01") + "c");
        // Non-ASCII goes as UTF-8; the length counts bytes.
        QByteArray f;
        grpcweb::appendProtoField(f, 2, QStringLiteral("é"));
        // Key 12 is field 2 with wire type 2 (2 * 8 + 2 = 18). The length is 2 because the single
        // character takes the two bytes c3 a9.
        QCOMPARE(f, QByteArray::fromHex("1202c3a9"));
        // A value over 127 bytes takes a two-byte length; a high field number a two-byte key.
        f.clear();
        const QString longText(200, QLatin1Char('x'));
        grpcweb::appendProtoField(f, 16, longText);
        // Field 16 gives the key 16 * 8 + 2 = 130, sent as 82 01, and the length 200 is sent as c8
        // 01. These four bytes and the 200 of text make the 204 checked next.
        QCOMPARE(f.left(4), QByteArray::fromHex("8201c801"));
        QCOMPARE(f.size(), 204);
        QCOMPARE(GW::requestField(grpcweb::messageFrame(f), 16), longText);
    }

    void frameLength()
    {
        const QByteArray big(70000, 'a');
        const QByteArray fr = grpcweb::messageFrame(big);
        // The length is four bytes, big-endian, after the flag byte: 70000 is 0x00011170. A
        // trailer frame differs by its flag 80; its 13 characters give the length 0d.
        QCOMPARE(fr.left(5), QByteArray::fromHex("0000011170"));
        QCOMPARE(grpcweb::trailerFrame("grpc-status:0").left(5), QByteArray::fromHex("800000000d"));
    }

    void decodeNotification_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("expected"); // callId, clientId, type, details

        // Field 6 holds the call id. Most rows put it before or after something odd to see whether
        // decoding carries on past that point.
        const QByteArray call = GW::field(6, "call-9");
        const QString longDetails = QStringLiteral("{\"caller_number\":\"%1\"}").arg(QString(150, QLatin1Char('7')));
        QTest::newRow("full") << GW::notification(QStringLiteral("c1"), QStringLiteral("t1"), QStringLiteral("inbound"),
                                                  QStringLiteral("{\"a\":1}"))
                              << QStringList{"c1", "t1", "inbound", "{\"a\":1}"};
        QTest::newRow("detail over 127 bytes")
            << GW::notification(QStringLiteral("c2"), QString(), QStringLiteral("call"), longDetails)
            << QStringList{"c2", "", "call", longDetails};
        // Key 19 is field 3 with wire type 1, which takes eight bytes; key 25 is field 4 with wire
        // type 5, which takes four. Skipping a wrong number of bytes would lose the call id behind
        // them.
        QTest::newRow("fixed64 and fixed32 skipped")
            << (QByteArray::fromHex("19") + QByteArray(8, '\xff') + QByteArray::fromHex("25") + QByteArray(4, '\x01')
                + call)
            << QStringList{"call-9", "", "", ""};
        QTest::newRow("varint skipped") << (GW::varintField(7, 1ull << 40) + call) << QStringList{"call-9", "", "", ""};
        // Key 4b is field 9 with wire type 3, whose size the decoder cannot tell, so it stops
        // there. "late" is a valid type field but must not show up in the result.
        QTest::newRow("unknown wire type ends, keeps earlier")
            << (call + QByteArray::fromHex("4b") + GW::field(9, "late")) << QStringList{"call-9", "", "", ""};
        // Key 4a is field 9, the type. It announces 16 bytes but three are left, and those three
        // become the value.
        QTest::newRow("length past the end takes the rest")
            << (call + QByteArray::fromHex("4a10") + "abc") << QStringList{"call-9", "", "abc", ""};
        // The byte ca has its high bit set and nothing follows, so no key can be read. The call id
        // decoded earlier stays.
        QTest::newRow("truncated key ends") << (call + QByteArray::fromHex("ca")) << QStringList{"call-9", "", "", ""};
        QTest::newRow("last repeated field wins")
            << (call + GW::field(6, "call-10")) << QStringList{"call-10", "", "", ""};
        QTest::newRow("empty") << QByteArray() << QStringList{"", "", "", ""};
    }
    void decodeNotification()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, expected);
        const NotificationMessage m = grpcweb::decodeNotification(payload);
        QCOMPARE((QStringList{m.callId, m.clientId, m.type, m.extraDetails}), expected);
    }

    void connectionIdFromReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // Builds a whole reply, a data frame followed by a trailer frame, since
        // connectionIdFromReply takes the full body and not a bare message.
        const auto msg = [](const QByteArray &m) { return GW::frame(0, m) + GW::frame(0x80, "grpc-status:0"); };
        QTest::newRow("field 3") << msg(GW::field(3, "conn-42")) << "conn-42";
        QTest::newRow("no field 3: client id") << msg(GW::field(1, "x")) << "client-7";
        QTest::newRow("empty field 3 ignored") << msg(GW::field(3, "")) << "client-7";
        QTest::newRow("last non-empty field 3") << msg(GW::field(3, "a") + GW::field(3, "b") + GW::field(3, "")) << "b";
        QTest::newRow("varint skipped") << msg(GW::varintField(2, 5) + GW::field(3, "c")) << "c";
        // Key 11 is field 2 with wire type 1. Unlike decodeNotification, this decoder stops at
        // such a field, so the field 3 behind it goes unseen and the client id is returned.
        QTest::newRow("fixed64 ends the decoding")
            << msg(QByteArray::fromHex("11") + QByteArray(8, '\0') + GW::field(3, "d")) << "client-7";
        // An empty data frame is nothing but its header: one flag byte and four length bytes.
        QTest::newRow("five bytes only") << GW::frame(0, QByteArray()) << "client-7";
        QTest::newRow("empty body") << QByteArray() << "client-7";
        // The frame length is not consulted: bytes past the first frame are read as fields.
        QTest::newRow("frame length ignored") << (GW::frame(0, QByteArray()) + GW::field(3, "e")) << "e";
    }
    void connectionIdFromReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(grpcweb::connectionIdFromReply(body, QStringLiteral("client-7")), expected);
    }

    void parseGrpcStatus_data()
    {
        QTest::addColumn<QByteArray>("trailer");
        QTest::addColumn<int>("status");
        QTest::newRow("plain") << QByteArray("grpc-status:9\r\ngrpc-message:gone\r\n") << 9;
        QTest::newRow("capitals and spaces") << QByteArray("GRPC-STATUS :  3 \r\n") << 3;
        // The message's value has a colon of its own, which must not upset the search for the
        // status line after it.
        QTest::newRow("message first, LF only") << QByteArray("grpc-message:a:b\ngrpc-status: 0\n") << 0;
        QTest::newRow("blank lines") << QByteArray("\r\n\r\ngrpc-status:14\r\n\r\n") << 14;
        QTest::newRow("unparsable then parsable") << QByteArray("grpc-status: x\r\ngrpc-status: 5") << 5;
        QTest::newRow("first parsable wins") << QByteArray("grpc-status:1\r\ngrpc-status:2") << 1;
        // A result of -1 means that no status could be read, which keeps it apart from 0, the gRPC
        // code for success.
        QTest::newRow("no status") << QByteArray("grpc-message: fine") << -1;
        QTest::newRow("no colon") << QByteArray("grpc-status 9") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void parseGrpcStatus()
    {
        QFETCH(QByteArray, trailer);
        QFETCH(int, status);
        QCOMPARE(grpcweb::parseGrpcStatus(trailer), status);
    }

    void backoffWait_data()
    {
        QTest::addColumn<int>("nominal");
        QTest::addColumn<quint32>("random");
        QTest::addColumn<int>("wait");
        // The random number spreads the wait over the upper half of the nominal delay: 0 gives
        // 1000 of 2000, the middle value 1500 and the largest 2000.
        QTest::newRow("2000 low") << 2000 << quint32(0) << 1000;
        QTest::newRow("2000 high") << 2000 << quint32(0xffffffffu) << 2000;
        QTest::newRow("2000 middle") << 2000 << quint32(0x80000000u) << 1500;
        QTest::newRow("30000 low") << 30000 << quint32(0) << 15000;
        QTest::newRow("30000 high") << 30000 << quint32(0xffffffffu) << 30000;
        // With integer halving 3 / 2 is 1, and the longest wait expected is 1 + 1 = 2, so an odd
        // delay never exceeds its nominal value.
        QTest::newRow("odd nominal") << 3 << quint32(0xffffffffu) << 2;
        QTest::newRow("zero") << 0 << quint32(0xffffffffu) << 0;
    }
    void backoffWait()
    {
        QFETCH(int, nominal);
        QFETCH(quint32, random);
        QFETCH(int, wait);
        QCOMPARE(grpcweb::reconnectWaitMs(nominal, random), wait);
    }

    void backoffSchedule()
    {
        QList<int> nominal{2000};
        // Each delay is fed back in to get the next one. It doubles until 16000 would become
        // 32000, which the limit cuts to 30000, where it stays.
        while (nominal.size() < 8)
            nominal.append(grpcweb::nextReconnectDelayMs(nominal.last(), 30000));
        QCOMPARE(nominal, (QList<int>{2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000}));
        // Every wait lies within half the nominal delay and the nominal delay.
        QRandomGenerator rng(7);
        // The generator's fixed seed repeats the same draws on every run, so a failure can be
        // reproduced.
        for (int d : nominal) {
            for (int i = 0; i < 1000; ++i) {
                const int w = grpcweb::reconnectWaitMs(d, rng.generate());
                QVERIFY2(w >= d / 2 && w <= d, qPrintable(QString::number(w)));
            }
        }
    }
};

QUORBA_TEST_MAIN(TestGrpcWebCodec)
#include "tst_grpcweb_codec.moc"
