// The live transcript (speaker labels, final lines and the one interim line)
// and the transcription language switch with its confirmation, time-out and
// rejection, on the media socket and on the WebRTC control channel.

#include "tests/call/CallTestKit.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QMetaProperty>
#include <QSet>
#include <QSignalSpy>

namespace {

// Requests are compared as text, not as parsed JSON, so the key order (data before event) and the
// absence of spaces count.
const QString kHindiRequest = QStringLiteral("{\"data\":{\"language\":\"Hindi\"},\"event\":\"setTranscriptionLanguage\"}");

// Transcript lines as "speaker|text|agent|interim".
QStringList lineTexts(const QVariantList &lines)
{
    // A key that is missing from a line's map reads as false, so a line without "agent" shows as
    // caller and one without "interim" as final.
    QStringList out;
    for (const QVariant &v : lines) {
        const QVariantMap m = v.toMap();
        // The four-argument arg() fills all places in one pass, so a transcript text that itself
        // contains something like %3 is left as it is.
        out.append(QStringLiteral("%1|%2|%3|%4")
                       .arg(m.value("speaker").toString(), m.value("text").toString(),
                            m.value("agent").toBool() ? QStringLiteral("agent") : QStringLiteral("caller"),
                            m.value("interim").toBool() ? QStringLiteral("interim") : QStringLiteral("final")));
    }
    return out;
}

// Takes the remaining members as raw JSON without the outer braces, so a test can leave one out or
// give it an odd type: "speaker":0 becomes {"event":"transcript","speaker":0}.
QString transcriptEvent(const QString &members)
{
    return QStringLiteral("{\"event\":\"transcript\",%1}").arg(members);
}

} // namespace

// Drives a CallController against the rig's bridge and checks its transcript lines and its
// language state. Each test gets a fresh rig from init(), with the languageConfirm time-out held
// in waits until the test calls runNext, so a late or missing confirmation needs no real waiting.
// Media socket tests start with answeredCall(), send events from the bridge and call settle()
// before checking that something did not happen. The WebRTC test uses a fake transport instead,
// whose events are handled directly.
class TestCallTranscript : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;
    // The language confirmation's time-outs, run by the tests themselves.
    HeldWaits waits;

    CallController *call() const { return rig->call.get(); }

    // Builds the timings anew from fastTimings() and replaces the whole set, so any other timing
    // changed before the call is lost.
    void useLanguageConfirm(int ms)
    {
        CallTimings t = fastTimings();
        // Calls here end only when a test ends them.
        t.noAnswerMs = 30000;
        t.mediaSilenceMs = 30000;
        t.languageConfirmMs = ms;
        call()->setTimings(t);
    }

    // An outbound call on the media socket, answered by the first audio.
    void answeredCall(const QString &callId = QStringLiteral("c1"), const QString &agentName = QStringLiteral("Ava"))
    {
        // The bridge goes on counting connections over the whole test, so a second call has to
        // wait for one more than before: 0 then 1 for the first call, 1 then 2 for the next.
        const int before = rig->bridge.connectionCount();
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), agentName);
        rig->backend.answerCreate(callId, rig->outboundUrl(QStringLiteral("callId=%1&sampleRate=8000").arg(callId)));
        QVERIFY(rig->waitConnected(before + 1));
        QVERIFY(rig->answerWithAudio());
    }
    // Every event sent before it has been handled once the bridge sees the reply.
    void settle()
    {
        // Replies from earlier checkpoints stay in the bridge's list, so the wait is for one more
        // than before, not for a fixed number. Without this a second settle() would return at once
        // on the first one's reply.
        const int before = rig->bridge.eventsNamed(QStringLiteral("playedStream")).size();
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")).size(), before + 1);
    }
    QStringList languageRequests() const { return rig->bridge.eventsNamed(QStringLiteral("setTranscriptionLanguage")); }

private slots:
    // The hold has to be attached again for each test, because it belongs to the controller that
    // the new rig brings with it.
    void init()
    {
        rig = std::make_unique<CallRig>();
        useLanguageConfirm(300);
        waits.attach(call(), {QStringLiteral("languageConfirm")});
    }
    void cleanup() { rig.reset(); }

    void transcriptLines_data()
    {
        QTest::addColumn<QString>("agentName");
        QTest::addColumn<QStringList>("events"); // members of transcript events
        QTest::addColumn<QStringList>("lines");
        // The number of transcriptChanged signals that the row's events cause together, which can
        // differ from the number of lines left at the end.
        QTest::addColumn<int>("emits");

        QTest::newRow("caller, trimmed") << "Ava" << QStringList{"\"speaker\":0,\"transcript\":\"  Hello  \",\"is_final\":true"}
                                         << QStringList{"Caller|Hello|caller|final"} << 1;
        // Only the number 0 means the caller; any other speaker goes to the agent side.
        QTest::newRow("other speaker under the agent name")
            << "Ava" << QStringList{"\"speaker\":2,\"transcript\":\"Hi\",\"is_final\":true"}
            << QStringList{"Ava|Hi|agent|final"} << 1;
        QTest::newRow("no speaker lands on the agent side")
            << "Ava" << QStringList{"\"transcript\":\"Hi\",\"is_final\":true"} << QStringList{"Ava|Hi|agent|final"} << 1;
        // The text "0" is not the number 0, so it must not be converted and taken for the caller.
        QTest::newRow("speaker as text lands on the agent side")
            << "Ava" << QStringList{"\"speaker\":\"0\",\"transcript\":\"Hi\",\"is_final\":true"}
            << QStringList{"Ava|Hi|agent|final"} << 1;
        // Beyond any integer: read on the double, never cast first.
        QTest::newRow("speaker 2^63 lands on the agent side")
            << "Ava" << QStringList{"\"speaker\":9223372036854775808,\"transcript\":\"Hi\",\"is_final\":true"}
            << QStringList{"Ava|Hi|agent|final"} << 1;
        QTest::newRow("speaker -1e308 lands on the agent side")
            << "Ava" << QStringList{"\"speaker\":-1e308,\"transcript\":\"Hi\",\"is_final\":true"}
            << QStringList{"Ava|Hi|agent|final"} << 1;
        // An empty agent name falls back to the label "Agent".
        QTest::newRow("agent without name") << "" << QStringList{"\"speaker\":1,\"transcript\":\"Hi\",\"is_final\":true"}
                                            << QStringList{"Agent|Hi|agent|final"} << 1;
        QTest::newRow("without is_final it is interim")
            << "Ava" << QStringList{"\"speaker\":0,\"transcript\":\"Hel\""} << QStringList{"Caller|Hel|caller|interim"} << 1;
        // Each event replaces the interim line and signals once, so three events give three
        // signals but leave one line.
        QTest::newRow("interim, interim, final give one final line")
            << "Ava"
            << QStringList{"\"speaker\":0,\"transcript\":\"I\",\"is_final\":false",
                           "\"speaker\":0,\"transcript\":\"I want\",\"is_final\":false",
                           "\"speaker\":0,\"transcript\":\"I want two\",\"is_final\":true"}
            << QStringList{"Caller|I want two|caller|final"} << 3;
        // Covers both ways to have no text: only spaces, which trimming empties, and no transcript
        // member at all. Neither adds a line nor signals.
        QTest::newRow("blank text is ignored")
            << "Ava" << QStringList{"\"speaker\":0,\"transcript\":\"   \",\"is_final\":true", "\"speaker\":0,\"is_final\":true"}
            << QStringList() << 0;
    }
    void transcriptLines()
    {
        QFETCH(QString, agentName);
        QFETCH(QStringList, events);
        QFETCH(QStringList, lines);
        QFETCH(int, emits);

        // The call is answered before the spy exists, so signals from call set-up do not enter the
        // count.
        answeredCall(QStringLiteral("c1"), agentName);
        QSignalSpy changed(call(), &CallController::transcriptChanged);
        for (const QString &members : events)
            rig->bridge.sendText(transcriptEvent(members));
        // Needed above all for the rows that expect nothing: without it the comparison could pass
        // before the events were even handled.
        settle();
        QCOMPARE(lineTexts(call()->transcript()), lines);
        QCOMPARE(changed.size(), emits);
    }

    // Follows one conversation through three stages: the caller's final line stays first, the
    // agent's interim line behind it is replaced by a newer one, and the final text then takes its
    // place instead of being added after it.
    void finalsThenTheNewestInterim()
    {
        answeredCall();
        rig->bridge.sendText(transcriptEvent("\"speaker\":0,\"transcript\":\"Hello\",\"is_final\":true"));
        rig->bridge.sendText(transcriptEvent("\"speaker\":1,\"transcript\":\"Good\",\"is_final\":false"));
        settle();
        QCOMPARE(lineTexts(call()->transcript()), (QStringList{"Caller|Hello|caller|final", "Ava|Good|agent|interim"}));
        rig->bridge.sendText(transcriptEvent("\"speaker\":1,\"transcript\":\"Good morning\",\"is_final\":false"));
        settle();
        QCOMPARE(lineTexts(call()->transcript()),
                 (QStringList{"Caller|Hello|caller|final", "Ava|Good morning|agent|interim"}));
        rig->bridge.sendText(transcriptEvent("\"speaker\":1,\"transcript\":\"Good morning!\",\"is_final\":true"));
        settle();
        QCOMPARE(lineTexts(call()->transcript()),
                 (QStringList{"Caller|Hello|caller|final", "Ava|Good morning!|agent|final"}));
    }

    void languageList()
    {
        const QVariantList list = call()->transcriptionLanguages();
        QCOMPARE(list.size(), 42);
        QStringList keys;
        for (const QVariant &v : list)
            keys.append(v.toMap().value("k").toString());
        // A set drops duplicates, so 42 entries here mean that no key occurs twice in the list.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 42);
        QCOMPARE(list.first().toMap(), (QVariantMap{{"k", "English (Indian)"}, {"t", "EN-IN"}}));
        QCOMPARE(list.at(1).toMap(), (QVariantMap{{"k", "Hindi"}, {"t", QString::fromUtf8("हिंदी")}}));
        QCOMPARE(list.at(23).toMap(), (QVariantMap{{"k", "Japanese"}, {"t", QString::fromUtf8("日本語")}}));
        QCOMPARE(list.last().toMap(), (QVariantMap{{"k", "Vietnamese"}, {"t", "VI"}}));
        const QMetaProperty property =
            CallController::staticMetaObject.property(CallController::staticMetaObject.indexOfProperty("transcriptionLanguages"));
        // A constant property has no change signal, so bindings read it once; the list therefore
        // has to stay the same for the life of the controller.
        QVERIFY(property.isConstant());
    }

    void languageSwitchConfirmed()
    {
        useLanguageConfirm(300);
        answeredCall();
        QSignalSpy changed(call(), &CallController::transcriptionLanguageChanged);
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        // The requested language shows at once, before the bridge has answered;
        // switchingLanguage() tells that it is still unconfirmed.
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
        QVERIFY(call()->switchingLanguage());
        // The new language and the start of the switch are announced together in one signal.
        QCOMPARE(changed.size(), 1);
        QTRY_COMPARE(languageRequests(), QStringList{kHindiRequest});

        // Asking again for the language being switched to, or for none, sends nothing.
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        call()->setTranscriptionLanguage(QString());
        // Still 1: neither the repeated request nor the empty one signals.
        QCOMPARE(changed.size(), 1);

        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcriptionLanguageChanged\",\"language\":\"Hindi\"}"));
        QTRY_VERIFY(!call()->switchingLanguage());
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
        // The language is the same as before, but the end of the switch is signalled as well,
        // which makes two.
        QCOMPARE(changed.size(), 2);

        // The time-out of the confirmed request changes nothing.
        QVERIFY(waits.runNext(QStringLiteral("languageConfirm")));
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
        QCOMPARE(changed.size(), 2);

        // The language in effect is not asked for again.
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        settle();
        // A further request would have reached the bridge before the reply that settle() waits
        // for, so a count of 1 shows that none was sent.
        QCOMPARE(languageRequests().size(), 1);
    }

    void languageSwitchNotConfirmedReverts()
    {
        useLanguageConfirm(300);
        answeredCall();
        // Nothing confirmed yet on this media socket: the revert goes back to no language.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Call\\] language switch to Hindi not confirmed in 300 "
                                                               "ms .* reverting to $")));
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        QCOMPARE(waits.count(QStringLiteral("languageConfirm")), 1);
        // The wait is started with the languageConfirm value from the timings, the same 300 that
        // the warning quotes.
        QCOMPARE(waits.waits.first().ms, 300);
        // The warning is due in this step. ignoreMessage() also fails the test when the message
        // never comes, so the wording and the language reverted to are checked too.
        QVERIFY(waits.runNext(QStringLiteral("languageConfirm")));
        QVERIFY(!call()->switchingLanguage());
        QCOMPARE(call()->transcriptionLanguage(), QString());

        // With a confirmed language the revert goes back to it, and not before
        // its time-out.
        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcriptionLanguageChanged\",\"language\":\"Tamil\"}"));
        // No switch is pending here: a confirmation that the bridge sends unasked is taken over
        // too, and becomes the language that a later revert returns to.
        QTRY_COMPARE(call()->transcriptionLanguage(), QStringLiteral("Tamil"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("language switch to German .* reverting to Tamil$")));
        call()->setTranscriptionLanguage(QStringLiteral("German"));
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("German"));
        // Gives the controller a full round trip over the socket, in which the pending switch must
        // neither end nor revert.
        settle();
        QVERIFY(call()->switchingLanguage());
        QVERIFY(waits.runNext(QStringLiteral("languageConfirm")));
        QVERIFY(!call()->switchingLanguage());
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Tamil"));
    }

    void languageSwitchRejected()
    {
        useLanguageConfirm(300);
        answeredCall();
        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcriptionLanguageChanged\",\"language\":\"Hindi\"}"));
        // Hindi has to be in effect first, so that the rejection has a confirmed language to go
        // back to.
        QTRY_COMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));

        call()->setTranscriptionLanguage(QStringLiteral("Klingon"));
        // Waits until the bridge has the request, so that the error is an answer to it and does
        // not overtake it.
        QTRY_COMPARE(languageRequests().size(), 1);
        // Created after the request, so the signal for the start of the switch is not counted and
        // the one expected below is the revert.
        QSignalSpy changed(call(), &CallController::transcriptionLanguageChanged);
        rig->bridge.sendText(
            QStringLiteral("{\"event\":\"error\",\"reason\":\"unsupported_language\",\"message\":\"Klingon is not offered\"}"));
        // At once, not at the time-out (which is held).
        QTRY_VERIFY(!call()->switchingLanguage());
        // The time-out is still held, so the revert can only have come from the error event.
        QCOMPARE(waits.count(QStringLiteral("languageConfirm")), 1);
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
        QCOMPARE(changed.size(), 1);
        // The request's time-out finds nothing left to revert.
        QVERIFY(waits.runNext(QStringLiteral("languageConfirm")));
        QCOMPARE(changed.size(), 1);
    }

    void languageNeedsALiveTransport()
    {
        QSignalSpy changed(call(), &CallController::transcriptionLanguageChanged);
        // Before the media connects.
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        // Drops whatever dialling signalled, so that the check below sees only the effect of the
        // language request.
        changed.clear();
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        QCOMPARE(changed.size(), 0);
        // The request is dropped, not kept: the language does not even change for the moment, as
        // it would on a live call.
        QCOMPARE(call()->transcriptionLanguage(), QString());
        rig->backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        QVERIFY(rig->waitConnected());

        // After the call ended.
        call()->hangup();
        // Hanging up may signal as well, so the count starts again from zero before the second
        // attempt.
        changed.clear();
        call()->setTranscriptionLanguage(QStringLiteral("Tamil"));
        QCOMPARE(changed.size(), 0);
        // Covers both attempts: the one made before the connection must not be sent later, once
        // the media is up.
        QVERIFY(languageRequests().isEmpty());
    }

    void languageOverWebRtcControlChannel()
    {
        useLanguageConfirm(300);
        rig->useWebRtc();
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        rig->backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        // Fetched only after the backend has answered, since the media URL needed for the
        // transport comes with that answer.
        FakeTransport *t = rig->transport();
        QVERIFY(t);
        call()->setTranscriptionLanguage(QStringLiteral("Hindi")); // not connected yet
        QVERIFY(t->controls.isEmpty());
        t->connectNow();
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        // Exactly one entry: the request made before the connection was not queued and sent on
        // connecting.
        QCOMPARE(t->controls, QStringList{kHindiRequest});
        t->receiveControl(QStringLiteral("{\"event\":\"transcriptionLanguageChanged\",\"language\":\"Hindi\"}"));
        // The fake transport hands the event over within the call, so the result can be checked
        // without waiting.
        QVERIFY(!call()->switchingLanguage());
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
    }

    void timeOutOfAnEarlierCallLeavesTheNextAlone()
    {
        useLanguageConfirm(1000);
        answeredCall(QStringLiteral("c1"));
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        // Makes sure the first call's request really went out, so that its time-out is still
        // pending when the call ends.
        QTRY_COMPARE(languageRequests().size(), 1);
        call()->hangup();
        // The next dial has to wait until the ended call has returned to idle.
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));

        // The same request in the next call waits its own full time-out: the
        // earlier call's, coming while it waits, leaves it alone.
        answeredCall(QStringLiteral("c2"));
        // One warning is expected although two time-outs run below: the earlier call's has to pass
        // without one.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("language switch to Hindi not confirmed")));
        call()->setTranscriptionLanguage(QStringLiteral("Hindi"));
        QVERIFY(call()->switchingLanguage());
        // One wait from each call: hanging up leaves the first call's wait in place.
        QCOMPARE(waits.count(QStringLiteral("languageConfirm")), 2);
        // This is the first call's wait. Both calls asked for Hindi, so comparing the language
        // alone would not tell the requests apart, and the second call's switch would be reverted
        // too early.
        QVERIFY(waits.runNext(QStringLiteral("languageConfirm")));
        QVERIFY(call()->switchingLanguage());
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
        // Now the second call's own wait runs, and with no confirmation received it ends the
        // switch.
        QVERIFY(waits.runNext(QStringLiteral("languageConfirm")));
        QVERIFY(!call()->switchingLanguage());
    }
};

QUORBA_TEST_MAIN(TestCallTranscript)
#include "tst_calltranscript.moc"
