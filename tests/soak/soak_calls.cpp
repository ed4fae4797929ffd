// Many calls in a row through one call controller against the stand-in
// backend: outbound and inbound, media WebSocket and WebRTC, ended by the
// agent and by the customer. Resident memory, open descriptors, threads and
// the objects under the controller must stay flat, and every call must land
// in the local call log. Run by scripts/soak; SOAK_CALLS sets the number of
// calls (200).
#include "inbound/IncomingCallService.h"
#include "tests/e2e/OutboundCallTest.h"
#include "tests/support/TestMain.h"

#include <cstdio>
#include <unistd.h>

namespace {
// One reading taken between calls. The test keeps these in call order and compares the one near
// the middle of the run with the last.
struct Sample
{
    int call = 0;
    qint64 rssKb = 0;
    int fds = 0;
    int threads = 0;
    int objects = 0;
};

// The second field of statm is the resident size in pages, so it is scaled by the page size in kB:
// with 4096-byte pages, 25000 pages give 25000 * 4 = 100000 kB. A file that can't be opened or
// split gives 0.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Counts the names in a directory. The System filter matters for /proc/self/fd: links that lead to
// sockets or pipes would otherwise be dropped from the list, and a leaked socket would go unseen.
int entries(const QString &dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Straight to stderr: the test log stops printing after its message limit.
void report(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Counts the whole QObject tree below o without o itself: two children, one of which has a child,
// give 3. Objects without a parent are not reached.
int descendants(const QObject *o)
{
    int n = 0;
    for (const QObject *c : o->children())
        n += 1 + descendants(c);
    return n;
}
} // namespace

class SoakCalls : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test slot, so the loopback address is set before any
    // WebRTC call starts.
    void initTestCase() { WebRtcTransport::setLocalAddressesForTesting({QStringLiteral("127.0.0.1")}); }

    void sequentialCalls()
    {
        const int calls = qEnvironmentVariableIsSet("SOAK_CALLS") ? qEnvironmentVariableIntValue("SOAK_CALLS") : 200;
        // The order of these locals matters: later objects hold pointers to earlier ones, and C++
        // destroys them in reverse. The sandbox likewise goes before the directory it runs in.
        QTemporaryDir root;
        e2e::Sandbox sandbox;
        QString error;
        QVERIFY2(sandbox.start(root.path() + "/sandbox",
                               {"--otp", "246810", "--ring-seconds", "0.2", "--voice", "tone"}, &error),
                 qPrintable(error));
        const e2e::Session session = e2e::signIn(sandbox, QStringLiteral("+919811122233"), QStringLiteral("246810"));
        QVERIFY(!session.authToken.isEmpty());

        Endpoints::overrideForTesting(sandbox.env());
        MeteredNetworkAccessManager nam;
        GraphQLClient gql(&nam);
        Store store;
        store.setWrapupSeconds(0);
        DialerService dialer(&gql, &store);
        ToneAudio audio;
        CallController call(&dialer, &store);
        call.setAudioIo(&audio, &audio);
        CallTimings timings;
        timings.finishDelayMs = 100;
        call.setTimings(timings);
        // Inbound calls come through the notification stream and are taken
        // at once in "Available".
        store.setPresenceMode(QStringLiteral("available"));
        IncomingCallService incoming(&nam, &gql, &store, &call);
        incoming.start();
        // The stream must be up before the loop starts, as the second call is already an inbound
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(sandbox.streaming(session.deviceId), 15000);
        dialer.load(false);
        // Tokens arrive after load() has returned; first() below needs a list that isn't empty.
        QTRY_VERIFY_WITH_TIMEOUT(!dialer.tokens().isEmpty(), 10000);
        const QString tokenId = dialer.tokens().first().toMap().value(QStringLiteral("id")).toString();

        QList<Sample> samples;
        int missingFromLog = 0;
        for (int i = 1; i <= calls; ++i) {
            // The three lowest bits of i pick the kind of call, so any eight calls in a row cover
            // all eight combinations. Call 1 is WebSocket, outbound, ended by the agent; call 2 is
            // WebRTC and inbound; call 7 is WebSocket, inbound, ended by the customer.
            const bool webRtc = i % 2 == 0;
            const bool inbound = (i / 2) % 2 == 1;
            const bool customerEnds = (i / 4) % 2 == 1;
            // The variable belongs to the whole process, so it is set or cleared anew before each
            // call; otherwise the previous call's choice would carry over.
            if (webRtc)
                qunsetenv("QUORBAVINTH_WEBRTC");
            else
                qputenv("QUORBAVINTH_WEBRTC", "0");

            QString callId;
            if (inbound) {
                QJsonObject pushed;
                QCOMPARE(sandbox.post(QStringLiteral("/sandbox/inbound"),
                                      {{QStringLiteral("from"), QStringLiteral("+919822200%1").arg(i % 1000, 3, 10, QLatin1Char('0'))},
                                       {QStringLiteral("name"), QStringLiteral("Soak")},
                                       {QStringLiteral("force"), true}},
                                      &pushed),
                         200);
                callId = pushed.value(QStringLiteral("call_id")).toString();
                QVERIFY(!callId.isEmpty());
                // Waits for exactly the pushed id, so an id left from an earlier call can't pass
                // for this one.
                QTRY_COMPARE_WITH_TIMEOUT(call.callId(), callId, 10000);
            } else {
                // The number is padded to five digits, so call 42 dials +91980000042.
                call.dial(QStringLiteral("+919800%1").arg(i, 5, 10, QLatin1Char('0')), tokenId, QString(), QString());
                QTRY_VERIFY_WITH_TIMEOUT(!call.callId().isEmpty(), 10000);
                callId = call.callId();
            }
            QTRY_VERIFY2_WITH_TIMEOUT(call.state() == QLatin1String("in-progress"),
                                      qPrintable(QStringLiteral("call %1 (%2) never answered: %3")
                                                     .arg(i)
                                                     .arg(callId, call.state())),
                                      20000);
            // Compares the transport really in use with the one asked for, so a call that quietly
            // took the other path fails here.
            QCOMPARE(call.webRtcLive(), webRtc);
            // Some audio both ways, as the bridge counts it.
            const auto framesBothWays = [&sandbox, &callId] {
                const QJsonObject media = sandbox.call(callId).value(QStringLiteral("media")).toObject();
                return media.value(QStringLiteral("tx_frames")).toInt() >= 10
                    && media.value(QStringLiteral("rx_frames")).toInt() >= 10;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(framesBothWays(), qPrintable(QStringLiteral("call %1: no audio both ways").arg(i)),
                                      10000);
            if (customerEnds)
                QCOMPARE(sandbox.post(QStringLiteral("/sandbox/calls/%1/hangup").arg(callId)), 200);
            else
                call.hangup();
            // Whichever side hung up, the controller must be idle again before the next round
            // dials or receives.
            QTRY_COMPARE_WITH_TIMEOUT(call.state(), QStringLiteral("idle"), 10000);
            const QVariantList log = store.callLog();
            // The newest entry is expected at the front. A miss is only counted, so the run goes
            // on and the resource figures are still gathered; the count is checked after the loop.
            if (log.isEmpty() || log.first().toMap().value(QStringLiteral("id")).toString() != callId)
                ++missingFromLog;

            // With 200 calls this samples calls 1, 25, 50 and so on up to 200, nine in all. The
            // last call is sampled even when it is no multiple of 25.
            if (i == 1 || i % 25 == 0 || i == calls) {
                // The ended call's media is gone before anything is counted.
                QTRY_COMPARE_WITH_TIMEOUT(WebRtcTransport::livePipelines(), 0, 10000);
                // Objects passed to deleteLater() live until their event is delivered. Delivering
                // those events here keeps objects that are already on their way out from being
                // counted as growth.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                const Sample s{i, rssKb(), entries(QStringLiteral("/proc/self/fd")),
                               entries(QStringLiteral("/proc/self/task")),
                               descendants(&call) + descendants(&incoming) + descendants(&nam)};
                samples.append(s);
                report(QStringLiteral("[soak] call %1: rss %2 kB | fds %3 | threads %4 | objects %5")
                           .arg(s.call)
                           .arg(s.rssKb)
                           .arg(s.fds)
                           .arg(s.threads)
                           .arg(s.objects));
            }
        }
        QCOMPARE(missingFromLog, 0);
        // Flat from the first hundred calls on: one-off start-up costs (caches,
        // library threads) are paid by then.
        const Sample first = samples.first();
        // The first sample at or past the halfway call: 100 of 200, or 25 of 30. The search finds
        // one because the last call is always sampled.
        const Sample mid = *std::find_if(samples.begin(), samples.end(),
                                         [&](const Sample &s) { return s.call >= calls / 2; });
        const Sample last = samples.last();
        // Printed ahead of the checks, so the figures are there even when one of them fails.
        report(QStringLiteral("[soak] summary: calls %1/%2/%3 | rss kB %4/%5/%6 | fds %7/%8/%9 | "
                                            "threads %10/%11/%12 | objects %13/%14/%15")
                                 .arg(first.call).arg(mid.call).arg(last.call)
                                 .arg(first.rssKb).arg(mid.rssKb).arg(last.rssKb)
                                 .arg(first.fds).arg(mid.fds).arg(last.fds)
                                 .arg(first.threads).arg(mid.threads).arg(last.threads)
                                 .arg(first.objects).arg(mid.objects).arg(last.objects));
        // The margin of 2 absorbs small swings, while a leak per call stands out: one descriptor
        // lost in each of calls 101 to 200 would add 100.
        QVERIFY2(last.fds <= mid.fds + 2, "descriptors grow");
        QVERIFY2(last.threads <= mid.threads + 2, "threads grow");
        QVERIFY2(last.objects <= mid.objects + 2, "objects under the call controller, the inbound service or the network manager grow");
        // Both sides are in kB, so 16 * 1024 is 16 MB.
        QVERIFY2(last.rssKb <= mid.rssKb + 16 * 1024, "resident memory grows by more than 16 MB over the second half");
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
QUORBA_TEST_MAIN(SoakCalls)
#include "soak_calls.moc"
