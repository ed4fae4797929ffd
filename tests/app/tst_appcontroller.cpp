#include "call/CallController.h"
#include "app/AppController.h"
#include "core/AuthService.h"
#include "core/AvailabilityService.h"
#include "core/CapSolver.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Session.h"
#include "app/QuitSequence.h"
#include "core/Store.h"
#include "inbound/IncomingCallService.h"
#include "services/DialerService.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>

#include <algorithm>

namespace {
QMutex g_logMutex;
QStringList g_log;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    QMutexLocker lock(&g_logMutex);
    g_log << msg;
}
int logCount(const QString &text)
{
    QMutexLocker lock(&g_logMutex);
    int n = 0;
    for (const QString &line : std::as_const(g_log))
        n += line.contains(text) ? 1 : 0;
    return n;
}

// A call controller whose state the test drives.
class ScriptedCall : public CallController
{
public:
    ScriptedCall(DialerService *dialer, Store *store, QObject *parent = nullptr)
        : CallController(dialer, store, parent)
    {
        setWebRtcHooks(WebRtcHooks{}); // no ICE prefetch towards the built-in bridge host
    }
    void enter(const QString &state) { setState(state); }
};

QByteArray gqlData(const char *json)
{
    return QByteArray("{\"data\":") + json + "}";
}

QString tokenWithPayload(const QByteArray &payloadJson)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.")
        + QString::fromLatin1(payloadJson.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + QStringLiteral(".c2ln");
}
} // namespace

class TestAppController : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    MeteredNetworkAccessManager *nam = nullptr;
    GraphQLClient *gql = nullptr;
    CapSolver *solver = nullptr;
    Store *store = nullptr;
    AuthService *auth = nullptr;
    AvailabilityService *availability = nullptr;
    DialerService *dialer = nullptr;
    ScriptedCall *call = nullptr;
    IncomingCallService *incoming = nullptr;
    AppController *app = nullptr;

    void seedSession()
    {
        store->saveAuth(QStringLiteral("tok-1"), QStringLiteral("refresh-1"), QStringLiteral("u1"),
                        QStringLiteral("+919876543210"));
    }

    void makeController()
    {
        app = new AppController(store, auth, availability, dialer, call, incoming, this);
    }

    void script(const QString &op, const QByteArray &raw, int delayMs = 0, int status = 200)
    {
        FakeResponse r = FakeResponse::json(raw, status);
        r.delayMs = delayMs;
        server->onGraphQL(op, r);
    }

    // The session's own requests in order; those of the dialler and the
    // inbound service, which the session sets going, are left out.
    QStringList ops() const
    {
        static const QStringList others = {"InsertCallFcmToken", "GetTokens", "GetAgents", "GetDispositions",
                                           "RbacClientTokens"};
        QStringList out;
        for (const RecordedRequest &r : server->requests()) {
            const QString name = r.operationName.isEmpty() ? r.path : r.operationName;
            if (others.contains(name) || r.path.startsWith(QLatin1String("/notification.")))
                continue;
            out << name;
        }
        return out;
    }

    QStringList pushedReady() const
    {
        QStringList out;
        for (const RecordedRequest &r : server->requestsFor(QStringLiteral("/pelix/set_availability")))
            out << r.query.queryItemValue(QStringLiteral("ready"));
        return out;
    }

    // Signed in, with a save the backend did not answer (a gateway's 503)
    // kept under a ten-minute pause; the backend now saves it when asked.
    void keepASaveUnderALongPause()
    {
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        script(QStringLiteral("SaveCallData"), QByteArray("unavailable"), 0, 503);
        call->outbox()->setRetryTimes(600000, 600000);
        call->outbox()->send(QStringLiteral("c1"), {QVariantMap{{"key", "disposition"}, {"value", "callback"}}});
        QTRY_COMPARE(call->outbox()->nextTryInMs() > 0, true);
        script(QStringLiteral("SaveCallData"), gqlData(R"({"quorbavinth_save_call_data":[]})"));
    }

private slots:
    void initTestCase() { qInstallMessageHandler(captureMessages); }

    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        server->on(QStringLiteral("/pelix/set_availability"), FakeResponse::json(QJsonObject()));
        script(QStringLiteral("RefreshTokenV5"),
               gqlData(R"({"refreshToken_v5":{"auth_token":"tok-2","refresh_token":"refresh-2","id":"u1"}})"));
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})"));
        script(QStringLiteral("Logout"), gqlData(R"({"undervale":{"logout":{"success":true}}})"));

        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server->url(QStringLiteral("/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_LEGACY_GQL"), server->url(QStringLiteral("/legacy/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_PELIX"), server->url(QStringLiteral("/pelix")));
        env.insert(QStringLiteral("QUORBAVINTH_CAP"), server->url(QStringLiteral("/cap/")));
        // Everything else the wired services reach stays on this machine too.
        for (const char *name : {"QUORBAVINTH_CONTROL", "QUORBAVINTH_CAMPAIGN", "QUORBAVINTH_ENVOY",
                                 "QUORBAVINTH_BRIDGE", "QUORBAVINTH_UPDATE_MANIFEST"})
            env.insert(QString::fromLatin1(name), server->baseUrl());
        env.insert(QStringLiteral("QUORBAVINTH_API_HOST"), QUrl(server->baseUrl()).authority());
        Endpoints::setCurrentForTesting(Endpoints::fromEnvironment(env));

        nam = new MeteredNetworkAccessManager(this);
        gql = new GraphQLClient(nam, this);
        solver = new CapSolver(gql, this);
        store = new Store(this);
        store->clearAuth();
        store->setUnsentSaves(QJsonObject());
        store->setPresenceMode(QStringLiteral("away"));
        store->effectiveClientId.clear();
        store->effectiveToken.clear();
        auth = new AuthService(gql, solver, store, this);
        availability = new AvailabilityService(gql, store, this);
        availability->setRetryBaseMs(5000); // no automatic retries within a test
        dialer = new DialerService(gql, store, this);
        call = new ScriptedCall(dialer, store, this);
        incoming = new IncomingCallService(nam, gql, store, call, this);
    }
    void cleanup()
    {
        delete app;
        app = nullptr;
        delete incoming;
        delete call;
        delete dialer;
        delete availability;
        delete auth;
        delete store;
        delete solver;
        delete gql;
        delete nam;
        delete server;
    }

    void normalizePhone_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ten digits in two groups") << "98765 43210" << "+919876543210";
        QTest::newRow("+1 with area code") << "+1 (415) 555-2671" << "+14155552671";
        QTest::newRow("00 and a country code") << "0044 20 7946 0958" << "+442079460958";
        QTest::newRow("0 and ten digits") << "09876543210" << "+919876543210";
        QTest::newRow("00 comes before the leading-zero rule") << "0009876543210" << "+09876543210";
        QTest::newRow("91 and ten digits") << "919876543210" << "+919876543210";
        QTest::newRow("91 and five digits") << "9112345" << "+919112345";
        QTest::newRow("a + not first") << "12+34" << "+911234";
        QTest::newRow("tel link text") << "tel:+1-415-555-2671" << "+14155552671";
        QTest::newRow("zeros only") << "000" << "";
        QTest::newRow("one zero") << "0" << "";
        QTest::newRow("two zeros") << "00" << "";
        QTest::newRow("letters") << "abc" << "";
        QTest::newRow("a lone plus") << "+" << "";
        QTest::newRow("plus and punctuation") << "+ ( ) -" << "";
        QTest::newRow("empty") << "" << "";
    }
    void normalizePhone()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        makeController();
        QCOMPARE(app->normalizePhone(raw), expected);
    }

    void requestDial()
    {
        makeController();
        QSignalSpy pending(app, &AppController::pendingDialNumberChanged);
        QSignalSpy requested(app, &AppController::dialNumberRequested);
        app->requestDial(QStringLiteral("98765 43210"));
        QCOMPARE(app->pendingDialNumber(), QStringLiteral("+919876543210"));
        QCOMPARE(pending.size(), 1);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().toString(), QStringLiteral("+919876543210"));
        app->requestDial(QStringLiteral("98765 43210"));
        QCOMPARE(pending.size(), 2);
        QCOMPARE(requested.size(), 2);
        for (const char *nothing : {"abc", "+", "000"}) {
            app->requestDial(QString::fromLatin1(nothing));
            QCOMPARE(pending.size(), 2);
            QCOMPARE(requested.size(), 2);
            QCOMPARE(app->pendingDialNumber(), QStringLiteral("+919876543210"));
        }
        app->clearPendingDial();
        QCOMPARE(app->pendingDialNumber(), QString());
        QCOMPARE(pending.size(), 3);
        app->clearPendingDial();
        QCOMPARE(pending.size(), 3);
        QVERIFY(server->requests().isEmpty()); // never places a call
    }

    void claims_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("avatar");
        QTest::newRow("texts") << tokenWithPayload("{\"fullname\":\"Asha Rao\",\"email\":\"asha@example.com\",\"role\":\"agent\","
                                                "\"dp\":\"https://cdn.example/a.png\"}")
                               << "Asha Rao" << "asha@example.com" << "agent" << "https://cdn.example/a.png";
        QTest::newRow("numbers") << tokenWithPayload(R"({"fullname":42,"email":1234567,"role":2.5})") << "42"
                                 << "1.23457e+06" << "2.5" << "";
        QTest::newRow("other types") << tokenWithPayload(R"({"fullname":true,"email":null,"role":[1],"dp":{}})")
                                     << "" << "" << "" << "";
        QTest::newRow("payload needing padding")
            << tokenWithPayload(R"({"fullname":"Ab"})") << "Ab" << "" << "" << "";
        QTest::newRow("one part") << "abc" << "" << "" << "" << "";
        QTest::newRow("not base64") << "a.$$$.c" << "" << "" << "" << "";
        QTest::newRow("not JSON") << "a.bm90IGpzb24.c" << "" << "" << "" << "";
        QTest::newRow("no token") << "" << "" << "" << "" << "";
    }
    void claims()
    {
        QFETCH(QString, token);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, role);
        QFETCH(QString, avatar);
        makeController();
        store->saveAuth(token, QString(), QStringLiteral("u7"), QStringLiteral("+15550100"));
        QCOMPARE(app->userName(), name);
        QCOMPARE(app->userEmail(), email);
        QCOMPARE(app->userRole(), role);
        QCOMPARE(app->userAvatarUrl(), avatar);
        QCOMPARE(app->userId(), QStringLiteral("u7"));
        QCOMPARE(app->phone(), QStringLiteral("+15550100"));
    }

    void notSignedInAtStart()
    {
        makeController();
        QVERIFY(!app->loggedIn());
        QVERIFY(!app->refreshTimerActive());
        QCOMPARE(app->refreshInterval(), AppController::kDefaultRefreshIntervalMs);
        QTest::qWait(50); // time for a request that must not come
        QVERIFY(server->requests().isEmpty());
    }

    // Stored tokens: signed in at once, renewed, then availability and
    // readiness follow, also when the renewal failed without ending the session.
    void startupWithStoredSession_data()
    {
        QTest::addColumn<int>("refreshStatus");
        QTest::newRow("renewed") << 200;
        QTest::newRow("renewal failed at a proxy") << 502;
    }
    void startupWithStoredSession()
    {
        QFETCH(int, refreshStatus);
        if (refreshStatus != 200)
            script(QStringLiteral("RefreshTokenV5"), QByteArray("bad gateway"), 0, refreshStatus);
        seedSession();
        makeController();
        QVERIFY(app->loggedIn());
        QVERIFY(app->refreshTimerActive());
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        // (A renewal the gateway did not pass on asks the service whether it
        // is there.)
        QStringList asked = ops();
        QCOMPARE(asked.removeAll(QStringLiteral("ServiceCheck")), refreshStatus == 200 ? 0 : 1);
        QCOMPARE(asked, (QStringList{"RefreshTokenV5", "RbacMePermissions", "/pelix/set_availability"}));
        QCOMPARE(store->authToken(), refreshStatus == 200 ? QStringLiteral("tok-2") : QStringLiteral("tok-1"));
        QVERIFY(app->loggedIn());
    }

    // The saves of call data the last run could not get taken go again when
    // its session goes on at this start, with the renewed token; after a
    // renewal that failed, nothing goes with the stored token: once a later
    // renewal succeeds (asked for when the saves' pause ends). Taken, they
    // are gone, sent once.
    // The last run's kept saves go at the start: with the renewed token, or,
    // when the start's renewal got no answer (a proxy's 502), with the stored
    // token, which the service still takes: a renewal that failed holds no
    // save back, and is not asked again while the token is taken.
    void startupSendsTheLastRunsUnansweredSaves_data()
    {
        QTest::addColumn<bool>("renewed");
        QTest::newRow("renewed") << true;
        QTest::newRow("renewal failed at a proxy") << false;
    }
    void startupSendsTheLastRunsUnansweredSaves()
    {
        QFETCH(bool, renewed);
        int renewals = 0;
        server->onGraphQL(QStringLiteral("RefreshTokenV5"), [&renewals, renewed](const RecordedRequest &) {
            if (++renewals == 1 && !renewed)
                return FakeResponse::json(QByteArray("bad gateway"), 502);
            return FakeResponse::json(
                gqlData(R"({"refreshToken_v5":{"auth_token":"tok-2","refresh_token":"refresh-2","id":"u1"}})"));
        });
        script(QStringLiteral("SaveCallData"), gqlData(R"({"quorbavinth_save_call_data":[]})"));
        seedSession();
        const QJsonObject item{{"key", "disposition"}, {"value", "interested"}};
        store->setUnsentSaves(QJsonObject{
            {"saves", QJsonArray{QJsonObject{{"id", "s1"}, {"user", "u1"}, {"callId", "c9"}, {"items", QJsonArray{item}},
                                             {"at", double(QDateTime::currentMSecsSinceEpoch() - 60000)}}}}});
        makeController();
        call->outbox()->setRetryTimes(300, 2000);
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);
        const RecordedRequest save = server->requestsFor(QStringLiteral("SaveCallData")).first();
        QCOMPARE(save.bearer(), renewed ? QStringLiteral("tok-2") : QStringLiteral("tok-1"));
        QCOMPARE(save.variables().value("call_id").toString(), QStringLiteral("c9"));
        QCOMPARE(save.variables().value("data").toArray().first().toObject().value("value").toString(),
                 QStringLiteral("interested"));
        QTRY_VERIFY(store->unsentSaves().isEmpty());
        QTRY_COMPARE(call->pendingSaves(), 0);
        QTest::qWait(300); // a renewal or a second save that must not come
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);
        QCOMPARE(renewals, 1);
        QVERIFY(!app->session()->credentialsRefused());
        QVERIFY(app->loggedIn());
    }

    // The next morning: the stored token expired overnight and the backend
    // is away at the start, so the start's renewal fails. The backend, back,
    // refuses the expired token (the kept save, availability's fetch): the
    // session is renewed instead of ended, and the kept save goes once more,
    // once, with the renewed token; the agent stays signed in.
    void anExpiredTokenAtTheStartIsRenewedNotSignedOut()
    {
        const QByteArray expired(R"({"errors":[{"message":"Could not verify JWT: JWTExpired","extensions":{"code":"invalid-jwt"}}]})");
        int renewals = 0;
        server->onGraphQL(QStringLiteral("RefreshTokenV5"), [&renewals](const RecordedRequest &) {
            if (++renewals == 1)
                return FakeResponse::json(QByteArray("bad gateway"), 502);
            return FakeResponse::json(
                gqlData(R"({"refreshToken_v5":{"auth_token":"tok-2","refresh_token":"refresh-2","id":"u1"}})"));
        });
        const auto onlyTheRenewedToken = [expired](const QByteArray &data) {
            return [expired, data](const RecordedRequest &r) {
                return FakeResponse::json(r.bearer() == QLatin1String("tok-2") ? data : expired);
            };
        };
        server->onGraphQL(QStringLiteral("RbacMePermissions"),
                          onlyTheRenewedToken(gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})")));
        server->onGraphQL(QStringLiteral("SaveCallData"),
                          onlyTheRenewedToken(gqlData(R"({"quorbavinth_save_call_data":[]})")));
        seedSession();
        const QJsonObject item{{"key", "disposition_note"}, {"value", "overnight"}};
        store->setUnsentSaves(QJsonObject{
            {"saves", QJsonArray{QJsonObject{{"id", "s1"}, {"user", "u1"}, {"callId", "c9"}, {"items", QJsonArray{item}},
                                             {"at", double(QDateTime::currentMSecsSinceEpoch() - 3600 * 1000)}}}}});
        const int renewing = logCount(QStringLiteral("[Session] the service refused the session's token — renewing"));
        makeController();
        QSignalSpy signedOutNow(app, &AppController::signedOut);
        // The pause is long: what sends the save again is the renewal that
        // the refusal sets going.
        call->outbox()->setRetryTimes(600000, 600000);
        QTRY_COMPARE(store->unsentSaves().isEmpty(), true);
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        const auto saves = server->requestsFor(QStringLiteral("SaveCallData"));
        QCOMPARE(saves.last().bearer(), QStringLiteral("tok-2"));
        int renewedSaves = 0;
        for (const RecordedRequest &r : saves)
            renewedSaves += r.bearer() == QLatin1String("tok-2") ? 1 : 0;
        QCOMPARE(renewedSaves, 1);
        QVERIFY(saves.size() <= 2);
        QCOMPARE(renewals, 2);
        QVERIFY(app->loggedIn());
        QCOMPARE(signedOutNow.size(), 0);
        QVERIFY(server->requestsFor(QStringLiteral("Logout")).isEmpty());
        QCOMPARE(logCount(QStringLiteral("[Session] the service refused the session's token — renewing")), renewing + 1);
    }

    // A save whose credentials the backend refuses (the token expired in a
    // long outage) is kept, and goes under the session once it is renewed:
    // not refused for good, and not with the refused token again.
    void aSaveWithRefusedCredentialsGoesUnderTheRenewedSession()
    {
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        QCOMPARE(store->authToken(), QStringLiteral("tok-2"));
        script(QStringLiteral("RefreshTokenV5"),
               gqlData(R"({"refreshToken_v5":{"auth_token":"tok-3","refresh_token":"refresh-3","id":"u1"}})"));
        server->onGraphQL(QStringLiteral("SaveCallData"), [](const RecordedRequest &r) {
            return r.bearer() == QLatin1String("tok-3")
                ? FakeResponse::json(gqlData(R"({"quorbavinth_save_call_data":[]})"))
                : FakeResponse::json(QByteArray(R"({"errors":[{"message":"Could not verify JWT: JWTExpired"}]})"));
        });
        call->outbox()->setRetryTimes(200, 2000);
        call->outbox()->send(QStringLiteral("c1"), {QVariantMap{{"key", "disposition"}, {"value", "callback"}}});
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 2);
        const auto saves = server->requestsFor(QStringLiteral("SaveCallData"));
        QCOMPARE(saves.at(0).bearer(), QStringLiteral("tok-2"));
        QCOMPARE(saves.at(1).bearer(), QStringLiteral("tok-3"));
        QTRY_COMPARE(call->outbox()->keptCount(), 0);
        QVERIFY(app->loggedIn());
        QVERIFY(server->requestsFor(QStringLiteral("Logout")).isEmpty());
    }

    // A kept save keeps its own pause: the backend answering other requests
    // (a contact search) and a reload's renewal send it no sooner; at its
    // pause's end it goes, with the token the session holds then.
    void aKeptSaveKeepsItsPause()
    {
        keepASaveUnderALongPause();
        if (QTest::currentTestFailed())
            return;
        script(QStringLiteral("RefreshTokenV5"),
               gqlData(R"({"refreshToken_v5":{"auth_token":"tok-3","refresh_token":"refresh-3","id":"u1"}})"));
        script(QStringLiteral("SearchContacts"), gqlData(R"({"SearchContact":{"results":[]}})"));
        QSignalSpy reloaded(app, &AppController::reloaded);
        dialer->searchContacts(QStringLiteral("ab"));
        app->hardReload();
        QTRY_COMPARE(reloaded.size(), 1);
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SearchContacts")).size(), 1);
        QTRY_VERIFY(!availability->loading());
        QCOMPARE(store->authToken(), QStringLiteral("tok-3"));
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);
        QVERIFY(call->outbox()->nextTryInMs() > 500000);
        auto *retry = call->outbox()->findChild<QTimer *>(QStringLiteral("saveRetry"));
        QVERIFY(retry);
        retry->stop();
        QMetaObject::invokeMethod(retry, "timeout", Qt::DirectConnection);
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 2);
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).last().bearer(), QStringLiteral("tok-3"));
        QTRY_COMPARE(call->outbox()->keptCount(), 0);
    }

    // The session's credentials refused (the stream's gateway refused the
    // token) while its renewal is not answered: a save made then is kept,
    // sent with nothing. The service then takes the stored token (a reload
    // whose renewal fails fetches availability with it): the credentials are
    // good again, and the save goes at once, with that token.
    void aSaveKeptForRefusedCredentialsGoesWhenTheServiceTakesTheToken()
    {
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        const QString stored = store->authToken();
        script(QStringLiteral("RefreshTokenV5"), QByteArray(R"({"errors":[{"message":"Service Unavailable"}]})"), 0,
               503);
        script(QStringLiteral("SaveCallData"), gqlData(R"({"quorbavinth_save_call_data":[]})"));
        app->session()->noteCredentialsRefused(stored);
        QVERIFY(app->session()->credentialsRefused());
        call->outbox()->send(QStringLiteral("c1"), {QVariantMap{{"key", "disposition"}, {"value", "callback"}}});
        QVERIFY(call->outbox()->awaitingRenewal());
        QTRY_VERIFY(!server->requestsFor(QStringLiteral("RefreshTokenV5")).isEmpty());
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 0);
        QSignalSpy reloaded(app, &AppController::reloaded);
        app->hardReload();
        QTRY_COMPARE(reloaded.size(), 1);
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).first().bearer(), stored);
        QVERIFY(!app->session()->credentialsRefused());
        QTRY_COMPARE(call->outbox()->keptCount(), 0);
    }

    // The end of an outage while the session's credentials stand refused:
    // nothing goes again with the refused token (the availability fetch
    // that failed for it, the stream, whose own retries wait too); they
    // wait for the credentials.
    void theOutagesEndSendsNothingWithARefusedToken()
    {
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        const QString stored = store->authToken();
        script(QStringLiteral("RefreshTokenV5"), QByteArray(R"({"errors":[{"message":"Service Unavailable"}]})"), 0,
               503);
        script(QStringLiteral("ServiceCheck"), QByteArray("down"), 0, 503);
        script(QStringLiteral("RbacMePermissions"),
               R"({"errors":[{"message":"JWTExpired","extensions":{"code":"invalid-jwt"}}]})");
        QSignalSpy failed(availability, &AvailabilityService::error);
        availability->fetch();
        QTRY_VERIFY(failed.size() >= 1);
        QVERIFY(app->session()->credentialsRefused());
        // The renewal's 503 asks the service, which does not answer either.
        QTRY_COMPARE(app->session()->reach(), Session::Reach::Unreached);
        const auto sentWithTheRefusedToken = [this, stored] {
            int n = 0;
            for (const RecordedRequest &r : server->requests()) {
                if (r.bearer() == stored
                    && (r.operationName == QLatin1String("RbacMePermissions")
                        || r.path.startsWith(QLatin1String("/notification."))))
                    ++n;
            }
            return n;
        };
        const int before = sentWithTheRefusedToken();
        QSignalSpy again(app->session(), &Session::reachedAgain);
        script(QStringLiteral("ServiceCheck"), gqlData(R"({"__typename":"query_root"})"));
        QTRY_COMPARE(again.size(), 1);
        QVERIFY(app->session()->credentialsRefused());
        QTest::qWait(300); // a fetch or a subscription that must not come
        QCOMPARE(sentWithTheRefusedToken(), before);
    }

    // One renewal of the session's tokens at a time: what asks for one while
    // one is under way (a reload during the start's renewal) takes its answer.
    void oneRenewalAtATime()
    {
        script(QStringLiteral("RefreshTokenV5"),
               gqlData(R"({"refreshToken_v5":{"auth_token":"tok-2","refresh_token":"refresh-2","id":"u1"}})"), 300);
        seedSession();
        makeController();
        QSignalSpy reloaded(app, &AppController::reloaded);
        app->hardReload();
        QTRY_COMPARE(reloaded.size(), 1);
        QCOMPARE(server->requestsFor(QStringLiteral("RefreshTokenV5")).size(), 1);
        QCOMPARE(store->authToken(), QStringLiteral("tok-2"));
        // Renewed: the next one is a renewal of its own.
        app->hardReload();
        QTRY_COMPARE(reloaded.size(), 2);
        QCOMPARE(server->requestsFor(QStringLiteral("RefreshTokenV5")).size(), 2);
    }

    // A session the server has ended is signed out once, and the start-up
    // work does not go on with it.
    void startupWithDeadSession_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("JWTExpired") << QByteArray(R"({"errors":[{"message":"JWTExpired"}]})");
        QTest::newRow("refresh token Not Found") << QByteArray(R"({"errors":[{"message":"refresh token Not Found"}]})");
    }
    void startupWithDeadSession()
    {
        QFETCH(QByteArray, reply);
        script(QStringLiteral("RefreshTokenV5"), reply);
        script(QStringLiteral("Logout"), gqlData(R"({"undervale":{"logout":{"success":true}}})"), 200);
        const int expiredLines = logCount(QStringLiteral("[App] session expired — forcing re-login"));
        seedSession();
        makeController();
        QSignalSpy signedOut(app, &AppController::signedOut);
        QTRY_COMPARE(server->requestsFor(QStringLiteral("Logout")).size(), 1);
        // More expiry news while the logout is under way starts nothing new.
        emit auth->sessionExpired(QStringLiteral("JWTExpired"));
        app->session()->noteCredentialsRefused(store->authToken());
        app->signOut();
        QTRY_COMPARE(signedOut.size(), 1);
        // The device is withdrawn from call routing, which needs no session.
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("false")});
        QTest::qWait(100); // time for more sign-out work that must not start
        // The withdrawal and the logout go out together (the withdrawal
        // first), so either may reach the server first.
        QStringList seen = ops();
        QCOMPARE(seen.value(0), QStringLiteral("RefreshTokenV5"));
        seen.removeFirst();
        seen.sort();
        QCOMPARE(seen, (QStringList{"/pelix/set_availability", "Logout"}));
        QCOMPARE(server->requestsFor(QStringLiteral("Logout")).first().variables(),
                 (QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("refresh-1")}}));
        QCOMPARE(signedOut.size(), 1);
        QVERIFY(!app->loggedIn());
        QVERIFY(!store->hasAuth());
        QVERIFY(!app->refreshTimerActive());
        QCOMPARE(logCount(QStringLiteral("[App] session expired — forcing re-login")), expiredLines + 1);
    }

    void signInStartsTheSession()
    {
        makeController();
        store->saveAuth(QStringLiteral("tok-9"), QStringLiteral("r9"), QStringLiteral("u1"), QStringLiteral("+1"));
        store->effectiveClientId = QStringLiteral("stale-client");
        store->effectiveToken = QStringLiteral("stale-token");
        QSignalSpy changed(app, &AppController::loggedInChanged);
        emit auth->loggedIn();
        QVERIFY(app->loggedIn());
        QCOMPARE(changed.size(), 1);
        QVERIFY(app->refreshTimerActive());
        QCOMPARE(store->effectiveToken, QString());
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        QCOMPARE(ops().first(), QStringLiteral("RbacMePermissions"));
        QCOMPARE(server->requests().first().bearer(), QStringLiteral("tok-9"));
        QVERIFY(!app->isMappedMember());
    }

    // The agent's call data that an earlier session could not get to the
    // backend goes at the agent's sign-in, with the new session; another
    // agent's stays kept.
    void signInSendsTheAgentsKeptSaves()
    {
        script(QStringLiteral("SaveCallData"), gqlData(R"({"quorbavinth_save_call_data":[]})"));
        const auto save = [](const char *id, const char *user, const char *callId) {
            return QJsonObject{{"id", id}, {"user", user}, {"callId", callId},
                               {"items", QJsonArray{QJsonObject{{"key", "disposition"}, {"value", "callback"}}}},
                               {"at", double(QDateTime::currentMSecsSinceEpoch() - 60000)}};
        };
        store->setUnsentSaves(QJsonObject{{"saves", QJsonArray{save("s1", "u1", "c1"), save("s2", "u7", "c2")}}});
        makeController();
        QVERIFY(!call->outbox()->sessionOpen());
        store->saveAuth(QStringLiteral("tok-9"), QStringLiteral("r9"), QStringLiteral("u1"), QStringLiteral("+1"));
        emit auth->loggedIn();
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);
        const RecordedRequest sent = server->requestsFor(QStringLiteral("SaveCallData")).first();
        QCOMPARE(sent.bearer(), QStringLiteral("tok-9"));
        QCOMPARE(sent.variables().value("call_id").toString(), QStringLiteral("c1"));
        QTRY_COMPARE(call->outbox()->keptCount(), 1);
        QCOMPARE(store->unsentSaves().value("saves").toArray().first().toObject().value("user").toString(),
                 QStringLiteral("u7"));
    }

    void mappedAgent()
    {
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"a9"}})"));
        script(QStringLiteral("RbacMyAvailability"),
               gqlData(R"({"rbac_my_availability":{"mapping_id":"m1","is_available":true}})"));
        script(QStringLiteral("GetSignedAuth"), gqlData(R"({"getSignedAuth_v3":{"auth_token":"owner"}})"));
        makeController();
        seedSession();
        QSignalSpy mapped(app, &AppController::mappedChanged);
        emit auth->loggedIn();
        QTRY_COMPARE(mapped.size(), 1);
        QVERIFY(app->isMappedMember());
        QCOMPARE(store->effectiveClientId, QStringLiteral("a9"));
        QTRY_COMPARE(store->effectiveToken, QStringLiteral("owner"));
        // Still mapped on the next change: no second notice.
        emit availability->changed();
        QCOMPARE(mapped.size(), 1);
    }

    // Availability's word that the session's token is refused (the
    // service's own answer) renews the session, and availability is fetched
    // again with the renewed token; nothing availability hears ends the
    // session (only the renewal's own refusal does). A renewed token that is
    // refused again before the service took anything with it is renewed
    // again only after a pause. A failure with no answer from the service
    // renews nothing and ends nothing, whatever its text says.
    void availabilityRefusalRenewsTheSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");
        QTest::newRow("JWTExpired") << 200 << QByteArray() << QByteArray(R"({"errors":[{"message":"JWTExpired"}]})")
                                    << true;
        QTest::newRow("HTTP 401, Token is invalid")
            << 401 << QByteArray() << QByteArray(R"({"errors":[{"message":"Token is invalid"}]})") << true;
        QTest::newRow("gateway, session expired")
            << 502 << QByteArray("Upstream session expired") << QByteArray("expired") << false;
        QTest::newRow("gateway, an error body saying JWTExpired")
            << 503 << QByteArray() << QByteArray(R"({"errors":[{"message":"JWTExpired"}]})") << false;
    }
    void availabilityRefusalRenewsTheSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        FakeResponse r = FakeResponse::json(body, status);
        r.reason = reason;
        server->onGraphQL(QStringLiteral("RbacMePermissions"), r);
        makeController();
        app->session()->setUncuredRenewalTimes(400, 400);
        seedSession();
        QSignalSpy signedOut(app, &AppController::signedOut);
        QSignalSpy failed(availability, &AvailabilityService::error);
        emit auth->loggedIn();
        QVERIFY(app->loggedIn());
        QTRY_VERIFY(failed.size() >= 1);
        if (refused) {
            // With the stored token, then with the renewed one, which is
            // renewed again after its pause.
            QTRY_COMPARE(server->requestsFor(QStringLiteral("RbacMePermissions")).size(), 2);
            QCOMPARE(server->requestsFor(QStringLiteral("RbacMePermissions")).last().bearer(), QStringLiteral("tok-2"));
            QTRY_COMPARE(server->requestsFor(QStringLiteral("RefreshTokenV5")).size(), 2);
            QTRY_COMPARE(server->requestsFor(QStringLiteral("RefreshTokenV5")).size(), 3);
        } else {
            QTest::qWait(600); // a renewal that must not come
            QVERIFY(server->requestsFor(QStringLiteral("RefreshTokenV5")).isEmpty());
            QVERIFY(!app->session()->credentialsRefused());
        }
        QCOMPARE(signedOut.size(), 0);
        QVERIFY(server->requestsFor(QStringLiteral("Logout")).isEmpty());
        QVERIFY(app->loggedIn());
        QVERIFY(store->hasAuth());
        QVERIFY(app->refreshTimerActive());
    }

    // A token renewed after a refusal and taken by the service since
    // expires later in the ordinary way: refused then, it is renewed again,
    // and a renewal the gateway does not pass on (503) keeps the session and
    // is tried again shortly, until one succeeds. Nothing signs the agent
    // out.
    void aRenewedTokenRefusedLaterIsRenewedAgain()
    {
        const QByteArray expired(R"({"errors":[{"message":"Could not verify JWT: JWTExpired","extensions":{"code":"invalid-jwt"}}]})");
        QString accepted = QStringLiteral("tok-2");
        server->onGraphQL(QStringLiteral("RbacMePermissions"), [&accepted, expired](const RecordedRequest &r) {
            return FakeResponse::json(r.bearer() == accepted
                                          ? gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})")
                                          : expired);
        });
        int renewals = 0;
        int gatewayAnswers = 0;
        server->onGraphQL(QStringLiteral("RefreshTokenV5"), [&renewals, &gatewayAnswers](const RecordedRequest &) {
            if (gatewayAnswers > 0) {
                --gatewayAnswers;
                return FakeResponse::json(QByteArray("unavailable"), 503);
            }
            ++renewals;
            return FakeResponse::json(gqlData(QStringLiteral(
                R"({"refreshToken_v5":{"auth_token":"tok-%1","refresh_token":"refresh-%1","id":"u1"}})")
                                                  .arg(renewals + 1)
                                                  .toUtf8()));
        });
        seedSession();
        makeController();
        app->session()->setRenewalRetryTimes(200, 400);
        QSignalSpy signedOut(app, &AppController::signedOut);
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        QCOMPARE(store->authToken(), QStringLiteral("tok-2"));

        // One refusal: renewed, and availability taken with the new token.
        accepted = QStringLiteral("tok-3");
        availability->fetch();
        QTRY_COMPARE(store->authToken(), QStringLiteral("tok-3"));
        QTRY_COMPARE(server->requestsFor(QStringLiteral("RbacMePermissions")).last().bearer(), QStringLiteral("tok-3"));
        QTRY_VERIFY(!availability->loading());
        QVERIFY(!app->session()->credentialsRefused());

        // Later tok-3 expires; the gateway does not pass the renewal on twice.
        accepted = QStringLiteral("tok-4");
        gatewayAnswers = 3; // the reload's renewal, and two tries after the refusal
        const int renewalsBefore = server->requestsFor(QStringLiteral("RefreshTokenV5")).size();
        app->hardReload();
        QTRY_COMPARE_WITH_TIMEOUT(store->authToken(), QStringLiteral("tok-4"), 10000);
        QCOMPARE(server->requestsFor(QStringLiteral("RefreshTokenV5")).size(), renewalsBefore + 4);
        QTRY_COMPARE(server->requestsFor(QStringLiteral("RbacMePermissions")).last().bearer(), QStringLiteral("tok-4"));
        QTRY_VERIFY(!app->session()->credentialsRefused());
        QCOMPARE(signedOut.size(), 0);
        QVERIFY(server->requestsFor(QStringLiteral("Logout")).isEmpty());
        QVERIFY(app->loggedIn());
        QCOMPARE(logCount(QStringLiteral("logging out")), 0);
    }

    // A session the service ends (its refusal of the refresh token) comes
    // back to the sign-in screen saying why, in the service's words; the
    // agent's own sign-out, and the next sign-in, leave no reason.
    void anEndedSessionSaysWhy()
    {
        script(QStringLiteral("RefreshTokenV5"),
               QByteArray(R"({"errors":[{"message":"Invalid refresh token","extensions":{"code":"invalid-refresh-token"}}]})"));
        seedSession();
        makeController();
        QSignalSpy signedOut(app, &AppController::signedOut);
        QTRY_COMPARE(signedOut.size(), 1);
        QCOMPARE(app->signOutReason(),
                 QStringLiteral("Your session has ended (Invalid refresh token). Please sign in again."));
        store->saveAuth(QStringLiteral("tok-9"), QStringLiteral("refresh-9"), QStringLiteral("u1"),
                        QStringLiteral("+919876543210"));
        emit auth->loggedIn();
        QCOMPARE(app->signOutReason(), QString());
        app->signOut();
        QTRY_COMPARE(signedOut.size(), 2);
        QCOMPARE(app->signOutReason(), QString());
    }

    // The owner-account token minted for an agent of another admin is used,
    // and never written to the log.
    void ownerTokenStaysOutOfTheLog()
    {
        const QString owner = QStringLiteral("owner-7d1e0c9a-minted");
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"a9"}})"));
        script(QStringLiteral("RbacMyAvailability"),
               gqlData(R"({"rbac_my_availability":{"mapping_id":"m1","is_available":true}})"));
        script(QStringLiteral("GetSignedAuth"),
               QByteArray("{\"data\":{\"getSignedAuth_v3\":{\"auth_token\":\"") + owner.toLatin1() + "\"}}}");
        makeController();
        seedSession();
        emit auth->loggedIn();
        QTRY_COMPARE(store->effectiveToken, owner);
        // The dialler's next load goes with it.
        dialer->load(true);
        QTRY_VERIFY(std::any_of(server->requests().cbegin(), server->requests().cend(),
                                [&](const RecordedRequest &r) { return r.bearer() == owner; }));
        QTRY_VERIFY(!dialer->loadingAgents());
        QMutexLocker lock(&g_logMutex);
        QVERIFY(!g_log.isEmpty());
        for (const QString &line : std::as_const(g_log))
            QVERIFY2(!line.contains(owner), qPrintable(line));
    }

    // The dialler data (lines, agents, dispositions) loads once per session,
    // not again on every availability change; the next session loads it anew.
    void dialerDataLoadsOncePerSession()
    {
        makeController();
        // A load starts by marking the agents as loading (the sign-out's reset
        // does too, and is not counted).
        int loads = 0;
        bool counting = true;
        connect(dialer, &DialerService::agentsChanged, this,
                [&] { loads += counting && dialer->loadingAgents() ? 1 : 0; });
        seedSession();
        emit auth->loggedIn();
        QTRY_VERIFY(!availability->loading());
        QCOMPARE(loads, 1);
        for (int i = 0; i < 3; ++i) {
            availability->fetch();
            QTRY_VERIFY(!availability->loading());
        }
        availability->setDeviceBusy(true);
        availability->setDeviceBusy(false);
        emit availability->changed();
        QCOMPARE(loads, 1);

        QSignalSpy signedOut(app, &AppController::signedOut);
        counting = false;
        app->signOut();
        QTRY_COMPARE(signedOut.size(), 1);
        counting = true;
        seedSession();
        emit auth->loggedIn();
        QTRY_VERIFY(!availability->loading());
        QCOMPARE(loads, 2);
    }

    void periodicRefresh()
    {
        const QString renewed = QStringLiteral("[App] token refresh result: ok= true loggedIn= true");
        const QString notRenewed = QStringLiteral("[App] token refresh result: ok= false loggedIn= true");
        const int renewedBefore = logCount(renewed);
        seedSession();
        makeController();
        app->setRefreshInterval(150);
        QTRY_VERIFY_WITH_TIMEOUT(server->requestsFor(QStringLiteral("RefreshTokenV5")).size() >= 3, 5000);
        // Every successful renewal is followed by an availability fetch.
        QTRY_VERIFY(server->requestsFor(QStringLiteral("RbacMePermissions")).size() >= 3);
        QVERIFY(logCount(QStringLiteral("[App] refresh tick — loggedIn= true")) >= 2);
        QVERIFY(logCount(QStringLiteral("[App] token refresh result: ok= true loggedIn= true")) >= 2);

        // A failed periodic renewal only skips the follow-up fetch.
        script(QStringLiteral("RefreshTokenV5"), QByteArray("bad gateway"), 0, 502);
        const int failedBefore = logCount(notRenewed);
        QTRY_VERIFY(logCount(notRenewed) >= failedBefore + 2);
        // A fetch is sent as a renewal's result is handled and keeps the
        // service loading until its answer: once nothing is loading, every
        // fetch set going so far has reached the server. There is one for
        // the start-up and one for each successful renewal, none for a failed one.
        QTRY_VERIFY(!availability->loading());
        QCOMPARE(int(server->requestsFor(QStringLiteral("RbacMePermissions")).size()),
                 logCount(renewed) - renewedBefore + 1);
        QVERIFY(app->loggedIn());
    }

    void busyReporting()
    {
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        server->clearRequests();
        for (const char *state : {"connecting", "ringing", "in-progress"})
            call->enter(QString::fromLatin1(state));
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("false")});
        QVERIFY(availability->deviceBusy());
        call->enter(QStringLiteral("completed"));
        call->enter(QStringLiteral("idle"));
        QTRY_COMPARE(pushedReady(), (QStringList{QStringLiteral("false"), QStringLiteral("true")}));
        QTest::qWait(100); // time for a third push that must not come
        QCOMPARE(pushedReady().size(), 2);
        // A failed call creation goes from connecting to error: free again.
        call->enter(QStringLiteral("connecting"));
        call->enter(QStringLiteral("error"));
        QTRY_COMPARE(pushedReady().size(), 4);
        QCOMPARE(pushedReady().mid(2), (QStringList{QStringLiteral("false"), QStringLiteral("true")}));
    }

    void signOut()
    {
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady().size(), 1);
        app->requestDial(QStringLiteral("9876543210"));
        store->effectiveClientId = QStringLiteral("a9");
        store->effectiveToken = QStringLiteral("owner");
        call->enter(QStringLiteral("in-progress"));
        QTRY_COMPARE(pushedReady().size(), 2); // busy
        server->clearRequests();

        QStringList order;
        connect(app, &AppController::loggedInChanged, this, [&] { order << QStringLiteral("loggedInChanged"); });
        connect(app, &AppController::signedOut, this, [&] { order << QStringLiteral("signedOut"); });
        app->signOut();
        app->signOut(); // one at a time
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order, (QStringList{"loggedInChanged", "signedOut"}));
        QCOMPARE(server->requestsFor(QStringLiteral("Logout")).size(), 1);
        QCOMPARE(server->requestsFor(QStringLiteral("Logout")).first().variables(),
                 (QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("refresh-2")}}));
        QVERIFY(!app->loggedIn());
        QVERIFY(!store->hasAuth());
        QVERIFY(!app->refreshTimerActive());
        QVERIFY(availability->loading());
        QCOMPARE(call->state(), QStringLiteral("idle"));
        QCOMPARE(store->effectiveClientId, QString());
        QCOMPARE(store->effectiveToken, QString());
        QCOMPARE(app->pendingDialNumber(), QStringLiteral("+919876543210"));
        // The routing service heard "not ready" for the agent who left, and
        // nothing after it.
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("false")});
        const RecordedRequest push = server->requestsFor(QStringLiteral("/pelix/set_availability")).first();
        QCOMPARE(push.query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("u1"));
        QCOMPARE(push.query.queryItemValue(QStringLiteral("device_id")), store->deviceId());

        // Signed out: expiry news starts nothing.
        emit auth->sessionExpired(QStringLiteral("JWTExpired"));
        app->session()->noteCredentialsRefused(store->authToken());
        QTest::qWait(100); // time for a second logout that must not come
        QCOMPARE(server->requestsFor(QStringLiteral("Logout")).size(), 1);
    }

    // The logout ends the session's tokens at the backend, so it goes last:
    // a call still being created when the agent signs out is waited for,
    // hung up as the agent and recorded (its default disposition saved),
    // and the logout follows once the backend has answered the hang-up and
    // the save. A backend that answers neither holds the sign-out up only
    // for the bounded wait.
    void signOutWaitsForTheCallsRequests_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered late") << true;
        QTest::newRow("never answered") << false;
    }
    void signOutWaitsForTheCallsRequests()
    {
        QFETCH(bool, answered);
        CallTimings t = call->timings();
        t.saveSettleMs = answered ? 600000 : 300;
        call->setTimings(t);
        script(QStringLiteral("MakeDirectCall"),
               gqlData("{\"QuorbavinthCreateDirectCall\":{\"status\":\"initiated\",\"call_id\":\"c9\","
                       "\"message\":\"\",\"websocket\":\"ws://127.0.0.1:9/ws?callId=c9\"}}"),
               300);
        // The hang-up is answered after the save: each is waited for.
        server->onGraphQL(QStringLiteral("HangUpCall"), [answered](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(gqlData(R"({"quorbavinthCallHangUp":{"affected_rows":1}})"));
            r.delayMs = 700;
            r.neverReply = !answered;
            return r;
        });
        server->onGraphQL(QStringLiteral("SaveCallData"), [answered](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(gqlData(R"({"quorbavinth_save_call_data":[]})"));
            r.delayMs = 300;
            r.neverReply = !answered;
            return r;
        });
        startWithDefaultDisposition();

        QStringList events;
        QVariantList logAtLogout;
        connect(server, &FakeHttpServer::requestReceived, this, [&](const RecordedRequest &r) {
            events << QStringLiteral("sent ") + r.operationName;
            if (r.operationName == QLatin1String("Logout"))
                logAtLogout = store->callLog();
        });
        connect(server, &FakeHttpServer::responseWritten, this,
                [&](const RecordedRequest &r) { events << QStringLiteral("answered ") + r.operationName; });
        const qsizetype loggedBefore = store->callLog().size();
        call->dial(QStringLiteral("+919800011122"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        QTRY_VERIFY(events.contains(QStringLiteral("sent MakeDirectCall")));
        QElapsedTimer since;
        since.start();
        QSignalSpy signedOut(app, &AppController::signedOut);
        app->signOut();
        QVERIFY(!events.contains(QStringLiteral("sent Logout")));
        QTRY_COMPARE_WITH_TIMEOUT(signedOut.size(), 1, 10000);

        const RecordedRequest hangUp = server->requestsFor(QStringLiteral("HangUpCall")).value(0);
        QCOMPARE(hangUp.variables().value(QStringLiteral("call_id")).toString(), QStringLiteral("c9"));
        QCOMPARE(hangUp.variables().value(QStringLiteral("client_id")).toString(), QStringLiteral("u1"));
        QCOMPARE(hangUp.bearer(), QStringLiteral("tok-2"));
        const RecordedRequest save = server->requestsFor(QStringLiteral("SaveCallData")).value(0);
        QCOMPARE(save.variables().value(QStringLiteral("call_id")).toString(), QStringLiteral("c9"));
        QCOMPARE(save.bearer(), QStringLiteral("tok-2"));
        const qsizetype logout = events.indexOf(QStringLiteral("sent Logout"));
        const auto before = [&](const char *event) {
            const qsizetype at = events.indexOf(QString::fromLatin1(event));
            return at >= 0 && at < logout;
        };
        QVERIFY2(logout >= 0, qPrintable(events.join(u',')));
        QVERIFY2(before("sent HangUpCall"), qPrintable(events.join(u',')));
        QVERIFY2(before("sent SaveCallData"), qPrintable(events.join(u',')));
        if (answered) {
            QVERIFY2(before("answered HangUpCall"), qPrintable(events.join(u',')));
            QVERIFY2(before("answered SaveCallData"), qPrintable(events.join(u',')));
        } else {
            QVERIFY(since.elapsed() >= 300);
        }
        QCOMPARE(logAtLogout.size(), loggedBefore + 1);
        QCOMPARE(logAtLogout.first().toMap().value(QStringLiteral("id")).toString(), QStringLiteral("c9"));
        QCOMPARE(logAtLogout.first().toMap().value(QStringLiteral("status")).toString(), QStringLiteral("no-answer"));
        QCOMPARE(call->state(), QStringLiteral("idle"));
    }

    // What the settings file holds on disk now.
    QByteArray settingsOnDisk() const
    {
        QFile file(store->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A signed-in start whose catalogue's default disposition is
    // "no_response", the device reported ready.
    void startWithDefaultDisposition()
    {
        script(QStringLiteral("GetDispositions"),
               gqlData(R"({"quorbavinth_dispositions":[{"key":"no_response","label":"No response","is_default":true}]})"));
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady().size(), 1);
        QTRY_COMPARE(dialer->defaultDispositionKey(), QStringLiteral("no_response"));
    }

    void scriptCreate(const char *callId, int delayMs, bool neverReply = false)
    {
        const QByteArray body = gqlData(QByteArray("{\"QuorbavinthCreateDirectCall\":{\"status\":\"initiated\",\"call_id\":\"")
                                        + callId + "\",\"message\":\"\",\"websocket\":\"ws://127.0.0.1:9/ws?callId="
                                        + callId + "\"}}");
        server->onGraphQL(QStringLiteral("MakeDirectCall"), [body, delayMs, neverReply](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(body);
            r.delayMs = delayMs;
            r.neverReply = neverReply;
            return r;
        });
    }

    // Once the agent confirms, signing out is what happens whatever follows:
    // the settings file forgets the session's tokens at once (what the
    // call's last requests still need stays in memory), and a quit during
    // the sign-out's wait still closes the session at the backend, after
    // what the quit could settle, and leaves nothing signed in.
    void signOutForgetsTheStoredSessionAtOnce()
    {
        CallTimings t = call->timings();
        t.saveSettleMs = 600000;
        call->setTimings(t);
        scriptCreate("c4", 0);
        server->onGraphQL(QStringLiteral("SaveCallData"), [](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(gqlData(R"({"quorbavinth_save_call_data":[]})"));
            r.neverReply = true;
            return r;
        });
        script(QStringLiteral("HangUpCall"), gqlData(R"({"quorbavinthCallHangUp":{"affected_rows":1}})"));
        startWithDefaultDisposition();
        QTRY_COMPARE(store->authToken(), QStringLiteral("tok-2"));
        QVERIFY(settingsOnDisk().contains("refresh-2"));
        call->dial(QStringLiteral("+919800011122"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        QTRY_COMPARE(call->callId(), QStringLiteral("c4"));

        QSignalSpy signingOut(app, &AppController::signingOut);
        app->signOut();
        QCOMPARE(signingOut.size(), 1);
        QVERIFY(app->signOutUnderway());
        // The file no longer holds the tokens: a start from here asks for a sign-in.
        const QByteArray onDisk = settingsOnDisk();
        QVERIFY2(!onDisk.contains("tok-2") && !onDisk.contains("refresh-2"), onDisk.constData());
        {
            QSettings fresh(store->fileName(), QSettings::IniFormat);
            QVERIFY(fresh.value(QStringLiteral("auth/auth_token")).toString().isEmpty());
            QVERIFY(fresh.value(QStringLiteral("auth/refresh_token")).toString().isEmpty());
        }
        // The call's last requests still go as the agent, from memory (the
        // wrap-up's save; the hang-up too when the call had not ended on
        // its own, its media address being closed).
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).first().bearer(), QStringLiteral("tok-2"));
        for (const RecordedRequest &r : server->requestsFor(QStringLiteral("HangUpCall")))
            QCOMPARE(r.bearer(), QStringLiteral("tok-2"));
        QTRY_COMPARE(app->signOutActivity(), QStringLiteral("Saving the wrap-up…"));
        QVERIFY(server->requestsFor(QStringLiteral("Logout")).isEmpty());
        const QVariantList logged = store->callLog();

        // The window is closed during the wait: the quit gives the save its
        // grace, then closes the session.
        QStringList sent;
        connect(server, &FakeHttpServer::requestReceived, this, [&](const RecordedRequest &r) {
            if (!r.operationName.isEmpty())
                sent << r.operationName;
        });
        prepareForQuit(incoming, call, availability, 200);
        QVERIFY(sent.isEmpty());
        app->closeSessionAtQuit(5000);
        QCOMPARE(sent, QStringList{QStringLiteral("Logout")});
        QCOMPARE(server->requestsFor(QStringLiteral("Logout")).first().variables(),
                 (QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("refresh-2")}}));
        QVERIFY(!store->hasAuth());
        QVERIFY(!app->signOutUnderway());
        QVERIFY(!settingsOnDisk().contains("[auth]"));
        QCOMPARE(logged.value(0).toMap().value(QStringLiteral("id")).toString(), QStringLiteral("c4"));
    }

    // The window closed during a sign-out's wait on a backend that never
    // answers: the quit's own path closes the session, its logout sent at
    // once and given the quit's grace, and the agent is signed out. The
    // wrap-up's save, never answered, stays kept for that agent: sent at
    // the agent's next signed-in start, never at another agent's.
    void quitDuringTheSignOutsWait()
    {
        scriptCreate("c5", 0);
        const auto silent = [](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(QJsonObject());
            r.neverReply = true;
            return r;
        };
        startWithDefaultDisposition();
        QTRY_COMPARE(store->authToken(), QStringLiteral("tok-2"));
        call->dial(QStringLiteral("+919800011166"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        QTRY_COMPARE(call->callId(), QStringLiteral("c5"));
        for (const char *op : {"HangUpCall", "SaveCallData", "Logout"})
            server->onGraphQL(QString::fromLatin1(op), silent);
        server->on(QStringLiteral("/pelix/set_availability"), silent);
        // The sign-out's own way to the logout lies beyond this test.
        app->setSignOutSettleTime(600000);
        app->signOut();
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);

        prepareForQuit(incoming, call, availability, kQuitPushGraceMs);
        QVERIFY(server->requestsFor(QStringLiteral("Logout")).isEmpty());
        QElapsedTimer since;
        since.start();
        qint64 logoutAt = -1;
        connect(server, &FakeHttpServer::requestReceived, this, [&](const RecordedRequest &r) {
            if (r.operationName == QLatin1String("Logout") && logoutAt < 0)
                logoutAt = since.elapsed();
        });
        app->closeSessionAtQuit(kQuitLogoutGraceMs);
        const qint64 took = since.elapsed();
        QVERIFY2(logoutAt >= 0 && logoutAt < kQuitLogoutGraceMs, qPrintable(QString::number(logoutAt)));
        QVERIFY2(took >= kQuitLogoutGraceMs - 100 && took < kQuitLogoutGraceMs + 1500, qPrintable(QString::number(took)));
        QCOMPARE(server->requestsFor(QStringLiteral("Logout")).size(), 1);
        QVERIFY(!store->hasAuth());
        QVERIFY(!settingsOnDisk().contains("[auth]"));

        // Kept for the agent who made it.
        const QJsonArray kept = store->unsentSaves().value(QStringLiteral("saves")).toArray();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.at(0).toObject().value(QStringLiteral("user")).toString(), QStringLiteral("u1"));
        QCOMPARE(kept.at(0).toObject().value(QStringLiteral("callId")).toString(), QStringLiteral("c5"));

        // The next starts: another agent's, then the same agent's again.
        delete app;
        app = nullptr;
        delete incoming;
        delete call;
        script(QStringLiteral("SaveCallData"), gqlData(R"({"quorbavinth_save_call_data":[]})"));
        script(QStringLiteral("RefreshTokenV5"),
               gqlData(R"({"refreshToken_v5":{"auth_token":"tok-b","refresh_token":"refresh-b","id":"u2"}})"));
        server->clearRequests();
        store->saveAuth(QStringLiteral("tok-u2"), QStringLiteral("refresh-u2"), QStringLiteral("u2"),
                        QStringLiteral("+919876500000"));
        call = new ScriptedCall(dialer, store, this);
        incoming = new IncomingCallService(nam, gql, store, call, this);
        makeController();
        QTRY_COMPARE(store->authToken(), QStringLiteral("tok-b"));
        QTRY_VERIFY(call->outbox()->sessionOpen());
        QVERIFY(server->requestsFor(QStringLiteral("SaveCallData")).isEmpty());
        QCOMPARE(call->outbox()->keptCount(), 1);

        delete app;
        app = nullptr;
        delete incoming;
        delete call;
        script(QStringLiteral("RefreshTokenV5"),
               gqlData(R"({"refreshToken_v5":{"auth_token":"tok-3","refresh_token":"refresh-3","id":"u1"}})"));
        store->clearAuth();
        store->saveAuth(QStringLiteral("tok-u1"), QStringLiteral("refresh-u1"), QStringLiteral("u1"),
                        QStringLiteral("+919876543210"));
        call = new ScriptedCall(dialer, store, this);
        incoming = new IncomingCallService(nam, gql, store, call, this);
        makeController();
        QTRY_COMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), 1);
        const RecordedRequest save = server->requestsFor(QStringLiteral("SaveCallData")).first();
        QCOMPARE(save.bearer(), QStringLiteral("tok-3"));
        QCOMPARE(save.variables().value(QStringLiteral("call_id")).toString(), QStringLiteral("c5"));
        QTRY_VERIFY(store->unsentSaves().isEmpty());
    }

    // A quit while the backend is still creating the call waits for the
    // call's name (as long as its create request may take), hangs the call
    // up and records it; the window may go at once.
    void quitWaitsForACallBeingCreated()
    {
        scriptCreate("c8", kQuitPushGraceMs + 1000);
        script(QStringLiteral("HangUpCall"), gqlData(R"({"quorbavinthCallHangUp":{"affected_rows":1}})"));
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady().size(), 1);
        QTRY_COMPARE(store->authToken(), QStringLiteral("tok-2"));
        call->dial(QStringLiteral("+919800011133"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        QTRY_COMPARE(server->requestsFor(QStringLiteral("MakeDirectCall")).size(), 1);

        QStringList answered;
        connect(server, &FakeHttpServer::responseWritten, this,
                [&](const RecordedRequest &r) { answered << r.operationName; });
        bool windowGone = false;
        prepareForQuit(incoming, call, availability, kQuitPushGraceMs, [&] {
            QVERIFY(answered.isEmpty());
            windowGone = true;
        });
        QVERIFY(windowGone);
        QVERIFY2(answered.contains(QStringLiteral("HangUpCall")), qPrintable(answered.join(u',')));
        const RecordedRequest hangUp = server->requestsFor(QStringLiteral("HangUpCall")).value(0);
        QCOMPARE(hangUp.variables().value(QStringLiteral("call_id")).toString(), QStringLiteral("c8"));
        QCOMPARE(hangUp.variables().value(QStringLiteral("client_id")).toString(), QStringLiteral("u1"));
        QCOMPARE(hangUp.bearer(), QStringLiteral("tok-2"));
        QCOMPARE(store->callLog().first().toMap().value(QStringLiteral("id")).toString(), QStringLiteral("c8"));
        // Not a sign-out: the agent stays signed in for the next start.
        QVERIFY(store->hasAuth());
        QVERIFY(server->requestsFor(QStringLiteral("Logout")).isEmpty());
    }

    // The sign-out's logout waits until the backend has named the call or
    // its creation has failed or timed out, also past the time a creation
    // used to be given: the hang-up goes with a valid session. Meanwhile the
    // window can say what the sign-out is finishing.
    void signOutWaitsUntilTheCallIsNamed_data()
    {
        QTest::addColumn<QString>("creation");
        QTest::newRow("named late") << "named";
        QTest::newRow("creation timed out") << "timed out";
    }
    void signOutWaitsUntilTheCallIsNamed()
    {
        QFETCH(QString, creation);
        const bool named = creation == QLatin1String("named");
        // Later than a creation was waited for before (5 s).
        const int createMs = 6000;
        if (named) {
            scriptCreate("c6", createMs);
        } else {
            scriptCreate("c6", 0, true);
            gql->setTransferTimeout(createMs);
        }
        script(QStringLiteral("HangUpCall"), gqlData(R"({"quorbavinthCallHangUp":{"affected_rows":1}})"));
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady().size(), 1);
        QTRY_COMPARE(store->authToken(), QStringLiteral("tok-2"));
        call->dial(QStringLiteral("+919800011144"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        QTRY_COMPARE(server->requestsFor(QStringLiteral("MakeDirectCall")).size(), 1);

        QStringList events;
        QVariantList logAtLogout;
        connect(server, &FakeHttpServer::requestReceived, this, [&](const RecordedRequest &r) {
            events << QStringLiteral("sent ") + r.operationName;
            if (r.operationName == QLatin1String("Logout"))
                logAtLogout = store->callLog();
        });
        connect(server, &FakeHttpServer::responseWritten, this,
                [&](const RecordedRequest &r) { events << QStringLiteral("answered ") + r.operationName; });
        QStringList activities;
        connect(app, &AppController::signOutProgressChanged, this, [&] {
            if (activities.value(activities.size() - 1) != app->signOutActivity())
                activities << app->signOutActivity();
        });
        QSignalSpy signedOut(app, &AppController::signedOut);
        QElapsedTimer since;
        since.start();
        app->signOut();
        QVERIFY(app->signOutUnderway());
        QCOMPARE(app->signOutActivity(), QStringLiteral("Ending the call…"));
        QTRY_COMPARE_WITH_TIMEOUT(signedOut.size(), 1, createMs + 8000);
        QVERIFY2(since.elapsed() >= createMs - 1000, qPrintable(QString::number(since.elapsed())));
        QVERIFY(!app->signOutUnderway());
        QCOMPARE(app->signOutActivity(), QString());
        const qsizetype logout = events.indexOf(QStringLiteral("sent Logout"));
        QVERIFY2(logout >= 0, qPrintable(events.join(u',')));
        if (named) {
            const qsizetype hungUp = events.indexOf(QStringLiteral("answered HangUpCall"));
            QVERIFY2(hungUp >= 0 && hungUp < logout, qPrintable(events.join(u',')));
            const RecordedRequest hangUp = server->requestsFor(QStringLiteral("HangUpCall")).value(0);
            QCOMPARE(hangUp.variables().value(QStringLiteral("call_id")).toString(), QStringLiteral("c6"));
            QCOMPARE(hangUp.variables().value(QStringLiteral("client_id")).toString(), QStringLiteral("u1"));
            QCOMPARE(hangUp.bearer(), QStringLiteral("tok-2"));
            QCOMPARE(logAtLogout.value(0).toMap().value(QStringLiteral("id")).toString(), QStringLiteral("c6"));
        } else {
            QVERIFY(server->requestsFor(QStringLiteral("HangUpCall")).isEmpty());
        }
        QCOMPARE(activities.value(0), QStringLiteral("Ending the call…"));
        QCOMPARE(activities.last(), QString());
        QVERIFY(!store->hasAuth());
    }

    // On a network that takes requests and never answers, the whole
    // sign-out, its logout included, ends within its stated bound: the
    // settle time for the call's requests, then the logout's own time-out.
    void signOutIsBoundedOnASilentNetwork()
    {
        script(QStringLiteral("GetDispositions"),
               gqlData(R"({"quorbavinth_dispositions":[{"key":"no_response","label":"No response","is_default":true}]})"));
        scriptCreate("c3", 0);
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady().size(), 1);
        QTRY_COMPARE(dialer->defaultDispositionKey(), QStringLiteral("no_response"));
        QTRY_COMPARE(store->authToken(), QStringLiteral("tok-2"));
        call->dial(QStringLiteral("+919800011155"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        QTRY_COMPARE(call->callId(), QStringLiteral("c3"));
        // From here nothing is answered.
        const auto silent = [](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(QJsonObject());
            r.neverReply = true;
            return r;
        };
        for (const char *op : {"HangUpCall", "SaveCallData", "Logout"})
            server->onGraphQL(QString::fromLatin1(op), silent);
        server->on(QStringLiteral("/pelix/set_availability"), silent);
        const int settleMs = 400;
        const int logoutMs = 400;
        app->setSignOutSettleTime(settleMs);
        auth->setLogoutTimeout(logoutMs);
        QSignalSpy signedOut(app, &AppController::signedOut);
        QElapsedTimer since;
        since.start();
        app->signOut();
        QTRY_COMPARE_WITH_TIMEOUT(signedOut.size(), 1, 10000);
        const qint64 took = since.elapsed();
        QVERIFY2(took >= settleMs + logoutMs, qPrintable(QString::number(took)));
        QVERIFY2(took < settleMs + logoutMs + 2000, qPrintable(QString::number(took)));
        QCOMPARE(server->requestsFor(QStringLiteral("Logout")).size(), 1);
        QVERIFY(!app->loggedIn());
        QVERIFY(!store->hasAuth());
        QCOMPARE(AppController::kDefaultSignOutSettleMs + AuthService::kDefaultLogoutTimeoutMs, 10000);
    }

    // Sign-out withdraws the device from call routing while the agent's id
    // is still known, whatever becomes of that push; the next session
    // reports the device ready again.
    void signOutWithdrawsTheDevice_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered") << 200 << true;
        QTest::newRow("failed") << 503 << true;
        QTest::newRow("never answered") << 200 << false;
    }
    void signOutWithdrawsTheDevice()
    {
        QFETCH(int, status);
        QFETCH(bool, answered);
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        QTRY_COMPARE(availability->pendingReadinessPushes(), 0);
        server->clearRequests();
        server->on(QStringLiteral("/pelix/set_availability"), [status, answered](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(QJsonObject(), status);
            r.neverReply = !answered;
            return r;
        });
        QSignalSpy signedOut(app, &AppController::signedOut);
        app->signOut();
        QTRY_COMPARE(signedOut.size(), 1);
        QVERIFY(!app->loggedIn());
        QVERIFY(!store->hasAuth());
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("false")});
        QCOMPARE(server->requestsFor(QStringLiteral("/pelix/set_availability"))
                     .first()
                     .query.queryItemValue(QStringLiteral("client_id")),
                 QStringLiteral("u1"));

        server->on(QStringLiteral("/pelix/set_availability"), FakeResponse::json(QJsonObject()));
        seedSession();
        emit auth->loggedIn();
        QTRY_COMPARE(pushedReady(), (QStringList{QStringLiteral("false"), QStringLiteral("true")}));
    }

    // Quitting during a call: the hang-up does not report the device ready,
    // so the only push is "not ready".
    void quitDuringACall()
    {
        seedSession();
        makeController();
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("true")});
        call->enter(QStringLiteral("connecting"));
        call->enter(QStringLiteral("in-progress"));
        QTRY_COMPARE(pushedReady(), (QStringList{QStringLiteral("true"), QStringLiteral("false")}));
        QTRY_COMPARE(availability->pendingReadinessPushes(), 0);
        server->clearRequests();

        const int before = logCount(QStringLiteral("[App] shutting down — marking this device unavailable"));
        prepareForQuit(incoming, call, availability, 10000);
        QCOMPARE(logCount(QStringLiteral("[App] shutting down — marking this device unavailable")), before + 1);
        QVERIFY(call->state() != QLatin1String("in-progress"));
        QCOMPARE(availability->pendingReadinessPushes(), 0);
        QCOMPARE(pushedReady(), QStringList{QStringLiteral("false")});
    }

    // Quitting during a call's wrap-up finishes it as Done does (the note
    // with the default disposition) and gives the save its answer before
    // the quit goes on, within the quit's grace.
    void quitFinishesTheWrapUp()
    {
        script(QStringLiteral("GetDispositions"),
               gqlData(R"({"quorbavinth_dispositions":[{"key":"no_response","label":"No response","is_default":true}]})"));
        script(QStringLiteral("MakeDirectCall"),
               gqlData("{\"QuorbavinthCreateDirectCall\":{\"status\":\"initiated\",\"call_id\":\"c5\","
                       "\"message\":\"\",\"websocket\":\"ws://127.0.0.1:9/ws?callId=c5\"}}"));
        script(QStringLiteral("SaveCallData"), gqlData(R"({"quorbavinth_save_call_data":[]})"), 300);
        seedSession();
        store->setWrapupSeconds(60);
        makeController();
        QTRY_COMPARE(dialer->defaultDispositionKey(), QStringLiteral("no_response"));
        call->dial(QStringLiteral("+919800011122"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        // Nobody answers on that media address: the call ends into its wrap-up.
        QTRY_COMPARE_WITH_TIMEOUT(call->state(), QStringLiteral("completed"), 10000);
        QVERIFY(call->wrapupRemaining() > 0);
        call->setDispositionNote(QStringLiteral("wants a demo Friday"));
        QTRY_COMPARE(call->pendingRequests(), 0);
        QVERIFY(server->requestsFor(QStringLiteral("SaveCallData")).isEmpty());

        QStringList answered;
        connect(server, &FakeHttpServer::responseWritten, this,
                [&](const RecordedRequest &r) { answered << r.operationName; });
        prepareForQuit(incoming, call, availability, 10000);
        QVERIFY2(answered.contains(QStringLiteral("SaveCallData")), qPrintable(answered.join(u',')));
        const QJsonObject items{{QStringLiteral("call_id"), QStringLiteral("c5")},
                                {QStringLiteral("data"), QJsonArray{QJsonObject{{"key", "disposition"}, {"value", "no_response"}, {"type", "external"}},
                                                                    QJsonObject{{"key", "disposition_note"}, {"value", "wants a demo Friday"}, {"type", "external"}}}}};
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).value(0).variables(), items);
        QCOMPARE(store->callLog().first().toMap().value(QStringLiteral("id")).toString(), QStringLiteral("c5"));
    }

    void hardReload()
    {
        makeController();
        QSignalSpy reloading(app, &AppController::reloading);
        QSignalSpy reloaded(app, &AppController::reloaded);
        app->hardReload();
        QTest::qWait(50); // time for a reload that must not start
        QCOMPARE(reloading.size(), 0);
        QVERIFY(server->requests().isEmpty());

        seedSession();
        emit auth->loggedIn();
        QTRY_COMPARE(pushedReady().size(), 1);
        server->clearRequests();
        store->effectiveClientId = QStringLiteral("a9");
        store->effectiveToken = QStringLiteral("owner");
        app->hardReload();
        QCOMPARE(reloading.size(), 1);
        QTRY_COMPARE(reloaded.size(), 1);
        QCOMPARE(store->effectiveToken, QString());
        QTRY_COMPARE(ops().mid(0, 2), (QStringList{"RefreshTokenV5", "RbacMePermissions"}));

        // Signed out before the renewal lands: no reload.
        script(QStringLiteral("RefreshTokenV5"),
               gqlData(R"({"refreshToken_v5":{"auth_token":"tok-3","refresh_token":"refresh-3","id":"u1"}})"), 200);
        const QString dropped = QStringLiteral("[Auth] refresh reply dropped — the session changed meanwhile");
        const int droppedBefore = logCount(dropped);
        app->hardReload();
        QCOMPARE(reloading.size(), 2);
        app->signOut();
        // The renewal's answer has landed and the reload's continuation has run.
        QTRY_COMPARE(logCount(dropped), droppedBefore + 1);
        QCOMPARE(reloaded.size(), 1);
        QVERIFY(!app->loggedIn());
        QVERIFY(!store->hasAuth()); // the late renewal did not bring the session back
    }
};

QUORBA_TEST_MAIN(TestAppController)
#include "tst_appcontroller.moc"
