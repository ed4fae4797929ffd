// Watching a call: the two watchdogs, the status poll and its token order,
// end statuses and their texts, the call reports, and the loopback test.

#include "tests/call/CallTestKit.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QSignalSpy>

// Drives a real call controller against the test rig's backend, bridge, store and audio, and
// checks how a call is kept alive, ended and reported. Each test or data row gets a fresh rig from
// init, so the lists of reports, status reads and log entries start empty and can be read by
// index. Tests set timings, clock or canned status answers first, then dial or answer, wait for
// the bridge connection, and let customer audio turn the call from connecting to in-progress. Long
// waits are cut short by firing the controller's own timers, while effects that arrive through the
// event loop are awaited with the QTRY macros.
class TestCallSupervision : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;

    // The rig owns the controller, so this pointer holds only between init and cleanup.
    CallController *call() const { return rig->call.get(); }

    // Brings an outbound call to the answered state. The order matters: the bridge connection has
    // to stand before audio can arrive over it, and it is the audio that answers the call.
    void answeredCall()
    {
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->answerWithAudio());
    }

    // The silence watchdog runs out only when the test fires it.
    static constexpr int kLongSilenceMs = 600000;
    // Goes before the call is set up, so that the watchdog already starts with the long interval.
    // Ten minutes is far beyond any wait in these tests, so an end by silence can only come from
    // fireTimer.
    void holdSilenceWatchdog()
    {
        CallTimings t = fastTimings();
        t.mediaSilenceMs = kLongSilenceMs;
        call()->setTimings(t);
        // Timed to the millisecond (a long coarse timer counts in seconds), so
        // a restart shows in its remaining time.
        callTimer(call(), "mediaSilence")->setTimerType(Qt::PreciseTimer);
    }
    // Waits until a fifth of a second of the silence watchdog's time has run,
    // and returns what is left of it: a restart from then on shows as more.
    int silenceLeftAfterAWhile()
    {
        QTimer *silence = callTimer(call(), "mediaSilence");
        // Callers check for a result above 0, so -1 stands for a missing or stopped timer as well
        // as for a wait that ran out.
        if (!silence || !silence->isActive())
            return -1;
        const int start = silence->remainingTime();
        int left = -1;
        // With 600000 at the start, the wait is over once less than 599800 is left, say 599790. A
        // later restart jumps back towards 600000 and so stands out clearly against that value.
        // Should the timer stop meanwhile, remainingTime gives -1, which ends the wait and is
        // returned as the failure value.
        if (!QTest::qWaitFor([&] { return (left = silence->remainingTime()) < start - 200; }, 5000))
            return -1;
        return left;
    }

private slots:
    void init() { rig = std::make_unique<CallRig>(); }
    void cleanup()
    {
        rig.reset();
        // Qt Test runs cleanup after each data row, also after a failed one, so the bridge
        // override set by the loopback test does not reach the next test.
        qunsetenv("QUORBAVINTH_TAMBOREL_BASE");
    }

    void endReasonText_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        // This word and "done" below have a text of their own although terminalStatuses shows that
        // neither counts as a terminal status.
        QTest::newRow("customer-disconnected") << "customer-disconnected" << "Customer disconnected";
        QTest::newRow("hung_up") << "hung_up" << "Customer disconnected";
        QTest::newRow("fail") << "fail" << "Call failed";
        QTest::newRow("noanswer") << "noanswer" << "No answer";
        QTest::newRow("Busy") << "Busy" << "Busy";
        QTest::newRow("canceled") << "canceled" << "Cancelled";
        QTest::newRow("rejected") << "rejected" << "Rejected";
        QTest::newRow("done") << "done" << "Completed";
        QTest::newRow("answered-elsewhere") << "answered-elsewhere" << "Answered elsewhere";
        QTest::newRow("missed") << "missed" << "Missed";
        // No status gives no text, rather than a general "Call failed".
        QTest::newRow("empty") << "" << "";
    }
    void endReasonText()
    {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QCOMPARE(CallController::endReasonFor(status), text);
    }

    void terminalStatuses()
    {
        // The spellings with hyphen, underscore and neither are all accepted, and the last entry
        // shows that case does not matter. The word itself is the failure message, so a failing
        // run names it.
        for (const char *s : {"completed", "fail", "failed", "no-answer", "no_answer", "noanswer", "busy", "canceled",
                              "cancelled", "rejected", "missed", "hangup", "hung_up", "disconnected", "COMPLETED"})
            QVERIFY2(CallController::isTerminalStatus(QString::fromLatin1(s)), s);
        // An empty status must not count as an end: a status read can come back without one, as
        // the token test below arranges.
        for (const char *s : {"in-progress", "ringing", "", "done", "customer-disconnected"})
            QVERIFY2(!CallController::isTerminalStatus(QString::fromLatin1(s)), s);
    }

    void silenceAfterTheAnswerEndsTheCall()
    {
        holdSilenceWatchdog();
        answeredCall();
        QTimer *silence = callTimer(call(), "mediaSilence");
        QVERIFY(silence && silence->isActive());
        QCOMPARE(silence->interval(), kLongSilenceMs);
        // Control events keep the call alive like audio does: each starts the
        // watchdog's wait again.
        const int left = silenceLeftAfterAWhile();
        QVERIFY(left > 0);
        // The remaining time was noted just before, so only a restart caused by this event can
        // lift it above that value again.
        rig->bridge.sendText(QStringLiteral("{\"event\":\"mark\"}"));
        QTRY_VERIFY(silence->remainingTime() > left);
        QCOMPARE(call()->state(), QStringLiteral("in-progress"));
        // Its time comes with nothing heard: the call ends.
        QVERIFY(fireTimer(silence));
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->endStatus(), QStringLiteral("customer-disconnected"));
        QCOMPARE(call()->endReason(), QStringLiteral("Customer disconnected"));
        QCOMPARE(call()->backendStatus(), QStringLiteral("customer-disconnected"));
        // The last report is the one about the end; "remote" tells it apart from a hang-up by the
        // user, which is reported as "user".
        QCOMPARE(rig->backend.reports.last().value("HangupSource").toString(), QStringLiteral("remote"));
        // An end by silence sends no hang-up request to the backend.
        QVERIFY(rig->backend.hangUps.isEmpty());
    }

    void steadyAudioKeepsTheCallUntilItStops()
    {
        holdSilenceWatchdog();
        answeredCall();
        QTimer *silence = callTimer(call(), "mediaSilence");
        const int left = silenceLeftAfterAWhile();
        QVERIFY(left > 0);
        // Answering already needed audio, so new frames are counted from this base and not from
        // zero.
        const qsizetype played = rig->audio.played.size();
        rig->bridge.startAudio(packMediaFrame(2, 1, mulawEncode(toneFrame(160))), 20);
        // Each frame that plays starts the watchdog's wait again.
        QTRY_VERIFY(rig->audio.played.size() >= played + 10);
        QTRY_VERIFY(silence->remainingTime() > left);
        QCOMPARE(call()->state(), QStringLiteral("in-progress"));
        // The audio stops before the timer is fired, so the call ends in the silence the watchdog
        // stands for.
        rig->bridge.stopAudio();
        QVERIFY(fireTimer(silence));
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->endStatus(), QStringLiteral("customer-disconnected"));
    }

    // The codec acknowledgement is no sign of a live customer: it leaves the
    // silence watchdog's wait as it was.
    void wireAckDoesNotKeepTheCallAlive()
    {
        holdSilenceWatchdog();
        answeredCall();
        // If the wire were binary from the start, the wait for it below would pass at once and
        // prove nothing about the acknowledgement.
        QVERIFY(!call()->binaryWire());
        QTimer *silence = callTimer(call(), "mediaSilence");
        const int left = silenceLeftAfterAWhile();
        QVERIFY(left > 0);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"wireAck\",\"codec\":\"ulaw\"}"));
        QTRY_VERIFY(call()->binaryWire()); // handled
        // Left alone, the time can only fall, for instance from 599790 to 599700; a restart would
        // show close to 600000. This is read only after the acknowledgement took effect, as it
        // would otherwise pass too early.
        QVERIFY2(silence->remainingTime() <= left, qPrintable(QString::number(silence->remainingTime())));
        QVERIFY(fireTimer(silence));
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->endStatus(), QStringLiteral("customer-disconnected"));
    }

    void unansweredCallEndsAsNoAnswer_data()
    {
        QTest::addColumn<bool>("inbound");
        QTest::newRow("outbound") << false;
        QTest::newRow("inbound") << true;
    }
    // Both directions share one rule: joining the bridge is not an answer. No audio is sent here,
    // so the call is still unanswered when the watchdog fires.
    void unansweredCallEndsAsNoAnswer()
    {
        QFETCH(bool, inbound);
        // The no-answer watchdog runs out only when the test fires it.
        CallTimings t = fastTimings();
        t.noAnswerMs = 600000;
        call()->setTimings(t);
        if (inbound)
            QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QString(), QStringLiteral("+49"), QString(), QString()));
        else
            rig->dialAndCreate();
        QTimer *noAnswer = callTimer(call(), "noAnswer");
        // The watchdog runs from the dialling or accepting on, before the bridge connection is
        // awaited.
        QVERIFY(noAnswer->isActive());
        QCOMPARE(noAnswer->interval(), 600000);
        QVERIFY(rig->waitConnected());
        QVERIFY(fireTimer(noAnswer));
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->endStatus(), QStringLiteral("no-answer"));
        QCOMPARE(call()->endReason(), QStringLiteral("No answer"));
        // The first report belongs to the answer, so a call that was never answered reports
        // nothing, not even its end. It still gets an entry in the local log, checked below.
        QVERIFY(rig->backend.reports.isEmpty());
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        QCOMPARE(rig->store->callLog().at(0).toMap().value("status").toString(), QStringLiteral("no-answer"));
    }

    void statusPollTriesTokensInOrder_data()
    {
        QTest::addColumn<QString>("effective");
        QTest::addColumn<QStringList>("expected");
        // The order is the token handed over with the call, then the store's effective token, then
        // the rig's own one. An empty token is skipped and a repeated one is tried once, which
        // leaves two reads in each of the other rows.
        QTest::newRow("three distinct tokens")
            << "tenant-token" << QStringList{"owner-token", "tenant-token", "own-token"};
        QTest::newRow("no effective token") << "" << QStringList{"owner-token", "own-token"};
        QTest::newRow("effective equals owner") << "owner-token" << QStringList{"owner-token", "own-token"};
    }
    void statusPollTriesTokensInOrder()
    {
        QFETCH(QString, effective);
        QFETCH(QStringList, expected);
        rig->store->effectiveToken = effective;
        // Only the last token can read the call row.
        rig->backend.statusAnswer = [expected](const QString &, const QString &token) {
            if (token == expected.last())
                return qMakePair(QStringLiteral("in-progress"), QString());
            if (token == expected.first())
                return qMakePair(QString(), QStringLiteral("permission denied"));
            return qMakePair(QString(), QString());
        };
        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QString(), QStringLiteral("+49"), QString(), QString(),
                                      QStringLiteral("owner-client"), QStringLiteral("owner-token")));
        QVERIFY(rig->waitConnected());
        QTRY_COMPARE(call()->backendStatus(), QStringLiteral("in-progress"));
        QStringList tokens;
        // Only the first reads are compared, since polling may go on and add more. The status
        // awaited above comes from the last token, so that many reads have been made by now.
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(rig->backend.statusReads.at(i).callId, QStringLiteral("in-1"));
            tokens.append(rig->backend.statusReads.at(i).token);
        }
        QCOMPARE(tokens, expected);
        // The backend's "in-progress" does not answer the call: without customer audio the state
        // stays at connecting.
        QCOMPARE(call()->state(), QStringLiteral("connecting")); // only the status changed
    }

    void polledTerminalStatusEndsTheCall()
    {
        int reads = 0;
        rig->backend.statusAnswer = [&reads](const QString &, const QString &) {
            // The first read gives "In-Progress", the second and later ones "Completed". The mixed
            // case is deliberate input: a running status is kept as received, while the end is
            // matched regardless of case and stored as "completed".
            return qMakePair(++reads < 2 ? QStringLiteral("In-Progress") : QStringLiteral("Completed"), QString());
        };
        // Every status the call takes is recorded as it is set: on a loaded
        // machine both polls can be answered between two looks at the property.
        QStringList seen;
        // Declared after the list, so it is destroyed first and takes the connection that writes
        // to the list with it.
        QObject watch;
        connect(call(), &CallController::backendStatusChanged, &watch,
                [&seen, this] { seen.append(call()->backendStatus()); });
        answeredCall();
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        QVERIFY2(seen.contains(QStringLiteral("In-Progress")), qPrintable(seen.join(u',')));
        QCOMPARE(call()->endStatus(), QStringLiteral("completed"));
        QCOMPARE(call()->endReason(), QStringLiteral("Completed"));
        QCOMPARE(call()->backendStatus(), QStringLiteral("completed"));
        QCOMPARE(rig->backend.reports.last().value("HangupSource").toString(), QStringLiteral("remote"));
        // No more polls once the call has ended.
        QVERIFY(!callTimer(call(), "statusPoll")->isActive());
    }

    void pollReplyAfterTheEndChangesNothing()
    {
        QList<CallBackend::StatusCallback> pending;
        // A backend that records each status read but keeps its callback, so the test decides when
        // the reply arrives.
        struct Holding : FakeCallBackend
        {
            QList<StatusCallback> *held = nullptr;
            void fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token) override
            {
                statusReads.append({callId, token});
                held->append(std::move(callback));
            }
        } backend;
        backend.held = &pending;
        // The swap comes before dialling, so that both the create request and the status reads go
        // to this backend.
        call()->setBackend(&backend);
        call()->dial(QStringLiteral("+1555"), QStringLiteral("tok"), QString(), QString());
        backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        QVERIFY(rig->waitConnected());
        QTRY_VERIFY(!pending.isEmpty());
        // Ends the call while a status read is still open; the reply is then delivered late by
        // hand. "busy" is a terminal status, so it would replace the end status if it were still
        // taken.
        call()->hangup();
        pending.first()(QStringLiteral("busy"), QString());
        // As End left it: nobody had answered.
        QCOMPARE(call()->endStatus(), QStringLiteral("no-answer"));
        QCOMPARE(call()->backendStatus(), QStringLiteral("no-answer"));
        // The local backend is gone when this function returns, but the controller lives until
        // cleanup, so it must point to the rig's backend again.
        call()->setBackend(&rig->backend);
    }

    void reportsCarryTheCall()
    {
        // The clock reads this variable by reference, so changing it moves the call's time without
        // waiting. The 250 ms show where fractions are dropped: report times stop at seconds, the
        // local log keeps them.
        qint64 nowMs = QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0, 250), Qt::UTC).toMSecsSinceEpoch();
        call()->setClock([&nowMs] { return nowMs; });
        QVERIFY(call()->answerInbound(QStringLiteral("in-5"), QString(), QStringLiteral("+49"), QString(), QString()));
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->answerWithAudio());

        QCOMPARE(rig->backend.reports.size(), 1);
        const QJsonObject answer = rig->backend.reports.at(0);
        QCOMPARE(answer.value("CallStatus").toString(), QStringLiteral("in-progress"));
        // The call is inbound, yet the reports say "outbound"; the local log checked at the end
        // says "inbound".
        QCOMPARE(answer.value("Direction").toString(), QStringLiteral("outbound"));
        QCOMPARE(answer.value("Duration").toInt(), 0);
        QCOMPARE(answer.value("StartTime").toString(), answer.value("EndTime").toString());
        // Report times are local time, as fromMSecsSinceEpoch gives it, unlike the UTC time in the
        // log.
        QCOMPARE(answer.value("StartTime").toString(),
                 QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // Without an agent the key is still there and holds null; a missing key would be undefined
        // and fail this check.
        QVERIFY(answer.value("agent_id").isNull());
        QCOMPARE(answer.value("call_id").toString(), QStringLiteral("in-5"));
        QCOMPARE(answer.value("env").toString(), QStringLiteral("prod"));
        QCOMPARE(answer.value("HangupSource").toString(), QStringLiteral("user"));
        // The nine keys checked above are the whole report, so an added field fails here.
        QCOMPARE(answer.size(), 9);

        const qint64 answeredAt = nowMs;
        nowMs += 65900;
        call()->hangup();
        QCOMPARE(rig->backend.reports.size(), 2);
        const QJsonObject end = rig->backend.reports.at(1);
        QCOMPARE(end.value("CallStatus").toString(), QStringLiteral("completed"));
        QCOMPARE(end.value("Direction").toString(), QStringLiteral("outbound"));
        // Duration is cut to whole seconds from the milliseconds: 65900 gives 65. It is not the
        // difference of the printed times, which run from 10:00:00 to 10:01:06 in UTC and lie 66
        // seconds apart.
        QCOMPARE(end.value("Duration").toInt(), 65);
        QCOMPARE(end.value("StartTime").toString(),
                 QDateTime::fromMSecsSinceEpoch(answeredAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(end.value("EndTime").toString(),
                 QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(end.value("HangupSource").toString(), QStringLiteral("user"));

        // The local record keeps the real direction and the answer time in UTC.
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("type").toString(), QStringLiteral("inbound"));
        QCOMPARE(entry.value("duration").toInt(), 65);
        QCOMPARE(entry.value("createdAt").toString(), QStringLiteral("2024-05-06T10:00:00.250Z"));
    }

    void agentIdGoesIntoTheReports()
    {
        rig->dialAndCreate(QStringLiteral("c1"), QStringLiteral("ag-7"));
        QVERIFY(rig->waitConnected());
        // A single frame is enough to answer the call, and the answer sends the report awaited
        // next.
        rig->bridge.sendBinary(packMediaFrame(2, 0, toneFrame(160)));
        QTRY_COMPARE(rig->backend.reports.size(), 1);
        QCOMPARE(rig->backend.reports.at(0).value("agent_id").toString(), QStringLiteral("ag-7"));
    }

    void loopbackTestJoinsTheBridgeWithoutARecord_data()
    {
        QTest::addColumn<QString>("base"); // empty: the configured bridge
        QTest::addColumn<QString>("path");
        QTest::newRow("configured bridge") << "" << "/ws";
        // %1 takes the bridge's port. The path "/ws" is appended without tidying the slash at the
        // end of the base, so "/media/" becomes "/media//ws".
        QTest::newRow("override used as it stands") << "ws://127.0.0.1:%1/media/" << "/media//ws";
    }
    void loopbackTestJoinsTheBridgeWithoutARecord()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        // Set before the test call starts, as the address is needed when it connects; the empty
        // row leaves the variable unset.
        if (!base.isEmpty())
            qputenv("QUORBAVINTH_TAMBOREL_BASE", base.arg(rig->bridge.port()).toUtf8());
        call()->setWrapupSeconds(5);
        rig->backend.defaultKey = QStringLiteral("test-default");

        call()->startAudioLoopbackTest(QStringLiteral("loop-1"));
        QCOMPARE(call()->state(), QStringLiteral("connecting"));
        QCOMPARE(call()->number(), QStringLiteral("audio-test"));
        QCOMPARE(call()->agentName(), QStringLiteral("Audio loopback test"));
        QVERIFY(rig->waitConnected());
        const QUrl url = rig->bridge.connection().url;
        QCOMPARE(url.path(), path);
        // The whole query is compared, so an extra, missing or reordered parameter fails.
        QCOMPARE(url.query(QUrl::FullyDecoded),
                 QStringLiteral("callId=loop-1&sampleRate=8000&role=human&wire=bin&codec=ulaw"));
        QCOMPARE(rig->audio.wireRate, 8000);
        QCOMPARE(call()->state(), QStringLiteral("connecting"));

        // A second test while one runs only warns.
        call()->startAudioLoopbackTest(QStringLiteral("loop-2"));
        QCOMPARE(rig->bridge.connectionCount(), 1);

        QVERIFY(rig->answerWithAudio());
        // Not a call of the backend's: nothing of it is told to the backend,
        // neither status polls, nor its hang-up, nor a save of its data.
        QVERIFY(!callTimer(call(), "statusPoll")->isActive());
        call()->hangup();
        QVERIFY(rig->backend.hangUps.isEmpty());
        // Closes the wrap-up at once instead of waiting out its five seconds. The checks for an
        // untouched backend come after it, so they also cover what closing the call might have
        // sent.
        call()->finishWrapup();
        QCOMPARE(call()->state(), QStringLiteral("idle"));
        QVERIFY(rig->backend.reports.isEmpty());
        QVERIFY(rig->backend.statusReads.isEmpty());
        QVERIFY(rig->store->callLog().isEmpty());
        QVERIFY(rig->backend.saves.isEmpty());
        QCOMPARE(call()->outbox()->keptCount(), 0);
    }

    // A loopback test over WebRTC whose audio cannot be established ends
    // without a word to the backend either: no hang-up of its id.
    void loopbackTestThatCannotConnectTellsTheBackendNothing()
    {
        rig->useWebRtc();
        call()->setWrapupSeconds(5);
        call()->startAudioLoopbackTest(QStringLiteral("loop-3"));
        // The transport is not there as soon as the start call returns, so it is awaited before
        // its id is read and its failure triggered.
        QTRY_VERIFY(rig->transport());
        QCOMPARE(rig->transport()->callId, QStringLiteral("loop-3"));
        rig->transport()->fail(QStringLiteral("ICE failed"));
        QTRY_VERIFY(call()->state() != QStringLiteral("connecting"));
        // The user sees a fixed text, not the transport's own "ICE failed".
        QCOMPARE(call()->errorMessage(), QStringLiteral("Could not establish audio. Check network/TURN."));
        call()->finishWrapup();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        QVERIFY(rig->backend.hangUps.isEmpty());
        QVERIFY(rig->backend.statusReads.isEmpty());
        QVERIFY(rig->backend.saves.isEmpty());
        QVERIFY(rig->backend.reports.isEmpty());
    }

    void loopbackTestNeedsAnIdleController()
    {
        rig->dialAndCreate();
        // The dialled call holds the controller, so this start is ignored and the id and number
        // remain those of the first call.
        call()->startAudioLoopbackTest(QStringLiteral("loop-1"));
        QCOMPARE(call()->callId(), QStringLiteral("c1"));
        QCOMPARE(call()->number(), QStringLiteral("+15550001"));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the .moc include that follows is needed
// for its slots to be found and run.
QUORBA_TEST_MAIN(TestCallSupervision)
#include "tst_callsupervision.moc"
