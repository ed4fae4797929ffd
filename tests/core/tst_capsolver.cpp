#include "core/CapSolver.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "tests/support/CapProof.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QJsonDocument>

#include <optional>

namespace {
struct Outcome
{
    QString token;
    QString error;
    int calls = 0;
};

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

bool proofHolds(const QString &token, int s, int d, const QJsonArray &solutions)
{
    return capProofHolds(token, s, d, solutions);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
} // namespace

class TestCapSolver : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    MeteredNetworkAccessManager *nam = nullptr;
    GraphQLClient *gql = nullptr;
    CapSolver *solver = nullptr;

    QString base() const { return server->url(QStringLiteral("/cap/5be19f7d2a/")); }

    // A fake challenge service handing out the given challenge and checking
    // the redeemed solutions the way the service does.
    void serveChallenge(const QString &token, int c, int s, int d)
    {
        QJsonObject challenge{{QStringLiteral("c"), c}, {QStringLiteral("s"), s}, {QStringLiteral("d"), d}};
        server->on(QStringLiteral("/cap/5be19f7d2a/challenge"),
                   FakeResponse::json(QJsonObject{{QStringLiteral("token"), token},
                                                  {QStringLiteral("challenge"), challenge}}));
        server->on(QStringLiteral("/cap/5be19f7d2a/redeem"), [s, d](const RecordedRequest &r) {
            const QJsonObject body = r.json();
            const QString tok = body.value(QStringLiteral("token")).toString();
            if (!proofHolds(tok, s, d, body.value(QStringLiteral("solutions")).toArray()))
                return FakeResponse::json(QByteArrayLiteral("{\"error\":\"bad proof\"}"), 400);
            return FakeResponse::json(QJsonObject{{QStringLiteral("token"), QStringLiteral("proof-") + tok}});
        });
    }

    Outcome runSolve(int timeoutMs = 20000)
    {
        auto out = std::make_shared<Outcome>();
        solver->solve(base(), [out](const QString &t, const QString &e) {
            out->token = t;
            out->error = e;
            ++out->calls;
        });
        if (!QTest::qWaitFor([&] { return out->calls > 0; }, timeoutMs))
            return Outcome{QString(), QStringLiteral("<no completion>"), 0};
        QTest::qWait(20); // a second completion would show up here
        return *out;
    }

    // One plain request through the client, so that the threads the
    // network stack keeps for good are up before threads are counted.
    void warmUpNetwork()
    {
        bool answered = false;
        gql->postJson(base() + QStringLiteral("challenge"), QJsonObject(), QString(),
                      [&answered](const QJsonObject &, const QString &) { answered = true; });
        QTRY_VERIFY(answered);
    }

private slots:
    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        nam = new MeteredNetworkAccessManager(this);
        gql = new GraphQLClient(nam, this);
        solver = new CapSolver(gql, this);
    }
    void cleanup()
    {
        delete solver;
        delete gql;
        delete nam;
        delete server;
    }

    void prngVectors_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        QTest::newRow("16") << "abc" << 16 << "0bb9adb8ffd8e55f";
        QTest::newRow("20, a cut block") << "abc" << 20 << "0bb9adb8ffd8e55f8d1d";
        QTest::newRow("3") << "abc" << 3 << "0bb";
        QTest::newRow("0") << "abc" << 0 << "";
        QTest::newRow("worked salt 1") << "abc1" << 32 << "a240feb00f42af1b0e9dab2bc4ea4c37";
        QTest::newRow("worked target 1") << "abc1d" << 4 << "e6e4";
        QTest::newRow("worked salt 2") << "abc2" << 32 << "88ca17aa8dd964158a2903b8e1948477";
        QTest::newRow("worked target 2") << "abc2d" << 4 << "b689";
    }
    void prngVectors()
    {
        QFETCH(QString, seed);
        QFETCH(int, length);
        QFETCH(QString, expected);
        QCOMPARE(capPrng(seed, length), expected);
    }

    // The search agrees with an independent SHA-256 over salt + decimal
    // nonce, across digit-count changes and salts longer than one block.
    void hasherAgreesWithPlainHash_data()
    {
        QTest::addColumn<int>("saltLength");
        QTest::addColumn<qint64>("nonce");
        for (int s : {1, 32, 55, 63, 64, 65, 130, 4096})
            for (qint64 n : {0LL, 9LL, 10LL, 99LL, 100LL, 1000LL, 12345LL})
                QTest::addRow("s=%d n=%lld", s, n) << s << n;
    }
    void hasherAgreesWithPlainHash()
    {
        QFETCH(int, saltLength);
        QFETCH(qint64, nonce);
        const QByteArray salt = capPrng(QStringLiteral("salt") + QString::number(saltLength), saltLength).toLatin1();
        for (int d : {1, 6, 7}) {
            const QByteArray target = sha256Hex(salt + QByteArray::number(nonce)).left(d);
            cap::Hasher h(salt, target);
            QVERIFY(h.matches(nonce));
            // The first match at or below the nonce, found by the plain hash.
            qint64 expected = -1;
            for (qint64 n = 0; n <= nonce; ++n) {
                if (sha256Hex(salt + QByteArray::number(n)).startsWith(target)) {
                    expected = n;
                    break;
                }
            }
            QCOMPARE(qint64(h.search(0, nonce + 1)), expected);
            QCOMPARE(qint64(h.search(nonce, nonce + 1)), nonce);
            QCOMPARE(qint64(h.search(nonce + 1, nonce + 1)), qint64(-1));
        }
    }

    void workedExampleOnAnyNumberOfWorkers_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one worker") << 1;
        QTest::newRow("four workers") << 4;
        QTest::newRow("sixteen workers") << 16;
    }
    void workedExampleOnAnyNumberOfWorkers()
    {
        QFETCH(int, threads);
        const QList<int64_t> solutions = cap::solveBlocking(QStringLiteral("abc"), 2, 32, 4, threads);
        QCOMPARE(solutions, (QList<int64_t>{153697, 16484}));
        QCOMPARE(cap::solutionsText(solutions), QStringLiteral("[153697,16484]"));
    }

    void workedExampleEndToEnd()
    {
        serveChallenge(QStringLiteral("abc"), 2, 32, 4);
        QSignalSpy solvedSpy(solver, &CapSolver::solved);
        const Outcome out = runSolve();
        QCOMPARE(out.error, QString());
        QCOMPARE(out.token, QStringLiteral("proof-abc"));
        QCOMPARE(out.calls, 1);

        const QList<RecordedRequest> challenge = server->requestsFor(QStringLiteral("/cap/5be19f7d2a/challenge"));
        QCOMPARE(challenge.size(), 1);
        QCOMPARE(challenge.first().body, QByteArrayLiteral("{}"));
        QCOMPARE(challenge.first().header("content-type"), QByteArrayLiteral("application/json"));
        QVERIFY(challenge.first().header("authorization").isEmpty());

        const QList<RecordedRequest> redeem = server->requestsFor(QStringLiteral("/cap/5be19f7d2a/redeem"));
        QCOMPARE(redeem.size(), 1);
        QCOMPARE(redeem.first().body, QByteArrayLiteral("{\"solutions\":[153697,16484],\"token\":\"abc\"}"));
        QVERIFY(redeem.first().header("authorization").isEmpty());

        QTRY_COMPARE(solvedSpy.size(), 1);
        QCOMPARE(solvedSpy.first().at(0).toString(), QStringLiteral("abc"));
        QCOMPARE(solvedSpy.first().at(1).toString(), QStringLiteral("[153697,16484]"));
    }

    void malformedChallenges_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        const QString shape = QStringLiteral("CAP challenge malformed (unexpected shape)");
        const QString params = QStringLiteral("CAP challenge has invalid parameters");
        QTest::newRow("not JSON") << QByteArray("hello") << shape;
        QTest::newRow("empty body") << QByteArray("") << shape;
        QTest::newRow("array") << QByteArray("[1,2]") << shape;
        QTest::newRow("no token") << QByteArray(R"({"challenge":{"c":1,"s":8,"d":1}})") << shape;
        QTest::newRow("empty token") << QByteArray(R"({"token":"","challenge":{"c":1,"s":8,"d":1}})") << shape;
        QTest::newRow("token a number") << QByteArray(R"({"token":7,"challenge":{"c":1,"s":8,"d":1}})") << shape;
        QTest::newRow("challenge not object") << QByteArray(R"({"token":"t","challenge":5})") << shape;
        QTest::newRow("c as string") << QByteArray(R"({"token":"t","challenge":{"c":"2","s":8,"d":1}})") << params;
        QTest::newRow("d fractional") << QByteArray(R"({"token":"t","challenge":{"c":1,"s":8,"d":2.5}})") << params;
        QTest::newRow("c missing") << QByteArray(R"({"token":"t","challenge":{"s":8,"d":1}})") << params;
        QTest::newRow("c zero") << QByteArray(R"({"token":"t","challenge":{"c":0,"s":8,"d":1}})") << params;
        QTest::newRow("s negative") << QByteArray(R"({"token":"t","challenge":{"c":1,"s":-3,"d":1}})") << params;
        QTest::newRow("c above 64") << QByteArray(R"({"token":"t","challenge":{"c":65,"s":8,"d":1}})") << params;
        QTest::newRow("s above 4096") << QByteArray(R"({"token":"t","challenge":{"c":1,"s":4097,"d":1}})") << params;
        QTest::newRow("d above 16") << QByteArray(R"({"token":"t","challenge":{"c":1,"s":8,"d":17}})") << params;
        QTest::newRow("d huge") << QByteArray(R"({"token":"t","challenge":{"c":1,"s":8,"d":1e300}})") << params;
    }
    void malformedChallenges()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        server->on(QStringLiteral("/cap/5be19f7d2a/challenge"), FakeResponse::json(reply));
        const Outcome out = runSolve();
        QCOMPARE(out.error, error);
        QCOMPARE(out.token, QString());
        QCOMPARE(out.calls, 1);
        QVERIFY(server->requestsFor(QStringLiteral("/cap/5be19f7d2a/redeem")).isEmpty());
    }

    void largestAllowedChallengeIsSolved()
    {
        // The bounds are inclusive: 64 sub-challenges with 4096-digit salts.
        serveChallenge(QStringLiteral("wide"), 64, 4096, 1);
        const Outcome out = runSolve();
        QCOMPARE(out.error, QString());
        QCOMPARE(out.token, QStringLiteral("proof-wide"));
    }

    void challengeRefusedWithBody()
    {
        FakeResponse r = FakeResponse::json(QByteArrayLiteral("slow down"), 429);
        r.contentType = "text/plain";
        server->on(QStringLiteral("/cap/5be19f7d2a/challenge"), r);
        const Outcome out = runSolve();
        QVERIFY2(out.error.startsWith(QStringLiteral("CAP challenge failed: ")), qPrintable(out.error));
        QVERIFY2(out.error.endsWith(QStringLiteral(" [HTTP 429: slow down]")), qPrintable(out.error));
        QCOMPARE(out.token, QString());
    }

    void challengeServiceUnreachable()
    {
        auto out = std::make_shared<Outcome>();
        solver->solve(QStringLiteral("http://127.0.0.1:%1/cap/").arg(FakeHttpServer::closedPort()),
                      [out](const QString &t, const QString &e) {
                          out->token = t;
                          out->error = e;
                          ++out->calls;
                      });
        QTRY_COMPARE(out->calls, 1);
        QCOMPARE(out->error, QStringLiteral("CAP challenge failed: Connection refused"));
    }

    void redeemFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("token a number") << 200 << QByteArray(R"({"token":42})") << "CAP redeem returned no token";
        QTest::newRow("empty token") << 200 << QByteArray(R"({"token":""})") << "CAP redeem returned no token";
        QTest::newRow("not JSON") << 200 << QByteArray("ok") << "CAP redeem returned no token";
        QTest::newRow("rejected") << 400 << QByteArray(R"({"error":"bad proof"})")
                                  << "CAP redeem failed: Error transferring %1 - server replied: Bad Request "
                                     "[HTTP 400: {\"error\":\"bad proof\"}]";
    }
    void redeemFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        serveChallenge(QStringLiteral("r"), 1, 8, 1);
        server->on(QStringLiteral("/cap/5be19f7d2a/redeem"), FakeResponse::json(reply, status));
        const Outcome out = runSolve();
        QCOMPARE(out.error, error.contains(QLatin1String("%1")) ? error.arg(base() + QStringLiteral("redeem")) : error);
        QCOMPARE(out.token, QString());
        QCOMPARE(out.calls, 1);
    }

    // Two solves at once each redeem their own challenge's solutions and
    // hand the caller their own proof token.
    void overlappingSolvesDoNotCross()
    {
        int handed = 0;
        server->on(QStringLiteral("/cap/5be19f7d2a/challenge"), [&handed](const RecordedRequest &) {
            ++handed;
            const bool slow = handed == 1;
            const QJsonObject challenge{{QStringLiteral("c"), slow ? 2 : 3},
                                        {QStringLiteral("s"), slow ? 40 : 10},
                                        {QStringLiteral("d"), slow ? 5 : 1}};
            return FakeResponse::json(QJsonObject{{QStringLiteral("token"), slow ? QStringLiteral("slow")
                                                                                 : QStringLiteral("fast")},
                                                  {QStringLiteral("challenge"), challenge}});
        });
        server->on(QStringLiteral("/cap/5be19f7d2a/redeem"), [](const RecordedRequest &r) {
            const QJsonObject body = r.json();
            const QString tok = body.value(QStringLiteral("token")).toString();
            const bool slow = tok == QLatin1String("slow");
            const QJsonArray sol = body.value(QStringLiteral("solutions")).toArray();
            if (sol.size() != (slow ? 2 : 3) || !proofHolds(tok, slow ? 40 : 10, slow ? 5 : 1, sol))
                return FakeResponse::json(QByteArrayLiteral("{\"error\":\"bad proof\"}"), 400);
            return FakeResponse::json(QJsonObject{{QStringLiteral("token"), QStringLiteral("proof-") + tok}});
        });
        QStringList first, second;
        solver->solve(base(), [&first](const QString &t, const QString &e) { first << t + e; });
        QTRY_COMPARE(handed, 1);
        solver->solve(base(), [&second](const QString &t, const QString &e) { second << t + e; });
        QTRY_VERIFY_WITH_TIMEOUT(!first.isEmpty() && !second.isEmpty(), 30000);
        QTest::qWait(50); // a second completion of either would show up here
        QCOMPARE(first, QStringList{QStringLiteral("proof-slow")});
        QCOMPARE(second, QStringList{QStringLiteral("proof-fast")});
    }

    // A challenge the bounds allow but nobody can wait for ends at the time
    // limit with a clear error; its workers stop and nothing is redeemed.
    void endlessChallengeHitsTheTimeLimit()
    {
        serveChallenge(QStringLiteral("warm"), 1, 8, 1);
        warmUpNetwork();
        const int before = threadCount();
        QCOMPARE(runSolve().token, QStringLiteral("proof-warm"));
        // The warm-up solve's workers have all ended.
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before, 5000);

        serveChallenge(QStringLiteral("endless"), 1, 16, 16);
        solver->setWorkerThreads(2);
        solver->setSolveTimeLimitMs(300);
        QElapsedTimer clock;
        clock.start();
        const Outcome out = runSolve(10000);
        QCOMPARE(out.calls, 1);
        QVERIFY(out.token.isEmpty());
        QCOMPARE(out.error, CapSolver::timedOutText());
        QVERIFY(clock.elapsed() >= 300);
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before, 5000);
        QCOMPARE(server->requestsFor(QStringLiteral("/cap/5be19f7d2a/redeem")).size(), 1); // the warm-up's only

        // The next solve runs normally under the same limit.
        serveChallenge(QStringLiteral("again"), 2, 16, 2);
        QCOMPARE(runSolve().token, QStringLiteral("proof-again"));
    }

    // Destroying the solver while its workers search an endless challenge
    // stops them and never calls back.
    void destroyedMidSolve()
    {
        serveChallenge(QStringLiteral("warm"), 1, 8, 1);
        warmUpNetwork();
        const int before = threadCount();
        QCOMPARE(runSolve().token, QStringLiteral("proof-warm"));
        // The warm-up solve's workers have all ended.
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before, 5000);

        serveChallenge(QStringLiteral("endless"), 1, 16, 16);
        solver->setWorkerThreads(4);
        int calls = 0;
        solver->solve(base(), [&calls](const QString &, const QString &) { ++calls; });
        // The warm-ups fetched two challenges; this solve fetches the third.
        QTRY_COMPARE(server->requestsFor(QStringLiteral("/cap/5be19f7d2a/challenge")).size(), 3);
        QTRY_VERIFY(threadCount() >= before + 4);
        delete solver;
        solver = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before, 5000);
        QTest::qWait(50); // anything a worker posted before it ended is delivered here
        QCOMPARE(calls, 0);
        QCOMPARE(server->requestsFor(QStringLiteral("/cap/5be19f7d2a/redeem")).size(), 1); // the warm-up's only
    }
};

QUORBA_TEST_MAIN(TestCapSolver)
#include "tst_capsolver.moc"
