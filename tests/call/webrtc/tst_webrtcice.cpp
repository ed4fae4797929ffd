/*
 * Checks how ICE server URLs, and the JSON reply that carries them, become a list of servers for a
 * call. Table-driven slots cover the single steps: parsing a URL, filtering it by transport,
 * reading the lifetime and turning it into milliseconds. Later slots run whole replies through
 * parseIceServersReply, then look at the URL written back out, at cache freshness and at the
 * choice between fetched, stale and fallback servers. The slots share an environment variable that
 * switches the transport filter off, so it is cleared before each test.
 */
#include "call/webrtc/WebRtcIce.h"

#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// Qt Test stores table cells by meta-type, so both enums are declared here for the scheme and
// transport columns.
Q_DECLARE_METATYPE(IceServer::Scheme)
Q_DECLARE_METATYPE(IceServer::Transport)

namespace {
// A default QJsonValue() is null, not undefined, so calls without a ttl send "ttl_seconds":null.
// The key is left out when the caller passes Undefined, as the "absent" row of ttl_data does.
QByteArray reply(const QJsonArray &servers, const QJsonValue &ttl = QJsonValue())
{
    QJsonObject o;
    o.insert(QStringLiteral("ice_servers"), servers);
    if (!ttl.isUndefined())
        o.insert(QStringLiteral("ttl_seconds"), ttl);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject entry(const QStringList &urls, const QString &user = QString(), const QString &credential = QString())
{
    QJsonObject e;
    e.insert(QStringLiteral("urls"), QJsonArray::fromStringList(urls));
    // Null and empty differ here: QString() leaves the member out, while "" writes an empty one.
    // filterAndCredentials relies on this to send a credential with a blank user name.
    if (!user.isNull())
        e.insert(QStringLiteral("username"), user);
    if (!credential.isNull())
        e.insert(QStringLiteral("credential"), credential);
    return e;
}
} // namespace

class TestWebRtcIce : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before each test function and each data row, so the value set in
    // allTransportsLetsRelaysThrough cannot leak into a later test, even when that one fails
    // halfway.
    void init() { qunsetenv("QUORBAVINTH_WEBRTC_ALL_TRANSPORTS"); }

    void parseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<IceServer::Scheme>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<IceServer::Transport>("transport");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        using S = IceServer::Scheme;
        using T = IceServer::Transport;
        // A port left out depends on the scheme: 3478 for stun and turn, 5349 for turns.
        QTest::newRow("stun default port") << "stun:stun.example.org" << S::Stun << "stun.example.org" << 3478 << T::Default << "" << "";
        QTest::newRow("stun with port") << "stun:1.2.3.4:19302" << S::Stun << "1.2.3.4" << 19302 << T::Default << "" << "";
        // The scheme matches in any case, but the host keeps its capitals.
        QTest::newRow("upper-case scheme") << "STUN:Host.Example:3479" << S::Stun << "Host.Example" << 3479 << T::Default << "" << "";
        QTest::newRow("double slash form") << "stun://h.example:5000" << S::Stun << "h.example" << 5000 << T::Default << "" << "";
        QTest::newRow("turn udp") << "turn:t.example:3478?transport=udp" << S::Turn << "t.example" << 3478 << T::Udp << "" << "";
        QTest::newRow("turn tcp") << "turn:t.example?transport=TCP" << S::Turn << "t.example" << 3478 << T::Tcp << "" << "";
        QTest::newRow("turns default port") << "turns:t.example" << S::Turns << "t.example" << 5349 << T::Default << "" << "";
        // The host is stored without its brackets; agentUrl puts them back around an IPv6 address.
        QTest::newRow("ipv6") << "turn:[2001:db8::1]:3478" << S::Turn << "2001:db8::1" << 3478 << T::Default << "" << "";
        // The user info has to be split at its separators before the escapes are decoded: %40
        // becomes an @ inside the name and %3A a colon inside the password.
        QTest::newRow("userinfo") << "turn:al%40ice:p%3Ass@t.example" << S::Turn << "t.example" << 3478 << T::Default << "al@ice" << "p:ss";
        QTest::newRow("surrounding blanks") << "  stun:h.example  " << S::Stun << "h.example" << 3478 << T::Default << "" << "";
    }
    void parseUrl()
    {
        QFETCH(QString, url);
        IceServer s;
        QString reason;
        QVERIFY2(parseIceUrl(url, &s, &reason), qPrintable(reason));
        QTEST(s.scheme, "scheme");
        QTEST(s.host, "host");
        // QTEST needs both sides to have the column's type, hence the cast to int.
        QTEST(int(s.port), "port");
        QTEST(s.transport, "transport");
        QTEST(s.username, "user");
        QTEST(s.password, "password");
    }

    void rejectedUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no scheme") << "example.org" << "no scheme";
        QTest::newRow("unknown scheme") << "http://example.org" << "unsupported scheme \"http\"";
        QTest::newRow("missing host") << "turn::3478" << "missing host";
        QTest::newRow("port zero") << "stun:h.example:0" << "bad port \"0\"";
        // 65536 is one past the largest 16-bit port and must be refused, not wrapped round to 0.
        QTest::newRow("port too big") << "stun:h.example:65536" << "bad port \"65536\"";
        QTest::newRow("port not a number") << "stun:h.example:abc" << "bad port \"abc\"";
        // A colon with nothing after it is an error; the default port applies when the colon is
        // missing too.
        QTest::newRow("empty port") << "stun:h.example:" << "bad port \"\"";
        // Without brackets the last colon could belong to the address or start a port, so the
        // parser refuses to choose.
        QTest::newRow("bare ipv6") << "stun:2001:db8::1" << "IPv6 address without brackets";
        QTest::newRow("bad ipv6") << "stun:[zz::1]" << "bad IPv6 address \"zz::1\"";
        QTest::newRow("path in host") << "turn:h.example/x:3478" << "bad host \"h.example/x\"";
        QTest::newRow("blank in host") << "turn:h example" << "bad host \"h example\"";
        QTest::newRow("unknown transport") << "turn:h.example?transport=sctp" << "unknown transport \"sctp\"";
        QTest::newRow("stuns") << "stuns:h.example" << "STUN over TLS is not supported by the ICE agent";
        QTest::newRow("turns over udp") << "turns:h.example?transport=udp" << "TURN over DTLS is not supported by the ICE agent";
    }
    void rejectedUrl()
    {
        QFETCH(QString, url);
        QString reason;
        // A refused URL still yields its reason when the caller passes no server to fill.
        QVERIFY(!parseIceUrl(url, nullptr, &reason));
        QTEST(reason, "reason");
    }

    void usableFilter_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("usable");
        QTest::newRow("stun") << "stun:h:3478" << true;
        // The filter holds back TURN over TCP or TLS and nothing else in this table. A stuns URL
        // passes here and is then refused by parseIceUrl, which gives a reason.
        QTest::newRow("stuns") << "stuns:h:5349" << true;
        QTest::newRow("turn plain") << "turn:h:3478" << true;
        QTest::newRow("turn udp") << "turn:h:3478?transport=udp" << true;
        QTest::newRow("turn tcp") << "turn:h:3478?transport=tcp" << false;
        QTest::newRow("turn tcp upper case") << "TURN:h:3478?TRANSPORT=TCP" << false;
        QTest::newRow("turns") << "turns:h:5349" << false;
        QTest::newRow("turns upper case") << " TURNS:h:443" << false;
        QTest::newRow("other scheme is left to the parser") << "http://x" << true;
    }
    void usableFilter()
    {
        QFETCH(QString, url);
        QTEST(isUsableIceUrl(url), "usable");
    }

    void ttl_data()
    {
        QTest::addColumn<QJsonValue>("ttl");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << qint64(0);
        QTest::newRow("hour") << QJsonValue(3600) << qint64(3600);
        QTest::newRow("fraction") << QJsonValue(2.5) << qint64(0);
        QTest::newRow("text") << QJsonValue(QStringLiteral("3600")) << qint64(0);
        // 1e12 is whole and would fit a qint64, so the 0 shows a tighter limit in the parser. A
        // negative number passes through unchanged and is dealt with by iceGoodForMs.
        QTest::newRow("huge") << QJsonValue(1e12) << qint64(0);
        QTest::newRow("negative") << QJsonValue(-5) << qint64(-5);
    }
    void ttl()
    {
        QFETCH(QJsonValue, ttl);
        // 99 is not an expected result of any row, so a parser that leaves the lifetime unwritten
        // fails the test.
        qint64 got = 99;
        parseIceServersReply(reply({entry({"stun:h.example"})}, ttl), nullptr, &got);
        QTEST(got, "expected");
    }

    void goodFor_data()
    {
        QTest::addColumn<qint64>("ttl");
        QTest::addColumn<qint64>("goodFor");
        // A positive lifetime loses a one-minute margin and never drops below zero: 3600 s gives
        // (3600 - 60) * 1000 = 3540000 ms, 61 s gives 1000, and 30 s gives 0. Zero or less counts
        // as no lifetime and gives four minutes.
        QTest::newRow("none") << qint64(0) << qint64(240000);
        QTest::newRow("negative") << qint64(-5) << qint64(240000);
        QTest::newRow("hour") << qint64(3600) << qint64(3540000);
        QTest::newRow("thirty seconds") << qint64(30) << qint64(0);
        QTest::newRow("sixty seconds") << qint64(60) << qint64(0);
        QTest::newRow("sixty-one seconds") << qint64(61) << qint64(1000);
    }
    void goodFor()
    {
        QFETCH(qint64, ttl);
        QTEST(iceGoodForMs(ttl), "goodFor");
    }

    void filterAndCredentials()
    {
        // Four entries carry six URLs and yield three servers: the STUN one, the UDP relay and the
        // anonymous relay. The TCP and TLS relays are filtered out, and the blank URL adds
        // nothing.
        const QByteArray body = reply({
            entry({"stun:s.example:3478"}),
            entry({"turn:t.example:3478?transport=udp", "turn:t.example:3478?transport=tcp", "turns:t.example:443"},
                  "user", "secret-pw"),
            entry({"turn:anon.example"}, "", "orphan-pw"),
            entry({""}),
        });
        // The expectation must be set before the parse. Qt Test fails the test if the message
        // never arrives, so this also checks the count and the order of the skipped URLs.
        QTest::ignoreMessage(QtInfoMsg, "[webrtc] skipped 2 relay URL(s) this build cannot use: "
                                        "turn:t.example:3478?transport=tcp, turns:t.example:443");
        QList<IceServer> list;
        QVERIFY(parseIceServersReply(body, &list));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).agentUrl(), QStringLiteral("stun://s.example:3478"));
        QCOMPARE(list.at(1).username, QStringLiteral("user"));
        QCOMPARE(list.at(1).password, QStringLiteral("secret-pw"));
        // A credential without a user name is not used.
        QVERIFY(!list.at(2).hasCredentials());
        // The orphan password is dropped from the server itself, not merely left out of its URL.
        QCOMPARE(list.at(2).password, QString());
        QCOMPARE(list.at(2).agentUrl(), QStringLiteral("turn://anon.example:3478"));
    }

    void allTransportsLetsRelaysThrough()
    {
        qputenv("QUORBAVINTH_WEBRTC_ALL_TRANSPORTS", "1");
        const QByteArray body = reply({entry({"turn:t.example:3478?transport=tcp", "turns:t.example:443"}, "u", "p")});
        QList<IceServer> list;
        QVERIFY(parseIceServersReply(body, &list));
        QCOMPARE(list.size(), 2);
        // The entry's user name and credential apply to each of its URLs.
        QCOMPARE(list.at(0).agentUrl(), QStringLiteral("turn://u:p@t.example:3478?transport=tcp"));
        QCOMPARE(list.at(1).agentUrl(), QStringLiteral("turns://u:p@t.example:443"));

        qputenv("QUORBAVINTH_WEBRTC_ALL_TRANSPORTS", "true"); // only "1" counts, read at every parse
        list.clear();
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[webrtc\\] skipped 2 ")));
        // With the filter back on, both relays are skipped, and a reply that leaves no server
        // counts as a failure.
        QVERIFY(!parseIceServersReply(body, &list));
    }

    void badUrlIsLoggedWithoutCredentials()
    {
        // The blank in the host makes the first URL fail after its user info has been seen. The
        // log must show *** in place of bob:hunter2, and the good URL beside it must survive.
        const QByteArray body = reply({entry({"turn:bob:hunter2@bad host:3478", "stun:ok.example"}, "bob", "hunter2")});
        QTest::ignoreMessage(QtWarningMsg, "[webrtc] ignoring bad ICE server turn:***@bad host:3478: bad host \"bad host\"");
        QList<IceServer> list;
        QVERIFY(parseIceServersReply(body, &list));
        QCOMPARE(list.size(), 1);
    }

    void unusableBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("<html>502</html>");
        QTest::newRow("array") << QByteArray("[1,2]");
        // The urls member must be an array; a lone string is not accepted as a list of one.
        QTest::newRow("urls as one string") << QByteArray(R"({"ice_servers":[{"urls":"stun:h.example"}]})");
        QTest::newRow("no servers") << QByteArray(R"({"ttl_seconds":600})");
    }
    void unusableBodies()
    {
        QFETCH(QByteArray, body);
        QList<IceServer> list;
        qint64 ttl = -1;
        QVERIFY(!parseIceServersReply(body, &list, &ttl));
        QVERIFY(list.isEmpty());
    }

    void agentUrlEscapesCredentials()
    {
        IceServer s;
        s.scheme = IceServer::Scheme::Turn;
        s.host = QStringLiteral("2001:db8::5");
        s.port = 3478;
        s.username = QStringLiteral("17000:a@b");
        s.password = QStringLiteral("p/ss w%rd+=");
        // Reserved characters are escaped so that the bare colon and @ remain the separators:
        // 17000:a@b becomes 17000%3Aa%40b. The display form leaves the credentials out altogether.
        QCOMPARE(s.agentUrl(), QStringLiteral("turn://17000%3Aa%40b:p%2Fss%20w%25rd%2B%3D@[2001:db8::5]:3478"));
        QCOMPARE(s.displayUrl(), QStringLiteral("turn://[2001:db8::5]:3478"));
        s.transport = IceServer::Transport::Tcp;
        QCOMPARE(s.displayUrl(), QStringLiteral("turn://[2001:db8::5]:3478?transport=tcp"));
    }

    void cacheFreshness()
    {
        IceServerCache c;
        QVERIFY(!c.isFresh());
        IceServer s;
        s.host = QStringLiteral("h");
        s.port = 1;
        c.store({s}, 30);
        QVERIFY(c.valid);
        QVERIFY(!c.isFresh()); // good for 0 ms: stored but never fresh
        // A lifetime of 0 means none was given, so this list stays fresh for four minutes although
        // the 30-second one above never was.
        c.store({s}, 0);
        QVERIFY(c.isFresh());
        QCOMPARE(c.goodForMs, qint64(240000));
        // Shortening the period on the stored list lets it expire within the test. Expiry ends
        // freshness but leaves valid set, so the list can still serve as a stale fallback.
        c.goodForMs = 1;
        QTRY_VERIFY(!c.isFresh());
        QVERIFY(c.valid);
    }

    void acquisition()
    {
        // The steps below share this cache and depend on their order, each starting from what the
        // one before left in it.
        IceServerCache c;
        IceServer a;
        a.host = QStringLiteral("a.example");
        a.port = 3478;
        IceServer b = a;
        b.host = QStringLiteral("b.example");

        // Nothing fetched, nothing cached: one STUN server on the fallback host.
        IceAcquisition r = resolveIceAcquisition({}, 0, c, QStringLiteral("127.0.0.1"));
        QCOMPARE(r.source, IceAcquisition::Source::Fallback);
        QCOMPARE(r.servers.size(), 1);
        QCOMPARE(r.servers.at(0).agentUrl(), QStringLiteral("stun://127.0.0.1:19302"));
        // The fallback server is not stored, so it cannot come back later as a cached list.
        QVERIFY(!c.valid);

        // A fetched list is stored and used.
        r = resolveIceAcquisition({a}, 30, c, QStringLiteral("127.0.0.1"));
        QCOMPARE(r.source, IceAcquisition::Source::Fetched);
        QVERIFY(c.valid);
        // 30 s is within the one-minute margin, so the list is stale at once, which the next step
        // needs.
        QVERIFY(!c.isFresh());

        // A later empty fetch falls back to the stale list, and leaves it as it was.
        r = resolveIceAcquisition({}, 3600, c, QStringLiteral("127.0.0.1"));
        QCOMPARE(r.source, IceAcquisition::Source::StaleCache);
        QCOMPARE(r.servers, QList<IceServer>{a});
        // The 3600 that came with the empty fetch is not applied; otherwise the old list would
        // turn fresh again with 3540000 ms.
        QCOMPARE(c.goodForMs, qint64(0));

        // The next successful fetch replaces it.
        r = resolveIceAcquisition({b}, 3600, c, QStringLiteral("127.0.0.1"));
        QCOMPARE(c.servers, QList<IceServer>{b});
        QVERIFY(c.isFresh());
    }
};

QUORBA_TEST_MAIN(TestWebRtcIce)
#include "tst_webrtcice.moc"
