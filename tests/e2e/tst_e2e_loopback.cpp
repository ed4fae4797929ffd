#include "tests/e2e/E2eKit.h"
#include "tests/support/TestMain.h"

// The developer's audio loopback test of the real program against the stand-in
// bridge, which echoes the audio of a call id it does not know.
class TestE2eLoopback : public QObject
{
    Q_OBJECT

    static QJsonObject loopbackSession(const e2e::Sandbox &sandbox)
    {
        for (const QJsonValue &v : sandbox.state().value(QStringLiteral("sessions")).toArray()) {
            if (v.toObject().value(QStringLiteral("mode")).toString() == QLatin1String("echo"))
                return v.toObject();
        }
        return {};
    }

private slots:
    void loopbackTest()
    {
        QTemporaryDir root;
        e2e::Sandbox sandbox;
        QString error;
        QVERIFY2(sandbox.start(root.path() + "/sandbox", {"--otp", "864200"}, &error), qPrintable(error));
        const e2e::Session s = e2e::signIn(sandbox, QStringLiteral("+919811122233"), QStringLiteral("864200"));
        QVERIFY(!s.authToken.isEmpty());
        const QString base = sandbox.env().value(QStringLiteral("QUORBAVINTH_TAMBOREL_BASE"));
        QVERIFY(base.startsWith(QLatin1String("ws://127.0.0.1:")));

        e2e::Program p(root.path() + "/program");
        p.seed(s);
        QVERIFY(p.start(sandbox.env(),
                        e2e::vars({{"QUORBAVINTH_AUDIO_TEST", "e2e-loopback-7"}, {"QUORBAVINTH_WEBRTC", "0"}})));
        QTRY_VERIFY_WITH_TIMEOUT(p.logHas(QStringLiteral("[AudioTest] DEV MODE — joining media session "
                                                         "\"e2e-loopback-7\" with mic+speaker live. Not a real call.")),
                                 e2e::deadline(15000));

        // The bridge at the test's base, for that call id, as the agent's side at 8000 Hz.
        QTRY_VERIFY_WITH_TIMEOUT(!loopbackSession(sandbox).isEmpty(), e2e::deadline(5000));
        const QJsonObject session = loopbackSession(sandbox);
        QCOMPARE(session.value(QStringLiteral("transport")).toString(), QStringLiteral("websocket"));
        QCOMPARE(session.value(QStringLiteral("rate")).toInt(), 8000);
        QCOMPARE(session.value(QStringLiteral("codec")).toString(), QStringLiteral("ulaw"));
        QVERIFY(sandbox.logText().contains(QStringLiteral("media socket for e2e-loopback-7 (rate 8000, ulaw)")));
        QString opened;
        for (const QString &line : p.log().split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("[Call] opening media socket")))
                opened = line;
        }
        QVERIFY2(opened.contains(QStringLiteral("\"%1/ws?callId=e2e-loopback-7&sampleRate=8000&role=human").arg(base)),
                 qPrintable(opened));
        QTRY_VERIFY(p.logHas(QStringLiteral("[Call] binary wire negotiated, codec= \"ulaw\"")));

        // Microphone audio to the bridge and its echo back, when the program
        // has its audio path.
        const bool micFlows = QTest::qWaitFor(
            [&] { return loopbackSession(sandbox).value(QStringLiteral("rx_frames")).toInt() > 0; }, 8000);
        if (micFlows) {
            QTRY_VERIFY_WITH_TIMEOUT(loopbackSession(sandbox).value(QStringLiteral("rx_frames")).toInt() >= 25, e2e::deadline(5000));
            QTRY_VERIFY_WITH_TIMEOUT(loopbackSession(sandbox).value(QStringLiteral("tx_frames")).toInt() >= 25, e2e::deadline(5000));
            QTRY_VERIFY_WITH_TIMEOUT(p.logHas(QStringLiteral("[Call] call ANSWERED")), e2e::deadline(5000));
        }

        // Quitting hangs up: the bridge sees the socket go. The test writes no
        // call-log entry and sends no call report.
        QCOMPARE(p.terminate(), 0);
        QTRY_VERIFY(loopbackSession(sandbox).isEmpty());
        QVERIFY(!p.setting(QStringLiteral("call_log/") + s.userId).isValid());
        for (const QJsonValue &r : sandbox.state().value(QStringLiteral("reports")).toArray())
            QVERIFY(r.toObject().value(QStringLiteral("call_id")).toString() != QLatin1String("e2e-loopback-7"));

        if (!micFlows) {
            if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
                QUORBA_SKIP_OR_FAIL("No microphone audio without an audio server: run through scripts/test, which starts one.");
            QFAIL("No microphone audio reached the bridge within 8 s although an audio server runs.");
        }
    }
};

QUORBA_TEST_MAIN(TestE2eLoopback)
#include "tst_e2e_loopback.moc"
