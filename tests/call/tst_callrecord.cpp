// The disposition and the call record: the SaveCallData requests that the
// disposition setters send through the real dialler service, the default
// disposition at finish, and the entry each call leaves in the call log.

#include "call/DialerCallBackend.h"
#include "core/GraphQLClient.h"
#include "services/DialerService.h"
#include "tests/call/CallDataKit.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSignalSpy>

namespace {

QJsonObject item(const QString &key, const QString &value)
{
    return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value},
                       {QStringLiteral("type"), QStringLiteral("external")}};
}

QString compact(const QJsonValue &value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

qint64 utcMs(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

} // namespace

class TestCallRecord : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;

    CallController *call() const { return rig->call.get(); }

private slots:
    void init()
    {
        rig = std::make_unique<CallRig>();
        // Calls here end only when a test ends them.
        CallTimings t = fastTimings();
        t.noAnswerMs = 30000;
        t.mediaSilenceMs = 30000;
        call()->setTimings(t);
    }
    void cleanup() { rig.reset(); }

    void dispositionSavesThroughTheDialler()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.onGraphQL(QStringLiteral("SaveCallData"),
                         FakeResponse::graphQLData(QJsonObject{{"quorbavinth_save_call_data", QJsonArray()}}));
        server.onGraphQL(QStringLiteral("GetProspect"),
                         FakeResponse::graphQLData(QJsonObject{{"quorbavinth_prospects", QJsonArray()}}));
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), rig->bridge.httpBase());
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server.url(QStringLiteral("/v1/graphql")));
        Endpoints::overrideForTesting(env);
        QNetworkAccessManager nam;
        GraphQLClient gql(&nam);
        DialerService dialer(&gql, rig->store.get());
        DialerCallBackend backend(&dialer);
        call()->setBackend(&backend);
        const auto restore = qScopeGuard([this] { call()->setBackend(&rig->backend); });

        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QString(), QStringLiteral("+4930123"), QString(), QString()));
        QSignalSpy changed(call(), &CallController::dispositionChanged);

        int sent = 0;
        // One step of the agent, then the items of the request it sent.
        auto expectSave = [&](const QJsonArray &items) {
            ++sent;
            QTRY_COMPARE(server.requestsFor(QStringLiteral("SaveCallData")).size(), sent);
            const RecordedRequest request = server.requestsFor(QStringLiteral("SaveCallData")).at(sent - 1);
            QCOMPARE(request.variables().value("call_id").toString(), QStringLiteral("in-1"));
            QCOMPARE(request.bearer(), QStringLiteral("own-token"));
            QCOMPARE(compact(request.variables().value("data")), compact(items));
        };

        call()->setDisposition(QStringLiteral("interested"));
        expectSave({item("disposition", "interested")});
        call()->setDispositionSub(QStringLiteral("callback"));
        expectSave({item("disposition", "interested"), item("disposition_sub", "callback")});
        call()->setDispositionNote(QStringLiteral("  call at five  "));
        QCOMPARE(call()->dispositionNote(), QStringLiteral("call at five"));
        expectSave({item("disposition", "interested"), item("disposition_sub", "callback"),
                    item("disposition_note", "call at five")});
        QCOMPARE(changed.size(), 3);

        // Repeating a value changes and sends nothing.
        call()->setDisposition(QStringLiteral("interested"));
        call()->setDispositionSub(QStringLiteral("callback"));
        call()->setDispositionNote(QStringLiteral("call at five "));
        QCOMPARE(changed.size(), 3);

        // Another disposition empties the sub-disposition, which the backend
        // held, so it is sent empty.
        call()->setDisposition(QStringLiteral("not_interested"));
        QCOMPARE(call()->dispositionSub(), QString());
        expectSave({item("disposition", "not_interested"), item("disposition_sub", ""),
                    item("disposition_note", "call at five")});
        // A note of blanks clears the note.
        call()->setDispositionNote(QStringLiteral("   "));
        QCOMPARE(call()->dispositionNote(), QString());
        expectSave({item("disposition", "not_interested"), item("disposition_sub", ""), item("disposition_note", "")});
        // Clearing the disposition clears it on the backend too.
        call()->setDisposition(QString());
        expectSave({item("disposition", ""), item("disposition_sub", "")});

        // Without a disposition a sub-disposition is refused and a note is only kept.
        call()->setDispositionSub(QStringLiteral("x"));
        QCOMPARE(call()->dispositionSub(), QString());
        call()->setDispositionNote(QStringLiteral("later"));
        QCOMPARE(call()->dispositionNote(), QStringLiteral("later"));
        call()->setDisposition(QStringLiteral("callback_later"));
        expectSave({item("disposition", "callback_later"), item("disposition_sub", ""), item("disposition_note", "later")});
        QCOMPARE(changed.size(), 8);

        // The disposition items are not data fields of the call.
        QVERIFY(call()->dataFields().isEmpty());
    }

    void defaultDispositionAtFinish_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none chosen: the default") << "" << "no_response";
        QTest::newRow("chosen: kept") << "interested" << "interested";
    }
    void defaultDispositionAtFinish()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        rig->backend.defaultKey = QStringLiteral("no_response");
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call()->addDataField(QStringLiteral("note"));
        call()->setDataValue(QStringLiteral("note"), QStringLiteral("x"));
        if (!chosen.isEmpty())
            call()->setDisposition(chosen);
        call()->hangup();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));

        QCOMPARE(call()->disposition(), expected);
        // The disposition is saved before the record sends the unsaved data.
        QCOMPARE(rig->backend.saves.size(), 2);
        QCOMPARE(pairTexts(rig->backend.saves.at(0).second), QStringList{"disposition=" + expected});
        QCOMPARE(pairTexts(rig->backend.saves.at(1).second), QStringList{"note=x"});
        // The entry keeps the disposition the call was saved with.
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("disposition").toString(), expected);
        QCOMPARE(entry.value("data").toList().size(), 1);
    }

    // End before the backend has named the call: the wrap-up runs as for any
    // call (its countdown, Done). What the agent chose (or the default when
    // nothing was) and the call's data are saved once the backend names the
    // call, which is hung up and recorded with that wrap-up: named while
    // the wrap-up is still open, after Done, or after the next call started.
    void wrapUpBeforeTheCallIsNamed_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("named");
        QTest::newRow("nothing chosen, named after Done") << "" << "" << "after Done";
        QTest::newRow("disposition, named in the wrap-up") << "wrong_number" << "" << "in the wrap-up";
        QTest::newRow("note only, named after Done") << "" << "wrong person answered" << "after Done";
        QTest::newRow("disposition and note, named after Done") << "wrong_number" << "wrong person answered"
                                                               << "after Done";
        QTest::newRow("disposition and note, named after the next call started")
            << "wrong_number" << "wrong person answered" << "next call";
        QTest::newRow("nothing chosen, named after the next call started") << "" << "" << "next call";
        QTest::newRow("chosen in the sign-out's wait") << "wrong_number" << "wrong person answered" << "session end";
        QTest::newRow("nothing chosen in the sign-out's wait") << "" << "" << "session end";
    }
    void wrapUpBeforeTheCallIsNamed()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, note);
        QFETCH(QString, named);
        call()->setWrapupSeconds(20);
        rig->backend.defaultKey = QStringLiteral("no_response");
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        call()->hangup(); // End, before the backend has answered
        QCOMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->wrapupRemaining(), 20);
        QVERIFY(callTimer(call(), "wrapup")->isActive());
        QCOMPARE(call()->endReason(), QStringLiteral("No answer"));
        if (named == QLatin1String("session end")) {
            call()->closeCallForSessionEnd(); // the sign-out waits for the call's name
            QCOMPARE(call()->pendingRequests(), 1);
        }

        call()->addDataField(QStringLiteral("callback"));
        call()->setDataValue(QStringLiteral("callback"), QStringLiteral("Monday"));
        if (!chosen.isEmpty()) {
            call()->setDisposition(chosen);
            call()->setDispositionSub(QStringLiteral("typo"));
        }
        call()->setDispositionNote(note);
        QVERIFY(rig->backend.saves.isEmpty());

        const auto nameTheCall = [this] {
            rig->backend.creates.first().callback(QStringLiteral("c1"), rig->outboundUrl(), QString());
        };
        const auto done = [this] {
            call()->saveCollectedData();
            call()->finishWrapup();
        };
        if (named == QLatin1String("session end")) {
            QVERIFY(rig->callLogIds().isEmpty());
            nameTheCall();
        } else if (named == QLatin1String("in the wrap-up")) {
            nameTheCall();
            QCOMPARE(call()->state(), QStringLiteral("completed")); // the wrap-up goes on
            QVERIFY(callTimer(call(), "wrapup")->isActive());
            QVERIFY(!rig->backend.saves.isEmpty());
            QVERIFY(rig->callLogIds().isEmpty());
            done();
        } else {
            done();
            QCOMPARE(call()->state(), QStringLiteral("idle"));
            QVERIFY(rig->backend.saves.isEmpty());
            QVERIFY(!call()->dataSaved());
            QVERIFY(rig->callLogIds().isEmpty());
            // The backend's reply is one of the call's requests.
            QCOMPARE(call()->pendingRequests(), 1);
            if (named == QLatin1String("next call")) {
                call()->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
                QCOMPARE(rig->backend.creates.size(), 2);
                QCOMPARE(call()->disposition(), QString());
            }
            nameTheCall();
        }

        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("c1"));
        QCOMPARE(rig->bridge.connectionCount(), 0); // no media for a call nobody is on
        const QString disposition = chosen.isEmpty() ? QStringLiteral("no_response") : chosen;
        QStringList items{"disposition=" + disposition};
        if (!chosen.isEmpty())
            items << QStringLiteral("disposition_sub=typo");
        if (!note.isEmpty())
            items << "disposition_note=" + note;
        QStringList saved;
        for (const auto &save : std::as_const(rig->backend.saves)) {
            QCOMPARE(save.first, QStringLiteral("c1"));
            saved << pairTexts(save.second).join(QLatin1Char(' '));
        }
        // The disposition as it stands last, and the data once.
        QVERIFY2(saved.contains(items.join(QLatin1Char(' '))), qPrintable(saved.join(QLatin1String(" | "))));
        QCOMPARE(saved.count(QStringLiteral("callback=Monday")), 1);

        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("number").toString(), QStringLiteral("+15550001"));
        QCOMPARE(entry.value("status").toString(), QStringLiteral("no-answer"));
        QCOMPARE(entry.value("disposition").toString(), disposition);
        QCOMPARE(entry.value("dispositionSub").toString(), chosen.isEmpty() ? QString() : QStringLiteral("typo"));
        QCOMPARE(entry.value("dispositionNote").toString(), note);
        QCOMPARE(entry.value("data").toList().size(), 1);
        QTRY_COMPARE(call()->pendingRequests(), 0);
        if (named == QLatin1String("next call"))
            QCOMPARE(call()->state(), QStringLiteral("connecting"));
    }

    // A call the agent ended before the backend named it, whose creation
    // then fails: there is nothing to record or save, and the agent is told
    // the call could not be placed, in its wrap-up while that is open, or
    // by a notice once it was finished (or the next call started).
    void aCallThatCouldNotBePlacedSaysSo_data()
    {
        QTest::addColumn<QString>("failed");
        QTest::newRow("in the wrap-up") << "in the wrap-up";
        QTest::newRow("after Done") << "after Done";
        QTest::newRow("after the next call started") << "next call";
    }
    void aCallThatCouldNotBePlacedSaysSo()
    {
        QFETCH(QString, failed);
        call()->setWrapupSeconds(20);
        rig->backend.defaultKey = QStringLiteral("no_response");
        QSignalSpy notPlaced(call(), &CallController::callNotPlaced);
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        call()->hangup();
        call()->setDisposition(QStringLiteral("wrong_number"));
        call()->setDispositionNote(QStringLiteral("nobody there"));
        const auto fail = [this] {
            rig->backend.creates.first().callback(QString(), QString(), QStringLiteral("line unavailable"));
        };
        if (failed == QLatin1String("in the wrap-up")) {
            fail();
            QCOMPARE(call()->state(), QStringLiteral("completed"));
            QCOMPARE(call()->endReason(), QStringLiteral("Call could not be placed"));
            QCOMPARE(call()->errorMessage(), QStringLiteral("line unavailable"));
            QCOMPARE(notPlaced.size(), 0);
            call()->saveCollectedData();
            call()->finishWrapup();
            QCOMPARE(notPlaced.size(), 0);
        } else {
            call()->saveCollectedData();
            call()->finishWrapup();
            QCOMPARE(call()->state(), QStringLiteral("idle"));
            if (failed == QLatin1String("next call")) {
                call()->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
                QCOMPARE(call()->state(), QStringLiteral("connecting"));
            }
            fail();
            QCOMPARE(notPlaced.size(), 1);
            QCOMPARE(notPlaced.at(0), (QVariantList{QStringLiteral("+15550001"), QStringLiteral("line unavailable")}));
            if (failed == QLatin1String("next call")) {
                QCOMPARE(call()->state(), QStringLiteral("connecting"));
                QCOMPARE(call()->number(), QStringLiteral("+15550002"));
                QCOMPARE(call()->endReason(), QString());
            }
        }
        QVERIFY(rig->backend.saves.isEmpty());
        QVERIFY(rig->backend.hangUps.isEmpty());
        QVERIFY(rig->callLogIds().isEmpty());
        QTRY_COMPARE(call()->pendingRequests(), 0);
    }

    // Once the session ends (a sign-out, a quit), the call's last saves
    // still go, but nothing goes again until a session opens.
    void nothingGoesAgainWhileTheSessionEnds()
    {
        call()->outbox()->openSession();
        rig->backend.saveAnswer = BackendAnswer::NoAnswer;
        rig->backend.defaultKey = QStringLiteral("no_response");
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call()->closeCallForSessionEnd();
        QVERIFY(!call()->outbox()->sessionOpen());
        QTRY_COMPARE(call()->pendingSaves(), 0);
        QCOMPARE(rig->backend.saves.size(), 1);
        QCOMPARE(call()->outbox()->keptCount(), 1);
        QCOMPARE(call()->outbox()->nextTryInMs(), -1);
        QVERIFY(rig->store->callLog().at(0).toMap().value("unsent").toBool());
    }

    // The entry written at Done says the call's data has not reached the
    // backend when a save of it went untaken before the entry existed, from
    // the moment it is written; so do the rows read from it.
    void theEntryWrittenAtDoneCarriesTheUnsentMark()
    {
        call()->outbox()->openSession();
        rig->backend.saveAnswer = BackendAnswer::NoAnswer;
        call()->setWrapupSeconds(20);
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->answerWithAudio());
        call()->hangup();
        call()->setDisposition(QStringLiteral("callback"));
        QTRY_VERIFY(call()->dataUnsent());
        call()->setDispositionNote(QStringLiteral("line dropped"));
        call()->addDataField(QStringLiteral("plan"));
        call()->setDataValue(QStringLiteral("plan"), QStringLiteral("gold"));
        QSignalSpy changed(rig->store.get(), &Store::callLogEntryChanged);
        call()->finishWrapup();
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        QVERIFY(call()->outbox()->keptCount() >= 1);
        QVERIFY(rig->store->callLog().at(0).toMap().value("unsent").toBool());
        QCOMPARE(changed.size(), 0); // written so, not marked afterwards
    }

    // A call recorded at the session's end whose wrap-up stays on screen
    // while the sign-out waits: what the agent picks there is saved and
    // kept in its call-log entry too.
    void choiceAfterTheSessionEndReachesTheEntry()
    {
        rig->backend.defaultKey = QStringLiteral("no_response");
        call()->setWrapupSeconds(20);
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        call()->hangup();
        call()->closeCallForSessionEnd();
        QCOMPARE(rig->store->callLog().at(0).toMap().value("disposition").toString(), QStringLiteral("no_response"));
        call()->setDisposition(QStringLiteral("callback"));
        call()->setDispositionSub(QStringLiteral("tomorrow"));
        call()->setDispositionNote(QStringLiteral("after six"));
        // Once the default disposition's save on its way is answered.
        QTRY_COMPARE(pairTexts(rig->backend.saves.last().second),
                     (QStringList{"disposition=callback", "disposition_sub=tomorrow", "disposition_note=after six"}));
        QCOMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("disposition").toString(), QStringLiteral("callback"));
        QCOMPARE(entry.value("dispositionSub").toString(), QStringLiteral("tomorrow"));
        QCOMPARE(entry.value("dispositionNote").toString(), QStringLiteral("after six"));
        call()->setDisposition(QStringLiteral("interested")); // empties the sub-disposition
        entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("disposition").toString(), QStringLiteral("interested"));
        QVERIFY(!entry.contains("dispositionSub"));
        QCOMPARE(entry.value("dispositionNote").toString(), QStringLiteral("after six"));
    }

    // Saves of the call's data the backend had not answered when the program
    // ended are sent again when the same agent's session opens (the next
    // start, or a sign-in after a sign-out), not under another agent's, and
    // not when they are more than a day old; a later choice of the call
    // takes the keys it carries from an earlier save kept, so only what the
    // wrap-up chose last goes. The call-log entry holds what the wrap-up
    // chose either way, and says whether it has reached the backend.
    void unansweredSavesAreSentAgainAtTheNextStart_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("resent");
        QTest::newRow("same agent") << "" << true;
        QTest::newRow("a day and more later") << "old" << false;
        QTest::newRow("signed out meanwhile, signed in again") << "signed out" << true;
        QTest::newRow("another agent") << "other agent" << false;
    }
    void unansweredSavesAreSentAgainAtTheNextStart()
    {
        QFETCH(QString, then);
        QFETCH(bool, resent);
        qint64 clock = utcMs("2024-05-06T18:00:00.000Z");
        call()->setClock([&clock] { return clock; });
        call()->setWrapupSeconds(20);
        call()->outbox()->openSession();
        rig->backend.holdSaves = true;
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->answerWithAudio());
        call()->hangup();
        call()->setDisposition(QStringLiteral("interested"));
        call()->setDispositionSub(QStringLiteral("demo"));
        call()->setDispositionNote(QStringLiteral("call back on Monday"));
        call()->addDataField(QStringLiteral("plan"));
        call()->setDataValue(QStringLiteral("plan"), QStringLiteral("gold"));
        call()->saveCollectedData();
        call()->finishWrapup();
        // One disposition save answered, the rest not by the time the program
        // ends (the later disposition goes once the first is answered).
        QCOMPARE(rig->backend.heldSaves.size(), 2);
        rig->backend.heldSaves.takeFirst()(BackendAnswer::Data);
        QCOMPARE(rig->backend.heldSaves.size(), 2);
        const QStringList unanswered{"disposition=interested disposition_sub=demo disposition_note=call back on Monday",
                                     "plan=gold"};
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("disposition").toString(), QStringLiteral("interested"));
        QCOMPARE(entry.value("dispositionSub").toString(), QStringLiteral("demo"));
        QCOMPARE(entry.value("dispositionNote").toString(), QStringLiteral("call back on Monday"));
        QCOMPARE(entry.value("data").toList().size(), 1);
        rig->call.reset(); // the program ends

        const QString agent = rig->store->authId();
        const auto signIn = [this](const QString &id) {
            rig->store->saveAuth(QStringLiteral("t-") + id, QStringLiteral("r-") + id, id,
                                 QStringLiteral("+911111111111"));
        };
        if (then == QLatin1String("signed out")) {
            CallController ending(nullptr, rig->store.get());
            ending.closeCallForSessionEnd();
            ending.resetToIdle();
            rig->store->clearAuth();
        } else if (then == QLatin1String("other agent")) {
            signIn(agent + QStringLiteral("-b"));
        }
        clock += then == QLatin1String("old") ? 25 * 3600 * 1000 : 12 * 3600 * 1000;
        rig->backend.saves.clear();
        rig->backend.holdSaves = false;
        // The next start: the settings as the last run left them.
        Store store;
        CallController next(nullptr, &store);
        next.setBackend(&rig->backend);
        next.setClock([&clock] { return clock; });
        if (then == QLatin1String("signed out"))
            signIn(agent); // the next start asks for a sign-in: the same agent signs in
        next.outbox()->openSession();
        QStringList sent;
        for (const auto &save : std::as_const(rig->backend.saves)) {
            QCOMPARE(save.first, QStringLiteral("c1"));
            sent << pairTexts(save.second).join(QLatin1Char(' '));
        }
        QCOMPARE(sent, resent ? unanswered : QStringList());
        QTRY_COMPARE(next.pendingSaves(), 0);
        if (resent) {
            // Answered: gone, and the entry no longer says it did not reach the backend.
            QVERIFY(store.unsentSaves().isEmpty());
            QVERIFY(!store.callLog().at(0).toMap().value("unsent").toBool());
            next.outbox()->openSession();
            QCOMPARE(rig->backend.saves.size(), sent.size());
        } else if (then == QLatin1String("other agent")) {
            // Kept for the agent who made them.
            QCOMPARE(next.outbox()->keptCount(), 2);
        } else {
            QVERIFY(store.unsentSaves().isEmpty());
        }
    }

    void callLogEntries()
    {
        DataBackend data;
        call()->setBackend(&data);
        const auto restore = qScopeGuard([this] { call()->setBackend(&rig->backend); });
        qint64 clock = utcMs("2024-05-06T09:59:58.000Z");
        call()->setClock([&clock] { return clock; });

        // An answered call with a prospect, a transcript and collected data.
        call()->dial(QStringLiteral("+919876543210"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        data.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        QVERIFY(rig->waitConnected());
        QCOMPARE(data.prospectRequests.size(), 1);
        data.prospectRequests.at(0).callback(
            foundProspect(QStringLiteral("p-1"), QStringLiteral("Asha"), {"city=Pune", "plan=gold"}));
        call()->setDataValue(QStringLiteral("plan"), QStringLiteral("platinum "));
        call()->setDataValue(QStringLiteral("city"), QStringLiteral("  "));
        clock = utcMs("2024-05-06T10:00:00.250Z");
        QVERIFY(rig->answerWithAudio());
        for (const char *event :
             {"{\"event\":\"transcript\",\"speaker\":0,\"transcript\":\"Hello\",\"is_final\":true}",
              "{\"event\":\"transcript\",\"speaker\":1,\"transcript\":\"Hi, this\",\"is_final\":false}",
              "{\"event\":\"transcript\",\"speaker\":1,\"transcript\":\"Hi, this is Ava\",\"is_final\":true}",
              "{\"event\":\"transcript\",\"speaker\":0,\"transcript\":\"Not now\",\"is_final\":false}"})
            rig->bridge.sendText(QString::fromLatin1(event));
        QTRY_COMPARE(call()->transcript().size(), 3);
        clock = utcMs("2024-05-06T10:01:05.999Z");
        call()->hangup();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));

        QCOMPARE(rig->callLogIds(), QStringList{"c1"});
        const QJsonObject answered = QJsonObject::fromVariantMap(rig->store->callLog().at(0).toMap());
        const QJsonObject expected{
            {"id", "c1"},
            {"number", "+919876543210"},
            {"type", "outbound"},
            {"status", "completed"},
            {"duration", 65},
            {"answered", true},
            {"createdAt", "2024-05-06T10:00:00.250Z"},
            {"agentName", "Ava"},
            {"transcript", QJsonArray{QJsonObject{{"agent", false}, {"content", "Hello"}},
                                      QJsonObject{{"agent", true}, {"content", "Hi, this is Ava"}}}},
            {"data", QJsonArray{QJsonObject{{"key", "plan"}, {"value", "platinum "}}}},
            {"prospect", QJsonObject{{"name", "Asha"},
                                     {"phone", "919876543210"},
                                     {"group", "Leads"},
                                     {"data", QJsonArray{QJsonObject{{"key", "city"}, {"value", "Pune"}},
                                                         QJsonObject{{"key", "plan"}, {"value", "gold"}}}}}}};
        QCOMPARE(compact(answered), compact(expected));
        // The unsaved data went to the backend with the record.
        QCOMPARE(data.saves.size(), 1);
        QCOMPARE(pairTexts(data.saves.at(0).second), QStringList{"plan=platinum "});

        // The next call, over WebRTC, is never answered: no transcript of the
        // previous call, no prospect, created at its end.
        rig->useWebRtc();
        call()->dial(QStringLiteral("+919800000002"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        data.answerCreate(QStringLiteral("c2"), rig->outboundUrl(QStringLiteral("callId=c2")));
        data.prospectRequests.last().callback(QVariantMap{{"found", false}});
        FakeTransport *t = rig->transport();
        QVERIFY(t);
        t->connectNow();
        QCOMPARE(call()->state(), QStringLiteral("ringing"));
        clock = utcMs("2024-05-06T11:00:30.125Z");
        t->close();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));

        QCOMPARE(rig->callLogIds(), (QStringList{"c2", "c1"}));
        const QJsonObject unanswered = QJsonObject::fromVariantMap(rig->store->callLog().at(0).toMap());
        const QJsonObject expected2{{"id", "c2"},
                                    {"number", "+919800000002"},
                                    {"type", "outbound"},
                                    {"status", "no-answer"},
                                    {"duration", 0},
                                    {"answered", false},
                                    {"createdAt", "2024-05-06T11:00:30.125Z"},
                                    {"agentName", "Ava"},
                                    {"transcript", QJsonArray()},
                                    {"data", QJsonArray()}};
        QCOMPARE(compact(unanswered), compact(expected2));
    }

    // The status a call is recorded with: a call nobody answered is "no-answer"
    // also when the agent ended it (End, or the session's end), whose end
    // status reads "completed"; the History page lists it under "Incomplete".
    void recordedStatus_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("status");
        QTest::newRow("answered, End") << true << "End" << "completed";
        QTest::newRow("answered, session end") << true << "session" << "completed";
        QTest::newRow("answered, customer hung up") << true << "{\"event\":\"hangup\"}" << "customer-disconnected";
        QTest::newRow("unanswered, End") << false << "End" << "no-answer";
        QTest::newRow("unanswered, session end") << false << "session" << "no-answer";
        QTest::newRow("unanswered, bridge says completed") << false << "{\"event\":\"status\",\"status\":\"completed\"}"
                                                          << "no-answer";
        QTest::newRow("unanswered, busy") << false << "{\"event\":\"status\",\"status\":\"busy\"}" << "busy";
    }
    void recordedStatus()
    {
        QFETCH(bool, answered);
        QFETCH(QString, end);
        QFETCH(QString, status);
        call()->setWrapupSeconds(20);
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        if (answered)
            QVERIFY(rig->answerWithAudio());
        if (end == QLatin1String("End"))
            call()->hangup();
        else if (end == QLatin1String("session"))
            call()->closeCallForSessionEnd();
        else
            rig->bridge.sendText(end);
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        // The wrap-up's heading says what the record (and so the history) says.
        const QString reason = call()->endReason();
        call()->finishWrapup();
        QTRY_COMPARE(rig->callLogIds(), QStringList{QStringLiteral("c1")});
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("status").toString(), status);
        QCOMPARE(entry.value("answered").toBool(), answered);
        QCOMPARE(reason, CallController::endReasonFor(status));
    }

    void inboundRecordCarriesTheResolvedNumber()
    {
        DataBackend data;
        call()->setBackend(&data);
        const auto restore = qScopeGuard([this] { call()->setBackend(&rig->backend); });
        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QString(), QStringLiteral("Incoming call"), QString(),
                                      QString(), QStringLiteral("owner-1"), QStringLiteral("owner-tok")));
        data.numberRequests.at(0).callback(QStringLiteral("919876543210"));
        call()->hangup();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("number").toString(), QStringLiteral("919876543210"));
        QCOMPARE(entry.value("type").toString(), QStringLiteral("inbound"));
        QCOMPARE(entry.value("agentName").toString(), QStringLiteral("Incoming call"));
    }
};

QUORBA_TEST_MAIN(TestCallRecord)
#include "tst_callrecord.moc"
