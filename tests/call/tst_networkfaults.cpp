// Network faults in the middle of a call: the media bridge closing or the
// connection to it breaking off after the call was answered. The call ends as
// the customer's disconnection, nothing crashes, and what the call had
// already recorded (transcript lines, collected data) reaches the call log.

#include "tests/call/CallDataKit.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QScopeGuard>

class TestNetworkFaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;

    CallController *call() const { return rig->call.get(); }

private slots:
    void init()
    {
        rig = std::make_unique<CallRig>();
        CallTimings t = fastTimings();
        t.noAnswerMs = 30000;
        t.mediaSilenceMs = 30000;
        call()->setTimings(t);
    }
    void cleanup() { rig.reset(); }

    void bridgeGoesAwayMidCall_data()
    {
        QTest::addColumn<bool>("cut"); // no close frame: the connection breaks off
        QTest::newRow("bridge closes") << false;
        QTest::newRow("connection cut") << true;
    }
    void bridgeGoesAwayMidCall()
    {
        QFETCH(bool, cut);
        DataBackend data;
        call()->setBackend(&data);
        const auto restore = qScopeGuard([this] { call()->setBackend(&rig->backend); });

        call()->dial(QStringLiteral("+919876543210"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        data.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        QVERIFY(rig->waitConnected());
        data.prospectRequests.at(0).callback(foundProspect(QStringLiteral("p-1"), QStringLiteral("Asha"), {"plan=gold"}));
        call()->setDataValue(QStringLiteral("plan"), QStringLiteral("platinum"));
        QVERIFY(rig->answerWithAudio());
        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcript\",\"speaker\":0,\"transcript\":\"Hello\",\"is_final\":true}"));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcript\",\"speaker\":1,\"transcript\":\"Hi\",\"is_final\":false}"));
        QTRY_COMPARE(call()->transcript().size(), 2);

        if (cut)
            rig->bridge.dropClient();
        else
            rig->bridge.closeClient(1000, QStringLiteral("bye"));
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        QCOMPARE(call()->endStatus(), QStringLiteral("customer-disconnected"));
        QVERIFY(!rig->audio.capturing);

        QCOMPARE(rig->callLogIds(), QStringList{"c1"});
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value(QStringLiteral("status")).toString(), QStringLiteral("customer-disconnected"));
        const QJsonArray transcript = QJsonArray::fromVariantList(entry.value(QStringLiteral("transcript")).toList());
        // The final line is kept; an interim line never was a record.
        QCOMPARE(transcript, (QJsonArray{QJsonObject{{"agent", false}, {"content", "Hello"}}}));
        const QJsonArray saved = QJsonArray::fromVariantList(entry.value(QStringLiteral("data")).toList());
        QCOMPARE(saved, (QJsonArray{QJsonObject{{"key", "plan"}, {"value", "platinum"}}}));
        QCOMPARE(data.saves.size(), 1);
        QCOMPARE(pairTexts(data.saves.at(0).second), QStringList{"plan=platinum"});
        QVERIFY(data.hangUps.isEmpty()); // the bridge ended it: nothing to hang up
    }
};

QUORBA_TEST_MAIN(TestNetworkFaults)
#include "tst_networkfaults.moc"
