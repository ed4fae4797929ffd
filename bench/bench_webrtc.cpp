// WebRTC transport figures against the stand-in bridge (aiortc) on 127.0.0.1:
// candidate gathering on the machine's own addresses as the program gathers
// (and on 127.0.0.1 alone), the offer with a TURN server on 127.0.0.1 that
// grants a relay at once, late (each answer 1 s after its request: the relay
// comes after about 2 s) or never, time from start() to connected, teardown time (the endSession() call, and
// until the close that follows it is over: the control channel closed and
// the media stopped), and what the jitter buffer
// does under simulated loss and jitter (played, concealed, late per minute).
//
//   cmake -S . -B build-bench -G Ninja -DQUORBA_BUILD_BENCH=ON && cmake --build build-bench --target bench_webrtc
//   build-bench/bench/bench_webrtc [calls=10] [seconds-per-netsim-run=20]

#include "call/webrtc/WebRtcIce.h"
#include "call/webrtc/WebRtcMedia.h"
#include "call/webrtc/WebRtcTransport.h"
#include "core/Endpoints.h"

#include "tests/support/FakeTurnServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
// The transport's own timing lines, kept while a run wants them.
QStringList *captured = nullptr;

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (captured && message.startsWith(QLatin1String("[webrtc]")))
        captured->append(message);
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Starts the stand-in bridge; its base URL, empty when it did not start.
QString startBridge(QProcess &bridge, const QStringList &args)
{
    bridge.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(QUORBA_SOURCE_DIR "/tests/support/fake_webrtc_bridge.py")} + args);
    if (!bridge.waitForStarted(5000) || !bridge.waitForReadyRead(15000))
        return QString();
    const QByteArray first = bridge.readLine().trimmed();
    return QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(first.mid(5)));
}

// The SDP of the last offer the bridge saw.
QString lastOfferSdp(QNetworkAccessManager &nam, const QString &base)
{
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(base + QStringLiteral("/test/state"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    const QJsonArray offers = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("offers")).toArray();
    return offers.isEmpty() ? QString() : offers.last().toObject().value(QStringLiteral("sdp")).toString();
}

QString percentiles(QList<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&v](double p) { return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * (v.size() - 1) + 0.5))); };
    double sum = 0;
    for (double x : v)
        sum += x;
    return QStringLiteral("min %1  median %2  p90 %3  max %4  mean %5 ms")
        .arg(v.first(), 0, 'f', 1)
        .arg(at(0.5), 0, 'f', 1)
        .arg(at(0.9), 0, 'f', 1)
        .arg(v.last(), 0, 'f', 1)
        .arg(sum / v.size(), 0, 'f', 1);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    const int netSimSeconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20;
    QTextStream out(stdout);
    qInstallMessageHandler(quietHandler);

    QProcess bridge;
    const QString base = startBridge(bridge, {});
    if (base.isEmpty()) {
        fprintf(stderr, "the stand-in bridge did not start\n");
        return 1;
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), base);
    Endpoints::overrideForTesting(env);
    QNetworkAccessManager nam;
    const QString offerUrl = base + QStringLiteral("/webrtc/offer");

    // Gathering as the program does it, on the machine's own addresses (the
    // ICE agent skips loopback): against a bridge whose peer and STUN server
    // are on the machine's own address too; against the STUN server on
    // 127.0.0.1 (what the stand-in backend hands out without an ICE address:
    // the agent's requests from its own addresses never reach it, and its
    // peer on 127.0.0.1 is out of their reach as well, so only the offer is
    // timed there); and on 127.0.0.1 alone, as the runs further below.
    QProcess ownBridge;
    const QString ownBase = startBridge(ownBridge, {QStringLiteral("--own-addresses")});
    struct GatherRun
    {
        QString what;
        QString base;
        QStringList addresses;
        bool connects;
    };
    const QList<GatherRun> gatherRuns = {
        {QStringLiteral("the machine's own addresses, STUN on the machine's own address"), ownBase, {}, true},
        {QStringLiteral("the machine's own addresses, STUN on 127.0.0.1"), base, {}, false},
        {QStringLiteral("127.0.0.1 alone, STUN on 127.0.0.1"), base, {QStringLiteral("127.0.0.1")}, true},
    };
    static const QRegularExpression postedAt(QStringLiteral("posting offer at \\+\\s*(\\d+)"));
    static const QRegularExpression connectedAt(QStringLiteral("CONNECTED \\(.*\\) at \\+\\s*(\\d+)"));
    static const QRegularExpression candidateLine(
        QStringLiteral("^a=candidate:\\S+ \\d+ (\\S+) \\d+ (\\S+) \\d+ typ (\\S+)"), QRegularExpression::MultilineOption);
    for (const GatherRun &run : gatherRuns) {
        if (run.base.isEmpty()) {
            out << "gathering on " << run.what << ": the bridge did not start\n";
            continue;
        }
        WebRtcTransport::setLocalAddressesForTesting(run.addresses);
        iceServerCache().clear();
        QList<double> gathered, connected;
        int atBound = 0;
        QStringList offered;
        const int runs = std::max(3, calls / 2);
        for (int i = 0; i < runs; ++i) {
            QStringList lines;
            captured = &lines;
            WebRtcTransport t(&nam);
            QEventLoop loop;
            QObject::connect(&t, &WebRtcTransport::connected, &loop, &QEventLoop::quit);
            QObject::connect(&t, &WebRtcTransport::errorOccurred, &loop, &QEventLoop::quit);
            QTimer offerPosted;
            QObject::connect(&offerPosted, &QTimer::timeout, &loop, [&] {
                if (!run.connects && !lines.filter(QStringLiteral("posting offer")).isEmpty())
                    loop.quit();
            });
            offerPosted.start(5);
            QTimer::singleShot(15000, &loop, &QEventLoop::quit);
            t.start(run.base + QStringLiteral("/webrtc/offer"), QStringLiteral("bench-gather-%1").arg(i));
            loop.exec();
            if (!run.connects)
                wait(2500); // the STUN request's own timeout, so the next run starts clean
            captured = nullptr;
            for (const QString &line : std::as_const(lines)) {
                QRegularExpressionMatch m = postedAt.match(line);
                if (m.hasMatch())
                    gathered << m.captured(1).toDouble();
                if (line.contains(QLatin1String("gathering not complete after")))
                    ++atBound;
                m = connectedAt.match(line);
                if (m.hasMatch())
                    connected << m.captured(1).toDouble();
            }
            if (i == 0) {
                auto it = candidateLine.globalMatch(lastOfferSdp(nam, run.base));
                while (it.hasNext()) {
                    const QRegularExpressionMatch c = it.next();
                    offered << QStringLiteral("%1 %2 %3").arg(c.captured(1), c.captured(2), c.captured(3));
                }
            }
            t.endSession();
            wait(200);
        }
        out << "gathering on " << run.what << ", start -> offer posted: "
            << (gathered.isEmpty() ? QStringLiteral("none") : percentiles(gathered))
            << (atBound ? QStringLiteral(" (%1 of %2 offered at the gathering bound)").arg(atBound).arg(runs) : QString())
            << "\n";
        if (run.connects)
            out << "  start -> connected: " << (connected.isEmpty() ? QStringLiteral("never") : percentiles(connected))
                << "\n";
        out << "  candidates offered: " << (offered.isEmpty() ? QStringLiteral("none") : offered.join(QStringLiteral("; ")))
            << "\n";
        out.flush();
    }
    ownBridge.terminate();
    ownBridge.waitForFinished(5000);
    iceServerCache().clear();
    WebRtcTransport::setLocalAddressesForTesting({QStringLiteral("127.0.0.1")});

    // The offer with a TURN server configured, at the shipped gathering
    // bound and relay cap, on 127.0.0.1 alone: when it is posted, whether it
    // carries the relay candidate, and what ended the wait.
    struct RelayRun
    {
        QString what;
        bool turn;
        FakeTurnServer::Mode mode;
        int replyDelayMs;
    };
    const QList<RelayRun> relayRuns = {
        {QStringLiteral("no TURN server (STUN on 127.0.0.1)"), false, FakeTurnServer::Mode::Answering, 0},
        {QStringLiteral("TURN answering at once"), true, FakeTurnServer::Mode::Answering, 0},
        {QStringLiteral("TURN answering 1 s after each request (relay after ~2 s)"), true,
         FakeTurnServer::Mode::Answering, 1000},
        {QStringLiteral("TURN never granting a relay"), true, FakeTurnServer::Mode::Stalling, 500},
    };
    for (const RelayRun &run : relayRuns) {
        FakeTurnServer turn;
        turn.listen();
        turn.setMode(run.mode);
        turn.setReplyDelayMs(run.replyDelayMs);
        QJsonArray servers{QJsonObject{{QStringLiteral("urls"), QJsonArray{turn.url()}},
                                       {QStringLiteral("username"), turn.user()},
                                       {QStringLiteral("credential"), turn.password()}}};
        if (!run.turn) {
            // The bridge's own STUN responder, as its ICE list names it.
            QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(base + QStringLiteral("/webrtc/ice"))));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            reply->deleteLater();
            servers = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("ice_servers")).toArray();
        }
        QList<IceServer> list;
        parseIceServersReply(
            QJsonDocument(QJsonObject{{QStringLiteral("ice_servers"), servers}}).toJson(), &list);
        iceServerCache().store(list, 600);
        QList<double> posted, connected;
        int withRelay = 0;
        QMap<QString, int> endedBy;
        const int runs = std::max(3, calls / 2);
        for (int i = 0; i < runs; ++i) {
            QStringList lines;
            captured = &lines;
            WebRtcTransport t(&nam);
            QEventLoop loop;
            QObject::connect(&t, &WebRtcTransport::connected, &loop, &QEventLoop::quit);
            QObject::connect(&t, &WebRtcTransport::errorOccurred, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            t.start(offerUrl, QStringLiteral("bench-relay-%1").arg(i));
            loop.exec();
            captured = nullptr;
            for (const QString &line : std::as_const(lines)) {
                QRegularExpressionMatch m = postedAt.match(line);
                if (m.hasMatch())
                    posted << m.captured(1).toDouble();
                m = connectedAt.match(line);
                if (m.hasMatch())
                    connected << m.captured(1).toDouble();
            }
            // What sent the offer: the line just before "posting offer".
            for (int l = 1; l < lines.size(); ++l) {
                if (!lines.at(l).contains(QLatin1String("posting offer")))
                    continue;
                QString why = lines.at(l - 1);
                if (why.contains(QLatin1String("gathering complete")))
                    why = QStringLiteral("gathering complete");
                else if (why.contains(QLatin1String("relay candidate gathered")))
                    why = QStringLiteral("relay candidate");
                else if (why.contains(QLatin1String("no relay candidate within")))
                    why = QStringLiteral("relay cap");
                else if (why.contains(QLatin1String("gathering not complete after")))
                    why = QStringLiteral("gathering bound");
                ++endedBy[why];
            }
            if (lastOfferSdp(nam, base).contains(QLatin1String(" typ relay")))
                ++withRelay;
            t.endSession();
            wait(200);
        }
        QStringList ends;
        for (auto it = endedBy.cbegin(); it != endedBy.cend(); ++it)
            ends << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
        out << "offer with " << run.what << ", start -> offer posted: "
            << (posted.isEmpty() ? QStringLiteral("none") : percentiles(posted)) << "\n"
            << "  start -> connected: " << (connected.isEmpty() ? QStringLiteral("never") : percentiles(connected))
            << "\n  relay candidate in the offer: " << withRelay << " of " << runs
            << "; offered at: " << ends.join(QStringLiteral(", ")) << "\n";
        out.flush();
    }
    iceServerCache().clear();

    // Connect and teardown times. The first call fetches the ICE list, the rest take it from the cache.
    QList<double> connectMs, teardownMs, closedMs;
    double firstConnect = -1;
    for (int i = 0; i < calls; ++i) {
        WebRtcTransport t(&nam);
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&t, &WebRtcTransport::connected, &loop, [&] { ok = true; loop.quit(); });
        QObject::connect(&t, &WebRtcTransport::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        t.start(offerUrl, QStringLiteral("bench-%1").arg(i));
        loop.exec();
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!ok) {
            fprintf(stderr, "call %d did not connect\n", i);
            continue;
        }
        if (i == 0)
            firstConnect = ms;
        else
            connectMs << ms;
        wait(200);
        // The close that follows endSession() runs on in an object of the
        // application's (the channel closer), which goes when the channel has
        // closed and the pipeline has stopped.
        const qsizetype before = app.children().size();
        QElapsedTimer down;
        down.start();
        t.endSession();
        teardownMs << down.nsecsElapsed() / 1e6;
        QEventLoop closing;
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poll, &QTimer::timeout, &closing, [&] {
            if (app.children().size() <= before || down.elapsed() > 10000)
                closing.quit();
        });
        poll.start(1);
        closing.exec();
        if (app.children().size() <= before)
            closedMs << down.nsecsElapsed() / 1e6;
        else
            fprintf(stderr, "call %d: the close had not ended after 10 s\n", i);
    }
    out << "calls: " << calls << "\n";
    out << "start -> connected, first call (ICE list fetched): " << QString::number(firstConnect, 'f', 1) << " ms\n";
    if (!connectMs.isEmpty())
        out << "start -> connected, ICE list from cache: " << percentiles(connectMs) << "\n";
    if (!teardownMs.isEmpty())
        out << "teardown, the endSession() call alone: " << percentiles(teardownMs) << "\n";
    if (!closedMs.isEmpty())
        out << "teardown, endSession() until the close is over (channel closed, media stopped): "
            << percentiles(closedMs) << "\n";
    out.flush();

    // Jitter buffer under simulated loss and jitter, over the whole run.
    const QStringList settings = {QStringLiteral(""), QStringLiteral("from=0,loss_pct=5"),
                                  QStringLiteral("from=0,jitter_ms=60"),
                                  QStringLiteral("from=0,loss_pct=5,jitter_ms=60"),
                                  QStringLiteral("from=0,jitter_ms=120")};
    static const QRegularExpression counts(
        QStringLiteral("recv (\\d+) \\| played (\\d+) \\| concealed (\\d+) \\| reordered (\\d+) \\| late (\\d+)"));
    for (const QString &s : settings) {
        setNetSimConfigForTesting(parseNetSim(s));
        WebRtcTransport t(&nam);
        QEventLoop loop;
        QObject::connect(&t, &WebRtcTransport::connected, &loop, &QEventLoop::quit);
        t.start(offerUrl, QStringLiteral("bench-netsim"));
        loop.exec();
        wait(netSimSeconds * 1000);
        const QRegularExpressionMatch m = counts.match(t.statsSummary());
        const double perMinute = 60.0 / netSimSeconds;
        out << QStringLiteral("netsim \"%1\" over %2 s, per minute: received %3  played %4  concealed %5  reordered %6  "
                              "late %7\n")
                   .arg(s.isEmpty() ? QStringLiteral("off") : s)
                   .arg(netSimSeconds)
                   .arg(m.captured(1).toDouble() * perMinute, 0, 'f', 0)
                   .arg(m.captured(2).toDouble() * perMinute, 0, 'f', 0)
                   .arg(m.captured(3).toDouble() * perMinute, 0, 'f', 0)
                   .arg(m.captured(4).toDouble() * perMinute, 0, 'f', 0)
                   .arg(m.captured(5).toDouble() * perMinute, 0, 'f', 0);
        out.flush();
        t.endSession();
    }

    bridge.terminate();
    bridge.waitForFinished(5000);
    return 0;
}
