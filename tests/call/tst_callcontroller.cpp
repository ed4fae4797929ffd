// The call's life: outbound and inbound calls against the fake bridge,
// creation failure, hang-up, reset, wrap-up, and replies or timers that
// outlive their call.

#include "call/DialerCallBackend.h"
#include "tests/call/CallDataKit.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>

namespace {

// A stand-in dialler service with every call operation the controller binds
// to, each with the arguments the controller passes, but with its own
// callback types; only its declarations are looked at.
struct CompleteDialer
{
    using CreateCallback = std::function<void(const QString &, const QString &, const QString &)>;
    using StatusCallback = std::function<void(const QString &, const QString &)>;
    // These members are declared but have no bodies, so they can be examined at compile time,
    // while code that really called one would fail to link.
    void createDirectCall(const QString &number, const QString &tokenId, const QString &agentId, CreateCallback callback);
    void hangUpCall(const QString &callId, const QString &clientId, const QString &token,
                    std::function<void(bool)> done = {});
    void fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token = QString());
    void reportCallUpdate(const QJsonObject &report, std::function<void(bool)> done = {});
    void mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                       std::function<void(bool, const QString &)> callback = {});
    QString defaultDispositionKey() const;
    void fetchAgentSchema(const QString &agentId, std::function<void(const QVariantList &, const QString &)> callback);
    void fetchProspect(const QString &callId, const QString &phone, std::function<void(const QVariantMap &)> callback,
                       const QString &ownerClientId = QString(), const QString &ownerToken = QString());
    void resolveCustomerNumber(const QString &callId, const QString &token, std::function<void(const QString &)> callback);
    void updateProspectData(const QString &prospectId, const QVariantList &items, std::function<void(bool)> callback = {},
                            const QString &token = QString());
    void saveCollectedData(const QString &callId, const QVariantList &items, std::function<void(SaveOutcome)> done = {});
};

// A near miss for the binding check: hangUpCall takes two parameters here where CompleteDialer
// takes callId, clientId and token, so the matching name must not be enough to bind it.
struct OffByOneDialer
{
    void hangUpCall(const QString &callId, const QString &clientId); // an argument short
    QString defaultDispositionKey() const;
};

} // namespace

// Each test drives one controller through a CallRig. The fake backend stores the requests it
// receives together with their callbacks, so a test decides when a reply comes, in which order, or
// whether it comes at all. State changes made directly by a call are compared at once; whatever
// passes through the socket or a timer is waited for with QTRY macros.
class TestCallController : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;
    // State names in the order the controller announced them. The initial "idle" is missing,
    // because recording starts after the controller exists and adds an entry only on a change.
    QStringList states;

    // Must run again whenever the rig is rebuilt, since the connection belongs to one controller
    // and disappears with it.
    void watchStates()
    {
        states.clear();
        // The lambda runs inside the signal's emission, so a state that lasts only a moment, such
        // as the "idle" between two calls, is still recorded although no test line could observe
        // it.
        connect(rig->call.get(), &CallController::stateChanged, this, [this] { states.append(rig->call->state()); });
    }

private slots:
    // Qt Test calls this before every test function and again for every data row, so no call, log
    // entry or recorded state carries over from one to the next.
    void init()
    {
        rig = std::make_unique<CallRig>();
        watchStates();
    }
    void cleanup()
    {
        // Destroys the rig now. If it were left to the assignment in init, the new rig would be
        // built while the old one was still alive.
        rig.reset();
        // The environment belongs to the process, not to the rig, so it has to be cleared
        // separately. Removing a variable that is not set does nothing.
        qunsetenv("QUORBAVINTH_WEBRTC");
    }

    void dialerOperationsAllBind()
    {
        // Each call operation binds to the dialler service by name and
        // arguments; a missing one means a signature drifted apart.
        QCOMPARE(DialerCallBackend::availableOperations(), DialerCallBackend::kOperationCount);
    }

    // Tests the binding check itself in both directions. In OffByOneDialer the count of 1 comes
    // from defaultDispositionKey alone, which shows that an operation that does not fit lowers the
    // count instead of breaking the build.
    void operationsBindByNameAndArguments()
    {
        QCOMPARE(DialerOperationBinding<CompleteDialer>::count(), DialerCallBackend::kOperationCount);
        QVERIFY(!DialerOperationBinding<OffByOneDialer>::hangUp);
        QCOMPARE(DialerOperationBinding<OffByOneDialer>::count(), 1);
    }

    // Follows one answered call through its five states. Each section depends on the one before:
    // the socket needs the created call's URL, the answer needs the socket, and the final report
    // exists only because the call was answered.
    void outboundCallRunsEndToEnd()
    {
        CallController *call = rig->call.get();
        FakeMediaBridge &bridge = rig->bridge;
        // Set before dialling, so the fake bridge already knows which codec to acknowledge when
        // the socket opens. The later wait for the mu-law format relies on it.
        bridge.setWireAckCodec(QStringLiteral("ulaw"));

        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QStringLiteral("agent-x"), QStringLiteral("Ava"));
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        QCOMPARE(call->number(), QStringLiteral("+15550001"));
        QCOMPARE(call->agentName(), QStringLiteral("Ava"));
        QCOMPARE(rig->backend.creates.size(), 1);
        QCOMPARE(rig->backend.creates.at(0).tokenId, QStringLiteral("tok-1"));
        QCOMPARE(rig->backend.creates.at(0).agentId, QStringLiteral("agent-x"));

        // The offered URL says role=bot. The controller keeps callId and sampleRate, replaces the
        // role with human, and adds the language, wire and codec items, which gives the exact
        // query compared below.
        rig->backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl(QStringLiteral("callId=c1&role=bot&sampleRate=8000")));
        QVERIFY(rig->waitConnected());
        QCOMPARE(call->state(), QStringLiteral("ringing"));
        QCOMPARE(call->callId(), QStringLiteral("c1"));
        const QUrl url = bridge.connection().url;
        QCOMPARE(url.path(), QStringLiteral("/ws"));
        QCOMPARE(url.query(QUrl::FullyDecoded),
                 QStringLiteral("callId=c1&sampleRate=8000&role=human&transcriptionLanguage=en&wire=bin&codec=ulaw"));
        QCOMPARE(rig->audio.wireRate, 8000);
        // At 8000 samples a second, 160 samples are 160 / 8000 = 0.02 s, so one frame holds 20 ms
        // of sound.
        QCOMPARE(rig->audio.frameSamples, 160);
        QTRY_COMPARE(call->wireFormat(), QStringLiteral("μ-law binary"));

        // Microphone audio leaves as 164-byte mu-law frames.
        const QByteArray mic = toneFrame(160);
        // Pushed only after the wait above has seen the format agreed; the byte comparison that
        // follows holds for binary mu-law and for no other format.
        rig->audio.pushFrame(mic);
        QTRY_COMPARE(bridge.connection().binaries.size(), 1);
        // The first argument of packMediaFrame differs by direction in this test: 1 for the
        // microphone's frame, 2 for the audio the bridge sends.
        QCOMPARE(bridge.connection().binaries.at(0), packMediaFrame(1, 1, mulawEncode(mic)));
        // Mu-law keeps one byte per sample, so 160 samples make 160 bytes, and the frame's header
        // accounts for the other 4.
        QCOMPARE(bridge.connection().binaries.at(0).size(), 164);

        // The first audio from the bridge answers the call and is played.
        const QByteArray speech = toneFrame(160, 4000);
        bridge.sendBinary(packMediaFrame(2, 1, mulawEncode(speech)));
        QTRY_COMPARE(call->state(), QStringLiteral("in-progress"));
        QCOMPARE(rig->audio.played.size(), 1);
        // Mu-law loses precision, so the played samples equal the speech after one encode and
        // decode, not the original tone. Comparing with the tone itself would fail on rounding.
        QCOMPARE(rig->audio.played.at(0), mulawDecode(mulawEncode(speech)));
        QCOMPARE(call->speaker(), QStringLiteral("agent"));
        // One report so far: connecting and ringing sent none, and the answer sent the first. The
        // hang-up below brings the count to 2.
        QCOMPARE(rig->backend.reports.size(), 1);
        QCOMPARE(rig->backend.reports.at(0).value("CallStatus").toString(), QStringLiteral("in-progress"));

        call->hangup();
        // hangup changes the state, stops the audio and sends the backend requests before it
        // returns, so these checks need no waiting. The bridge learns of it later, through the
        // socket.
        QCOMPARE(call->state(), QStringLiteral("completed"));
        QCOMPARE(call->endReason(), QStringLiteral("Completed"));
        QCOMPARE(call->speaker(), QStringLiteral("none"));
        QVERIFY(!rig->audio.capturing);
        QVERIFY(!rig->audio.playing);
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("c1"));
        QCOMPARE(rig->backend.reports.size(), 2);
        QCOMPARE(rig->backend.reports.at(1).value("HangupSource").toString(), QStringLiteral("user"));
        // A WebSocket delivers its messages in order and the close comes last, so once the bridge
        // sees the close, the hang-up event has arrived and can be compared without another wait.
        QTRY_VERIFY(bridge.connection().closed);
        QCOMPARE(bridge.eventsNamed(QStringLiteral("hangup")),
                 QStringList{QStringLiteral("{\"event\":\"hangup\",\"reason\":\"user\"}")});
        // 1000 is the WebSocket status for a normal closure.
        QCOMPARE(bridge.connection().closeCode, 1000);
        QCOMPARE(bridge.connection().closeReason, QStringLiteral("client hangup"));

        // No wrap-up configured: the call is finished shortly after it ended.
        QTRY_COMPARE(call->state(), QStringLiteral("idle"));
        // Comparing the whole list also catches a state that was skipped, repeated or entered out
        // of order, which the single checks above could miss.
        QCOMPARE(states, (QStringList{QStringLiteral("connecting"), QStringLiteral("ringing"),
                                      QStringLiteral("in-progress"), QStringLiteral("completed"), QStringLiteral("idle")}));
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("type").toString(), QStringLiteral("outbound"));
        QCOMPARE(entry.value("status").toString(), QStringLiteral("completed"));
        // Going idle clears the call id on the controller. The id lives on in the log entry, which
        // is why the log is checked for "c1" instead.
        QCOMPARE(call->callId(), QString());
    }

    // An inbound call has no ringing phase here: it stays connecting while the socket opens and
    // moves on with the first audio. The empty arguments also show the fallbacks: no language
    // gives "hi" in the URL, and no name gives "Incoming call".
    void inboundCallStaysConnectingUntilAudio()
    {
        CallController *call = rig->call.get();
        QVERIFY(call->answerInbound(QStringLiteral("in-7"), QString(), QStringLiteral("+4930123"), QString(),
                                    QString()));
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        QCOMPARE(call->agentName(), QStringLiteral("Incoming call"));
        QCOMPARE(call->direction(), QStringLiteral("inbound"));
        QVERIFY(rig->waitConnected());
        const QUrl url = rig->bridge.connection().url;
        QCOMPARE(url.path(), QStringLiteral("/ws"));
        QCOMPARE(url.query(QUrl::FullyDecoded),
                 QStringLiteral("callId=in-7&sampleRate=8000&role=human&transcriptionLanguage=hi&wire=bin&codec=ulaw"));
        // That something does not happen can only be seen by giving the event loop time for it. An
        // outbound call is already "ringing" once its socket is connected.
        QTest::qWait(50);
        QCOMPARE(call->state(), QStringLiteral("connecting"));

        QVERIFY(rig->answerWithAudio());
        // Looks at the recorded history, not the present state, so a "ringing" that came and went
        // while the call was being answered would be caught too.
        QVERIFY(!states.contains(QStringLiteral("ringing")));
    }

    void inboundUrlCarriesOutsideValuesLiterally()
    {
        CallController *call = rig->call.get();
        // Characters with a meaning of their own in a URL. Left unescaped, & would start a new
        // item, # would cut the query short, and %41 would come back as the letter A instead of
        // the three characters typed.
        const QString id = QStringLiteral("a&b=c#d+e %41");
        QVERIFY(call->answerInbound(id, QStringLiteral("en&x=1"), QStringLiteral("+1"), QStringLiteral("Ava"), QString()));
        QVERIFY(rig->waitConnected());
        const QUrlQuery query(rig->bridge.connection().url);
        QCOMPARE(query.queryItemValue(QStringLiteral("callId"), QUrl::FullyDecoded), id);
        QCOMPARE(query.queryItemValue(QStringLiteral("transcriptionLanguage"), QUrl::FullyDecoded), QStringLiteral("en&x=1"));
        // Unescaped, the language "en&x=1" would split into the language "en" and a separate item
        // x with the value 1. Finding no x proves it stayed one value.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("x")).size(), 0);
        QCOMPARE(query.allQueryItemValues(QStringLiteral("wire")), QStringList{QStringLiteral("bin")});
    }

    // A failed creation passes through "error", which returns to "idle" by itself after a delay.
    // No call ever existed, so it must leave no log entry, report or bridge connection.
    void creationFailureShowsErrorThenIdle()
    {
        CallController *call = rig->call.get();
        QSignalSpy errors(call, &CallController::errorMessageChanged);
        QSignalSpy notPlaced(call, &CallController::callNotPlaced);
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        // An empty call id with an error text is how the fake backend reports that the call was
        // not created.
        rig->backend.answerCreate(QString(), QString(), QStringLiteral("Number is blocked"));
        QCOMPARE(call->state(), QStringLiteral("error"));
        QCOMPARE(call->errorMessage(), QStringLiteral("Number is blocked"));
        QVERIFY(!errors.isEmpty());
        // The agent is told which call was not placed, and why, at once.
        QCOMPARE(notPlaced.size(), 1);
        QCOMPARE(notPlaced.at(0), (QVariantList{QStringLiteral("+15550001"), QStringLiteral("Number is blocked")}));

        // While "error" shows, a new call is refused.
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        // The count staying at 1 shows that the refused dial never reached the backend; dial
        // returns nothing that could say so. answerInbound tells its caller by returning false.
        QCOMPARE(rig->backend.creates.size(), 1);
        QVERIFY(!call->answerInbound(QStringLiteral("in-1"), QString(), QString(), QString(), QString()));

        QTRY_COMPARE(call->state(), QStringLiteral("idle"));
        // The message outlives the "error" state, so it can still be read once the controller is
        // idle.
        QCOMPARE(call->errorMessage(), QStringLiteral("Number is blocked"));
        QCOMPARE(states, (QStringList{QStringLiteral("connecting"), QStringLiteral("error"), QStringLiteral("idle")}));
        // Still 1: neither the refused second dial nor the return to idle announces a call as not
        // placed.
        QCOMPARE(notPlaced.size(), 1);
        QVERIFY(rig->store->callLog().isEmpty());
        QVERIFY(rig->backend.reports.isEmpty());
        QCOMPARE(rig->bridge.connectionCount(), 0);
    }

    // The second dial is dropped, not queued, and must not overwrite the number of the call
    // already being created.
    void secondDialIgnoredWhileConnecting()
    {
        CallController *call = rig->call.get();
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QCOMPARE(rig->backend.creates.size(), 1);
        QCOMPARE(call->number(), QStringLiteral("+15550001"));
    }

    // The first hangup completes the call before it returns, so the second finds nothing to end.
    // Counting the backend request, the endReasonChanged signal and the bridge event separately
    // shows that no path runs twice.
    void hangupTwiceEndsOnce()
    {
        CallController *call = rig->call.get();
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QSignalSpy ended(call, &CallController::endReasonChanged);
        call->hangup();
        call->hangup();
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(ended.size(), 1);
        QTRY_VERIFY(rig->bridge.connection().closed);
        // Counted after the close has arrived, when a second hang-up event would have been
        // received as well.
        QCOMPARE(rig->bridge.eventsNamed(QStringLiteral("hangup")).size(), 1);
        QCOMPARE(rig->bridge.connection().closeCode, 1000);
        QCOMPARE(rig->bridge.connection().closeReason, QStringLiteral("client hangup"));
        // Nobody had answered: the call ends as its record says, not "completed".
        QCOMPARE(call->endStatus(), QStringLiteral("no-answer"));
        QCOMPARE(call->endReason(), QStringLiteral("No answer"));
    }

    // With no call, hangup must leave the end reason and backend status empty; otherwise the idle
    // controller would describe a call that never took place.
    void hangupWhileIdleDoesNothing()
    {
        CallController *call = rig->call.get();
        QSignalSpy ended(call, &CallController::endReasonChanged);
        call->hangup();
        QCOMPARE(ended.size(), 0);
        QCOMPARE(call->backendStatus(), QString());
        QCOMPARE(call->endReason(), QString());
    }

    // resetToIdle drops a live call instead of ending it. The socket is closed, but in contrast to
    // hangup there is no backend hang-up, no end report, no hang-up event for the bridge and no
    // log entry.
    void resetToIdleMidCallLeavesNoTrace()
    {
        CallController *call = rig->call.get();
        rig->bridge.setWireAckCodec(QStringLiteral("ulaw"));
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->answerWithAudio());
        QCOMPARE(call->wireFormat(), QStringLiteral("μ-law binary"));
        // The answered call has already been reported, so the check below compares against this
        // count and not against zero.
        const int reportsBefore = rig->backend.reports.size();

        call->resetToIdle();
        QCOMPARE(call->state(), QStringLiteral("idle"));
        QCOMPARE(call->number(), QString());
        QCOMPARE(call->callId(), QString());
        QCOMPARE(call->durationSec(), 0);
        // The signed-out controller shows nothing of the dropped call's media.
        QCOMPARE(call->wireFormat(), QStringLiteral("JSON base64"));
        QTRY_VERIFY(rig->bridge.connection().closed);
        QVERIFY(rig->backend.hangUps.isEmpty());
        QCOMPARE(rig->backend.reports.size(), reportsBefore);
        QVERIFY(rig->bridge.eventsNamed(QStringLiteral("hangup")).isEmpty());
        // Outlasts the delay after which an ended call is finished. A finish timer that survived
        // the reset would have written a log entry by now.
        QTest::qWait(fastTimings().finishDelayMs + 100);
        QVERIFY(rig->store->callLog().isEmpty());
        QCOMPARE(call->state(), QStringLiteral("idle"));
    }

    // Lets a whole wrap-up run out with no action from the agent. The count drops once per
    // wrapupStepMs, and twenty steps have to fit into the five seconds QTRY_COMPARE waits by
    // default.
    void wrapupCountsDownAndFinishes()
    {
        CallController *call = rig->call.get();
        call->setWrapupSeconds(20);
        QCOMPARE(call->wrapupSeconds(), 20);
        rig->backend.defaultKey = QStringLiteral("interested");
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());

        QList<int> remaining;
        // Connected before hangup, because the first value, 20, is announced while hangup is still
        // running.
        connect(call, &CallController::wrapupChanged, this, [&] { remaining.append(call->wrapupRemaining()); });
        call->hangup();
        QCOMPARE(call->state(), QStringLiteral("completed"));
        QCOMPARE(call->wrapupRemaining(), 20);
        QTRY_COMPARE(call->state(), QStringLiteral("idle"));
        // The expected values are 20, 19, and so on down to 1, then 0, which makes 21 signals. A
        // skipped or doubled step changes the list.
        QList<int> expected;
        for (int s = 20; s >= 1; --s)
            expected.append(s);
        expected.append(0); // the finishing step
        QCOMPARE(remaining, expected);
        // Finishing without a disposition applies the default one and records the call.
        QCOMPARE(call->disposition(), QStringLiteral("interested"));
        QCOMPARE(rig->backend.saves.size(), 1);
        // A recorded save pairs the call id with the list of saved items; the disposition is the
        // first item of that list.
        QCOMPARE(rig->backend.saves.at(0).first, QStringLiteral("c1"));
        QCOMPARE(rig->backend.saves.at(0).second.at(0).toMap().value("value").toString(), QStringLiteral("interested"));
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
    }

    // A hold stops the countdown but not finishWrapup, which still ends the call at once. The held
    // flag stays up in "idle" and is lowered by the next dial.
    void heldWrapupWaitsForFinish()
    {
        CallController *call = rig->call.get();
        call->setWrapupSeconds(20);
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call->hangup();
        // Lets the countdown get under way first, so the hold interrupts a running timer and not
        // one that has just started.
        QTest::qWait(3 * fastTimings().wrapupStepMs);
        call->holdWrapup();
        QVERIFY(call->wrapupHeld());
        // Read from the controller instead of assumed to be 17, since a wait of three steps does
        // not guarantee exactly three ticks.
        const int left = call->wrapupRemaining();
        // Thirty steps are more than the full wrap-up of twenty, so a countdown that ignored the
        // hold would certainly have finished the call in this time.
        QTest::qWait(30 * fastTimings().wrapupStepMs);
        QCOMPARE(call->state(), QStringLiteral("completed"));
        QCOMPARE(call->wrapupRemaining(), left);

        call->finishWrapup();
        QCOMPARE(call->state(), QStringLiteral("idle"));
        QCOMPARE(call->wrapupRemaining(), 0);
        QVERIFY(call->wrapupHeld()); // until the next call starts
        call->finishWrapup();        // outside "completed": nothing
        QCOMPARE(rig->callLogIds().size(), 1);

        call->dial(QStringLiteral("+15550009"), QStringLiteral("tok-1"), QString(), QString());
        QVERIFY(!call->wrapupHeld());
    }

    // A hold placed during the call has to survive the hang-up. The wrap-up then opens at 20 and
    // is still at 20 five step lengths later.
    void earlyWrapupHoldKeepsTheWrapupOpen()
    {
        CallController *call = rig->call.get();
        call->setWrapupSeconds(20);
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call->holdWrapup(); // the agent starts on the call's data during the call
        call->hangup();
        QCOMPARE(call->wrapupRemaining(), 20);
        QTest::qWait(5 * fastTimings().wrapupStepMs);
        QCOMPARE(call->wrapupRemaining(), 20);
        QCOMPARE(call->state(), QStringLiteral("completed"));
    }

    // Answering during a wrap-up closes the old call first and takes the new one in the same step.
    // The log and the save are therefore compared without waiting, and both must carry the old id,
    // c1.
    void answerInboundDuringWrapupFinishesThePreviousCall()
    {
        CallController *call = rig->call.get();
        call->setWrapupSeconds(20);
        rig->backend.defaultKey = QStringLiteral("callback");
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call->hangup();
        QCOMPARE(call->state(), QStringLiteral("completed"));

        QVERIFY(call->answerInbound(QStringLiteral("in-2"), QStringLiteral("en"), QStringLiteral("+4930"),
                                    QStringLiteral("Bo"), QString(), QStringLiteral("owner-1")));
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        QCOMPARE(rig->backend.saves.size(), 1);
        QCOMPARE(rig->backend.saves.at(0).first, QStringLiteral("c1"));
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        QCOMPARE(call->callId(), QStringLiteral("in-2"));
        // The first call was finished with the default "callback". If that were still set here,
        // the new call would start with the old call's result.
        QCOMPARE(call->disposition(), QString());
        // The old call goes through "idle" before the new one shows "connecting", so listeners see
        // one call end before the next begins.
        QVERIFY(states.contains(QStringLiteral("idle")));
    }

    // The two busy states that have a live socket. The row names match the state the call is in
    // when the second one arrives.
    void answerInboundWhileBusyChangesNothing_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("ringing") << false;
        QTest::newRow("in-progress") << true;
    }
    void answerInboundWhileBusyChangesNothing()
    {
        QFETCH(bool, answered);
        CallController *call = rig->call.get();
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        if (answered) {
            QVERIFY(rig->answerWithAudio());
        }
        const QString before = call->state();
        // Watches for a brief change as well: a refused call that wrote its number and then
        // restored the old one would pass the value checks but not this one.
        QSignalSpy info(call, &CallController::infoChanged);
        QVERIFY(!call->answerInbound(QStringLiteral("in-9"), QString(), QStringLiteral("+49"), QString(), QString()));
        QCOMPARE(call->state(), before);
        QCOMPARE(call->callId(), QStringLiteral("c1"));
        QCOMPARE(call->number(), QStringLiteral("+15550001"));
        QCOMPARE(info.size(), 0);
        QCOMPARE(rig->bridge.connectionCount(), 1);
    }

    // The dialling counterpart of answering during a wrap-up: the old call is logged before dial
    // returns, and the new request is the second one the backend receives.
    void dialDuringWrapupFinishesThenDials()
    {
        CallController *call = rig->call.get();
        call->setWrapupSeconds(20);
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call->hangup();
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        QCOMPARE(rig->backend.creates.size(), 2);
        QCOMPARE(call->number(), QStringLiteral("+15550002"));
    }

    // A hang-up can come before the backend has named the call. There is no id to hang up with
    // yet, so the request has to follow when the reply arrives, even though the controller is idle
    // by then.
    void lateCreateReplyAfterHangupIsHungUp()
    {
        CallController *call = rig->call.get();
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        call->hangup();
        QCOMPARE(call->state(), QStringLiteral("completed"));
        QVERIFY(rig->backend.hangUps.isEmpty()); // no call id yet
        QTRY_COMPARE(call->state(), QStringLiteral("idle"));

        rig->backend.answerCreate(QStringLiteral("late-1"), rig->outboundUrl());
        QCOMPARE(call->callId(), QString());
        QCOMPARE(call->state(), QStringLiteral("idle"));
        // The backend has created a call nobody is on any more. Without this hang-up it would go
        // on with no agent and nothing left to end it.
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("late-1"));
        // Gives a wrongly opened connection time to reach the bridge before the count is checked.
        QTest::qWait(100);
        QCOMPARE(rig->bridge.connectionCount(), 0);
    }

    // Two creation requests are open at once. A reply has to be matched to the dial that caused
    // it; the current "connecting" state alone would accept the old reply for the new call.
    void lateCreateReplyOfAnEarlierCallIsNotApplied()
    {
        CallController *call = rig->call.get();
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        call->resetToIdle();
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QCOMPARE(rig->backend.creates.size(), 2);

        // Calls the first request's callback directly, because the older request must be answered
        // while the newer one is still waiting.
        rig->backend.creates.at(0).callback(QStringLiteral("old-1"), rig->outboundUrl(), QString());
        QCOMPARE(call->callId(), QString());
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        // The unwanted call is hung up under its own id, old-1, while the current call keeps its
        // state and its empty id.
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("old-1"));

        // A late failure of the earlier call does not touch the newer one either.
        rig->backend.creates.at(0).callback(QString(), QString(), QStringLiteral("boom"));
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        QCOMPARE(call->errorMessage(), QString());

        // The newer call's own reply must still be accepted after the two stray ones, so
        // discarding them may not close the door on it.
        rig->backend.answerCreate(QStringLiteral("new-2"), rig->outboundUrl(QStringLiteral("callId=new-2&sampleRate=8000")));
        QCOMPARE(call->callId(), QStringLiteral("new-2"));
        QVERIFY(rig->waitConnected());
        QCOMPARE(call->state(), QStringLiteral("ringing"));
    }

    // hangup without a wrap-up leaves a finish pending. The dial right after it finishes the first
    // call early, so that pending finish must no longer have any effect.
    void staleFinishTimerDoesNotFinishTheNextCall()
    {
        CallController *call = rig->call.get();
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call->hangup(); // no wrap-up: the finish is due shortly
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        // Twice the delay, so that a leftover timer would have fired and put the new call back to
        // "idle".
        QTest::qWait(fastTimings().finishDelayMs * 2);
        QCOMPARE(call->state(), QStringLiteral("connecting"));
        // A single entry also shows that the first call was recorded by the dial and not once more
        // by the old timer.
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
    }

    // The failed creation starts the timer that leads from "error" back to "idle". The reset comes
    // before it fires, and if it still acted it would throw the second call out of "connecting".
    void staleErrorTimerDoesNotTouchTheNextCall()
    {
        CallController *call = rig->call.get();
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        rig->backend.answerCreate(QString(), QString(), QStringLiteral("refused"));
        call->resetToIdle();
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QTest::qWait(fastTimings().errorReturnMs * 2);
        QCOMPARE(call->state(), QStringLiteral("connecting"));
    }

    // Covers the order of a normal exit: the quit signal comes while the store still exists, and
    // the objects are destroyed afterwards.
    void quitRecordsTheCallBeforeTheStoreGoes()
    {
        CallController *call = rig->call.get();
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->answerWithAudio());

        // The signal is private to QCoreApplication and cannot be emitted from outside, so it is
        // invoked by name. That notifies the listeners without ending the event loop, and the
        // remaining tests can still run.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QCOMPARE(rig->backend.hangUps.size(), 1);
        // Compared at once: at a quit there is no later moment at which a delayed finish could
        // still write the record.
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});

        // The store goes first, as at the end of a run; the controller then
        // neither records again nor touches it.
        rig->store.reset();
        // Nothing is compared after this. Recording a second time would reach into a destroyed
        // store, so the check is that the destructor runs through without doing so.
        rig->call.reset();
    }

    // The session ends (a quit, a sign-out): a call being set up or live is
    // hung up as End does (HangUpCall, the bridge's hang-up, the end report
    // of an answered call), and the call, live or in its wrap-up, is
    // finished as Done finishes it: the chosen disposition, or the default
    // one, saved with the note typed, and the record written at once. The
    // backend's answers to all of it count as outstanding. Nothing runs on:
    // no countdown, Done and a second close add nothing, and no new call
    // starts until the reset.
    void sessionEndFinishesTheCallAsDoneDoes_data()
    {
        // The stage texts are compared literally in the test: "ringing" skips the answer,
        // "wrap-up" adds a hang-up, and "in-progress" is what remains. An empty second column
        // means the agent chose nothing and the default applies.
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("ringing") << "ringing" << "";
        QTest::newRow("in progress") << "in-progress" << "";
        QTest::newRow("wrap-up, nothing chosen") << "wrap-up" << "";
        QTest::newRow("wrap-up, disposition chosen") << "wrap-up" << "callback";
    }
    void sessionEndFinishesTheCallAsDoneDoes()
    {
        QFETCH(QString, stage);
        QFETCH(QString, chosen);
        CallController *call = rig->call.get();
        call->setWrapupSeconds(20);
        rig->backend.defaultKey = QStringLiteral("interested");
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QCOMPARE(call->state(), QStringLiteral("ringing"));
        if (stage != QLatin1String("ringing"))
            QVERIFY(rig->answerWithAudio());
        if (stage == QLatin1String("wrap-up")) {
            call->hangup();
            // Makes sure the countdown really runs before the session ends; otherwise the later
            // check that it is stopped would prove nothing.
            QVERIFY(callTimer(call, "wrapup")->isActive());
        }
        if (!chosen.isEmpty())
            call->setDisposition(chosen);
        call->setDispositionNote(QStringLiteral("wants a demo Friday"));
        // Waits until everything sent so far is answered, so that the count taken next already
        // includes the saves caused by choosing a disposition and typing the note.
        QTRY_COMPARE(call->pendingRequests(), 0);
        const int savesBefore = int(rig->backend.saves.size());

        // Switched on only now, so the requests held back are those made by closing the call. In
        // the wrap-up rows the hang-up was sent and answered earlier.
        rig->backend.holdRequests = true;
        call->closeCallForSessionEnd();
        QCOMPARE(call->state(), QStringLiteral("completed"));
        // One in all rows: in the wrap-up rows it comes from the earlier hangup, so closing must
        // not send another.
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("c1"));
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("hangup")).size(), 1);
        const bool answered = stage != QLatin1String("ringing");
        // Counts only the reports that say "completed", since an answered call has also sent an
        // "in-progress" one. A call that was still ringing sends no end report, which gives 0.
        const auto ended = std::count_if(rig->backend.reports.cbegin(), rig->backend.reports.cend(), [](const QJsonObject &r) {
            return r.value(QStringLiteral("CallStatus")).toString() == QLatin1String("completed");
        });
        QCOMPARE(ended, answered ? 1 : 0);
        // The record is already there while the backend's answers are held back, so writing it
        // does not depend on them.
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        QCOMPARE(rig->store->callLog().first().toMap().value(QStringLiteral("answered")).toBool(), answered);
        QVERIFY(!callTimer(call, "wrapup")->isActive());
        QCOMPARE(call->wrapupRemaining(), 0);

        // The disposition the backend holds last: the chosen or the default
        // one, with the note.
        const QString disposition = chosen.isEmpty() ? QStringLiteral("interested") : chosen;
        QCOMPARE(call->disposition(), disposition);
        QCOMPARE(pairTexts(rig->backend.saves.last().second),
                 (QStringList{"disposition=" + disposition, "disposition_note=wants a demo Friday"}));
        // The hang-up and the end report are outstanding until answered.
        if (stage != QLatin1String("wrap-up")) {
            // An answered call leaves two requests held, the hang-up and the end report; a ringing
            // one leaves just the hang-up. pendingRequests may be higher, because it is also
            // allowed to count saves.
            QCOMPARE(rig->backend.heldRequests.size(), answered ? 2 : 1);
            QVERIFY(call->pendingRequests() >= rig->backend.heldRequests.size());
        }
        rig->backend.answerHeldRequests();
        QTRY_COMPARE(call->pendingRequests(), 0);
        const int saves = int(rig->backend.saves.size());
        // With nothing chosen, closing saves the default, one save more than before. A chosen
        // "callback" had already been saved with its note, so the number stays the same.
        QCOMPARE(saves, savesBefore + (chosen.isEmpty() ? 1 : 0));

        call->finishWrapup(); // Done, in the moment before the sign-out resets the call
        // Outside a session end finishWrapup would go to "idle". Here the call is already
        // finished, and "completed" stays until the reset.
        QCOMPARE(call->state(), QStringLiteral("completed"));
        call->closeCallForSessionEnd(); // the quit after a sign-out: nothing more
        // No call starts while the session ends.
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QVERIFY(!call->answerInbound(QStringLiteral("in-2"), QString(), QStringLiteral("+15550003"), QString(),
                                     QString()));
        QCOMPARE(rig->backend.creates.size(), 1);
        QCOMPARE(call->callId(), QStringLiteral("c1"));
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.saves.size(), saves);
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        call->resetToIdle();
        QCOMPARE(call->state(), QStringLiteral("idle"));
        QCOMPARE(rig->backend.saves.size(), saves);
        // The same dial that was ignored above now reaches the backend as the second request, so
        // the reset has lifted the block.
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QCOMPARE(rig->backend.creates.size(), 2);
    }

    // From the session's end until the reset no call starts, also when no
    // call was left to end (the sign-out waits for an earlier call's saves
    // with the dialer page up).
    void noCallStartsWhileTheSessionEnds()
    {
        CallController *call = rig->call.get();
        QCOMPARE(call->state(), QStringLiteral("idle"));
        // With no call to end, the state stays "idle", so nothing visible tells that new calls are
        // now refused. The two attempts below make it show.
        call->closeCallForSessionEnd();
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QVERIFY(!call->answerInbound(QStringLiteral("in-2"), QString(), QStringLiteral("+15550003"), QString(),
                                     QString()));
        QVERIFY(rig->backend.creates.isEmpty());
        QCOMPARE(call->state(), QStringLiteral("idle"));
        // A reset from "idle" is not without effect: it is what allows calls again after the
        // session end.
        call->resetToIdle();
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QCOMPARE(rig->backend.creates.size(), 1);
    }

    // The session ends while the backend is still creating the call: the
    // reply is waited for (createWaitMs at most), and the call it names is
    // hung up with the agent's own credentials, while the session still
    // exists, and recorded as not answered. A reply that never comes, or a
    // failed creation, ends the wait.
    void sessionEndWaitsForACallBeingCreated_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("created") << "created";
        QTest::newRow("creation failed") << "failed";
        QTest::newRow("no reply") << "none";
    }
    void sessionEndWaitsForACallBeingCreated()
    {
        QFETCH(QString, reply);
        CallController *call = rig->call.get();
        CallTimings t = fastTimings();
        // In the row without a reply the wait must run out, so it is short. In the others ten
        // minutes keep the timer out of the way, and only the reply can end the wait.
        t.createWaitMs = reply == QLatin1String("none") ? 200 : 600000;
        call->setTimings(t);
        call->setWrapupSeconds(20);
        rig->backend.defaultKey = QStringLiteral("interested");
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        QCOMPARE(call->state(), QStringLiteral("connecting"));

        QSignalSpy outstanding(call, &CallController::pendingRequestsChanged);
        // An ordinary dial in progress does not count as awaited; the flag goes up only when the
        // session ends with the reply still missing.
        QVERIFY(!call->creationAwaited());
        call->closeCallForSessionEnd();
        QCOMPARE(call->state(), QStringLiteral("completed"));
        QVERIFY(rig->backend.hangUps.isEmpty());
        // The one outstanding request is the creation reply itself. Without it the count would
        // read 0 and the session could be taken as settled while a call was still coming.
        QCOMPARE(call->pendingRequests(), 1);
        QVERIFY(call->creationAwaited());
        // There is no id to record yet. The entry is written when the reply names the call.
        QVERIFY(rig->callLogIds().isEmpty());

        if (reply == QLatin1String("none")) {
            QTRY_COMPARE(call->pendingRequests(), 0);
            QVERIFY(!call->creationAwaited());
            QVERIFY(rig->backend.hangUps.isEmpty());
            return;
        }
        rig->backend.holdRequests = true;
        if (reply == QLatin1String("failed")) {
            rig->backend.answerCreate(QString(), QString(), QStringLiteral("Calling number not found"));
            // A failed creation settles everything at once: no call exists, so there is nothing to
            // hang up, record or save.
            QCOMPARE(call->pendingRequests(), 0);
            QVERIFY(rig->backend.hangUps.isEmpty());
            QVERIFY(rig->callLogIds().isEmpty());
            return;
        }
        rig->backend.answerCreate(QStringLiteral("c7"), rig->outboundUrl(QStringLiteral("callId=c7")));
        // Hung up as the agent who placed it, and still outstanding until
        // the backend answers the hang-up and the saves.
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("c7"));
        QCOMPARE(rig->backend.hangUps.at(0).clientId, rig->store->authId());
        QCOMPARE(rig->backend.hangUps.at(0).token, QStringLiteral("own-token"));
        QVERIFY(!call->creationAwaited());
        QVERIFY(call->pendingRequests() > 0);
        QCOMPARE(rig->bridge.connectionCount(), 0); // no media for a call nobody is on
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c7")});
        const QVariantMap entry = rig->store->callLog().first().toMap();
        QCOMPARE(entry.value(QStringLiteral("status")).toString(), QStringLiteral("no-answer"));
        QCOMPARE(entry.value(QStringLiteral("number")).toString(), QStringLiteral("+15550001"));
        QVERIFY(!entry.value(QStringLiteral("answered")).toBool());
        // The default disposition is the only item, because no note was typed; an empty note is
        // not sent along.
        QCOMPARE(pairTexts(rig->backend.saves.last().second), QStringList{"disposition=interested"});
        rig->backend.answerHeldRequests();
        QTRY_COMPARE(call->pendingRequests(), 0);
        call->resetToIdle();
        // The reset after the wait must not hang up the late call a second time.
        QCOMPARE(rig->backend.hangUps.size(), 1);
    }

    // A call the backend names after the session that placed it has moved
    // on is hung up with that session's credentials: its renewed token while
    // it lasts, else the ones it had; never with no credentials, and never
    // as another agent who has signed in since.
    void aLateCallIsHungUpAsTheSessionThatPlacedIt_data()
    {
        // The first column tells what happens to the signed-in session between the dial and the
        // late reply, the second which token the hang-up must then carry.
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("token");
        QTest::newRow("renewed") << "renewed" << "renewed-token";
        QTest::newRow("signed out") << "signed out" << "own-token";
        QTest::newRow("another agent signed in") << "another agent" << "own-token";
    }
    void aLateCallIsHungUpAsTheSessionThatPlacedIt()
    {
        QFETCH(QString, since);
        QFETCH(QString, token);
        CallController *call = rig->call.get();
        // Read before anything changes, because two of the rows replace or clear the store's own
        // id before the hang-up is checked.
        const QString placer = rig->store->authId();
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        call->closeCallForSessionEnd();
        if (since == QLatin1String("renewed"))
            rig->store->updateTokens(QStringLiteral("renewed-token"), QStringLiteral("refresh-2"), placer);
        else if (since == QLatin1String("signed out"))
            rig->store->clearAuth();
        else
            rig->store->saveAuth(QStringLiteral("other-token"), QStringLiteral("other-refresh"),
                                 QStringLiteral("agent-other"), QStringLiteral("+15559999"));
        rig->backend.answerCreate(QStringLiteral("c7"), rig->outboundUrl(QStringLiteral("callId=c7")));
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("c7"));
        // The client id is the placing agent's in all three rows. Only the token varies: a renewal
        // under the same id is picked up, while a sign-out or another agent's sign-in leaves the
        // token the call was placed with.
        QCOMPARE(rig->backend.hangUps.at(0).clientId, placer);
        QCOMPARE(rig->backend.hangUps.at(0).token, token);
    }

    // What the call still has to save (its data, disposition, prospect data)
    // counts from the request until the answer, a failure, or at most the
    // save time-out, also after the call has gone idle. A later save of the
    // disposition goes (and counts) once the earlier one is answered, before
    // that one stops counting.
    void savesCountUntilAnswered_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("saved") << "saved";
        QTest::newRow("failed") << "failed";
        QTest::newRow("never answered") << "never";
    }
    void savesCountUntilAnswered()
    {
        QFETCH(QString, answer);
        CallController *call = rig->call.get();
        CallTimings t = fastTimings();
        // Short only where the time-out itself is tested. In the other rows ten minutes make sure
        // the count falls because of the answer.
        t.saveSettleMs = answer == QLatin1String("never") ? 200 : 600000;
        call->setTimings(t);
        call->setWrapupSeconds(20);
        rig->backend.holdSaves = true;
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->answerWithAudio());
        call->hangup();
        QSignalSpy changed(call, &CallController::pendingSavesChanged);
        call->setDisposition(QStringLiteral("interested"));
        call->setDispositionNote(QStringLiteral("call back on Monday"));
        // Two edits but a count of 1: the disposition's save is under way and the note waits for
        // its answer, so a single change has been announced.
        QCOMPARE(call->pendingSaves(), 1);
        QCOMPARE(changed.size(), 1);
        call->finishWrapup();
        QCOMPARE(call->state(), QStringLiteral("idle"));
        // Going idle neither drops the unanswered save nor adds to the count.
        QCOMPARE(call->pendingSaves(), 1);

        if (answer == QLatin1String("never")) {
            QTRY_COMPARE(call->pendingSaves(), 0);
            // One signal when the save started and one when the time-out gave it up.
            QCOMPARE(changed.size(), 2);
            return;
        }
        const BackendAnswer backendAnswer = answer == QLatin1String("saved") ? BackendAnswer::Data : BackendAnswer::Refused;
        QVector<int> counts;
        connect(call, &CallController::pendingSavesChanged, this, [&] { counts << call->pendingSaves(); });
        rig->backend.answerHeldSaves(backendAnswer);
        // The first answer sends the waiting save, which raises the count to 2, and then the
        // answered one is taken off, leaving 1. In the opposite order the count would touch 0, and
        // a listener waiting for 0 would believe everything was saved.
        QCOMPARE(counts, (QVector<int>{2, 1}));
        QCOMPARE(rig->backend.saves.size(), 2);
        rig->backend.answerHeldSaves(backendAnswer);
        QCOMPARE(call->pendingSaves(), 0);
        // The four changes are 0 to 1 at the first edit, 1 to 2 and 2 to 1 at the first answer,
        // and 1 to 0 at the second. A refused save counts down just like an accepted one.
        QCOMPARE(changed.size(), 4);
    }

    // Destroys only the controller, in the middle of a wrap-up, while the rig keeps the store
    // alive. The destructor must therefore still write the entry, in contrast to the quit test,
    // where the call was recorded beforehand.
    void destructionRecordsAnUnfinishedCall()
    {
        rig->call->setWrapupSeconds(20);
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        rig->call->hangup();
        QCOMPARE(rig->call->state(), QStringLiteral("completed"));
        rig->call.reset();
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
    }
};

// The moc include after this line is needed because a Q_OBJECT class is defined in a .cpp file.
// Without it the class's meta-object code would be missing when the program is linked.
QUORBA_TEST_MAIN(TestCallController)
#include "tst_callcontroller.moc"
