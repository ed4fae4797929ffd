#include "tests/e2e/E2eKit.h"
#include "tests/support/TestMain.h"

// The real program signed in against the stand-in backend: an inbound call
// that nobody takes is written to the local call log as missed, and the
// history list is fetched anew at once, merging that entry with the first page
// of the account's seeded calls and looking up the names of the unnamed ones.
class TestE2eHistory : public QObject
{
    Q_OBJECT

private slots:
    void missedCallRefreshesHistory()
    {
        QTemporaryDir root;
        e2e::Sandbox sandbox;
        QString error;
        QVERIFY2(sandbox.start(root.path() + "/sandbox",
                               {"--otp", "112358", "--heartbeat-seconds", "1", "--inbound-ring-seconds", "300"}, &error),
                 qPrintable(error));
        const e2e::Session s = e2e::signIn(sandbox, QStringLiteral("+919844455577"), QStringLiteral("112358"));
        QVERIFY(!s.authToken.isEmpty());

        e2e::Program p(root.path() + "/program");
        // "away": the call rings and is not answered.
        p.seed(s, {{QStringLiteral("presence_mode"), QStringLiteral("away")}});
        QVERIFY(p.start(sandbox.env()));
        QVERIFY(p.waitFor([&] { return sandbox.streaming(s.deviceId); }, 15000));
        // The dialer page fetches the recent calls when it opens; the missed
        // call must fetch them again.
        const auto historyFetches = [&] { return sandbox.operations(s.userId).count(QStringLiteral("GetCalls")); };
        const qsizetype fetchesBefore = historyFetches();

        QJsonObject pushed;
        QCOMPARE(sandbox.post(QStringLiteral("/sandbox/inbound"),
                              {{QStringLiteral("from"), QStringLiteral("+919822223344")}, {QStringLiteral("force"), true}},
                              &pushed),
                 200);
        const QString callId = pushed.value(QStringLiteral("call_id")).toString();
        QVERIFY(!callId.isEmpty());
        // The caller gives up once the call rings here with its details
        // fetched (a call that ended before that was never shown to the agent).
        QVERIFY(p.waitFor([&] { return p.logHas(QStringLiteral("[Incoming] metadata status= \"ringing\"")); }, 20000));
        QCOMPARE(sandbox.post(QStringLiteral("/sandbox/calls/%1/hangup").arg(callId)), 200);
        QVERIFY(p.waitFor([&] { return p.logHas(QStringLiteral("[Incoming] logged missed inbound call to history:")); },
                          20000));
        QVERIFY(p.waitFor([&] { return historyFetches() > fetchesBefore; }, 10000));
        // The missed call (local) and the first page of the account's calls,
        // whose newest is the same call: it shows once, as the local entry.
        const bool merged = p.waitFor(
            [&] { return p.logHas(QStringLiteral("[History] showing 15 calls ( 1 local + 15 server)")); }, 10000);
        if (!merged)
            p.dumpLog();
        QVERIFY(merged);
        QVERIFY(p.waitFor([&] { return sandbox.operations(s.userId).contains(QStringLiteral("GetProspectNames")); },
                          10000));
        QCOMPARE(p.terminate(), 0);
    }
};

QUORBA_TEST_MAIN(TestE2eHistory)
#include "tst_e2e_history.moc"
