/*
 * Drives the sign-in service against a local fake HTTP server, covering the code request, the
 * code's verification, session renewal and logout, and checks what is sent, stored, signalled and
 * logged. Before each test or data row, init builds a fresh chain of server, network manager,
 * GraphQL client, proof solver, store and service, then points the endpoints at the fake server.
 * Requests for one made-up host are answered inside the network manager with a lookup failure, and
 * the rest go out over the loopback as usual. Messages from the whole run gather in one log, which
 * the tests search for tokens and codes that must not be there. Replies have to be set on the
 * server before the call that needs them, and spies created before it, since busy changes within
 * the call.
 */
#include "core/AuthService.h"
#include "core/CapSolver.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Store.h"
#include "tests/support/CapProof.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QMutex>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>

namespace {
// Everything the code under test logs, to check that no secret gets there.
QMutex g_logMutex;
// Never emptied between tests, so a check that a token is absent covers everything logged since
// initTestCase, not just the current test.
QStringList g_log;
// Qt may call a message handler from whichever thread logs, and the solver has worker threads,
// hence the lock. Messages are kept here and not passed on to the handler that was installed
// before.
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    QMutexLocker lock(&g_logMutex);
    g_log << msg;
}
// Joins the messages under the same lock, so the caller gets a copy that later logging cannot
// change while it is searched.
QString capturedLog()
{
    QMutexLocker lock(&g_logMutex);
    return g_log.join(QLatin1Char('\n'));
}

// A reply for a host that cannot be looked up, produced without any traffic.
class LookupFailureReply : public QNetworkReply
{
public:
    // The error is set at once, but the signals wait for the event loop: the caller can connect to
    // the reply only after createRequest has returned it, and signals sent from the constructor
    // would be lost, leaving the request without an end. The operation is recorded as a POST
    // whatever was asked for.
    LookupFailureReply(const QNetworkRequest &req, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(req);
        setUrl(req.url());
        setOperation(QNetworkAccessManager::PostOperation);
        setError(HostNotFoundError, QStringLiteral("Host %1 not found").arg(req.url().host()));
        // An unopened QIODevice warns when it is read; opened, this one simply gives no data.
        open(ReadOnly);
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The order is that of a real failed reply: the error first, then the finished
                // state, then the finished signal, so a slot on finished() already sees
                // isFinished() as true. With the reply as context object, the queued call is
                // dropped if the reply is deleted first.
                emit errorOccurred(HostNotFoundError);
                setFinished(true);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    // QNetworkReply declares this pure virtual; no transfer is running, so there is nothing to
    // stop.
    void abort() override {}

protected:
    // -1 tells QIODevice that no data will come, so the body reads as empty.
    qint64 readData(char *, qint64) override { return -1; }
};

// Stands in for the program's metered network manager and turns one host name into a lookup
// failure. A real lookup would depend on the machine's resolver, which may be slow or may even
// answer for unknown names.
class LookupFailingNam : public MeteredNetworkAccessManager
{
public:
    using MeteredNetworkAccessManager::MeteredNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &req, QIODevice *data) override
    {
        if (req.url().host() == QLatin1String("lookup.fail"))
            return new LookupFailureReply(req, this);
        // Other hosts keep the base class's behaviour, so the fake server is reached the way the
        // program reaches its service.
        return MeteredNetworkAccessManager::createRequest(op, req, data);
    }
};

// Builds the data part of a renewal reply. An empty argument still yields its field with an empty
// string, which is how the tests tell an empty value from a missing one; the status stays "ok"
// even then.
QJsonObject refreshData(const QString &token, const QString &refresh, const QString &id)
{
    return QJsonObject{{QStringLiteral("refreshToken_v5"),
                        QJsonObject{{QStringLiteral("auth_token"), token},
                                    {QStringLiteral("refresh_token"), refresh},
                                    {QStringLiteral("id"), id},
                                    {QStringLiteral("status"), QStringLiteral("ok")}}}};
}
} // namespace

// Each test gets its own objects from init, so solver limits, server replies and endpoints set in
// one test do not reach the next. The settings file can outlast them, which is why init also
// clears the stored session.
class TestAuthService : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    LookupFailingNam *nam = nullptr;
    GraphQLClient *gql = nullptr;
    CapSolver *solver = nullptr;
    Store *store = nullptr;
    AuthService *auth = nullptr;

    // Replaces the endpoints with ones built from an environment holding just these two addresses,
    // so variables set on the machine play no part. The proof address stays on the fake server
    // even when the GraphQL address is moved to a dead one. The server must be listening first,
    // since its URL is used here.
    void pointAt(const QString &gqlUrl)
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), gqlUrl);
        env.insert(QStringLiteral("QUORBAVINTH_CAP"), server->url(QStringLiteral("/cap/5be19f7d2a/")));
        Endpoints::setCurrentForTesting(Endpoints::fromEnvironment(env));
    }

    // Offers a small challenge and the endpoint that redeems it. The values of c, s and d (2, 16,
    // 2) are repeated in the redeem check as the expected number of solutions and the arguments of
    // capProofHolds, so they have to be changed together.
    void serveChallenge()
    {
        server->on(QStringLiteral("/cap/5be19f7d2a/challenge"),
                   FakeResponse::json(QJsonObject{
                       {QStringLiteral("token"), QStringLiteral("chal")},
                       {QStringLiteral("challenge"),
                        QJsonObject{{QStringLiteral("c"), 2}, {QStringLiteral("s"), 16}, {QStringLiteral("d"), 2}}}}));
        // The redeem step checks the solutions as the service does: only the
        // solver's real work earns the proof token.
        server->on(QStringLiteral("/cap/5be19f7d2a/redeem"), [](const RecordedRequest &r) {
            const QJsonObject body = r.json();
            const QJsonArray solutions = body.value(QStringLiteral("solutions")).toArray();
            // The challenge token and the number of solutions are compared before the proof
            // itself; a failure of any of the three gets a 400, and no proof token is issued.
            if (body.value(QStringLiteral("token")).toString() != QLatin1String("chal") || solutions.size() != 2
                || !capProofHolds(QStringLiteral("chal"), 16, 2, solutions))
                return FakeResponse::json(QByteArrayLiteral("{\"error\":\"bad proof\"}"), 400);
            // The sign-in test looks for this exact token in the registration request, which ties
            // the registration to a redeemed proof.
            return FakeResponse::json(QJsonObject{{QStringLiteral("token"), QStringLiteral("proof-token-1")}});
        });
    }

    // Runs a refresh to its end; returns the completion's flag and whether
    // sessionExpired came, and in which order.
    struct RefreshResult
    {
        bool called = false;
        bool ok = false;
        bool expired = false;
        // A copy of `expired` taken when the completion runs. If the signal came only afterwards,
        // `expired` would end up true and this would stay false.
        bool expiredBeforeDone = false;
    };
    // The result is shared with both lambdas because the wait can give up after 10 s while the
    // service still holds the completion; a late call then writes to live memory. On such a
    // timeout the result keeps its defaults, so callers check `called` to tell a failed renewal
    // from one that never ended.
    RefreshResult runRefresh()
    {
        auto r = std::make_shared<RefreshResult>();
        QMetaObject::Connection c = connect(auth, &AuthService::sessionExpired, this, [r] { r->expired = true; });
        auth->refresh([r](bool ok) {
            r->called = true;
            r->ok = ok;
            r->expiredBeforeDone = r->expired;
        });
        (void)QTest::qWaitFor([&] { return r->called; }, 10000);
        QTest::qWait(20); // a sessionExpired that comes after the completion would land here
        // The service outlives this call, so the listener is removed here rather than left on it
        // until cleanup.
        disconnect(c);
        return *r;
    }

private slots:
    void initTestCase() { qInstallMessageHandler(captureMessages); }

    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        nam = new LookupFailingNam(this);
        gql = new GraphQLClient(nam, this);
        solver = new CapSolver(gql, this);
        store = new Store(this);
        // The session is kept in a settings file, so one saved by an earlier test could otherwise
        // make the service start signed in.
        store->clearAuth();
        auth = new AuthService(gql, solver, store, this);
        pointAt(server->url(QStringLiteral("/v1/graphql")));
    }
    void cleanup()
    {
        // Deleted in the reverse order of creation, so that no object outlives one that was handed
        // to its constructor. Deleting a QObject also takes it off its parent's list, so the test
        // object does not delete it a second time.
        delete auth;
        delete store;
        delete solver;
        delete gql;
        delete nam;
        delete server;
    }

    void signInHappyPath()
    {
        serveChallenge();
        server->onGraphQL(QStringLiteral("RegisterV5"),
                          FakeResponse::graphQLData(QJsonObject{
                              {QStringLiteral("registerWithoutPassword_v5"),
                               QJsonObject{{QStringLiteral("request_id"), QStringLiteral("r1")},
                                           {QStringLiteral("status"), QStringLiteral("sent")}}}}));
        // One spy counts busy changes across both steps: on and off for the code request makes 2,
        // and on and off again for the verification makes 4.
        QSignalSpy busy(auth, &AuthService::busyChanged);
        QSignalSpy sent(auth, &AuthService::otpSent);
        QSignalSpy otpError(auth, &AuthService::otpError);
        auth->sendOtp(QStringLiteral("+91 98765 43210"));
        QVERIFY(auth->busy());
        // The wait is longer than the default because it takes in the challenge, the solver's
        // work, the redeem and the registration.
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 10000);
        QCOMPARE(otpError.size(), 0);
        QVERIFY(!auth->busy());
        QCOMPARE(busy.size(), 2);

        const QList<RecordedRequest> reg = server->requestsFor(QStringLiteral("RegisterV5"));
        QCOMPARE(reg.size(), 1);
        QCOMPARE(reg.first().path, QStringLiteral("/v1/graphql"));
        QVERIFY(reg.first().header("authorization").isEmpty());
        // The phone number goes out just as it was given, spaces included, and the verification
        // below must send the same text.
        QCOMPARE(reg.first().variables(),
                 (QJsonObject{{QStringLiteral("phone"), QStringLiteral("+91 98765 43210")},
                              {QStringLiteral("recaptcha_token"), QStringLiteral("proof-token-1")}}));
        // The redeemed proof came from the solver's own work.
        QCOMPARE(server->requestsFor(QStringLiteral("/cap/5be19f7d2a/redeem")).size(), 1);

        server->onGraphQL(QStringLiteral("VerifyOTPV5"),
                          FakeResponse::graphQLData(QJsonObject{
                              {QStringLiteral("verifyOTP_v5"),
                               QJsonObject{{QStringLiteral("auth_token"), QStringLiteral("secret-auth-token")},
                                           {QStringLiteral("refresh_token"), QStringLiteral("secret-refresh-token")},
                                           {QStringLiteral("id"), QStringLiteral("user-1")},
                                           {QStringLiteral("status"), QStringLiteral("ok")}}}}));
        QSignalSpy loggedIn(auth, &AuthService::loggedIn);
        auth->verifyOtp(QStringLiteral("+91 98765 43210"), QStringLiteral("482913"));
        QTRY_COMPARE(loggedIn.size(), 1);
        QCOMPARE(busy.size(), 4);

        const QList<RecordedRequest> verify = server->requestsFor(QStringLiteral("VerifyOTPV5"));
        QCOMPARE(verify.size(), 1);
        QVERIFY(verify.first().header("authorization").isEmpty());
        // The whole variables object is compared, so a field added to or dropped from the request
        // fails the test. Only the device id is taken from the store, since it is not a fixed
        // value.
        const QJsonObject expected{
            {QStringLiteral("otp"), QStringLiteral("482913")},
            {QStringLiteral("phone"), QStringLiteral("+91 98765 43210")},
            {QStringLiteral("device_data"),
             QJsonObject{{QStringLiteral("platform"), QStringLiteral("windows-desktop")},
                         {QStringLiteral("os"), QStringLiteral("Windows")},
                         {QStringLiteral("app_version"), QStringLiteral("1.0.0")},
                         {QStringLiteral("device_type"), QStringLiteral("desktop")}}},
            {QStringLiteral("device_id"), store->deviceId()},
            {QStringLiteral("ip_address"), QStringLiteral("0.0.0.0")},
            {QStringLiteral("version"), 20106},
            {QStringLiteral("lang"), QStringLiteral("en")}};
        QCOMPARE(verify.first().variables(), expected);
        // The object comparison above cannot tell 20106 from 20106.0, so the raw bytes are
        // searched as well. QJsonObject writes its keys in sorted order and "version" sorts last
        // here, which is why a closing brace follows the number; a variable sorting after it would
        // break this match.
        QVERIFY(verify.first().body.contains("\"version\":20106}")); // an integer, not 20106.0 or text

        // The session is in the settings file on disk, readable only by the user.
        const QSettings onDisk(store->fileName(), QSettings::IniFormat);
        QCOMPARE(onDisk.value(QStringLiteral("auth/auth_token")).toString(), QStringLiteral("secret-auth-token"));
        QCOMPARE(onDisk.value(QStringLiteral("auth/refresh_token")).toString(), QStringLiteral("secret-refresh-token"));
        QCOMPARE(onDisk.value(QStringLiteral("auth/id")).toString(), QStringLiteral("user-1"));
        QCOMPARE(onDisk.value(QStringLiteral("auth/phone")).toString(), QStringLiteral("+91 98765 43210"));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Masking keeps only the group and other bits, so the owner's own bits, which may be
        // reported in more than one form, do not matter.
        QCOMPARE(QFile::permissions(store->fileName()) & others, QFileDevice::Permissions());

        const QString log = capturedLog();
        QVERIFY(!log.contains(QLatin1String("482913")));
        // Both tokens in the verification reply begin with "secret-", so one search covers the
        // two.
        QVERIFY(!log.contains(QLatin1String("secret-")));
        QVERIFY(!log.contains(QLatin1String("proof-token-1")));
    }

    void codeRequestFailures_data()
    {
        QTest::addColumn<bool>("challengeFails");
        QTest::addColumn<QString>("expected");
        // Only the start of this message is fixed, as the cause follows it; the comparison below
        // is therefore by prefix.
        QTest::newRow("challenge refused") << true << "CAP challenge failed: ";
        QTest::newRow("registration refused") << false << "Too many requests";
    }
    void codeRequestFailures()
    {
        QFETCH(bool, challengeFails);
        QFETCH(QString, expected);
        serveChallenge();
        if (challengeFails)
            server->on(QStringLiteral("/cap/5be19f7d2a/challenge"), FakeResponse::json(QByteArray("busy"), 429));
        // Set in both rows, but reached only when the challenge succeeds: the last line expects 0
        // registrations after a refused challenge and 1 otherwise.
        server->onGraphQL(QStringLiteral("RegisterV5"), FakeResponse::graphQLError(QStringLiteral("Too many requests")));
        QSignalSpy busy(auth, &AuthService::busyChanged);
        QSignalSpy otpError(auth, &AuthService::otpError);
        QSignalSpy sent(auth, &AuthService::otpSent);
        auth->sendOtp(QStringLiteral("9876543210"));
        QTRY_COMPARE_WITH_TIMEOUT(otpError.size(), 1, 10000);
        QVERIFY2(otpError.first().first().toString().startsWith(expected),
                 qPrintable(otpError.first().first().toString()));
        QCOMPARE(sent.size(), 0);
        QVERIFY(!auth->busy());
        QCOMPARE(busy.size(), 2);
        QCOMPARE(server->requestsFor(QStringLiteral("RegisterV5")).size(), challengeFails ? 0 : 1);
    }

    // A challenge too hard to solve in time: the sign-in gets the solver's
    // clear error and is no longer busy, so the agent can ask again.
    void challengeOverTheTimeLimit()
    {
        serveChallenge();
        server->on(QStringLiteral("/cap/5be19f7d2a/challenge"),
                   FakeResponse::json(QJsonObject{
                       {QStringLiteral("token"), QStringLiteral("hard")},
                       {QStringLiteral("challenge"),
                        QJsonObject{{QStringLiteral("c"), 1}, {QStringLiteral("s"), 16}, {QStringLiteral("d"), 16}}}}));
        // One worker and a 200 ms limit against a d of 16 instead of 2 make the time limit end the
        // attempt, not a lucky solution. Both have to be set before sendOtp starts the solving.
        solver->setWorkerThreads(1);
        solver->setSolveTimeLimitMs(200);
        QSignalSpy otpError(auth, &AuthService::otpError);
        QSignalSpy sent(auth, &AuthService::otpSent);
        auth->sendOtp(QStringLiteral("9876543210"));
        QVERIFY(auth->busy());
        QTRY_COMPARE_WITH_TIMEOUT(otpError.size(), 1, 10000);
        QCOMPARE(otpError.first().first().toString(), CapSolver::timedOutText());
        QVERIFY(!auth->busy());
        QCOMPARE(sent.size(), 0);
        // Giving up must happen before anything is redeemed, and without a proof no registration
        // may be sent.
        QCOMPARE(server->requestsFor(QStringLiteral("/cap/5be19f7d2a/redeem")).size(), 0);
        QCOMPARE(server->requestsFor(QStringLiteral("RegisterV5")).size(), 0);
    }

    // A second request is neither refused nor merged with the first, and busy lasts until both
    // have ended. It turns on with the first call and the second adds no change (1), then it turns
    // off once after both codes are sent (2).
    void secondCodeRequestWhileBusy()
    {
        serveChallenge();
        FakeResponse slow = FakeResponse::graphQLData(QJsonObject{{QStringLiteral("registerWithoutPassword_v5"),
                                                                   QJsonObject()}});
        // The delay keeps the first registration open long enough for the two requests to overlap.
        slow.delayMs = 200;
        server->onGraphQL(QStringLiteral("RegisterV5"), slow);
        QSignalSpy busy(auth, &AuthService::busyChanged);
        QSignalSpy sent(auth, &AuthService::otpSent);
        auth->sendOtp(QStringLiteral("1"));
        auth->sendOtp(QStringLiteral("2"));
        QCOMPARE(busy.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 10000);
        QCOMPARE(busy.size(), 2);
        QVERIFY(!auth->busy());
    }

    void verificationFailures_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("service error") << QByteArray(R"({"errors":[{"message":"Invalid OTP"}]})") << "Invalid OTP";
        // Both tokens are usable in this reply, so it is the id's type alone that makes it
        // invalid: a number is not turned into the text "7".
        QTest::newRow("id a number")
            << QByteArray(R"({"data":{"verifyOTP_v5":{"auth_token":"t","refresh_token":"r","id":7}}})")
            << "Invalid verification response";
        QTest::newRow("no token") << QByteArray(R"({"data":{"verifyOTP_v5":{"refresh_token":"r","id":"u"}}})")
                                  << "Invalid verification response";
        QTest::newRow("no result") << QByteArray(R"({"data":{}})") << "Invalid verification response";
    }
    void verificationFailures()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        server->onGraphQL(QStringLiteral("VerifyOTPV5"), FakeResponse::json(reply));
        QSignalSpy error(auth, &AuthService::loginError);
        QSignalSpy loggedIn(auth, &AuthService::loggedIn);
        auth->verifyOtp(QStringLiteral("9876543210"), QStringLiteral("111111"));
        QTRY_COMPARE(error.size(), 1);
        QCOMPARE(error.first().first().toString(), expected);
        QCOMPARE(loggedIn.size(), 0);
        QVERIFY(!auth->busy());
        // A reply that is partly usable must leave nothing behind, or the program would later find
        // half a session.
        QVERIFY(!store->hasAuth());
    }

    // Only the service's own word can end the session.
    void refreshFailures_data()
    {
        // The kind is a small code that the test takes apart: "gql:" and a message, "gql", a
        // status, ":" and a message, "http:" and a status, or one of the plain words.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("expires");
        QTest::newRow("GraphQL JWTExpired") << "gql:JWTExpired" << true;
        QTest::newRow("GraphQL refresh token Not Found") << "gql:refresh token Not Found" << true;
        QTest::newRow("GraphQL invalid refresh token") << "gql:Invalid Refresh Token" << true;
        QTest::newRow("GraphQL other error") << "gql:database busy" << false;
        QTest::newRow("GraphQL error without message") << "gql-nomessage" << false;
        // The 401 row is served an empty JSON object, so the status alone has to end the session.
        QTest::newRow("HTTP 401") << "http:401" << true;
        QTest::newRow("HTTP 403") << "http:403" << false; // "Forbidden" is none of the phrases
        QTest::newRow("proxy's HTTP 404") << "http:404" << false;
        QTest::newRow("proxy's HTTP 502") << "http:502" << false;
        // A gateway's or front's error body is not the service's word.
        QTest::newRow("a gateway's 503 whose error body says JWTExpired") << "gql503:JWTExpired" << false;
        QTest::newRow("a front's 429 whose error body says the token expired") << "gql429:token expired" << false;
        QTest::newRow("connection refused") << "refused" << false;
        QTest::newRow("host lookup failure") << "lookup" << false;
    }
    void refreshFailures()
    {
        QFETCH(QString, kind);
        QFETCH(bool, expires);
        // Known values to compare with at the end: a failed renewal must leave them as they are.
        store->saveAuth(QStringLiteral("old-token"), QStringLiteral("old-refresh"), QStringLiteral("u1"),
                        QStringLiteral("+1"));
        if (kind.startsWith(QLatin1String("gql:"))) {
            server->onGraphQL(QStringLiteral("RefreshTokenV5"), FakeResponse::graphQLError(kind.mid(4)));
        } else if (kind.startsWith(QLatin1String("gql5")) || kind.startsWith(QLatin1String("gql4"))) {
            // For "gql503:JWTExpired", mid(7) gives the message "JWTExpired" and mid(3, 3) the
            // status 503.
            FakeResponse r = FakeResponse::graphQLError(kind.mid(7));
            r.status = kind.mid(3, 3).toInt();
            server->onGraphQL(QStringLiteral("RefreshTokenV5"), r);
        } else if (kind == QLatin1String("gql-nomessage")) {
            server->onGraphQL(QStringLiteral("RefreshTokenV5"), FakeResponse::json(QByteArray(R"({"errors":[{}]})")));
        } else if (kind.startsWith(QLatin1String("http:"))) {
            // The page deliberately contains "session expired", so a search for such words in an
            // HTML error page would wrongly end the session and fail the 403, 404 and 502 rows.
            FakeResponse r = FakeResponse::json(QByteArray("<html>proxy says no, session expired?</html>"),
                                                kind.mid(5).toInt());
            r.contentType = "text/html";
            if (kind == QLatin1String("http:401"))
                r = FakeResponse::json(QByteArray("{}"), 401);
            server->onGraphQL(QStringLiteral("RefreshTokenV5"), r);
        } else if (kind == QLatin1String("refused")) {
            // Nothing listens on this port, so the connection is refused and no HTTP status exists
            // to judge by.
            pointAt(QStringLiteral("http://127.0.0.1:%1/v1/graphql").arg(FakeHttpServer::closedPort()));
        } else if (kind == QLatin1String("lookup")) {
            // The host that LookupFailingNam answers itself.
            pointAt(QStringLiteral("http://lookup.fail/v1/graphql"));
        }
        const RefreshResult r = runRefresh();
        QVERIFY(r.called);
        QVERIFY(!r.ok);
        QCOMPARE(r.expired, expires);
        // When the session does end, sessionExpired has to come before the completion; in the
        // other rows both flags stay false.
        QCOMPARE(r.expiredBeforeDone, expires);
        // Holds in the expiring rows too: the service only announces the end of the session, and
        // the stored one is left for others to clear.
        QCOMPARE(store->authToken(), QStringLiteral("old-token"));
        QCOMPARE(store->refreshToken(), QStringLiteral("old-refresh"));
        QVERIFY(capturedLog().contains(QLatin1String("[Auth] refresh FAILED: ")));
    }

    void refreshRequestAndRenewal_data()
    {
        QTest::addColumn<QString>("replyRefresh");
        QTest::addColumn<QString>("replyId");
        QTest::addColumn<QString>("storedRefresh");
        QTest::addColumn<QString>("storedId");
        QTest::newRow("new refresh token") << "new-refresh" << "u1" << "new-refresh" << "u1";
        // An empty value in the reply means no change: overwriting the stored refresh token with
        // it would make the next renewal impossible.
        QTest::newRow("empty refresh token keeps the stored one") << "" << "u1" << "old-refresh" << "u1";
        QTest::newRow("id corrected") << "new-refresh" << "u2" << "new-refresh" << "u2";
        QTest::newRow("empty id leaves the id") << "new-refresh" << "" << "new-refresh" << "u1";
    }
    void refreshRequestAndRenewal()
    {
        QFETCH(QString, replyRefresh);
        QFETCH(QString, replyId);
        QFETCH(QString, storedRefresh);
        QFETCH(QString, storedId);
        store->saveAuth(QStringLiteral("old-token"), QStringLiteral("old-refresh"), QStringLiteral("u1"),
                        QStringLiteral("+1"));
        server->onGraphQL(QStringLiteral("RefreshTokenV5"),
                          FakeResponse::graphQLData(refreshData(QStringLiteral("new-token"), replyRefresh, replyId)));
        const RefreshResult r = runRefresh();
        QVERIFY(r.ok);
        QVERIFY(!r.expired);
        const QList<RecordedRequest> reqs = server->requestsFor(QStringLiteral("RefreshTokenV5"));
        QCOMPARE(reqs.size(), 1);
        QVERIFY(reqs.first().header("authorization").isEmpty());
        // The request carries the stored refresh token and id, not the old auth token, which may
        // already have expired.
        QCOMPARE(reqs.first().variables(),
                 (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("old-refresh")},
                              {QStringLiteral("user_id"), QStringLiteral("u1")}}));
        QCOMPARE(store->authToken(), QStringLiteral("new-token"));
        QCOMPARE(store->refreshToken(), storedRefresh);
        QCOMPARE(store->authId(), storedId);
        const QString log = capturedLog();
        QVERIFY(log.contains(QStringLiteral("[Auth] refresh OK — token renewed")));
        QVERIFY(!log.contains(QLatin1String("new-token")));
        QVERIFY(!log.contains(QLatin1String("new-refresh")));
    }

    // A reply whose status is "ok" but whose auth token is empty counts as a failed renewal, yet
    // not as the service ending the session: the old token stays and sessionExpired does not come.
    void refreshWithEmptyAuthTokenFails()
    {
        store->saveAuth(QStringLiteral("old-token"), QStringLiteral("old-refresh"), QStringLiteral("u1"), QString());
        server->onGraphQL(QStringLiteral("RefreshTokenV5"),
                          FakeResponse::graphQLData(refreshData(QString(), QStringLiteral("r"), QStringLiteral("u1"))));
        const RefreshResult r = runRefresh();
        QVERIFY(r.called);
        QVERIFY(!r.ok);
        QVERIFY(!r.expired);
        QCOMPARE(store->authToken(), QStringLiteral("old-token"));
    }

    void refreshWithoutSessionSendsNothing_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("id");
        QTest::newRow("nothing stored") << "" << "";
        QTest::newRow("token without id") << "t" << "";
        QTest::newRow("id without token") << "" << "u1";
    }
    void refreshWithoutSessionSendsNothing()
    {
        QFETCH(QString, token);
        QFETCH(QString, id);
        // The refresh token is present in every row, so it is the missing auth token or id that
        // stops the request.
        store->saveAuth(token, QStringLiteral("r"), id, QString());
        bool called = false, result = true;
        auth->refresh([&](bool ok) {
            called = true;
            result = ok;
        });
        QVERIFY(called); // before refresh returned
        QVERIFY(!result);
        QTest::qWait(50); // time for a request that must not come
        QVERIFY(server->requests().isEmpty());
    }

    // A renewal that lands after a sign-out must not bring the session back.
    void refreshReplyAfterSignOutIsDropped()
    {
        store->saveAuth(QStringLiteral("old-token"), QStringLiteral("old-refresh"), QStringLiteral("u1"), QString());
        FakeResponse slow =
            FakeResponse::graphQLData(refreshData(QStringLiteral("new-token"), QStringLiteral("nr"), QStringLiteral("u1")));
        // Leaves a gap between the request's arrival and its reply in which the sign-out can take
        // place.
        slow.delayMs = 200;
        server->onGraphQL(QStringLiteral("RefreshTokenV5"), slow);
        auto r = std::make_shared<RefreshResult>();
        auth->refresh([r](bool ok) {
            r->called = true;
            r->ok = ok;
        });
        // Waiting until the server has the request makes sure that the session is cleared while
        // the renewal is under way, not before it was sent.
        QTRY_COMPARE(server->requestsFor(QStringLiteral("RefreshTokenV5")).size(), 1);
        store->clearAuth();
        QTRY_VERIFY(r->called);
        // The dropped renewal still completes, as a failure, so whoever waits for it is not left
        // hanging.
        QVERIFY(!r->ok);
        QVERIFY(!store->hasAuth());
        QCOMPARE(store->authToken(), QString());
    }

    void logout_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << 200;
        QTest::newRow("server error") << 500;
    }
    // The completion comes once whatever the server answers, so a failing server cannot keep the
    // user signed in. It must not run inside the call: the count is still 0 when logout returns.
    void logout()
    {
        QFETCH(int, status);
        store->saveAuth(QStringLiteral("t"), QStringLiteral("the-refresh"), QStringLiteral("u1"), QString());
        server->onGraphQL(QStringLiteral("Logout"), FakeResponse::json(QByteArray("{}"), status));
        int done = 0;
        auth->logout([&done] { ++done; });
        QCOMPARE(done, 0);
        QTRY_COMPARE(done, 1);
        const QList<RecordedRequest> reqs = server->requestsFor(QStringLiteral("Logout"));
        QCOMPARE(reqs.size(), 1);
        QVERIFY(reqs.first().header("authorization").isEmpty());
        QCOMPARE(reqs.first().variables(),
                 (QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("the-refresh")}}));
        QVERIFY(store->hasAuth()); // clearing is the caller's work
    }

    // init has cleared the store, so there is no refresh token to revoke and the completion runs
    // before logout returns. A caller must therefore be ready for it both at once and later.
    void logoutWithoutRefreshTokenFinishesAtOnce()
    {
        int done = 0;
        auth->logout([&done] { ++done; });
        QCOMPARE(done, 1);
        QTest::qWait(50); // time for a request that must not come
        QVERIFY(server->requests().isEmpty());
    }
};

// The test class has Q_OBJECT in a .cpp file, so its generated moc code must be included here,
// after the class is defined.
QUORBA_TEST_MAIN(TestAuthService)
#include "tst_authservice.moc"
