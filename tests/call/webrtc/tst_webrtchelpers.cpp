#include "call/webrtc/JitterBuffer.h"
#include "call/webrtc/WebRtcMedia.h"
#include "call/webrtc/WebRtcSignalling.h"
#include "call/webrtc/WebRtcTraffic.h"

#include "tests/support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace {
QByteArray rtp(quint8 b0, quint8 b1, quint16 seq, const QByteArray &rest)
{
    QByteArray p(12, '\0');
    p[0] = char(b0);
    p[1] = char(b1);
    qToBigEndian<quint16>(seq, p.data() + 2);
    return p + rest;
}

const char kPem[] = "-----BEGIN CERTIFICATE-----\n"
                    "MIIBdDCCARmgAwIBAgIUV9qt0SbTyM38U2zm5MYHrMyZHZQwCgYIKoZIzj0EAwIw\n"
                    "DzENMAsGA1UEAwwEdGVzdDAeFw0yNjEyMTQwNTU5NTZaFw0zNjEyMTEwNTU5NTZa\n"
                    "MA8xDTALBgNVBAMMBHRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQpDuoh\n"
                    "EZa+7UjMGiOhEcs09b7AU/tSjWjY0gesM8cZttCTRtWiIdRaoNyWSQ/OIt3pYeCq\n"
                    "v71TLkiN7FQOcYsAo1MwUTAdBgNVHQ4EFgQUxQx9D5IUhIPL88e/9mBvJ5/5+6ow\n"
                    "HwYDVR0jBBgwFoAUxQx9D5IUhIPL88e/9mBvJ5/5+6owDwYDVR0TAQH/BAUwAwEB\n"
                    "/zAKBggqhkjOPQQDAgNJADBGAiEAheTNcvb/+NYz+JtTukTl2Y06KgzhzycMHylo\n"
                    "EojIdGQCIQC7wJIs0hFM5vI+fM2eg05tTays/YUBFUSSq0p0yP0QDQ==\n"
                    "-----END CERTIFICATE-----\n";
} // namespace

class TestWebRtcHelpers : public QObject
{
    Q_OBJECT
private slots:
    // Running byte totals in, the growth since the previous sample out.
    void trafficMeter()
    {
        WebRtcTrafficMeter meter;
        WebRtcTraffic g = meter.advance({1000, 3000});
        QCOMPARE(g.sent, quint64(1000));
        QCOMPARE(g.received, quint64(3000));
        g = meter.advance({1500, 3000});
        QCOMPARE(g.sent, quint64(500));
        QCOMPARE(g.received, quint64(0));
        // A total that went back (a new transport) counts from zero.
        g = meter.advance({200, 3100});
        QCOMPARE(g.sent, quint64(200));
        QCOMPARE(g.received, quint64(100));
        meter.reset();
        g = meter.advance({300, 400});
        QCOMPARE(g.sent, quint64(300));
        QCOMPARE(g.received, quint64(400));
    }

    // ---- RTP header parser
    void rtpParse_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("kind"); // 0 ignored, 1 non-audio, 2 audio
        QTest::addColumn<int>("header");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("12 bytes: too short") << rtp(0x80, 0, 1, {}) << 0 << 0 << QByteArray();
        QTest::newRow("13 bytes: one payload byte") << rtp(0x80, 0, 1, "\x55") << 2 << 12 << QByteArray("\x55");
        QTest::newRow("marker bit set") << rtp(0x80, 0x80, 1, "ab") << 2 << 12 << QByteArray("ab");
        QTest::newRow("two CSRCs") << rtp(0x82, 0, 1, QByteArray(8, 'c') + "xy") << 2 << 20 << QByteArray("xy");
        QTest::newRow("CSRCs fill the packet") << rtp(0x82, 0, 1, QByteArray(8, 'c')) << 0 << 0 << QByteArray();
        QTest::newRow("extension") << rtp(0x90, 0, 1, QByteArray("\xBE\xDE\x00\x01", 4) + "1234" + "pq") << 2 << 20
                                   << QByteArray("pq");
        QTest::newRow("X flag, header too short") << rtp(0x90, 0, 1, QByteArray("\xBE\xDE\x00", 3)) << 0 << 0 << QByteArray();
        QTest::newRow("X flag with CSRC, short") << rtp(0x91, 0, 1, QByteArray(4, 'c') + "\xBE\xDE\x00") << 0 << 0
                                                 << QByteArray();
        QTest::newRow("extension longer than packet") << rtp(0x90, 0, 1, QByteArray("\xBE\xDE\x00\x05", 4) + "12") << 0
                                                      << 0 << QByteArray();
        QTest::newRow("padding") << rtp(0xA0, 0, 1, QByteArray("abc\x00\x00\x03", 6)) << 2 << 12 << QByteArray("abc");
        QTest::newRow("pad count beyond payload keeps it") << rtp(0xA0, 0, 1, QByteArray("ab\x09", 3)) << 2 << 12
                                                           << QByteArray("ab\x09", 3);
        QTest::newRow("pad count zero keeps it") << rtp(0xA0, 0, 1, QByteArray("ab\x00", 3)) << 2 << 12
                                                 << QByteArray("ab\x00", 3);
        QTest::newRow("padding eats everything") << rtp(0xA0, 0, 1, QByteArray("\x01", 1)) << 0 << 0 << QByteArray();
        QTest::newRow("PT 8") << rtp(0x80, 8, 1, "ab") << 1 << 0 << QByteArray();
        QTest::newRow("version 1") << rtp(0x40, 0, 1, "ab") << 1 << 0 << QByteArray();
    }
    void rtpParse()
    {
        QFETCH(QByteArray, packet);
        QFETCH(int, kind);
        const RtpPacketInfo r = parseRtpPacket(packet);
        QCOMPARE(int(r.kind), kind);
        if (kind == 2) {
            QTEST(r.headerLength, "header");
            QTEST(r.payload, "payload");
            QCOMPARE(r.seq, quint16(1));
        }
    }

    void rtpSequenceAndType()
    {
        const RtpPacketInfo r = parseRtpPacket(rtp(0x80, 0x88, 0xABCD, "z"));
        QCOMPARE(int(r.kind), int(RtpPacketInfo::Kind::NonAudio));
        QCOMPARE(r.payloadType, quint8(8));
        QCOMPARE(r.seq, quint16(0xABCD));
    }

    void rtpLogLine()
    {
        QCOMPARE(rtpPacketLogLine(1, 77, 12, QByteArray::fromHex("0a1b2c3d4e5f60718293")),
                 QStringLiteral("[webrtc] rtp  1: seq=77 hdr=12 len=10 first8=0A 1B 2C 3D 4E 5F 60 71"));
        QCOMPARE(rtpPacketLogLine(12, 5, 20, QByteArray(160, '\xff')),
                 QStringLiteral("[webrtc] rtp 12: seq=5 hdr=20 len=160 first8=FF FF FF FF FF FF FF FF  <-- CONSTANT 0xFF"));
        QCOMPARE(rtpPacketLogLine(3, 1, 12, QByteArray("\x0a", 1)),
                 QStringLiteral("[webrtc] rtp  3: seq=1 hdr=12 len=1 first8=0A  <-- CONSTANT 0x0A"));
    }

    // ---- candidate classification
    void candidateTypes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("type");
        QTest::newRow("host") << "a=candidate:1 1 UDP 2130706431 192.168.1.2 5000 typ host" << "host";
        QTest::newRow("srflx") << "a=candidate:2 1 udp 1694498815 203.0.113.5 6000 typ srflx raddr 0.0.0.0 rport 0" << "srflx";
        QTest::newRow("prflx") << "candidate:3 1 udp 1 203.0.113.5 6001 typ prflx" << "prflx";
        QTest::newRow("relay udp") << "a=candidate:4 1 UDP 16777215 198.51.100.1 3478 typ relay" << "relay/udp";
        QTest::newRow("relay tcp") << "a=candidate:4 1 TCP 16777215 198.51.100.1 3478 typ relay" << "relay/tcp";
        QTest::newRow("relay, no protocol") << "typ relay" << "relay";
        QTest::newRow("type word is case-sensitive") << "a=candidate:4 1 udp 1 1.2.3.4 9 TYP RELAY" << "host";
    }
    void candidateTypes()
    {
        QFETCH(QString, line);
        QTEST(candidateType(line), "type");
    }

    // ---- network simulation settings
    void netSim_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QList<int>>("fields"); // from, to, jitter, loss, pop-skip
        QTest::newRow("empty") << "" << false << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("only to") << "to=30" << false << QList<int>{0, 30, 0, 0, 0};
        QTest::newRow("example") << "from=10,to=40,loss_pct=5,jitter_ms=60" << true << QList<int>{10, 40, 60, 5, 0};
        QTest::newRow("blanks and empty pieces") << " from = 3 ,, pop_skip_pct= 100 ," << true << QList<int>{3, 0, 0, 0, 100};
        QTest::newRow("later overrides") << "loss_pct=5,loss_pct=0" << false << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("not a number") << "jitter_ms=abc,loss_pct=7x" << false << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("unknown keys, no =, leading =") << "foo=9,loss_pct,=5,LOSS_PCT=5" << false << QList<int>{0, 0, 0, 0, 0};
    }
    void netSim()
    {
        QFETCH(QString, value);
        QFETCH(QList<int>, fields);
        const NetSimConfig c = parseNetSim(value);
        QTEST(c.active, "active");
        QCOMPARE((QList<int>{c.from, c.to, c.jitterMs, c.lossPct, c.popSkipPct}), fields);
    }

    void netSimWindow()
    {
        NetSimConfig c = parseNetSim(QStringLiteral("from=10,to=40,loss_pct=5"));
        QVERIFY(!c.inWindow(9));
        QVERIFY(c.inWindow(10));
        QVERIFY(c.inWindow(39));
        QVERIFY(!c.inWindow(40));
        c = parseNetSim(QStringLiteral("from=5,jitter_ms=60"));
        QVERIFY(c.inWindow(100000)); // no end
        c = parseNetSim(QStringLiteral("from=40,to=40,jitter_ms=60"));
        for (int s = 0; s < 100; ++s)
            QVERIFY(!c.inWindow(s));
        QCOMPARE(netSimActiveText(parseNetSim(QStringLiteral("from=10,to=40,loss_pct=5,jitter_ms=60"))),
                 QStringLiteral("[netsim] ACTIVE — window 10-40s | jitter 60 ms | loss 5% | pop-skip 0% — INBOUND AUDIO "
                                "IS DELIBERATELY DEGRADED"));
        QCOMPARE(netSimActiveText(parseNetSim(QStringLiteral("pop_skip_pct=100"))),
                 QStringLiteral("[netsim] ACTIVE — window 0-ends | jitter 0 ms | loss 0% | pop-skip 100% — INBOUND AUDIO "
                                "IS DELIBERATELY DEGRADED"));
    }

    void boundedIsInRange()
    {
        QCOMPARE(boundedRandom(1), 0);
        int seen[5] = {};
        for (int i = 0; i < 5000; ++i) {
            const int v = boundedRandom(5);
            QVERIFY(v >= 0 && v < 5);
            ++seen[v];
        }
        for (int n : seen)
            QVERIFY(n > 700); // roughly uniform
    }

    // ---- playout catch-up
    void popCount_data()
    {
        QTest::addColumn<bool>("clock");
        QTest::addColumn<qint64>("lastTick");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("lastTickAfter");
        QTest::newRow("first tick after connect") << true << qint64(0) << qint64(21) << 1 << qint64(21);
        QTest::newRow("on time") << true << qint64(100) << qint64(120) << 1 << qint64(120);
        QTest::newRow("30 ms") << true << qint64(100) << qint64(130) << 1 << qint64(130);
        QTest::newRow("45 ms") << true << qint64(100) << qint64(145) << 2 << qint64(145);
        QTest::newRow("70 ms") << true << qint64(100) << qint64(170) << 3 << qint64(170);
        QTest::newRow("500 ms is capped") << true << qint64(100) << qint64(600) << 3 << qint64(600);
        QTest::newRow("early tick") << true << qint64(100) << qint64(105) << 1 << qint64(105);
        QTest::newRow("no clock") << false << qint64(100) << qint64(900) << 1 << qint64(100);
    }
    void popCount()
    {
        QFETCH(bool, clock);
        QFETCH(qint64, lastTick);
        QFETCH(qint64, now);
        QTEST(playoutPopCount(clock, now, lastTick), "count");
        QTEST(lastTick, "lastTickAfter");
    }

    // ---- control queue
    void controlQueue()
    {
        ControlQueue q;
        for (int i = 0; i < 33; ++i)
            QCOMPARE(q.enqueue(QString::number(i)), i < 32);
        const QStringList all = q.takeAll();
        QCOMPARE(all.size(), 32);
        QCOMPARE(all.first(), QStringLiteral("0"));
        QCOMPARE(all.last(), QStringLiteral("31"));
        QCOMPARE(q.size(), 0);
        QVERIFY(q.enqueue(QStringLiteral("again")));
    }

    // ---- statistics texts
    void statsTexts()
    {
        JitterBuffer jb(160, 1);
        jb.push(1, QByteArray(320, '\1'));
        jb.push(1, QByteArray(320, '\1'));
        QByteArray out;
        jb.pop(out);
        jb.pop(out);
        MediaCounters c;
        c.sent = 250;
        c.received = 2;
        c.dropped = 7;
        c.nonAudioIgnored = 4;
        QCOMPARE(statsSummaryText(c, jb),
                 QStringLiteral("sent 250 | recv 2 | played 1 | concealed 1 | reordered 0 | late 0 | dup 1 | cap-discarded 0"));
        QCOMPARE(sessionEndedText(c, jb),
                 QStringLiteral("[webrtc] session ended — sent 250 | received 2 | played 1 | concealed 1 | reordered 0 | "
                                "late 0 | dup 1 | cap-discarded 0 | dropped (track closed) 7 | non-audio ignored 4"));
    }

    // ---- what the media library's debug lines may not show
    void redaction_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("turn userinfo") << "webrtcnice: adding turn server, turn://al%40ice:s3cr%2Ft@198.51.100.1:3478"
                                       << "webrtcnice: adding turn server, turn://***@198.51.100.1:3478";
        QTest::newRow("turns userinfo") << "uri TURNS://u:p@h:5349?transport=tcp" << "uri TURNS://***@h:5349?transport=tcp";
        QTest::newRow("ice-pwd attribute") << "a=ice-pwd:Zx9Abc+/def" << "a=ice-pwd:***";
        QTest::newRow("pwd in credentials") << "ufrag:abc pwd:Zx9Abc+/def" << "ufrag:abc pwd:***";
        QTest::newRow("password quoted") << "password 'hunter2' set" << "password '***' set";
        QTest::newRow("credential=") << "credential=topsecret, user=x" << "credential=***, user=x";
        QTest::newRow("plain words stay") << "credentials are checked; no password needed"
                                          << "credentials are checked; no password ***";
        QTest::newRow("nothing secret") << "ICE gathering state change from new(0) to gathering(1)"
                                        << "ICE gathering state change from new(0) to gathering(1)";
    }
    void redaction()
    {
        QFETCH(QString, line);
        QTEST(redactWebRtcDebugLine(line), "expected");
    }

    // ---- private addresses
    void privateAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("10/8") << "10.1.2.3" << true;
        QTest::newRow("172.16/12 low") << "172.16.0.1" << true;
        QTest::newRow("172.16/12 high") << "172.31.255.254" << true;
        QTest::newRow("172.32 is public") << "172.32.0.1" << false;
        QTest::newRow("172.15 is public") << "172.15.255.255" << false;
        QTest::newRow("192.168/16") << "192.168.0.10" << true;
        QTest::newRow("192.169 is public") << "192.169.0.1" << false;
        QTest::newRow("loopback v4") << "127.0.0.1" << true;
        QTest::newRow("link-local v4") << "169.254.10.1" << true;
        QTest::newRow("loopback v6") << "::1" << true;
        QTest::newRow("link-local v6") << "fe80::1" << true;
        QTest::newRow("unique-local v6") << "fd12:3456::1" << true;
        QTest::newRow("public v6") << "2001:db8::1" << false;
        QTest::newRow("mapped private v4") << "::ffff:10.0.0.1" << true;
        QTest::newRow("public v4") << "203.0.113.7" << false;
        QTest::newRow("mDNS name") << "1f4712db-ea17-4bcf-a596-105139dfd8bf.local" << false;
        QTest::newRow("host name") << "localhost" << false;
        QTest::newRow("empty") << "" << false;
    }
    void privateAddress()
    {
        QFETCH(QString, host);
        QTEST(isPrivateAddress(host), "isPrivate");
    }

    // ---- answer candidate pruning
    void prune_data()
    {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<int>("kept");

        const QString head = QStringLiteral("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\n");
        const QString privHost = QStringLiteral("a=candidate:1 1 udp 2130706431 192.168.1.20 40000 typ host\r\n");
        const QString privHost2 = QStringLiteral("a=candidate:2 1 udp 2130706431 10.0.0.5 40002 typ host\r\n");
        const QString pubHost = QStringLiteral("a=candidate:3 1 udp 2130706431 203.0.113.9 40004 typ host\r\n");
        const QString srflxA = QStringLiteral("a=candidate:4 1 udp 1694498815 198.51.100.7 50001 typ srflx raddr 10.0.0.5 rport 40002\r\n");
        const QString srflxB = QStringLiteral("a=candidate:5 1 udp 1694498815 198.51.100.7 50002 typ srflx raddr 10.0.0.5 rport 40002\r\n");
        const QString relay = QStringLiteral("a=candidate:6 1 udp 16777215 198.51.100.99 3478 typ relay raddr 198.51.100.7 rport 50001\r\n");
        const QString shortCand = QStringLiteral("a=candidate:7 1 udp 1 10.9.9.9\r\n");
        const QString tail = QStringLiteral("a=end-of-candidates\r\n");

        QTest::newRow("all private kept (LAN peer)") << head + privHost + privHost2 + tail << head + privHost + privHost2 + tail
                                                     << QStringList() << 0;
        QTest::newRow("private host dropped") << head + privHost + pubHost + tail << head + pubHost + tail
                                              << QStringList{"192.168.1.20 (private host)"} << 1;
        QTest::newRow("symmetric NAT srflx dropped with a relay")
            << head + srflxA + srflxB + relay + tail << head + relay + tail
            << QStringList{"198.51.100.7 (symmetric-NAT srflx)"} << 1;
        QTest::newRow("srflx pair kept without a relay") << head + srflxA + srflxB + pubHost << head + srflxA + srflxB + pubHost
                                                         << QStringList() << 0;
        QTest::newRow("one srflx port is no symmetric NAT") << head + srflxA + relay << head + srflxA + relay << QStringList()
                                                            << 0;
        QTest::newRow("short candidate lines stay and do not count")
            << head + shortCand + privHost + pubHost << head + shortCand + pubHost
            << QStringList{"192.168.1.20 (private host)"} << 1;
        QTest::newRow("carriage returns and a trailing piece stay")
            << head + privHost + pubHost + QStringLiteral("a=x\r") << head + pubHost + QStringLiteral("a=x\r")
            << QStringList{"192.168.1.20 (private host)"} << 1;
        QTest::newRow("duplicate notes collapse")
            << head + privHost + privHost + pubHost << head + pubHost << QStringList{"192.168.1.20 (private host)"} << 1;
    }
    void prune()
    {
        QFETCH(QString, sdp);
        QFETCH(QStringList, notes);
        const AnswerPruning r = pruneAnswerCandidatesDetailed(sdp);
        QTEST(r.sdp, "expected");
        QCOMPARE(r.notes, notes);
        if (!notes.isEmpty())
            QTEST(r.kept, "kept");
    }

    void pruneLogLines()
    {
        const QString sdp = QStringLiteral("a=candidate:1 1 udp 1 192.168.1.20 4 typ host\n"
                                           "a=candidate:1 1 udp 1 203.0.113.1 4 typ host\n");
        QTest::ignoreMessage(QtInfoMsg, "[webrtc] pruned 1 dead answer candidate(s): 192.168.1.20 (private host) | 1 kept");
        pruneAnswerCandidates(sdp);
        QTest::ignoreMessage(QtInfoMsg, "[webrtc] every answer candidate looks unusable — keeping them all; this is a LAN "
                                        "peer or a server with no public path");
        QCOMPARE(pruneAnswerCandidates(QStringLiteral("a=candidate:1 1 udp 1 10.0.0.1 4 typ host\n")),
                 QStringLiteral("a=candidate:1 1 udp 1 10.0.0.1 4 typ host\n"));
    }

    // ---- DTLS fingerprint
    void fingerprintSelection()
    {
        QString alg;
        QByteArray hex;
        const QString sdp = QStringLiteral("v=0\r\na=fingerprint:sha-1 AA:BB\r\nm=audio 9 x 0\r\n"
                                           "a=fingerprint:SHA-256 0A:0b:0C\r\nm=application 9 x\r\n"
                                           "a=fingerprint:sha-256 FF:FF\r\n");
        QVERIFY(sdpFingerprint(sdp, &alg, &hex));
        QCOMPARE(alg, QStringLiteral("sha-256"));
        QCOMPARE(hex, QByteArray("0a0b0c"));
        QVERIFY(sdpFingerprint(QStringLiteral("v=0\na=fingerprint:sha-1 AA:BB\nm=audio 9 x 0\n"), &alg, &hex));
        QCOMPARE(alg, QStringLiteral("sha-1"));
        QCOMPARE(hex, QByteArray("aabb"));
        QVERIFY(!sdpFingerprint(QStringLiteral("v=0\nm=audio 9 x 0\n"), &alg, &hex));
        QVERIFY(!sdpFingerprint(QStringLiteral("a=fingerprint:sha-256\n"), &alg, &hex));
    }

    void certificateDigests()
    {
        QCOMPARE(certificateDigest(kPem, QStringLiteral("sha-256")),
                 QByteArray("8202d7637307e22dc8a5e4f6d55f60dffd4d845a3350572b23f6f410f7ec812b"));
        QCOMPARE(certificateDigest(kPem, QStringLiteral("sha-1")), QByteArray("eec44bbe3c3ed0371107f2f5e1ba1bed28a6f06b"));
        QVERIFY(certificateDigest(kPem, QStringLiteral("md5")).isEmpty());
        QVERIFY(certificateDigest("no certificate", QStringLiteral("sha-256")).isEmpty());
    }

    // ---- signalling bodies and texts
    void offerRequest()
    {
        const QVariantMap extras{{"role", "human"}, {"transcription_language", ""}, {"agent_id", "ag-7"}, {"type", "x"}};
        const QJsonObject o = QJsonDocument::fromJson(buildOfferRequest("c-1", "v=0\r\n", extras)).object();
        QCOMPARE(o.value("call_id").toString(), QStringLiteral("c-1"));
        QCOMPARE(o.value("sdp").toString(), QStringLiteral("v=0\r\n"));
        QCOMPARE(o.value("role").toString(), QStringLiteral("human"));
        QCOMPARE(o.value("agent_id").toString(), QStringLiteral("ag-7"));
        QVERIFY(!o.contains("transcription_language"));
        QCOMPARE(o.value("type").toString(), QStringLiteral("x"));
        QVERIFY(!buildOfferRequest("c", "s", {}).contains('\n'));
    }

    void signallingTexts()
    {
        QCOMPARE(signallingFailedText("Internal Server Error", 500, "busy"),
                 QStringLiteral("signalling failed: Internal Server Error (HTTP 500) — busy"));
        QCOMPARE(signallingFailedText("Connection refused", 0, ""), QStringLiteral("signalling failed: Connection refused"));
        QCOMPARE(answerLogLines(" v=0\r\nc=IN IP4 1.2.3.4\r\n a=setup:active\r\na=mid:0\r\na=fingerprint:sha-256 AA\r\n"
                                "a=candidate:1 1 udp 1 1.2.3.4 5 typ host"),
                 (QStringList{"c=IN IP4 1.2.3.4", "a=setup:active", "a=fingerprint:sha-256 AA",
                              "a=candidate:1 1 udp 1 1.2.3.4 5 typ host"}));
    }
};

QUORBA_TEST_MAIN(TestWebRtcHelpers)
#include "tst_webrtchelpers.moc"
