// WebRTC transport figures against the stand-in bridge (aiortc) on 127.0.0.1:
// time from start() to connected, teardown time (the endSession() call, and
// until the close that follows it is over: the control channel closed and
// the media stopped), and what the jitter buffer
// does under simulated loss and jitter (played, concealed, late per minute).
//
//   cmake -S . -B build-bench -G Ninja -DQUORBA_BUILD_BENCH=ON && cmake --build build-bench --target bench_webrtc
//   build-bench/bench/bench_webrtc [calls=10] [seconds-per-netsim-run=20]

#include "call/webrtc/WebRtcMedia.h"
#include "call/webrtc/WebRtcTransport.h"
#include "core/Endpoints.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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
    bridge.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUORBA_SOURCE_DIR "/tests/support/fake_webrtc_bridge.py")});
    if (!bridge.waitForStarted(5000) || !bridge.waitForReadyRead(15000)) {
        fprintf(stderr, "the stand-in bridge did not start\n");
        return 1;
    }
    const QByteArray first = bridge.readLine().trimmed();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(first.mid(5)));
    QProcessEnvironment env;
    env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), base);
    Endpoints::overrideForTesting(env);
    WebRtcTransport::setLocalAddressesForTesting({QStringLiteral("127.0.0.1")});
    QNetworkAccessManager nam;
    const QString offerUrl = base + QStringLiteral("/webrtc/offer");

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
