#include "call/webrtc/WebRtcMedia.h"
#include "call/webrtc/WebRtcTransport.h"
#include "core/Endpoints.h"

#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeTurnServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/WebRtcBridgeProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <atomic>
#include <cmath>

#include <openssl/crypto.h>

namespace {

// Every log line of the process, kept for the checks that look at them.
QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

QStringList logsMatching(const QString &fragment)
{
    QMutexLocker lock(&logMutex);
    return logLines.filter(fragment);
}

void clearLogs()
{
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

// One 20 ms frame of a 1 kHz tone at 8000 Hz.
QByteArray toneFrame(int index)
{
    QByteArray f(320, Qt::Uninitialized);
    for (int i = 0; i < 160; ++i) {
        const double t = double(index * 160 + i) / 8000.0;
        qToLittleEndian<qint16>(qint16(9000 * std::sin(2 * M_PI * 1000 * t)), f.data() + 2 * i);
    }
    return f;
}

// Threads or open descriptors of this process.
int entriesIn(const QString &dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// What each open descriptor refers to ("socket:[..]", "anon_inode:[eventfd]", a path).
QStringList descriptorTargets()
{
    QStringList out;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        out << QFile::symLinkTarget(dir.filePath(fd)).section(QLatin1Char('/'), -1) + QLatin1Char(' ') + fd;
    return out;
}

// The name of each thread of this process with its id ("webrtcbin3:ice 4711"):
// the media library names its threads after the element they serve.
QStringList threadNames()
{
    QStringList out;
    const QDir dir(QStringLiteral("/proc/self/task"));
    for (const QString &tid : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(dir.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            out << QString::fromUtf8(comm.readAll()).trimmed() + QLatin1Char(' ') + tid;
    }
    return out;
}

// Descriptors in now that were not in before, by what they refer to.
QString newDescriptors(const QStringList &before, const QStringList &now)
{
    QStringList added;
    for (const QString &d : now)
        if (!before.contains(d))
            added << d;
    return added.join(QStringLiteral(", "));
}

// Local UDP ports this process has sockets on (IPv4 and IPv6).
QSet<int> udpPortsOfThisProcess()
{
    QSet<QString> ours; // socket inodes
    for (const QString &d : descriptorTargets()) {
        if (d.startsWith(QLatin1String("socket:[")))
            ours << d.section(QLatin1Char(' '), 0, 0).mid(8).chopped(1);
    }
    QSet<int> ports;
    for (const char *table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // column names
        while (!f.atEnd()) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            const QStringList cols = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
            if (cols.size() > 9 && ours.contains(cols.at(9)))
                ports << cols.at(1).section(QLatin1Char(':'), -1).toInt(nullptr, 16);
        }
    }
    return ports;
}

int peakOf(const QByteArray &pcm)
{
    int peak = 0;
    for (int i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(pcm.constData() + i))));
    return peak;
}

} // namespace


// What else the ICE-server list holds beside a TURN server.
enum class Beside { Nothing, StallingTurn };

Q_DECLARE_METATYPE(FakeTurnServer::Mode)
Q_DECLARE_METATYPE(Beside)

class TestWebRtcTransport : public QObject
{
    Q_OBJECT

    BridgeProcess m_bridge;
    QNetworkAccessManager m_nam;

    // Starts a transport against the bridge and waits until media connects.
    std::unique_ptr<WebRtcTransport> connectedTransport(const QString &offerUrl = QString())
    {
        auto t = std::make_unique<WebRtcTransport>(&m_nam);
        QSignalSpy connectedSpy(t.get(), &WebRtcTransport::connected);
        QSignalSpy errorSpy(t.get(), &WebRtcTransport::errorOccurred);
        t->start(offerUrl.isEmpty() ? m_bridge.offerUrl() : offerUrl, QStringLiteral("call-1"),
                 QVariantMap{{"role", "human"}, {"transcription_language", "en"}, {"agent_id", ""}});
        if (!connectedSpy.wait(10000) && connectedSpy.isEmpty())
            qWarning() << "not connected; errors:" << errorSpy;
        return connectedSpy.size() == 1 ? std::move(t) : nullptr;
    }

    // A fresh cache holding the bridge's STUN responder, so start() negotiates at once.
    void primeCache()
    {
        QList<IceServer> servers;
        qint64 ttl = 0;
        QVERIFY(parseIceServersReply(QJsonDocument(m_bridge.iceList()).toJson(), &servers, &ttl));
        iceServerCache().store(servers, 600);
    }

    static QJsonObject turnEntry(const FakeTurnServer &server)
    {
        return QJsonObject{
            {"urls", QJsonArray{server.url()}}, {"username", server.user()}, {"credential", server.password()}};
    }

    static void storeIceServers(const QJsonArray &entries)
    {
        QList<IceServer> servers;
        QVERIFY(parseIceServersReply(QJsonDocument(QJsonObject{{"ttl_seconds", 600}, {"ice_servers", entries}}).toJson(),
                                     &servers));
        iceServerCache().store(servers, 600);
    }

    // When the offer was posted, in ms on the transport's start clock; -1 when it was not.
    static int postingOfferAtMs()
    {
        static const QRegularExpression at(QStringLiteral("posting offer at \\+\\s*(\\d+)"));
        const QStringList lines = logsMatching(QStringLiteral("[webrtc] timing: posting offer at +"));
        return lines.size() == 1 ? at.match(lines.first()).captured(1).toInt() : -1;
    }

    QStringList bridgeMessages()
    {
        QStringList out;
        for (const QJsonValue &v : m_bridge.state().value("messages").toArray())
            out << v.toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        // OpenSSL's state is left to the end of the process instead of being
        // freed at exit, before anything starts OpenSSL: the streaming
        // threads of the last call may still be ending then, OpenSSL frees
        // a thread's state as the thread ends only until its clean-up at exit
        // has run, and the leak check at exit found the states of such
        // threads (DTLS errors, random generators) lost now and then.
        QVERIFY(OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr));
        previousHandler = qInstallMessageHandler(captureMessage);
        QVERIFY(WebRtcTransport::isAvailable());
        QVERIFY(m_bridge.start());
        // The fallback STUN host and every bridge request stay on 127.0.0.1.
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), m_bridge.base());
        Endpoints::overrideForTesting(env);
        WebRtcTransport::setLocalAddressesForTesting({QStringLiteral("127.0.0.1")});
    }

    // The last call's media is freed here, not while the application object
    // goes at the end.
    void cleanupTestCase()
    {
        QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 5000);
        m_bridge.stop();
    }

    void init()
    {
        m_bridge.reset();
        iceServerCache().clear();
        setNetSimConfigForTesting(NetSimConfig());
        clearLogs();
    }

    void connectsAndCarriesAudioBothWays()
    {
        auto t = connectedTransport();
        QVERIFY(t);

        // The offer went out once, complete, with what the bridge needs.
        const QJsonArray offers = m_bridge.state().value("offers").toArray();
        QCOMPARE(offers.size(), 1);
        const QJsonObject offer = offers.at(0).toObject();
        QCOMPARE(offer.value("call_id").toString(), QStringLiteral("call-1"));
        QCOMPARE(offer.value("type").toString(), QStringLiteral("offer"));
        QCOMPARE(offer.value("role").toString(), QStringLiteral("human"));
        QCOMPARE(offer.value("transcription_language").toString(), QStringLiteral("en"));
        QVERIFY(!offer.contains("agent_id"));
        const QString sdp = offer.value("sdp").toString();
        QVERIFY2(sdp.contains("a=mid:audio"), qPrintable(sdp));
        QVERIFY(sdp.contains("PCMU/8000"));
        QVERIFY(sdp.contains("cname:dialer"));
        QVERIFY(sdp.contains("webrtc-datachannel"));
        QVERIFY(sdp.contains("a=candidate:"));
        QVERIFY(!sdp.contains(" tcp ", Qt::CaseInsensitive));

        // Audio from the bridge: 160-sample frames of its tone.
        QSignalSpy audio(t.get(), &WebRtcTransport::audioReceived);
        QTRY_VERIFY_WITH_TIMEOUT(audio.size() >= 25, 5000);
        int loud = 0;
        for (const QList<QVariant> &args : audio) {
            QCOMPARE(args.at(0).toByteArray().size(), 320);
            if (peakOf(args.at(0).toByteArray()) > 4000)
                ++loud;
        }
        QVERIFY2(loud >= 10, qPrintable(QString::number(loud)));

        // Audio to the bridge: 20 ms frames, paced like the capture path.
        int index = 0;
        QTimer pace;
        connect(&pace, &QTimer::timeout, t.get(), [&] { t->sendAudio(toneFrame(index++)); });
        pace.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge.state().value("audio_frames").toInt() >= 25, 5000);
        pace.stop();
        const QJsonObject st = m_bridge.state();
        QCOMPARE(st.value("frame_samples").toArray(), QJsonArray{160});
        QCOMPARE(st.value("sample_rates").toArray(), QJsonArray{8000});
        QVERIFY2(st.value("peak").toInt() > 6000, qPrintable(QString::number(st.value("peak").toInt())));
        QVERIFY(t->statsSummary().startsWith(QStringLiteral("sent %1 | recv ").arg(index)));

        QVERIFY(!logsMatching("[webrtc] timing: CONNECTED (").isEmpty());
        QVERIFY(!logsMatching("[webrtc] selected pair: host <-> host").isEmpty());
        QCOMPARE(logsMatching("[webrtc] rtp ").size(), 12);
    }

    // Played out on another thread: frames go to the player there at the
    // network's pace even while this thread sleeps, audioReceived still
    // follows here, and frames sent from that thread reach the bridge.
    void directPlayoutAndSendingFromAnotherThread()
    {
        QThread audioThread;
        QObject context;
        context.moveToThread(&audioThread);
        audioThread.start();

        QMutex lock;
        int played = 0;
        int loud = 0;
        bool onAudioThread = true;
        auto t = std::make_unique<WebRtcTransport>(&m_nam);
        QVERIFY(t->sendAudioIsThreadSafe());
        QVERIFY(t->setDirectPlayback(&context, [&](const QByteArray &pcm16) {
            QMutexLocker l(&lock);
            ++played;
            onAudioThread = onAudioThread && QThread::currentThread() == &audioThread && pcm16.size() == 320;
            if (peakOf(pcm16) > 4000)
                ++loud;
        }));
        QVERIFY(!t->setDirectPlayback(&context, [](const QByteArray &) {}));
        auto playedNow = [&] {
            QMutexLocker l(&lock);
            return played;
        };

        QSignalSpy connectedSpy(t.get(), &WebRtcTransport::connected);
        QSignalSpy audio(t.get(), &WebRtcTransport::audioReceived);
        t->start(m_bridge.offerUrl(), QStringLiteral("call-1"), QVariantMap{{"role", "human"}});
        QVERIFY(connectedSpy.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(playedNow() >= 25, 5000);

        const int beforeStall = playedNow();
        const quint64 wakeUpsBefore = t->mediaWakeUps();
        QThread::msleep(300); // this thread is busy
        QVERIFY2(playedNow() - beforeStall >= 10, qPrintable(QString::number(playedNow() - beforeStall)));
        // However many frames were played meanwhile, they woke this thread once.
        QVERIFY2(t->mediaWakeUps() - wakeUpsBefore <= 1, qPrintable(QString::number(t->mediaWakeUps() - wakeUpsBefore)));
        QTRY_VERIFY(audio.size() >= beforeStall);
        {
            QMutexLocker l(&lock);
            QVERIFY(onAudioThread);
            QVERIFY2(loud >= 10, qPrintable(QString::number(loud)));
        }

        // Frames sent from the audio thread at 20 ms.
        auto *pace = new QTimer;
        pace->setInterval(20);
        pace->moveToThread(&audioThread);
        std::atomic<int> index{0};
        WebRtcTransport *transport = t.get();
        connect(pace, &QTimer::timeout, pace, [&, transport] { transport->sendAudio(toneFrame(index++)); });
        QMetaObject::invokeMethod(pace, qOverload<>(&QTimer::start), Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge.state().value("audio_frames").toInt() >= 25, 5000);
        // The sender stops before the transport goes.
        QMetaObject::invokeMethod(pace, [pace] { delete pace; }, Qt::BlockingQueuedConnection);
        QVERIFY(t->statsSummary().startsWith(QStringLiteral("sent %1 | recv ").arg(int(index))));

        // Gone while its playout runs: nothing more is played. A tick that
        // had taken its frames before the transport went may still be playing
        // them; one round trip through the audio thread waits it out.
        t.reset();
        QMetaObject::invokeMethod(&context, [] {}, Qt::BlockingQueuedConnection);
        const int atEnd = playedNow();
        QTest::qWait(200);
        QCOMPARE(playedNow(), atEnd);
        audioThread.quit();
        audioThread.wait();
    }

    void controlMessagesBothWays()
    {
        primeCache();
        const int iceRequests = m_bridge.iceRequests().size();
        WebRtcTransport t(&m_nam);
        QSignalSpy connectedSpy(&t, &WebRtcTransport::connected);
        QSignalSpy received(&t, &WebRtcTransport::controlMessageReceived);
        t.sendControl(QStringLiteral("{\"event\":\"before-start\"}")); // no channel yet: dropped
        t.start(m_bridge.offerUrl(), QStringLiteral("call-2"));
        // The channel exists but is not open: 32 messages wait, the 33rd is lost.
        for (int i = 0; i < 33; ++i)
            t.sendControl(QStringLiteral("{\"event\":\"queued\",\"n\":%1}").arg(i));
        QVERIFY(connectedSpy.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(bridgeMessages().size(), 32, 5000);
        const QStringList first = bridgeMessages();
        for (int i = 0; i < 32; ++i)
            QCOMPARE(first.at(i), QStringLiteral("{\"event\":\"queued\",\"n\":%1}").arg(i));
        QVERIFY(!logsMatching("[webrtc] control channel open — 32 queued message(s) flushing").isEmpty());

        // The bridge's events arrive as they were sent; a binary message is no event.
        m_bridge.call("POST", QStringLiteral("/test/send"), {{"bytes", 12}});
        m_bridge.sendOnChannel(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("{\"event\":\"checkpoint\"}"));

        // Hold is confirmed by the bridge; the reply and the hang-up travel on the channel.
        t.sendControl(QStringLiteral("{\"event\":\"playedStream\",\"name\":\"audio\"}"));
        t.sendControl(QStringLiteral("{\"event\":\"hold\"}"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
        QCOMPARE(QJsonDocument::fromJson(received.at(1).at(0).toString().toUtf8()).object(),
                 (QJsonObject{{"event", "holdChanged"}, {"held", true}}));
        t.sendControl(QStringLiteral("{\"event\":\"hangup\",\"reason\":\"user\"}"));
        QTRY_COMPARE_WITH_TIMEOUT(bridgeMessages().size(), 35, 5000);
        QCOMPARE(bridgeMessages().mid(32), (QStringList{"{\"event\":\"playedStream\",\"name\":\"audio\"}",
                                                        "{\"event\":\"hold\"}",
                                                        "{\"event\":\"hangup\",\"reason\":\"user\"}"}));
        QVERIFY(!logsMatching("[webrtc] timing: ice servers from cache (age 0 s) at + ").isEmpty());
        QCOMPARE(m_bridge.iceRequests().size(), iceRequests);
    }

    void lastControlMessageOutlivesTheTransport()
    {
        // The owner hangs up and deletes the transport at once: what it sent
        // last still reaches the bridge before the media stops.
        primeCache();
        auto t = connectedTransport();
        QVERIFY(t);
        QTRY_VERIFY_WITH_TIMEOUT(!logsMatching("[webrtc] control channel open").isEmpty(), 5000);
        t->sendControl(QStringLiteral("{\"event\":\"hangup\",\"reason\":\"user\"}"));
        t.reset();
        QTRY_COMPARE_WITH_TIMEOUT(bridgeMessages(), QStringList{"{\"event\":\"hangup\",\"reason\":\"user\"}"}, 5000);
        QVERIFY(logsMatching("[webrtc] control channel not closed within").isEmpty());
        QVERIFY(logsMatching("[webrtc] no SCTP encoder found").isEmpty());
    }

    // A burst of large messages just before the end arrives whole and in
    // order: the media stops only once the channel has closed behind them.
    void burstBeforeTheEndArrivesWhole()
    {
        primeCache();
        auto t = connectedTransport();
        QVERIFY(t);
        // Sending 320 kB can take a loaded machine longer than the grace
        // period the program gives a hang-up message.
        t->setChannelCloseGraceMs(20000);
        QTRY_VERIFY_WITH_TIMEOUT(!logsMatching("[webrtc] control channel open").isEmpty(), 5000);
        QStringList expected;
        const QString filler(8000, QLatin1Char('x'));
        for (int i = 0; i < 40; ++i)
            expected << QStringLiteral("{\"event\":\"note\",\"n\":%1,\"text\":\"%2\"}").arg(i).arg(filler);
        expected << QStringLiteral("{\"event\":\"hangup\",\"reason\":\"user\"}");
        for (const QString &m : std::as_const(expected))
            t->sendControl(m);
        t.reset();
        QTRY_COMPARE_WITH_TIMEOUT(bridgeMessages().size(), expected.size(), 20000);
        QCOMPARE(bridgeMessages(), expected);
        QVERIFY(logsMatching("[webrtc] control channel not closed within").isEmpty());
    }

    // Under a network simulation, packets wait for this thread: one wake-up
    // however many arrive while it is busy, and at most a second's worth.
    void waitingPacketsAreBounded()
    {
        NetSimConfig sim;
        sim.active = true; // neither loss nor jitter: every packet waits and is taken
        setNetSimConfigForTesting(sim);
        primeCache();
        auto t = connectedTransport();
        QVERIFY(t);
        static const QRegularExpression recv(QStringLiteral("recv (\\d+)"));
        auto received = [&t] { return recv.match(t->statsSummary()).captured(1).toInt(); };
        QTRY_VERIFY_WITH_TIMEOUT(received() >= 10, 5000);
        QCoreApplication::processEvents();
        const int before = received();
        const quint64 wakeUps = t->mediaWakeUps();
        QThread::msleep(2500); // about 125 packets arrive meanwhile
        QVERIFY2(t->mediaWakeUps() - wakeUps <= 1, qPrintable(QString::number(t->mediaWakeUps() - wakeUps)));
        QCoreApplication::processEvents();
        const int taken = received() - before;
        QVERIFY2(taken >= 20 && taken <= WebRtcTransport::kMaxWaitingPackets + 10, qPrintable(QString::number(taken)));
    }

    void signallingFailures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("rejected");
        QTest::addColumn<QString>("error");
        QTest::newRow("already answered") << "already_answered" << "already_answered" << "";
        QTest::newRow("busy") << "busy" << ""
                              << "signalling failed: Error transferring %1 - server replied: Internal Server Error "
                                 "(HTTP 500) — busy";
        QTest::newRow("bad answer") << "bad_sdp" << "" << "bad answer: not a session description with media";
        QTest::newRow("no answer SDP") << "no_sdp" << "" << "server returned no SDP answer";
    }
    void signallingFailures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, rejected);
        QFETCH(QString, error);
        primeCache();
        m_bridge.configure({{"offer_mode", mode}});
        WebRtcTransport t(&m_nam);
        QSignalSpy rejectedSpy(&t, &WebRtcTransport::offerRejected);
        QSignalSpy errorSpy(&t, &WebRtcTransport::errorOccurred);
        QSignalSpy connectedSpy(&t, &WebRtcTransport::connected);
        t.start(m_bridge.offerUrl(), QStringLiteral("call-3"));
        QTRY_COMPARE_WITH_TIMEOUT(rejectedSpy.size() + errorSpy.size(), 1, 5000);
        if (!rejected.isEmpty()) {
            QCOMPARE(rejectedSpy.at(0).at(0).toString(), rejected);
        } else {
            QCOMPARE(errorSpy.at(0).at(0).toString(), error.arg(m_bridge.offerUrl()));
        }
        QTest::qWait(300);
        QCOMPARE(rejectedSpy.size() + errorSpy.size(), 1);
        QCOMPARE(connectedSpy.size(), 0);
    }

    void answerThatTheLibraryRejects()
    {
        // Parses as SDP but cannot answer this offer: the library's own reason follows "bad answer: ".
        primeCache();
        WebRtcTransport t(&m_nam);
        QSignalSpy errorSpy(&t, &WebRtcTransport::errorOccurred);
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.on("/webrtc/offer", FakeResponse::json(QJsonObject{
                                     {"sdp", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 AA:BB\r\n"
                                             "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:zzz\r\n"
                                             "a=rtpmap:96 VP8/90000\r\n"}}));
        t.start(fake.url("/webrtc/offer"), QStringLiteral("call-4"));
        QTRY_COMPARE_WITH_TIMEOUT(errorSpy.size(), 1, 5000);
        QVERIFY2(errorSpy.at(0).at(0).toString().startsWith("bad answer: "), qPrintable(errorSpy.at(0).at(0).toString()));
        QVERIFY(errorSpy.at(0).at(0).toString().size() > 12);
        qInfo().noquote() << "library reason:" << errorSpy.at(0).at(0).toString();
    }

    void wrongFingerprintFails()
    {
        primeCache();
        m_bridge.configure({{"offer_mode", "wrong_fingerprint"}});
        WebRtcTransport t(&m_nam);
        QSignalSpy errorSpy(&t, &WebRtcTransport::errorOccurred);
        QSignalSpy connectedSpy(&t, &WebRtcTransport::connected);
        QSignalSpy audio(&t, &WebRtcTransport::audioReceived);
        t.start(m_bridge.offerUrl(), QStringLiteral("call-5"));
        QTRY_COMPARE_WITH_TIMEOUT(errorSpy.size(), 1, 10000);
        QCOMPARE(errorSpy.at(0).at(0).toString(), QStringLiteral("WebRTC connection failed"));
        QTest::qWait(500);
        QCOMPARE(connectedSpy.size(), 0);
        QCOMPARE(errorSpy.size(), 1);
        QCOMPARE(audio.size(), 0);
        t.sendAudio(toneFrame(0));
        t.sendControl(QStringLiteral("{\"event\":\"hold\"}"));
        QTest::qWait(300);
        QCOMPARE(m_bridge.state().value("audio_frames").toInt(), 0);
        QVERIFY(bridgeMessages().isEmpty());
        QVERIFY(!logsMatching("does not match the answer's sha-256 fingerprint").isEmpty());
        // Not one of the impostor's packets was taken in.
        QVERIFY2(t.statsSummary().contains(QStringLiteral("| recv 0 |")), qPrintable(t.statsSummary()));

        // The impostor's own messages are not heard either.
        QSignalSpy received(&t, &WebRtcTransport::controlMessageReceived);
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge.state().value("channel_open").toBool(), 5000);
        const QJsonObject sent = m_bridge.call("POST", QStringLiteral("/test/send"), {{"text", "{\"event\":\"hold\"}"}});
        QCOMPARE(sent.value("sent").toInt(), 1);
        QTest::qWait(300);
        QCOMPARE(received.size(), 0);
    }

    void connectTimeout()
    {
        primeCache();
        m_bridge.configure({{"offer_mode", "hang"}});
        WebRtcTransport t(&m_nam);
        t.setConnectTimeoutMs(1000);
        QSignalSpy errorSpy(&t, &WebRtcTransport::errorOccurred);
        t.start(m_bridge.offerUrl(), QStringLiteral("call-6"));
        QVERIFY(errorSpy.wait(5000));
        QCOMPARE(errorSpy.at(0).at(0).toString(),
                 QStringLiteral("no ICE candidate pair connected within 1s — UDP blocked and TURN unreachable?"));
    }

    // A STUN server that never answers holds candidate gathering for the
    // ICE agent's timeout (about 2 s); the offer goes at the bound with the
    // host candidate instead, and the call connects.
    void silentStunServerDoesNotHoldTheOffer()
    {
        QUdpSocket silent; // takes the requests, answers nothing
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        QList<IceServer> servers;
        const QByteArray list = QJsonDocument(QJsonObject{
            {"ttl_seconds", 600},
            {"ice_servers", QJsonArray{QJsonObject{
                                {"urls", QJsonArray{QStringLiteral("stun:127.0.0.1:%1").arg(silent.localPort())}}}}}})
                                    .toJson();
        QVERIFY(parseIceServersReply(list, &servers));
        iceServerCache().store(servers, 600);

        auto t = std::make_unique<WebRtcTransport>(&m_nam);
        t->setGatheringBoundMs(300);
        QSignalSpy connectedSpy(t.get(), &WebRtcTransport::connected);
        t->start(m_bridge.offerUrl(), QStringLiteral("call-bound"));
        QVERIFY(connectedSpy.wait(10000));
        QTRY_VERIFY(silent.hasPendingDatagrams()); // the server was asked
        const QStringList bound = logsMatching(QStringLiteral("[webrtc] timing: gathering not complete after 300 ms "
                                                              "— offering the 1 candidate(s) gathered so far"));
        QCOMPARE(bound.size(), 1);
        QCOMPARE(logsMatching(QStringLiteral("[webrtc] timing: posting offer at +")).size(), 1);
        // The offer the bridge got carries the candidate.
        const QJsonArray offers = m_bridge.state().value("offers").toArray();
        QCOMPARE(offers.size(), 1);
        QVERIFY(offers.first().toObject().value("sdp").toString().contains("a=candidate:"));
        // Gathering ends later, when the server's request times out (the
        // offer went before that); the offer is not sent twice.
        QTRY_VERIFY_WITH_TIMEOUT(!logsMatching(QStringLiteral("[webrtc] timing: gathering complete")).isEmpty(), 5000);
        const QStringList order = logsMatching(QStringLiteral("[webrtc] timing: "));
        const auto indexOf = [&order](const char *text) {
            for (int i = 0; i < order.size(); ++i)
                if (order.at(i).contains(QLatin1String(text)))
                    return i;
            return -1;
        };
        QVERIFY2(indexOf("posting offer") < indexOf("gathering complete"), qPrintable(order.join('\n')));
        QCOMPARE(logsMatching(QStringLiteral("[webrtc] timing: posting offer at +")).size(), 1);
    }

    // Where the offer goes when TURN servers are configured. A relay
    // allocation takes two round trips at least (the credential challenge
    // first); an offer that leaves the relay candidate out gives an agent
    // whose firewall passes only relayed media a call without audio. So
    // without a relay candidate at the gathering bound the offer waits for
    // the first one, or for gathering to end, up to the cap; a server that
    // never grants one ends at the cap with the candidates gathered so far.
    void relayCandidatesInTheOffer_data()
    {
        QTest::addColumn<FakeTurnServer::Mode>("mode");
        QTest::addColumn<int>("replyDelayMs"); // the TURN server's, per answer
        // Listed after it: a TURN server that never grants a relay holds
        // gathering open.
        QTest::addColumn<Beside>("beside");
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<int>("capMs");
        QTest::addColumn<bool>("relayOffered");
        QTest::addColumn<QString>("endedBy"); // the log line that sent the offer
        QTest::addColumn<int>("offerNotBeforeMs");
        QTest::addColumn<int>("offerBeforeMs");

        QTest::newRow("prompt relay: offered as soon as gathering completes")
            << FakeTurnServer::Mode::Answering << 0 << Beside::Nothing << 3000 << 5000 << true
            << "[webrtc] timing: gathering complete at +" << 0 << 3000;
        QTest::newRow("relay before the bound, gathering still open: offered at the bound")
            << FakeTurnServer::Mode::Answering << 0 << Beside::StallingTurn << 800 << 5000 << true
            << "[webrtc] timing: gathering not complete after 800 ms — offering the" << 800 << 5000;
        QTest::newRow("relay after about 2 s: the offer waits for it")
            << FakeTurnServer::Mode::Answering << 1000 << Beside::StallingTurn << 1000 << 5000 << true
            << "[webrtc] timing: relay candidate gathered at +" << 1900 << 5000;
        QTest::newRow("relay after about 2 s, gathering over with it")
            << FakeTurnServer::Mode::Answering << 1000 << Beside::Nothing << 1000 << 5000 << true
            << "[webrtc] timing: relay candidate gathered at +|[webrtc] timing: gathering complete at +" << 1900
            << 5000;
        QTest::newRow("no relay granted: offered at the cap with the candidates so far")
            << FakeTurnServer::Mode::Stalling << 500 << Beside::Nothing << 300 << 1500 << false
            << "[webrtc] timing: no relay candidate within 1500 ms — offering the 1 candidate(s)" << 1500 << 5000;
        QTest::newRow("silent server: offered when gathering gives up on it")
            << FakeTurnServer::Mode::Silent << 0 << Beside::Nothing << 300 << 20000 << false
            << "[webrtc] gathering complete without a relay candidate — the TURN server(s) gave none" << 300 << 15000;
    }
    void relayCandidatesInTheOffer()
    {
        QFETCH(FakeTurnServer::Mode, mode);
        QFETCH(int, replyDelayMs);
        QFETCH(Beside, beside);
        QFETCH(int, boundMs);
        QFETCH(int, capMs);
        QFETCH(bool, relayOffered);
        QFETCH(QString, endedBy);
        QFETCH(int, offerNotBeforeMs);
        QFETCH(int, offerBeforeMs);

        FakeTurnServer turn;
        QVERIFY(turn.listen());
        turn.setMode(mode);
        turn.setReplyDelayMs(replyDelayMs);
        FakeTurnServer stalling;
        QVERIFY(stalling.listen());
        stalling.setMode(FakeTurnServer::Mode::Stalling);
        stalling.setReplyDelayMs(500);
        QJsonArray servers{turnEntry(turn)};
        if (beside == Beside::StallingTurn)
            servers.append(turnEntry(stalling));
        storeIceServers(servers);

        auto t = std::make_unique<WebRtcTransport>(&m_nam);
        t->setGatheringBoundMs(boundMs);
        t->setRelayWaitCapMs(capMs);
        QSignalSpy connectedSpy(t.get(), &WebRtcTransport::connected);
        t->start(m_bridge.offerUrl(), QStringLiteral("call-relay"));
        QVERIFY(connectedSpy.wait(20000));
        QVERIFY(turn.requests() >= 1);
        QCOMPARE(turn.badCredentials(), 0);
        QCOMPARE(turn.allocations() > 0, mode == FakeTurnServer::Mode::Answering);

        // One offer, with the relay candidate when one was granted in time.
        const QJsonArray offers = m_bridge.state().value("offers").toArray();
        QCOMPARE(offers.size(), 1);
        const QString sdp = offers.first().toObject().value("sdp").toString();
        QVERIFY2(sdp.contains(" typ host"), qPrintable(sdp));
        QCOMPARE(sdp.contains(" typ relay"), relayOffered);
        QCOMPARE(logsMatching(QStringLiteral("[webrtc] timing: posting offer at +")).size(), 1);
        const QString log = logsMatching(QStringLiteral("[webrtc]")).join(QLatin1Char('\n'));
        bool ended = false;
        for (const QString &line : endedBy.split(QLatin1Char('|')))
            ended = ended || !logsMatching(line).isEmpty();
        QVERIFY2(ended, qPrintable(log));
        const int postedAt = postingOfferAtMs();
        QVERIFY2(postedAt >= offerNotBeforeMs && postedAt < offerBeforeMs, qPrintable(log));
    }

    // The shipped limits: the offer waits 1000 ms for gathering, and with a
    // TURN server that grants no relay up to 5000 ms after gathering began.
    void shippedGatheringLimits()
    {
        QCOMPARE(WebRtcTransport::kGatheringBoundMs, 1000);
        QCOMPARE(WebRtcTransport::kRelayWaitCapMs, 5000);
        FakeTurnServer stalling;
        QVERIFY(stalling.listen());
        stalling.setMode(FakeTurnServer::Mode::Stalling);
        stalling.setReplyDelayMs(500);
        storeIceServers(QJsonArray{turnEntry(stalling)});

        auto t = std::make_unique<WebRtcTransport>(&m_nam); // nothing shortened
        QSignalSpy connectedSpy(t.get(), &WebRtcTransport::connected);
        t->start(m_bridge.offerUrl(), QStringLiteral("call-limits"));
        QVERIFY(connectedSpy.wait(20000));
        const QString log = logsMatching(QStringLiteral("[webrtc]")).join(QLatin1Char('\n'));
        static const QRegularExpression bound(QStringLiteral(
            "\\[webrtc\\] timing: gathering not complete after 1000 ms and no relay candidate yet — waiting for one "
            "up to 5000 ms at \\+ (\\d+) ms"));
        const QRegularExpressionMatch atBound = bound.match(log);
        QVERIFY2(atBound.hasMatch(), qPrintable(log));
        QVERIFY2(atBound.captured(1).toInt() >= 1000, qPrintable(log));
        QVERIFY2(!logsMatching(QStringLiteral("[webrtc] timing: no relay candidate within 5000 ms — offering the 1 "
                                              "candidate(s) gathered so far"))
                      .isEmpty(),
                 qPrintable(log));
        QVERIFY2(postingOfferAtMs() >= 5000, qPrintable(log));
        QVERIFY(stalling.requests() >= 3); // asked again and again meanwhile
    }

    // An ended session's pipeline keeps running while an operation handed to
    // the media library is pending (stopped under it, the operation left the
    // connection's receiving half, its ICE agent and socket, behind for the
    // life of the process), and stops once the library lets go of it; or at
    // the grace period's end, with a warning, if it never does.
    void endedPipelineWaitsForPendingOperations()
    {
        primeCache();
        for (const int graceMs : {60000, 300}) {
            // The earlier calls' media has stopped: the only pipeline below is this one.
            QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 10000);
            clearLogs();
            m_bridge.reset();
            auto t = std::make_unique<WebRtcTransport>(&m_nam);
            t->setChannelCloseGraceMs(graceMs);
            WebRtcTransport::holdOperationsForTesting(true);
            t->start(m_bridge.offerUrl(), QStringLiteral("call-held"));
            QTRY_VERIFY_WITH_TIMEOUT(!logsMatching(QStringLiteral("[webrtc] timing: posting offer")).isEmpty(), 5000);
            WebRtcTransport::holdOperationsForTesting(false);
            // The offer was made and set as the local description: both still
            // pending, and with them whatever else the exchange had begun by
            // the time the test looked (on a loaded machine the bridge's answer
            // may have been applied already, and the pair's statistics asked
            // for). How far it got is not the point: the pipeline stops once
            // every one of them is done, not before.
            t->endSession();
            QCOMPARE(WebRtcTransport::livePipelines(), 1);
            if (graceMs > 1000) {
                // One held operation let go at a time, the stopper looking
                // again and again in between: the pipeline is still there
                // whenever one is held.
                int released = 0;
                for (;;) {
                    for (int i = 0; i < 20; ++i)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                    if (WebRtcTransport::livePipelines() == 0
                        || WebRtcTransport::releaseHeldOperationsForTesting(1) == 0)
                        break;
                    ++released;
                }
                QCOMPARE(WebRtcTransport::releaseHeldOperationsForTesting(), 0); // none was left when it stopped
                QVERIFY2(released >= 2, qPrintable(QString::number(released))); // the offer and its description
                QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 5000);
                QVERIFY(logsMatching(QStringLiteral("still running after")).isEmpty());
            } else {
                // Stopped at the grace period's end anyway, saying how many
                // were still pending: the ones held.
                QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 5000);
                const QStringList warned = logsMatching(QStringLiteral("still running after"));
                QCOMPARE(warned.size(), 1);
                static const QRegularExpression stoppedAnyway(QStringLiteral(
                    "\\[webrtc\\] (\\d+) media library operation\\(s\\) still running after 300 ms — stopping the "
                    "media anyway$"));
                const QRegularExpressionMatch m = stoppedAnyway.match(warned.first());
                QVERIFY2(m.hasMatch(), qPrintable(warned.first()));
                const int pending = m.captured(1).toInt();
                QVERIFY2(pending >= 2, qPrintable(warned.first()));
                QCOMPARE(WebRtcTransport::releaseHeldOperationsForTesting(), pending);
            }
        }
    }

    // A server that answers completes gathering before the bound: the
    // offer goes complete, as always.
    void answeringStunServerGivesACompleteOffer()
    {
        primeCache();
        auto t = connectedTransport();
        QVERIFY(t);
        QVERIFY(!logsMatching(QStringLiteral("[webrtc] timing: gathering complete")).isEmpty());
        QVERIFY(logsMatching(QStringLiteral("gathering not complete")).isEmpty());
    }

    void peerClosing()
    {
        primeCache();
        auto t = connectedTransport();
        QVERIFY(t);
        QSignalSpy disconnectedSpy(t.get(), &WebRtcTransport::disconnected);
        // The bridge closes its side once it is connected too (so it says goodbye over DTLS).
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge.state().value("connection_states").toArray().contains("connected"), 5000);
        m_bridge.closePeer();
        QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.size(), 1, 5000);
        QTest::qWait(300);
        QCOMPARE(disconnectedSpy.size(), 1);
    }

    void iceListFetchedAndCached()
    {
        // The list comes from the offer URL's host, path replaced, query kept; then from the cache.
        auto t = connectedTransport(m_bridge.offerUrl() + QStringLiteral("?tenant=7"));
        QVERIFY(t);
        QCOMPARE(m_bridge.iceRequests(), QStringList{"/webrtc/ice?tenant=7"});
        QVERIFY(iceServerCache().isFresh());
        t.reset();
        auto again = connectedTransport();
        QVERIFY(again);
        QCOMPARE(m_bridge.iceRequests().size(), 1);
    }

    void iceFetchFallbacks()
    {
        // A failed fetch with a stale list stored: the stale list, and the call goes on.
        QList<IceServer> servers;
        QVERIFY(parseIceServersReply(QJsonDocument(m_bridge.iceList()).toJson(), &servers));
        iceServerCache().store(servers, 30); // valid, never fresh
        m_bridge.configure({{"ice_status", 502}, {"ice_body", "<html>bad gateway</html>"}});
        auto t = connectedTransport();
        QVERIFY(t);
        QVERIFY(!logsMatching("[webrtc] ICE fetch unusable — falling back to the stale cache").isEmpty());
        QVERIFY(!logsMatching("[webrtc] could not fetch ICE servers:").isEmpty());
        t.reset();

        // Nothing stored and a fetch that times out: one STUN server on the bridge's host.
        iceServerCache().clear();
        clearLogs();
        m_bridge.configure({{"ice_status", 200}, {"ice_body", QJsonValue()}, {"ice_delay_ms", 3000}});
        auto u = std::make_unique<WebRtcTransport>(&m_nam);
        u->setIceFetchTimeoutMs(200);
        QSignalSpy connectedSpy(u.get(), &WebRtcTransport::connected);
        u->start(m_bridge.offerUrl(), QStringLiteral("call-7"));
        QVERIFY(connectedSpy.wait(10000));
        QCOMPARE(logsMatching("[webrtc] 1 ICE server(s) configured").size(), 1);
        QVERIFY(!iceServerCache().valid);
    }

    void prefetch()
    {
        m_bridge.configure({{"ice_delay_ms", 200}});
        const QString mediaUrl = QStringLiteral("ws://127.0.0.1:%1/ws?callId=9&sampleRate=8000")
                                     .arg(QUrl(m_bridge.base()).port());
        WebRtcTransport::prefetchIceServers(nullptr, mediaUrl); // no access manager: nothing
        WebRtcTransport::prefetchIceServers(&m_nam, mediaUrl);
        WebRtcTransport::prefetchIceServers(&m_nam, mediaUrl); // in flight: nothing more
        QVERIFY(iceServerCache().prefetchInFlight);
        QTRY_VERIFY_WITH_TIMEOUT(iceServerCache().isFresh(), 5000);
        QVERIFY(!iceServerCache().prefetchInFlight);
        QCOMPARE(m_bridge.iceRequests(), QStringList{"/webrtc/ice"});
        QVERIFY(!logsMatching("[webrtc] ICE servers cached: 1 server(s), ttl 600 s, good for 540 s").isEmpty());
        WebRtcTransport::prefetchIceServers(&m_nam, mediaUrl); // fresh: nothing
        QTest::qWait(300);
        QCOMPARE(m_bridge.iceRequests().size(), 1);

        // A failing or empty prefetch leaves a stored list as it was.
        iceServerCache().goodForMs = 0;
        const QList<IceServer> before = iceServerCache().servers;
        m_bridge.configure({{"ice_delay_ms", 0}, {"ice_status", 500}});
        WebRtcTransport::prefetchIceServers(&m_nam, mediaUrl);
        QTRY_VERIFY_WITH_TIMEOUT(!iceServerCache().prefetchInFlight, 5000);
        QVERIFY(!logsMatching("[webrtc] ICE server prefetch failed:").isEmpty());
        m_bridge.configure({{"ice_status", 200}, {"ice_body", QJsonObject{{"ice_servers", QJsonArray()}}}});
        WebRtcTransport::prefetchIceServers(&m_nam, mediaUrl);
        QTRY_VERIFY_WITH_TIMEOUT(!iceServerCache().prefetchInFlight, 5000);
        QVERIFY(!logsMatching("[webrtc] ICE server prefetch returned nothing usable").isEmpty());
        QCOMPARE(iceServerCache().servers, before);
        QVERIFY(iceServerCache().valid);
    }

    void audioBeforeTheTrackOpens()
    {
        WebRtcTransport t(&m_nam);
        t.sendAudio(QByteArray()); // nothing at all
        t.sendAudio(toneFrame(0));
        t.sendAudio(toneFrame(1));
        QCOMPARE(logsMatching("[webrtc] track not open — audio is being dropped; the peer connection is up but media "
                              "was never negotiated")
                     .size(),
                 1);
        primeCache();
        QSignalSpy connectedSpy(&t, &WebRtcTransport::connected);
        t.start(m_bridge.offerUrl(), QStringLiteral("call-8"));
        QVERIFY(connectedSpy.wait(10000));
        t.sendAudio(QByteArray(640, '\x01')); // wrong size on an open track: ignored, not counted
        t.sendAudio(toneFrame(2));
        QVERIFY(t.statsSummary().startsWith("sent 1 | "));
        t.endSession();
        QCOMPARE(logsMatching("| dropped (track closed) 2 |").size(), 1);
        t.endSession(); // again: harmless, no second summary
        QCOMPARE(logsMatching("[webrtc] session ended").size(), 1);
    }

    void deletedMidNegotiation()
    {
        WebRtcTransport idle(&m_nam);
        idle.endSession(); // before any start: harmless

        primeCache();
        auto t = std::make_unique<WebRtcTransport>(&m_nam);
        t->start(m_bridge.offerUrl(), QStringLiteral("call-9"));
        QTRY_VERIFY_WITH_TIMEOUT(!logsMatching("[webrtc] timing: posting offer").isEmpty(), 5000);
        t.reset(); // callbacks and the answer still on their way find nothing
        QTest::qWait(800);

        // A restart drops the first negotiation's late callbacks too.
        auto u = std::make_unique<WebRtcTransport>(&m_nam);
        QSignalSpy connectedSpy(u.get(), &WebRtcTransport::connected);
        QSignalSpy errorSpy(u.get(), &WebRtcTransport::errorOccurred);
        u->start(m_bridge.offerUrl(), QStringLiteral("call-10"));
        u->start(m_bridge.offerUrl(), QStringLiteral("call-11"));
        QVERIFY(connectedSpy.wait(10000));
        QTest::qWait(300);
        QCOMPARE(connectedSpy.size(), 1);
        QCOMPARE(errorSpy.size(), 0);
    }

    // A call asks no router for port mappings: the UPnP discovery that the
    // ICE library starts by default opened multicast and listening sockets on
    // every interface for each call, and could outlive a call that ended
    // while it was still busy.
    void callRunsNoUpnpDiscovery()
    {
        primeCache();
        auto t = connectedTransport();
        QVERIFY(t);
        QTRY_VERIFY_WITH_TIMEOUT(!logsMatching("[webrtc] control channel open").isEmpty(), 5000);
        const QSet<int> ports = udpPortsOfThisProcess();
        QVERIFY(!ports.isEmpty()); // the call's own candidate
        QVERIFY2(!ports.contains(1900), "an SSDP socket is open during the call");
    }

    // However a call ends, its media pipeline is freed, and with it the
    // media library's threads and sockets: after two more calls of each
    // ending the process has as many threads and descriptors as after the
    // first. A call that ends while the answer is still being applied kept
    // the connection's receiving half, and with it the ICE agent's socket
    // and three event descriptors, when the pipeline stopped under it.
    void callsLeaveNothingBehind()
    {
        primeCache();
        enum class End { Hangup, Deleted, PeerClosed, MidNegotiation, WhileApplyingAnswer, Restarted };
        auto call = [this](End end) {
            m_bridge.reset();
            clearLogs();
            std::unique_ptr<WebRtcTransport> t;
            if (end == End::MidNegotiation) {
                t = std::make_unique<WebRtcTransport>(&m_nam);
                t->start(m_bridge.offerUrl(), QStringLiteral("call-leak"));
                QTRY_VERIFY_WITH_TIMEOUT(!logsMatching("[webrtc] timing: posting offer").isEmpty(), 5000);
                t.reset();
                return;
            }
            if (end == End::WhileApplyingAnswer) {
                // Gone right after the answer came and was handed to the
                // media library, which is still applying it on its own
                // thread: the deletion is queued when the network manager
                // reports the reply, and runs once the transport has taken it.
                t = std::make_unique<WebRtcTransport>(&m_nam);
                QSignalSpy errorSpy(t.get(), &WebRtcTransport::errorOccurred);
                bool deleted = false;
                QObject receiver;
                connect(&m_nam, &QNetworkAccessManager::finished, &receiver, [&](QNetworkReply *reply) {
                    if (!reply->url().path().endsWith(QLatin1String("/offer")))
                        return;
                    QMetaObject::invokeMethod(
                        &receiver,
                        [&] {
                            QVERIFY(!logsMatching("[webrtc] answer: a=fingerprint").isEmpty());
                            t.reset();
                            deleted = true;
                        },
                        Qt::QueuedConnection);
                });
                t->start(m_bridge.offerUrl(), QStringLiteral("call-leak"));
                QTRY_VERIFY_WITH_TIMEOUT(deleted, 5000);
                QCOMPARE(errorSpy.size(), 0);
                return;
            }
            if (end == End::Restarted) {
                t = std::make_unique<WebRtcTransport>(&m_nam);
                QSignalSpy connectedSpy(t.get(), &WebRtcTransport::connected);
                t->start(m_bridge.offerUrl(), QStringLiteral("call-leak"));
                t->start(m_bridge.offerUrl(), QStringLiteral("call-leak-again"));
                QVERIFY(connectedSpy.wait(10000));
            } else {
                t = connectedTransport();
                QVERIFY(t);
            }
            // The control channel is open: the session ends through its close.
            QTRY_VERIFY_WITH_TIMEOUT(!logsMatching("[webrtc] control channel open").isEmpty(), 5000);
            if (end == End::PeerClosed) {
                QSignalSpy disconnectedSpy(t.get(), &WebRtcTransport::disconnected);
                QTRY_VERIFY_WITH_TIMEOUT(
                    m_bridge.state().value("connection_states").toArray().contains("connected"), 5000);
                m_bridge.closePeer();
                QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.size(), 1, 5000);
            }
            if (end == End::Deleted) {
                t.reset();
                return;
            }
            t->endSession();
            // Freed while the transport itself lives on.
            QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 5000);
        };

        // The first call pays the library's one-off costs.
        call(End::Hangup);
        QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 5000);
        // The offers' kept-alive connections (and the manager's worker
        // thread) are not the calls': how many the pool holds depends on how
        // the requests happened to overlap. Both counts are taken without them.
        m_nam.clearConnectionCache();
        const int threads = entriesIn(QStringLiteral("/proc/self/task"));
        const int fds = entriesIn(QStringLiteral("/proc/self/fd"));
        const QStringList fdTargets = descriptorTargets();
        const QStringList threadsBefore = threadNames();

        for (int round = 0; round < 2; ++round) {
            for (End end : {End::Hangup, End::Deleted, End::PeerClosed, End::MidNegotiation, End::WhileApplyingAnswer,
                            End::Restarted}) {
                call(end);
                if (QTest::currentTestFailed())
                    return;
                QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 5000);
            }
        }
        m_nam.clearConnectionCache();
        // Idle pool threads of the library may linger a little; a leak keeps
        // about two threads and eight descriptors per call.
        QTRY_VERIFY2_WITH_TIMEOUT(entriesIn(QStringLiteral("/proc/self/task")) <= threads + 2,
                                  qPrintable(QStringLiteral("threads %1 after the first call, %2 now")
                                                 .arg(threads)
                                                 .arg(entriesIn(QStringLiteral("/proc/self/task")))),
                                  10000);
        // The threads that came meanwhile tell whose descriptors stayed: an
        // ICE agent's thread is named after its element ("webrtcbin7:ice").
        QTRY_VERIFY2_WITH_TIMEOUT(entriesIn(QStringLiteral("/proc/self/fd")) <= fds + 2,
                                  qPrintable(QStringLiteral("descriptors %1 after the first call, %2 now; new: %3; "
                                                            "new threads: %4")
                                                 .arg(fds)
                                                 .arg(entriesIn(QStringLiteral("/proc/self/fd")))
                                                 .arg(newDescriptors(fdTargets, descriptorTargets()),
                                                      newDescriptors(threadsBefore, threadNames()))),
                                  10000);
    }

    void networkSimulation()
    {
        setNetSimConfigForTesting(parseNetSim(QStringLiteral("from=0,to=2,loss_pct=5,jitter_ms=60")));
        // A fixed seed: the same losses every run, so the bounds below hold
        // on every run rather than on all but a few in a hundred.
        seedNetSimRandomForTesting(123);
        primeCache();
        auto t = connectedTransport();
        QVERIFY(t);
        QSignalSpy audio(t.get(), &WebRtcTransport::audioReceived);
        QTRY_VERIFY_WITH_TIMEOUT(!logsMatching("[netsim] window CLOSED").isEmpty(), 6000);
        QCOMPARE(logsMatching("[netsim] window OPEN — degrading inbound audio now").size(), 1);
        const QString closed = logsMatching("[netsim] window CLOSED").first();
        static const QRegularExpression re(QStringLiteral("dropped (\\d+) by loss, delayed (\\d+), skipped 0 playout ticks"));
        const QRegularExpressionMatch m = re.match(closed);
        QVERIFY2(m.hasMatch(), qPrintable(closed));
        const int dropped = m.captured(1).toInt();
        const int delayed = m.captured(2).toInt();
        // About 100 packets in two seconds: some lost, the rest delayed.
        QVERIFY2(dropped >= 1 && dropped <= 20, qPrintable(closed));
        QVERIFY2(delayed >= 70, qPrintable(closed));
        static const QRegularExpression counts(QStringLiteral("played (\\d+) \\| concealed (\\d+)"));
        const QString atClose = t->statsSummary();
        const QRegularExpressionMatch c = counts.match(atClose);
        QVERIFY(c.hasMatch());
        qInfo().noquote() << "netsim:" << closed << "|" << atClose;
        // Loss and jitter that the buffer cannot hide are concealed, and counted.
        QVERIFY2(c.captured(2).toInt() >= 1, qPrintable(atClose));
        QVERIFY2(c.captured(1).toInt() >= 40, qPrintable(atClose));

        // After the window, playout recovers: once the packets the window
        // delayed have come in (10 frames, beyond its 60 ms of jitter and the
        // buffer's depth), a stretch of 40 frames comes from the network,
        // hardly any concealed. Counted in frames played, not in time slept.
        // A starved test process (two loaded cores) can make a stretch late
        // after the window; what must not happen is that no clean stretch
        // comes at all, so up to ten stretches are looked at in turn.
        auto framesSince = [&](const QRegularExpressionMatch &from, int frames, QRegularExpressionMatch *at) {
            return QTest::qWaitFor(
                [&] {
                    *at = counts.match(t->statsSummary());
                    return at->hasMatch()
                        && at->captured(1).toInt() + at->captured(2).toInt()
                               - from.captured(1).toInt() - from.captured(2).toInt()
                            >= frames;
                },
                10000);
        };
        QRegularExpressionMatch settled, after;
        QVERIFY(framesSince(c, 10, &settled));
        QStringList stretches;
        bool recovered = false;
        for (int stretch = 0; stretch < 10 && !recovered; ++stretch, settled = after) {
            QVERIFY(framesSince(settled, 40, &after));
            const int concealed = after.captured(2).toInt() - settled.captured(2).toInt();
            stretches << QString::number(concealed);
            recovered = concealed <= 3;
        }
        QVERIFY2(recovered,
                 qPrintable(QStringLiteral("concealed per stretch of 40 frames: %1; %2")
                                .arg(stretches.join(QStringLiteral(", ")), t->statsSummary())));
        setNetSimConfigForTesting(NetSimConfig());
    }
};

QUORBA_TEST_MAIN(TestWebRtcTransport)
#include "tst_webrtctransport.moc"
