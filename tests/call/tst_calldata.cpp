// The call's data fields and prospect: field editing and saving, fields from
// the agent's schema or the prospect's data, the prospect lookup (with the
// caller's number resolved first for inbound calls), prospect editing and
// saving, and replies that arrive after their call is over.

#include "tests/call/CallDataKit.h"
#include "tests/support/TestMain.h"

#include <QRegularExpression>
#include <QSignalSpy>

// Drives a CallController against a DataBackend that records requests together with their reply
// callbacks. A test starts a call, picks the recorded request by index and runs its callback by
// hand, so it decides when and in what order these replies arrive, even after the call is over.
// Signals are counted with QSignalSpy objects that are created or cleared after the setup, which
// keeps earlier emits out of the count. The field table describes edits as short text steps, which
// applyOp turns into controller calls. Rig and backend are rebuilt for every test and data row, so
// request indices start at 0.
class TestCallData : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;
    // The controller gets this as a raw pointer in init(), so it has to stay alive as long as the
    // rig does.
    std::unique_ptr<DataBackend> data;

    CallController *call() const { return rig->call.get(); }

    // An outbound call that the backend has created (media on the fake bridge).
    void dial(const QString &callId, const QString &agentId, const QString &number = QStringLiteral("+919876543210"))
    {
        // An empty agentId is allowed and changes the flow: no schema is requested, and the fields
        // then come from the prospect's data.
        call()->dial(number, QStringLiteral("tok-1"), agentId, QStringLiteral("Ava"));
        data->answerCreate(callId, rig->outboundUrl(QStringLiteral("callId=%1&sampleRate=8000").arg(callId)));
    }
    // The agent hangs up; without a wrap-up the call is finished shortly after.
    void endAndFinish()
    {
        // Reaching idle takes the event loop, hence the retrying compare. A test that starts a
        // second call waits here first, with replies to the old call possibly still open.
        call()->hangup();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
    }

    // Runs one "verb:argument" step of the field table. The split is at the first colon, so an
    // argument may contain more of them, and a verb without a colon, such as "save", gets an empty
    // argument.
    void applyOp(const QString &op)
    {
        const QString verb = op.section(QLatin1Char(':'), 0, 0);
        const QString arg = op.section(QLatin1Char(':'), 1);
        if (verb == u"add") {
            call()->addDataField(arg);
        } else if (verb == u"set") {
            // The key ends at the first "=" and the rest is the value with its blanks kept:
            // "set:email= a@b " gives the key "email" and the value " a@b ".
            call()->setDataValue(arg.section(QLatin1Char('='), 0, 0), arg.section(QLatin1Char('='), 1));
        } else if (verb == u"remove") {
            call()->removeDataField(arg);
        } else if (verb == u"schema") {
            // Calling last() on an empty list is not allowed, so a call without an agent, which
            // makes no schema request, has to fail here first.
            QVERIFY(!data->schemaRequests.isEmpty());
            data->schemaRequests.last().callback(schemaOf(arg.split(QLatin1Char(','))), QString());
        } else if (verb == u"schemaError") {
            QVERIFY(!data->schemaRequests.isEmpty());
            // The error text in the second argument marks the failure; the successful reply above
            // passes an empty one.
            data->schemaRequests.last().callback(QVariantList(), QStringLiteral("permission denied"));
        } else if (verb == u"save") {
            call()->saveCollectedData();
        } else {
            // A mistyped verb in the table fails the row instead of being skipped unnoticed.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + op));
        }
    }

private slots:
    // Qt Test runs this before every test function and every data row, so no call, request or held
    // reply carries over.
    void init()
    {
        rig = std::make_unique<CallRig>();
        data = std::make_unique<DataBackend>();
        rig->call->setBackend(data.get());
        // Calls here end only when a test ends them.
        CallTimings t = fastTimings();
        // Half a minute is well above the five seconds that QTRY_COMPARE waits by default, so
        // neither timeout can end a call while a test is waiting.
        t.noAnswerMs = 30000;
        t.mediaSilenceMs = 30000;
        rig->call->setTimings(t);
    }
    void cleanup()
    {
        // The rig goes first because its controller still holds the pointer to the backend.
        rig.reset();
        data.reset();
    }

    // Each row is a list of steps run on a fresh outbound call with an agent, followed by the
    // state expected at the end.
    void fieldRules_data()
    {
        QTest::addColumn<QString>("steps");        // separated by "|"
        QTest::addColumn<QStringList>("fields");   // "key=value", custom fields end in "*"
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QStringList>("sent");     // the items of the one save, empty: nothing sent
        // Number of dataFieldsChanged signals from the steps alone. It is compared before the test
        // waits for pending saves, so an emit that comes with a later answer is not part of it.
        QTest::addColumn<int>("emits");

        QTest::newRow("add trims the key") << "add:  email  " << QStringList{"email=*"} << false << QStringList() << 1;
        QTest::newRow("present or blank key not added")
            << "add:email|add:email|add: email |add:   " << QStringList{"email=*"} << false << QStringList() << 1;
        // One emit for the add and one for each of the two sets, although the second set changes
        // nothing.
        QTest::newRow("set keeps blanks and emits also when unchanged")
            << "add:email|set:email= a@b |set:email= a@b " << QStringList{"email= a@b *"} << false << QStringList() << 3;
        // Keys are compared with case, so "Email" does not reach "email", and setting a missing
        // key does not create it. The single emit is from the add.
        QTest::newRow("set of an unknown key does nothing")
            << "add:email|set:Email=x|set:phone=y" << QStringList{"email=*"} << false << QStringList() << 1;
        // Schema fields come first, in schema order, and take over the value already entered under
        // the same key. Custom fields stay behind them, so "name" is listed twice, once from the
        // schema and once as custom.
        QTest::newRow("schema keeps values and custom fields")
            << "add:name|set:name=Ann|add:note|set:note=vip|schema:age,name"
            << QStringList{"age=", "name=Ann", "name=Ann*", "note=vip*"} << false << QStringList() << 5;
        // Two emits, from add and set; the failed reply adds none.
        QTest::newRow("schema failure leaves the fields")
            << "add:note|set:note=x|schemaError" << QStringList{"note=x*"} << false << QStringList() << 2;
        // After the schema reply there are two "name" fields, the schema's before the custom one.
        // Removing by key takes out one of them, so the custom field remains.
        QTest::newRow("remove takes the first field of a key")
            << "add:name|set:name=Ann|schema:name|remove:name" << QStringList{"name=Ann*"} << false << QStringList() << 4;
        // The fourth emit is from the save itself: it marks the data as saved without asking the
        // backend.
        QTest::newRow("all-blank save sends nothing but counts as saved")
            << "add:a|add:b|set:a=   |save" << QStringList{"a=   *", "b=*"} << true << QStringList() << 4;
        // Blankness decides whether a value is sent, but the value is not trimmed: " x " goes out
        // as it is, while the empty b and the two blanks of c are left out.
        QTest::newRow("save keeps blanks around a value, leaves out blank values")
            << "schema:a,b,c|set:a= x |set:c=  |save" << QStringList{"a= x ", "b=", "c=  "} << true
            << QStringList{"a= x "} << 4;
        // What was sent stays a=1 while the field already holds 2, so the flag must be false even
        // once the save has been answered.
        QTest::newRow("a value set after the save is unsaved")
            << "add:a|set:a=1|save|set:a=2" << QStringList{"a=2*"} << false << QStringList{"a=1"} << 4;
        // Field b was empty and not among the sent items, and its removal leaves the flag as it
        // was, unlike setting a value.
        QTest::newRow("remove keeps the saved flag")
            << "add:a|set:a=1|add:b|save|remove:b" << QStringList{"a=1*"} << true << QStringList{"a=1"} << 5;
    }
    // Runs the steps of one row, then compares the fields, the emit count, the saved flag and what
    // reached the backend, in that order.
    void fieldRules()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, fields);
        QFETCH(bool, saved);
        QFETCH(QStringList, sent);
        QFETCH(int, emits);

        dial(QStringLiteral("c1"), QStringLiteral("ag-1"));
        QCOMPARE(data->schemaRequests.size(), 1);
        QCOMPARE(data->schemaRequests.at(0).agentId, QStringLiteral("ag-1"));
        QVERIFY(call()->dataFields().isEmpty());
        QVERIFY(!call()->dataSaved());

        // Created after dial(), so signals from starting the call do not count towards the row's
        // emits.
        QSignalSpy changed(call(), &CallController::dataFieldsChanged);
        // Blanks next to the separator belong to the step, as the rows about trimming need them.
        for (const QString &step : steps.split(QLatin1Char('|')))
            applyOp(step);

        QCOMPARE(fieldTexts(call()->dataFields()), fields);
        QCOMPARE(changed.size(), emits);
        // Saved once the backend has answered.
        QTRY_COMPARE(call()->pendingSaves(), 0);
        QCOMPARE(call()->dataSaved(), saved);
        if (sent.isEmpty()) {
            QVERIFY(data->saves.isEmpty());
        } else {
            QCOMPARE(data->saves.size(), 1);
            QCOMPARE(data->saves.at(0).first, QStringLiteral("c1"));
            QCOMPARE(pairTexts(data->saves.at(0).second), sent);
        }
    }

    // The data shows as saved when the backend has answered that it is, not
    // when it is sent: a failed save leaves it unsaved, and so does a change
    // made before the answer came.
    void savedWhenTheBackendSaysSo()
    {
        rig->backend.holdSaves = true;
        // Held saves wait for answerHeldSaves(), which lets the test act between the sending and
        // the answer.
        data->holdSaves = true;
        dial(QStringLiteral("c1"), QString());
        call()->addDataField(QStringLiteral("plan"));
        call()->setDataValue(QStringLiteral("plan"), QStringLiteral("gold"));
        call()->saveCollectedData();
        QCOMPARE(data->saves.size(), 1);
        QVERIFY(!call()->dataSaved());
        data->answerHeldSaves(BackendAnswer::Refused);
        QVERIFY(!call()->dataSaved());

        call()->saveCollectedData();
        // The save on its way carries "gold". Its positive answer says nothing about "platinum",
        // so the flag has to stay false.
        call()->setDataValue(QStringLiteral("plan"), QStringLiteral("platinum"));
        data->answerHeldSaves(BackendAnswer::Data);
        QVERIFY(!call()->dataSaved());

        QSignalSpy changed(call(), &CallController::dataFieldsChanged);
        call()->saveCollectedData();
        QVERIFY(!call()->dataSaved());
        data->answerHeldSaves(BackendAnswer::Data);
        QVERIFY(call()->dataSaved());
        // One save with its answer makes two emits, so a view bound to the signal also hears of
        // the answer.
        QCOMPARE(changed.size(), 2);
        // One save was refused, one overtaken by an edit and one accepted. The count of three also
        // shows that the refused one was not sent again by itself.
        QCOMPARE(data->saves.size(), 3);
    }

    // Checks the complete maps of a schema field and a custom field, including the entries the
    // controller fills in itself.
    void fieldShapes()
    {
        dial(QStringLiteral("c1"), QStringLiteral("ag-1"));
        call()->addDataField(QStringLiteral("extra"));
        data->schemaRequests.last().callback(QVariantList{QVariantMap{{"key", "age"},
                                                                      {"type", "integer"},
                                                                      {"description", "Age in years"}}},
                                             QString());
        const QVariantList fields = call()->dataFields();
        QCOMPARE(fields.size(), 2);
        // The whole map is compared, so an added or missing entry fails too. The parentheses
        // around the braces are needed, as the macro would otherwise split its arguments at the
        // commas.
        QCOMPARE(fields.at(0).toMap(), (QVariantMap{{"key", "age"},
                                                    {"type", "integer"},
                                                    {"description", "Age in years"},
                                                    {"value", ""},
                                                    {"custom", false}}));
        // A custom field gets the type "string" and an empty description. It was added before the
        // schema arrived but is listed after the schema's field.
        QCOMPARE(fields.at(1).toMap(), (QVariantMap{{"key", "extra"},
                                                    {"type", "string"},
                                                    {"description", ""},
                                                    {"value", ""},
                                                    {"custom", true}}));
    }

    // Without an agent there is no schema to ask for, so the data of the prospect found supplies
    // the fields.
    void fieldsFromTheProspectWithoutAgent()
    {
        QSignalSpy fieldsChanged(call(), &CallController::dataFieldsChanged);
        dial(QStringLiteral("c1"), QString());
        QVERIFY(data->schemaRequests.isEmpty());
        QCOMPARE(data->prospectRequests.size(), 1);
        // This copy is used for two replies, first "not found" and then a found prospect. The
        // first one must not stop the second from being applied.
        const DataBackend::ProspectRequest request = data->prospectRequests.at(0);
        QCOMPARE(request.callId, QStringLiteral("c1"));
        QCOMPARE(request.phone, QStringLiteral("+919876543210"));
        QCOMPARE(request.ownerClientId, QString());
        // An outbound call has no owner, so both owner values are empty; inbound calls pass on the
        // ones given to answerInbound().
        QCOMPARE(request.ownerToken, QString());

        // The agent was quicker than the lookup: its value for "b" wins.
        call()->addDataField(QStringLiteral("b"));
        call()->setDataValue(QStringLiteral("b"), QStringLiteral("mine"));
        call()->addDataField(QStringLiteral("city"));

        // Not found: nothing changes.
        QSignalSpy prospectChanged(call(), &CallController::prospectChanged);
        // The two adds and the set above have already emitted, so the spy is emptied before the
        // reply is judged.
        fieldsChanged.clear();
        request.callback(QVariantMap{{"found", false}});
        QCOMPARE(prospectChanged.size(), 0);
        QCOMPARE(fieldsChanged.size(), 0);
        QVERIFY(!call()->hasProspect());

        // The item without a key stays in the prospect's data but does not become a field.
        request.callback(foundProspect(QStringLiteral("p-1"), QStringLiteral("Asha"), {"a=1", "b=2", "=skip"}));
        QCOMPARE(prospectChanged.size(), 1);
        QVERIFY(call()->hasProspect());
        QCOMPARE(call()->prospectId(), QStringLiteral("p-1"));
        QCOMPARE(call()->prospectName(), QStringLiteral("Asha"));
        QCOMPARE(call()->prospectPhone(), QStringLiteral("919876543210"));
        QCOMPARE(call()->prospectGroup(), QStringLiteral("Leads"));
        QCOMPARE(pairTexts(call()->prospectData()), (QStringList{"a=1", "b=2", "=skip"}));
        // Fields from the prospect come first. "b" shows the agent's "mine" instead of the 2 that
        // was found, and the agent's own "b" and "city" stay behind as custom fields.
        QCOMPARE(fieldTexts(call()->dataFields()), (QStringList{"a=1", "b=mine", "b=mine*", "city=*"}));
        // Prospect data carries no type, so the type is empty here and not "string" as for a
        // custom field.
        QCOMPARE(call()->dataFields().at(0).toMap().value("type").toString(), QString());
    }

    // The lookup is made with an agent too, but its data then adds no fields: "a" from the
    // prospect does not join the schema's "age".
    void prospectWithAgentKeepsTheSchemaFields()
    {
        dial(QStringLiteral("c1"), QStringLiteral("ag-1"));
        data->schemaRequests.last().callback(schemaOf({"age"}), QString());
        QCOMPARE(data->prospectRequests.size(), 1);
        data->prospectRequests.at(0).callback(foundProspect(QStringLiteral("p-1"), QStringLiteral("Asha"), {"a=1"}));
        QVERIFY(call()->hasProspect());
        QCOMPARE(fieldTexts(call()->dataFields()), QStringList{"age="});
    }

    // The rows differ in whether the caller's number is usable and whether there is an owner token
    // to ask for it with.
    void inboundLookup_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("ownerToken");
        // Whether a number request is expected at all, as opposed to one that is answered with
        // nothing.
        QTest::addColumn<bool>("resolves");
        QTest::addColumn<QString>("resolved");  // the backend's answer to the number request
        QTest::addColumn<QString>("lookedUp");  // the number the prospect is looked up under, empty: none
        QTest::addColumn<QString>("number");    // the call's number afterwards

        // The text "Incoming call" stands in the number's place and is treated like an empty
        // number.
        QTest::newRow("placeholder number resolved first")
            << "Incoming call" << "owner-tok" << true << "919876543210" << "919876543210" << "919876543210";
        QTest::newRow("empty number resolved first") << "" << "owner-tok" << true << "919800000001" << "919800000001"
                                                     << "919800000001";
        // An empty answer leaves the placeholder as the call's number, and no lookup is made under
        // it.
        QTest::newRow("nothing resolved: no lookup") << "Incoming call" << "owner-tok" << true << "" << ""
                                                     << "Incoming call";
        QTest::newRow("known number looked up at once") << "+4930123" << "owner-tok" << false << "" << "+4930123"
                                                        << "+4930123";
        // The number request carries the owner token, so without one neither the request nor the
        // lookup follows.
        QTest::newRow("no owner token: nothing to resolve")
            << "Incoming call" << "" << false << "" << "" << "Incoming call";
    }
    void inboundLookup()
    {
        QFETCH(QString, caller);
        QFETCH(QString, ownerToken);
        QFETCH(bool, resolves);
        QFETCH(QString, resolved);
        QFETCH(QString, lookedUp);
        QFETCH(QString, number);

        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QString(), caller, QString(), QString(),
                                      QStringLiteral("owner-1"), ownerToken));
        // Created after answering, so the one signal expected below can come only from the
        // resolved number replacing the caller's.
        QSignalSpy info(call(), &CallController::infoChanged);
        QCOMPARE(data->numberRequests.size(), resolves ? 1 : 0);
        if (resolves) {
            QCOMPARE(data->numberRequests.at(0).callId, QStringLiteral("in-1"));
            QCOMPARE(data->numberRequests.at(0).token, ownerToken);
            // The lookup waits for the number.
            QVERIFY(data->prospectRequests.isEmpty());
            data->numberRequests.at(0).callback(resolved);
            QCOMPARE(info.size(), resolved.isEmpty() ? 0 : 1);
        }
        QCOMPARE(call()->number(), number);
        if (lookedUp.isEmpty()) {
            QVERIFY(data->prospectRequests.isEmpty());
            // With no request recorded, at(0) below would be out of range.
            return;
        }
        QCOMPARE(data->prospectRequests.size(), 1);
        const DataBackend::ProspectRequest request = data->prospectRequests.at(0);
        QCOMPARE(request.callId, QStringLiteral("in-1"));
        QCOMPARE(request.phone, lookedUp);
        QCOMPARE(request.ownerClientId, QStringLiteral("owner-1"));
        QCOMPARE(request.ownerToken, ownerToken);
    }

    // Two replies are left open when the first call ends, one for the schema and one for the
    // prospect save, and are delivered during the second.
    void schemaAndProspectSaveRepliesOfAnEarlierCallAreDropped()
    {
        dial(QStringLiteral("c1"), QStringLiteral("ag-1"));
        data->prospectRequests.at(0).callback(foundProspect(QStringLiteral("p-1"), QStringLiteral("Asha")));
        call()->saveProspectData();
        QCOMPARE(call()->prospectSaveStatus(), QStringLiteral("saving"));
        QCOMPARE(data->updateRequests.size(), 1);
        endAndFinish();

        // The next call starts with no prospect save status of its own.
        QSignalSpy prospectChanged(call(), &CallController::prospectChanged);
        // Requests are recorded in order, so index 0 below belongs to c1 and index 1 to c2.
        dial(QStringLiteral("c2"), QStringLiteral("ag-2"));
        QCOMPARE(call()->prospectSaveStatus(), QString());
        QVERIFY(!call()->hasProspect());
        QVERIFY(prospectChanged.size() >= 1);
        QCOMPARE(data->schemaRequests.size(), 2);

        QSignalSpy fieldsChanged(call(), &CallController::dataFieldsChanged);
        prospectChanged.clear();
        data->schemaRequests.at(0).callback(schemaOf({"old_field"}), QString());
        // If this were taken for the current call, its status would change from empty to "saved".
        data->updateRequests.at(0).callback(true);
        QCOMPARE(fieldsChanged.size(), 0);
        QVERIFY(call()->dataFields().isEmpty());
        QCOMPARE(prospectChanged.size(), 0);
        QCOMPARE(call()->prospectSaveStatus(), QString());

        // The current call's own reply applies.
        data->schemaRequests.at(1).callback(schemaOf({"new_field"}), QString());
        QCOMPARE(fieldTexts(call()->dataFields()), QStringList{"new_field="});
    }

    void numberAndProspectRepliesOfAnEarlierCallAreDropped()
    {
        // Call 1 waits for its caller's number, call 2 for its prospect.
        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QString(), QStringLiteral("Incoming call"), QString(),
                                      QString(), QStringLiteral("owner-1"), QStringLiteral("owner-tok")));
        QCOMPARE(data->numberRequests.size(), 1);
        endAndFinish();
        QVERIFY(call()->answerInbound(QStringLiteral("in-2"), QString(), QStringLiteral("+4930222"), QString(),
                                      QString(), QStringLiteral("owner-1"), QStringLiteral("owner-tok")));
        QCOMPARE(data->prospectRequests.size(), 1);
        endAndFinish();
        // Without an agent, prospect data would turn into fields, so the check for empty fields at
        // the end can really catch a stale prospect reply.
        dial(QStringLiteral("c3"), QString());
        QCOMPARE(data->prospectRequests.size(), 2);

        QSignalSpy info(call(), &CallController::infoChanged);
        QSignalSpy prospectChanged(call(), &CallController::prospectChanged);
        // Index 0 is in-1's number request, and index 0 of the prospect requests is in-2's,
        // because in-1 never got a number to look up.
        data->numberRequests.at(0).callback(QStringLiteral("919811111111"));
        data->prospectRequests.at(0).callback(foundProspect(QStringLiteral("p-2"), QStringLiteral("Old"), {"a=1"}));
        QCOMPARE(info.size(), 0);
        QCOMPARE(call()->number(), QStringLiteral("+919876543210"));
        QCOMPARE(data->prospectRequests.size(), 2); // no lookup for the stale number
        QCOMPARE(prospectChanged.size(), 0);
        QVERIFY(!call()->hasProspect());
        QVERIFY(call()->dataFields().isEmpty());
    }

    // Edits apply to the local copy of the prospect, and saving sends all of its items under the
    // prospect's id.
    void prospectEditingAndSaving()
    {
        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QString(), QStringLiteral("+4930123"), QString(),
                                      QString(), QStringLiteral("owner-1"), QStringLiteral("owner-tok")));
        data->prospectRequests.at(0).callback(foundProspect(QStringLiteral("p-1"), QStringLiteral("Asha"), {"a=1"}));
        QSignalSpy changed(call(), &CallController::prospectChanged);

        // The key is trimmed and the value is not. An unknown key is appended and a known one
        // changed in place, which gives "a= x " and then "b=2".
        call()->setProspectField(QStringLiteral("  b "), QStringLiteral("2"));
        call()->setProspectField(QStringLiteral("a"), QStringLiteral(" x "));
        call()->setProspectField(QStringLiteral("a"), QStringLiteral(" x ")); // emits also unchanged
        QCOMPARE(changed.size(), 3);
        // A blank key and the removal of a missing key are ignored without a signal, so the count
        // stays at 3.
        call()->setProspectField(QStringLiteral("   "), QStringLiteral("v"));
        call()->removeProspectField(QStringLiteral("zzz"));
        QCOMPARE(changed.size(), 3);
        call()->setProspectField(QStringLiteral("c"), QStringLiteral("3"));
        call()->removeProspectField(QStringLiteral("c"));
        QCOMPARE(changed.size(), 5);
        QCOMPARE(pairTexts(call()->prospectData()), (QStringList{"a= x ", "b=2"}));

        call()->saveProspectData();
        QCOMPARE(call()->prospectSaveStatus(), QStringLiteral("saving"));
        QCOMPARE(data->updateRequests.size(), 1);
        QCOMPARE(data->updateRequests.at(0).prospectId, QStringLiteral("p-1"));
        QCOMPARE(pairTexts(data->updateRequests.at(0).items), (QStringList{"a= x ", "b=2"}));
        // The save uses the owner token that the inbound call was answered with.
        QCOMPARE(data->updateRequests.at(0).token, QStringLiteral("owner-tok"));
        data->updateRequests.at(0).callback(true);
        QCOMPARE(call()->prospectSaveStatus(), QStringLiteral("saved"));

        // An edit empties the status; only the newest save's reply counts.
        call()->setProspectField(QStringLiteral("a"), QStringLiteral("y"));
        QCOMPARE(call()->prospectSaveStatus(), QString());
        call()->saveProspectData();
        call()->saveProspectData();
        QCOMPARE(data->updateRequests.size(), 3);
        // Index 1 is the older of the two open saves. Its failure is ignored and the status keeps
        // waiting for index 2.
        data->updateRequests.at(1).callback(false);
        QCOMPARE(call()->prospectSaveStatus(), QStringLiteral("saving"));
        data->updateRequests.at(2).callback(false);
        QCOMPARE(call()->prospectSaveStatus(), QStringLiteral("failed"));
    }

    // Setting a field when no prospect was found creates one locally, but without the id that a
    // save needs.
    void prospectAddedByTheAgentCannotBeSaved()
    {
        dial(QStringLiteral("c1"), QString());
        data->prospectRequests.at(0).callback(QVariantMap{{"found", false}});
        QVERIFY(!call()->hasProspect());

        call()->setProspectField(QStringLiteral(" email "), QStringLiteral("a@b.c"));
        QVERIFY(call()->hasProspect());
        QCOMPARE(pairTexts(call()->prospectData()), QStringList{"email=a@b.c"});

        // Qt Test also fails the test if an expected message does not appear, so the warning
        // itself is checked here.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Call\\] saveProspectData: no prospect id")));
        QSignalSpy changed(call(), &CallController::prospectChanged);
        call()->saveProspectData();
        // The failure is set at once, with one signal and without a request to the backend.
        QCOMPARE(call()->prospectSaveStatus(), QStringLiteral("failed"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(data->updateRequests.isEmpty());

        // The next call starts without it.
        endAndFinish();
        changed.clear();
        dial(QStringLiteral("c2"), QString());
        QCOMPARE(call()->prospectSaveStatus(), QString());
        QVERIFY(!call()->hasProspect());
        QVERIFY(call()->prospectData().isEmpty());
        QVERIFY(changed.size() >= 1);
    }
};

// The class uses Q_OBJECT inside a .cpp, so its moc output has to be included here, after the
// class definition.
QUORBA_TEST_MAIN(TestCallData)
#include "tst_calldata.moc"
