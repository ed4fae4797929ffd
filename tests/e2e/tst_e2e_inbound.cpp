#include "tests/e2e/E2eKit.h"
#include "tests/support/TestMain.h"

// An inbound call pushed through the stand-in notification gateway to the real
// program, signed in and "available": answered at once, carried over the media
// WebSocket or WebRTC, ended by the customer and written to the local call log.
//
// WebRTC runs only in a private network namespace (tests/e2e/netns-run sets
// QUORBA_E2E_ICE_ADDRESS): the program's ICE agent skips loopback addresses, so
// both sides need another address, and inside the namespace nothing it sends
// can leave the machine.
class TestE2eInbound : public QObject
{
    Q_OBJECT

    static QVariantMap firstLogEntry(const e2e::Program &p, const QString &userId)
    {
        const QString text = p.setting(QStringLiteral("call_log/") + userId).toString();
        const QJsonArray log = QJsonDocument::fromJson(text.toUtf8()).array();
        return log.isEmpty() ? QVariantMap() : log.first().toObject().toVariantMap();
    }

private slots:
    void inboundCallAutoAnswered_data()
    {
        QTest::addColumn<bool>("webRtc");
        QTest::newRow("media WebSocket") << false;
        QTest::newRow("WebRTC") << true;
    }
    void inboundCallAutoAnswered()
    {
        QFETCH(bool, webRtc);
        const QString iceAddress = qEnvironmentVariable("QUORBA_E2E_ICE_ADDRESS");
        if (webRtc && iceAddress.isEmpty()) {
            const QByteArray why = qEnvironmentVariableIsSet("QUORBA_E2E_NETNS_ERROR")
                                       ? qgetenv("QUORBA_E2E_NETNS_ERROR")
                                       : QByteArray("not started through tests/e2e/netns-run (ctest's tst_e2e_inbound_netns)");
            QUORBA_SKIP_OR_FAIL(("WebRTC runs only in a private network namespace, and there is none: " + why).constData());
        }
        QStringList options{"--otp", "112358", "--heartbeat-seconds", "1", "--inbound-ring-seconds", "20"};
        if (webRtc)
            options << "--ice-address" << iceAddress;

        QTemporaryDir root;
        e2e::Sandbox sandbox;
        QString error;
        QVERIFY2(sandbox.start(root.path() + "/sandbox", options, &error), qPrintable(error));
        const e2e::Session s = e2e::signIn(sandbox, QStringLiteral("+919844455566"), QStringLiteral("112358"));
        QVERIFY(!s.authToken.isEmpty());

        e2e::Program p(root.path() + "/program");
        p.seed(s, {{QStringLiteral("presence_mode"), QStringLiteral("available")},
                   {QStringLiteral("wrapup_seconds"), 0}});
        QVERIFY(p.start(sandbox.env(), webRtc ? QProcessEnvironment() : e2e::vars({{"QUORBAVINTH_WEBRTC", "0"}})));
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.readiness(s.userId, s.deviceId), QStringLiteral("true"), e2e::deadline(15000));
        QVERIFY2(QTest::qWaitFor([&] { return sandbox.streaming(s.deviceId); }, 5000),
                 "the program opened no notification stream within 5 s of its start");

        const QString caller = QStringLiteral("+919822223333");
        QJsonObject pushed;
        QCOMPARE(sandbox.post(QStringLiteral("/sandbox/inbound"),
                              {{QStringLiteral("from"), caller}, {QStringLiteral("name"), QStringLiteral("Asha")}},
                              &pushed),
                 200);
        const QString callId = pushed.value(QStringLiteral("call_id")).toString();
        QVERIFY(!callId.isEmpty());
        QCOMPARE(pushed.value(QStringLiteral("delivered_to")).toArray().size(), 1);

        // Answered at once over the media WebSocket; the customer talks.
        auto media = [&] { return sandbox.call(callId).value(QStringLiteral("media")).toObject(); };
        QVERIFY(p.waitFor([&] { return !media().isEmpty(); }, webRtc ? 25000 : 10000));
        if (webRtc)
            QVERIFY2(!p.logHas(QStringLiteral("[Call] WebRTC is not available — using the media WebSocket")),
                     "the call fell back to the media WebSocket");
        QCOMPARE(media().value(QStringLiteral("transport")).toString(),
                 webRtc ? QStringLiteral("webrtc") : QStringLiteral("websocket"));
        QTRY_COMPARE(sandbox.call(callId).value(QStringLiteral("call_status")).toString(), QStringLiteral("in-progress"));
        QVERIFY(p.logHas(QStringLiteral("[Call] answerInbound callId= \"%1\" caller= \"%2\"").arg(callId, caller)));
        QVERIFY(p.waitFor([&] { return p.logHas(QStringLiteral("[Call] call ANSWERED")); }, 10000));
        QVERIFY(p.waitFor(
            [&] { return p.logHas(QStringLiteral("[transcript] final Caller => Hi, I am calling about my loan application.")); },
            15000));
        QVERIFY(media().value(QStringLiteral("tx_frames")).toInt() >= 25);
        if (webRtc)
            QVERIFY2(p.logHas(QStringLiteral("[Call] WebRTC audio plays out from the call media thread")),
                     "received WebRTC audio went through the main thread");
        // While the call runs the device is busy.
        QCOMPARE(sandbox.readiness(s.userId, s.deviceId), QStringLiteral("false"));
        // The test audio server hands microphone audio over in pieces of up to
        // two seconds, so give the first second of it time to arrive.
        if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            p.waitFor([&] { return media().value(QStringLiteral("rx_frames")).toInt() >= 25; }, 8000);
        const int micFrames = media().value(QStringLiteral("rx_frames")).toInt();

        // The customer hangs up: the call ends and reaches the call log.
        QCOMPARE(sandbox.post(QStringLiteral("/sandbox/calls/%1/hangup").arg(callId)), 200);
        QVERIFY(p.waitFor([&] { return firstLogEntry(p, s.userId).value(QStringLiteral("id")).toString() == callId; },
                          10000));
        const QVariantMap entry = firstLogEntry(p, s.userId);
        QCOMPARE(entry.value(QStringLiteral("type")).toString(), QStringLiteral("inbound"));
        QCOMPARE(entry.value(QStringLiteral("status")).toString(), QStringLiteral("customer-disconnected"));
        QCOMPARE(entry.value(QStringLiteral("number")).toString(), caller);
        QVERIFY(entry.value(QStringLiteral("duration")).toInt() >= 1);
        QStringList said;
        for (const QVariant &v : entry.value(QStringLiteral("transcript")).toList())
            said << v.toMap().value(QStringLiteral("content")).toString();
        QVERIFY(said.contains(QStringLiteral("Hi, I am calling about my loan application.")));

        const QJsonObject row = sandbox.call(callId);
        QCOMPARE(row.value(QStringLiteral("call_status")).toString(), QStringLiteral("completed"));
        QCOMPARE(row.value(QStringLiteral("hang_up_source")).toString(), QStringLiteral("customer"));
        // Free again for the next call.
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.readiness(s.userId, s.deviceId), QStringLiteral("true"), e2e::deadline(5000));
        QCOMPARE(p.terminate(), 0);

        if (micFrames == 0 && qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QUORBA_SKIP_OR_FAIL("No microphone audio without an audio server: run through scripts/test, which starts one.");
        QVERIFY(micFrames >= 25);
    }
};

QUORBA_TEST_MAIN(TestE2eInbound)
#include "tst_e2e_inbound.moc"
