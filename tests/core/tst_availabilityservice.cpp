/*
 * Drives the availability service against a fake HTTP server on real sockets and checks what it
 * sends, stores and signals. The tests script replies by operation name, act on the service, then
 * wait for requests, signals and counters to settle before comparing. GraphQL operations go to a
 * primary or a legacy path and readiness pushes to a third path of the same server, so its request
 * log is the shared evidence for order and count. A reply has to be scripted before the call that
 * asks for it, and a spy on the service has to be made after the last makeService() of its test,
 * because that call replaces the service.
 */
#include "core/AvailabilityService.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Session.h"
#include "core/Store.h"
#include "tests/support/ExpiredTlsServer.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>

namespace {
const QString kPrimaryPath = QStringLiteral("/v1/graphql");
const QString kLegacyPath = QStringLiteral("/legacy/v1/graphql");
// The service is given the base address ending in "/pelix" and appends "/set_availability" itself,
// so this is the full path the server sees.
const QString kPushPath = QStringLiteral("/pelix/set_availability");

// The text is pasted in as it is, so it must be a complete JSON value: {"a":1} becomes
// {"data":{"a":1}}.
QByteArray gqlData(const char *json)
{
    return QByteArray("{\"data\":") + json + "}";
}

// The message goes between the quotes without escaping. A double quote or backslash in it would
// make the body invalid JSON, which is why the messages quote field names with single quotes.
QByteArray gqlError(const char *message)
{
    return QByteArray("{\"errors\":[{\"message\":\"") + message + "\"}]}";
}

// The names are matched whole, not by their "Legacy" ending, because GetSignedAuth goes to the
// legacy path too, even when the mapping came from the primary one.
bool isLegacyOperation(const QString &op)
{
    return op == QLatin1String("GetMyMappingLegacy") || op == QLatin1String("GetSignedAuth")
        || op == QLatin1String("UpdateMyAvailabilityLegacy");
}
} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so rows share nothing
// through these members. The test object itself lives for the whole run.
class TestAvailabilityService : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    // Its finished signal tells a test that a late reply has reached the client side, which the
    // server's log alone can't show.
    MeteredNetworkAccessManager *nam = nullptr;
    GraphQLClient *gql = nullptr;
    Store *store = nullptr;
    AvailabilityService *svc = nullptr;

    // Replaces the current service, so a test can call it again to start in another presence mode
    // or with changed credentials. The mode is stored before the service is built, so it is in
    // place however early it is read.
    void makeService(const QString &presence = QStringLiteral("away"))
    {
        // On the first call of a test the pointer is null, and deleting null does nothing. Later
        // calls drop the service that init() made.
        delete svc;
        store->setPresenceMode(presence);
        svc = new AvailabilityService(gql, store, this);
        // A default-constructed QProcessEnvironment is empty, so the endpoints are built from
        // these three values and not from variables set in the developer's shell. They are
        // installed after the service exists, so the tests rely on addresses being looked up when
        // a request is sent.
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server->url(kPrimaryPath));
        env.insert(QStringLiteral("QUORBAVINTH_LEGACY_GQL"), server->url(kLegacyPath));
        env.insert(QStringLiteral("QUORBAVINTH_PELIX"), server->url(QStringLiteral("/pelix")));
        Endpoints::setCurrentForTesting(Endpoints::fromEnvironment(env));
        // With a 30 ms base the four retries wait at least 30, 60, 90 and 120 ms, 300 ms in all,
        // so a test can see the whole series quickly.
        svc->setRetryBaseMs(30);
    }

    // Answers each operation with the raw reply given for it.
    void script(const QJsonObject &replies)
    {
        // Each value is the whole body, envelope included: {"data":...} or {"errors":...}. A value
        // that is no object would be sent as {}.
        for (auto it = replies.begin(); it != replies.end(); ++it)
            server->onGraphQL(it.key(),
                              FakeResponse::json(QJsonDocument(it.value().toObject()).toJson(QJsonDocument::Compact)));
    }
    // Sends the bytes unchanged, after delayMs, which leaves time to act while the request is in
    // flight. Scripting an operation again changes the answer for later requests; one the server
    // already holds keeps its first answer.
    void script(const QString &op, const QByteArray &raw, int delayMs = 0)
    {
        FakeResponse r = FakeResponse::json(raw);
        r.delayMs = delayMs;
        server->onGraphQL(op, r);
    }

    // Names of the GraphQL operations in order of arrival. Readiness pushes carry no operation
    // name and are left out, so comparing this list checks order and count without the pushes
    // getting in the way.
    QStringList ops() const
    {
        QStringList out;
        for (const RecordedRequest &r : server->requests()) {
            if (!r.operationName.isEmpty())
                out << r.operationName;
        }
        return out;
    }

    QList<RecordedRequest> pushes() const { return server->requestsFor(kPushPath); }
    // The "ready" value of each push as text, in order of arrival. Comparing the whole list
    // catches a push too many as well as a wrong value.
    QStringList pushedReady() const
    {
        QStringList out;
        for (const RecordedRequest &r : pushes())
            out << r.query.queryItemValue(QStringLiteral("ready"));
        return out;
    }

    // A fetch and the readiness push that follows it, both answered.
    void fetchAndSettle()
    {
        svc->fetch();
        // fetch() sets loading before it returns, so this wait can't pass before the fetch has
        // ended. After that the push has been counted as pending, and the wait for zero sees it
        // through.
        QTRY_VERIFY(!svc->loading());
        QTRY_COMPARE(svc->pendingReadinessPushes(), 0);
    }

private slots:
    // The order matters: the server must be listening before makeService() asks it for its
    // addresses, and the client and the store must exist before the service that is given them.
    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        // Pushes succeed with an empty object unless a test installs another answer.
        server->on(kPushPath, FakeResponse::json(QJsonObject()));
        nam = new MeteredNetworkAccessManager(this);
        gql = new GraphQLClient(nam, this);
        store = new Store(this);
        // These values come back in the checks: "tok" as the bearer of GraphQL requests, "u1" as
        // the member id and as the client_id of pushes.
        store->saveAuth(QStringLiteral("tok"), QStringLiteral("rt"), QStringLiteral("u1"), QStringLiteral("+1"));
        // Both are emptied so that a value found there after a fetch was put there by that fetch.
        store->effectiveClientId.clear();
        store->effectiveToken.clear();
        makeService();
    }
    // The service goes first because it uses the store and the client, and the client goes before
    // the network manager it was given. The test object is their parent but outlives the single
    // test, so without these deletes they would pile up until the end of the run.
    void cleanup()
    {
        delete svc;
        // makeService() deletes whatever this points to, so a stale pointer here would be deleted
        // twice in the next init().
        svc = nullptr;
        delete store;
        delete gql;
        delete nam;
        delete server;
    }

    // A row gives the reply for each operation, the exact order in which they must be asked, and
    // the state that must result. "errors" counts error signals, not failed requests: a follow-up
    // that fails quietly adds none.
    void fetchChain_data()
    {
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QStringList>("expectedOps");
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<bool>("isAvailable");
        QTest::addColumn<QString>("adminId");
        QTest::addColumn<QString>("mappingId");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("effectiveClient");
        QTest::addColumn<QString>("effectiveToken");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("pushCount");

        // One key and its value without outer braces, to be joined into the replies of the rows
        // that expect a token to be minted.
        const QByteArray signedAuth = R"("GetSignedAuth":{"data":{"getSignedAuth_v3":{"auth_token":"owner-tok"}}})";
        // An admin id equal to the signed-in user makes the user the admin. One operation is
        // enough, no token is minted, and the effective client is the user.
        QTest::newRow("own id")
            << QByteArray(R"({"RbacMePermissions":{"data":{"rbac_me_permissions":{"member_user_id":"u1","account_admin_id":"u1"}}}})")
            << QStringList{"RbacMePermissions"} << true << true << "" << "" << false << "u1" << "" << 0 << 1;
        // A null admin id counts the same as the user's own.
        QTest::newRow("no admin id")
            << QByteArray(R"({"RbacMePermissions":{"data":{"rbac_me_permissions":{"account_admin_id":null}}}})")
            << QStringList{"RbacMePermissions"} << true << true << "" << "" << false << "u1" << "" << 0 << 1;
        // Another admin's id makes the user a mapped agent, so availability and a token are asked
        // for next. The empty mapping_id is replaced by "rbac". With neither admin nor available
        // set, canDial() has to be false.
        QTest::newRow("other admin id")
            << QByteArray(R"({"RbacMePermissions":{"data":{"rbac_me_permissions":{"account_admin_id":"a9"}}},)"
                          R"("RbacMyAvailability":{"data":{"rbac_my_availability":{"mapping_id":"","is_available":false,"has_mapping":true}}},)"
                          + signedAuth + "}")
            << QStringList{"RbacMePermissions", "RbacMyAvailability", "GetSignedAuth"} << false << false << "a9"
            << "rbac" << false << "a9" << "owner-tok" << 0 << 1;
        // Both follow-ups fail, yet the fetch counts as a success: availability falls back to
        // true, the client is still the admin "a9", the token stays empty, and there is no error
        // signal and no retry.
        QTest::newRow("other admin, availability and token fail")
            << QByteArray(R"({"RbacMePermissions":{"data":{"rbac_me_permissions":{"account_admin_id":"a9"}}},)"
                          R"("RbacMyAvailability":{"errors":[{"message":"boom"}]},)"
                          R"("GetSignedAuth":{"errors":[{"message":"mint refused"}]}})")
            << QStringList{"RbacMePermissions", "RbacMyAvailability", "GetSignedAuth"} << false << true << "a9"
            << "rbac" << false << "a9" << "" << 0 << 1;
        // A schema error means the backend lacks this operation, so the mapping table is read
        // instead. Of the two rows the first wins: "m1" with admin "a9". Availability comes from
        // that row, so RbacMyAvailability isn't asked.
        QTest::newRow("schema error, mapping table row")
            << QByteArray(R"({"RbacMePermissions":{"errors":[{"message":"field 'rbac_me_permissions' not found in type: 'query_root'"}]},)"
                          R"("GetMyMapping":{"data":{"quorbavinth_rbac_user_mapping":[{"id":"m1","is_available":true,"account_admin_id":"a9"},{"id":"m2","is_available":false,"account_admin_id":"a2"}]}},)"
                          + signedAuth + "}")
            << QStringList{"RbacMePermissions", "GetMyMapping", "GetSignedAuth"} << false << true << "a9" << "m1"
            << false << "a9" << "owner-tok" << 0 << 1;
        // An empty mapping table leads on to the legacy table. A row found there sets the legacy
        // flag, which later decides where availability is written.
        QTest::newRow("schema error, legacy row")
            << QByteArray(R"({"RbacMePermissions":{"errors":[{"message":"Unknown field rbac_me_permissions"}]},)"
                          R"("GetMyMapping":{"data":{"quorbavinth_rbac_user_mapping":[]}},)"
                          R"("GetMyMappingLegacy":{"data":{"rbac_user_mapping":[{"id":"L1","is_available":false,"account_admin_id":"a7"}]}},)"
                          + signedAuth + "}")
            << QStringList{"RbacMePermissions", "GetMyMapping", "GetMyMappingLegacy", "GetSignedAuth"} << false
            << false << "a7" << "L1" << true << "a7" << "owner-tok" << 0 << 1;
        // No mapping in either place makes the user an admin acting for "u1". The legacy table
        // being gone counts as having no row, not as a failure.
        QTest::newRow("schema error, legacy table gone")
            << QByteArray(R"({"RbacMePermissions":{"errors":[{"message":"validation-failed"}]},)"
                          R"("GetMyMapping":{"data":{"quorbavinth_rbac_user_mapping":[]}},)"
                          R"("GetMyMappingLegacy":{"errors":[{"message":"no such table: rbac_user_mapping"}]}})")
            << QStringList{"RbacMePermissions", "GetMyMapping", "GetMyMappingLegacy"} << true << true << "" << ""
            << false << "u1" << "" << 0 << 1;
        // A refusal of the session is reported once and ends the chain: no retry, no push, and the
        // effective client stays empty as init() left it.
        QTest::newRow("unauthorized")
            << QByteArray(R"({"RbacMePermissions":{"errors":[{"message":"Unauthorized"}]}})")
            << QStringList{"RbacMePermissions"} << false << false << "" << "" << false << "" << "" << 1 << 0;
        // The odd spelling checks that the refusal is recognised whatever the case of its letters.
        QTest::newRow("JWT in any case")
            << QByteArray(R"({"RbacMePermissions":{"errors":[{"message":"Could not verify JwT"}]}})")
            << QStringList{"RbacMePermissions"} << false << false << "" << "" << false << "" << "" << 1 << 0;
        // One first attempt and four retries make five requests, and each failure is signalled,
        // hence five errors. No push follows because no fetch succeeded.
        QTest::newRow("other error, retried four times")
            << QByteArray(R"({"RbacMePermissions":{"errors":[{"message":"database busy"}]}})")
            << QStringList(5, QStringLiteral("RbacMePermissions")) << false << false << "" << "" << false << ""
            << "" << 5 << 0;
    }
    void fetchChain()
    {
        QFETCH(QByteArray, replies);
        QFETCH(QStringList, expectedOps);
        QFETCH(bool, isAdmin);
        QFETCH(bool, isAvailable);
        QFETCH(QString, adminId);
        QFETCH(QString, mappingId);
        QFETCH(bool, legacy);
        QFETCH(QString, effectiveClient);
        QFETCH(QString, effectiveToken);
        QFETCH(int, errors);
        QFETCH(int, pushCount);
        const QJsonDocument doc = QJsonDocument::fromJson(replies);
        // A slip in a row's raw JSON gives a null document. Stopping here keeps it from showing up
        // later as a puzzling difference in the operations.
        QVERIFY(doc.isObject());
        script(doc.object());

        QSignalSpy changed(svc, &AvailabilityService::changed);
        QSignalSpy error(svc, &AvailabilityService::error);
        svc->fetch();
        // Loading and its signal come from fetch() itself, before any answer, so they are checked
        // without waiting.
        QVERIFY(svc->loading());
        QCOMPARE(changed.size(), 1);
        // The operations are counted first because loading drops to false between a failed attempt
        // and its retry. Waiting for loading alone would end after the first of the five attempts
        // in the retry row.
        QTRY_COMPARE_WITH_TIMEOUT(ops().size(), expectedOps.size(), 5000);
        QTRY_VERIFY(!svc->loading());
        QTest::qWait(errors > 0 ? 400 : 100); // long enough for any further retry to show
        QCOMPARE(ops(), expectedOps);
        QCOMPARE(svc->isAdmin(), isAdmin);
        QCOMPARE(svc->isAvailable(), isAvailable);
        QCOMPARE(svc->canDial(), isAdmin || isAvailable);
        QCOMPARE(svc->accountAdminId(), adminId);
        QCOMPARE(svc->mappingId(), mappingId);
        QCOMPARE(svc->legacyMapping(), legacy);
        QCOMPARE(store->effectiveClientId, effectiveClient);
        QCOMPARE(store->effectiveToken, effectiveToken);
        // (A refusal of the session's token is not retried here: the
        // session renews and availability is fetched again after it.)
        QCOMPARE(error.size(), errors);
        QCOMPARE(pushes().size(), pushCount);

        for (const RecordedRequest &r : server->requests()) {
            // Pushes have no operation name and carry no bearer, so the checks below don't apply
            // to them.
            if (r.operationName.isEmpty())
                continue;
            QCOMPARE(r.path, isLegacyOperation(r.operationName) ? kLegacyPath : kPrimaryPath);
            // The session's own token goes to the legacy path as well as to the primary one.
            QCOMPARE(r.bearer(), QStringLiteral("tok"));
            // The prefix covers both GetMyMapping and GetMyMappingLegacy, which take the same
            // variable.
            if (r.operationName.startsWith(QLatin1String("GetMyMapping")))
                QCOMPARE(r.variables(), (QJsonObject{{QStringLiteral("member_user_id"), QStringLiteral("u1")}}));
            // The token is asked for the admin found by the fetch, on behalf of the signed-in
            // user.
            if (r.operationName == QLatin1String("GetSignedAuth"))
                QCOMPARE(r.variables(), (QJsonObject{{QStringLiteral("mapped_id"), adminId},
                                                     {QStringLiteral("user_id"), QStringLiteral("u1")}}));
        }
    }

    // A mapped agent's fetch shows its result together with the minted
    // token, even when minting fails.
    void mappedFetchSignalsWithTheToken_data()
    {
        QTest::addColumn<QByteArray>("mintReply");
        QTest::newRow("minted") << gqlData(R"({"getSignedAuth_v3":{"auth_token":"owner-tok"}})");
        QTest::newRow("mint failed") << gqlError("mint refused");
        // An empty token counts as none: it must not overwrite the one already stored.
        QTest::newRow("no token") << gqlData(R"({"getSignedAuth_v3":{"auth_token":""}})");
    }
    void mappedFetchSignalsWithTheToken()
    {
        QFETCH(QByteArray, mintReply);
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"a9"}})"));
        script(QStringLiteral("RbacMyAvailability"),
               gqlData(R"({"rbac_my_availability":{"mapping_id":"m5","is_available":true}})"));
        // The 150 ms delay opens a gap between the availability answer and the token, in which the
        // test can see that nothing has been signalled yet.
        script(QStringLiteral("GetSignedAuth"), mintReply, 150);
        // Something to lose: after a failed or empty mint this value must still be there.
        store->effectiveToken = QStringLiteral("earlier");
        QSignalSpy changed(svc, &AvailabilityService::changed);
        svc->fetch();
        // The mint is asked for after availability has been answered, so its arrival shows that
        // the fetch had its result and was holding back the signal.
        QTRY_COMPARE(server->requestsFor(QStringLiteral("GetSignedAuth")).size(), 1);
        QCOMPARE(changed.size(), 1); // only the fetch's own start
        QTRY_COMPARE(changed.size(), 2);
        QVERIFY(!svc->loading());
        QCOMPARE(store->effectiveToken, mintReply.contains("owner-tok") ? QStringLiteral("owner-tok")
                                                                         : QStringLiteral("earlier"));
        // The readiness push did not wait for the token.
        QCOMPARE(pushes().size(), 1);
    }

    void readinessPushShape()
    {
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})"));
        fetchAndSettle();
        QCOMPARE(pushes().size(), 1);
        const RecordedRequest push = pushes().first();
        QCOMPARE(push.method, QByteArrayLiteral("POST"));
        // The items are compared as a list, so their order counts as well as their values.
        QCOMPARE(push.query.queryItems(),
                 (QList<QPair<QString, QString>>{{QStringLiteral("client_id"), QStringLiteral("u1")},
                                                 {QStringLiteral("device_id"), store->deviceId()},
                                                 {QStringLiteral("ready"), QStringLiteral("true")}}));
        // With no key in the settings the built-in one is sent, and pelixApiKey() has to agree
        // with the header.
        QCOMPARE(push.header("x-api-key"), QByteArrayLiteral("q7vmx2kp9wz"));
        QCOMPARE(push.header("content-type"), QByteArrayLiteral("application/json"));
        // A push is identified by its key and its query. The user's token must not go to this
        // service.
        QVERIFY(push.header("authorization").isEmpty());
        // The parameters travel in the query, so the body is just an empty JSON object.
        QCOMPARE(push.body, QByteArrayLiteral("{}"));
        QCOMPARE(pelixApiKey(), QStringLiteral("q7vmx2kp9wz"));
    }

    // A key in the user's settings replaces the built-in one, both in the header and in
    // pelixApiKey().
    void apiKeyComesFromTheSetting()
    {
        {
            // The inner block closes this settings object, after an explicit sync, before the new
            // store is built, so the store finds the key already written.
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                        QStringLiteral("QuorbaDialerQt"));
            s.setValue(QStringLiteral("pelix_api_key"), QStringLiteral("site-key-42"));
            s.sync();
        }
        // The service holds the store's pointer and goes first. It is set to null so that
        // makeService() doesn't delete it again.
        delete svc;
        svc = nullptr;
        delete store;
        // No credentials are given to this store. A push needs a user, so the one below also shows
        // that the store loaded what init() had saved.
        store = new Store(this);
        makeService();
        // Saying "not busy" sends a push even though the device wasn't busy before, which makes it
        // the shortest way to get one.
        svc->setDeviceBusy(false);
        QTRY_COMPARE(pushes().size(), 1);
        QCOMPARE(pushes().first().header("x-api-key"), QByteArrayLiteral("site-key-42"));
        QCOMPARE(pelixApiKey(), QStringLiteral("site-key-42"));
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                    QStringLiteral("QuorbaDialerQt"));
        // Settings outlive the objects of this test, so the key is removed for the tests that
        // expect the built-in one.
        s.remove(QStringLiteral("pelix_api_key"));
        s.sync();
    }

    // A push names its agent, so without a signed-in user neither a busy device nor a mode change
    // may send one.
    void noPushWithoutUser()
    {
        store->clearAuth();
        makeService();
        svc->setDeviceBusy(true);
        svc->setMode(QStringLiteral("available"));
        QTest::qWait(100); // time for a push that must not come
        QVERIFY(pushes().isEmpty());
    }

    // "ready" is the value the push must carry. It is left empty in the rows without a change,
    // which return before it is compared.
    void setMode_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("ready");
        QTest::newRow("away to available") << "away" << "available" << true << "available" << "true";
        QTest::newRow("away to dnd") << "away" << "dnd" << true << "dnd" << "false";
        QTest::newRow("dnd to away") << "dnd" << "away" << true << "away" << "true";
        // Just the exact lower-case "available" and "dnd" are recognised. Other text reads as
        // "away", so "Available" brings a device out of "dnd" but into "away".
        QTest::newRow("dnd to Available reads away") << "dnd" << "Available" << true << "away" << "true";
        QTest::newRow("same mode") << "available" << "available" << false << "available" << "";
        // The normalised mode is what gets compared: "Away" becomes "away", equal to the current
        // mode, so nothing is sent.
        QTest::newRow("Away is away") << "away" << "Away" << false << "away" << "";
        QTest::newRow("busy is away") << "away" << "busy" << false << "away" << "";
        QTest::newRow("empty is away") << "away" << "" << false << "away" << "";
    }
    void setMode()
    {
        QFETCH(QString, initial);
        QFETCH(QString, requested);
        QFETCH(bool, changes);
        QFETCH(QString, stored);
        QFETCH(QString, ready);
        makeService(initial);
        script(QStringLiteral("RbacSetMyAvailability"), gqlData(R"({"rbac_set_my_availability":{"is_available":true}})"));
        // The spy is tied to the service that makeService() has just built. One made earlier would
        // be watching the deleted service.
        QSignalSpy changed(svc, &AvailabilityService::changed);
        svc->setMode(requested);
        // The mode is applied and stored at once, without waiting for the backend to accept it.
        QCOMPARE(svc->mode(), stored);
        QCOMPARE(store->presenceMode(), stored);
        if (!changes) {
            QTest::qWait(100); // time for a request that must not come
            QCOMPARE(changed.size(), 0);
            QVERIFY(server->requests().isEmpty());
            return;
        }
        QCOMPARE(changed.size(), 1);
        // "away" still counts as available; of the three modes just "dnd" doesn't. This too is set
        // before any answer has come.
        QCOMPARE(svc->isAvailable(), stored != QLatin1String("dnd"));
        // The write and the readiness push travel over real sockets: wait for
        // them to arrive rather than for a fixed time.
        QTRY_COMPARE(ops(), QStringList{QStringLiteral("RbacSetMyAvailability")});
        QCOMPARE(server->requestsFor(QStringLiteral("RbacSetMyAvailability")).first().variables(),
                 (QJsonObject{{QStringLiteral("is_available"), stored != QLatin1String("dnd")}}));
        QTRY_COMPARE(pushedReady(), QStringList{ready});
        // With no push pending, a second one would already be in the log, so the comparison after
        // this shows there was exactly one.
        QTRY_COMPARE(svc->pendingReadinessPushes(), 0);
        QCOMPARE(pushedReady(), QStringList{ready});
    }

    void availabilityWrites_data()
    {
        QTest::addColumn<QByteArray>("mapping");
        QTest::addColumn<QByteArray>("setReply");
        QTest::addColumn<QStringList>("writes");
        // An empty admin id makes the user an admin, as null does.
        const QByteArray admin = gqlData(R"({"rbac_me_permissions":{"account_admin_id":""}})");
        QTest::newRow("admin") << admin << gqlData(R"({"rbac_set_my_availability":{"is_available":false}})")
                               << QStringList{"RbacSetMyAvailability"};
        // An admin has no mapping row that could be written directly, so the schema error ends the
        // write.
        QTest::newRow("admin, schema error: no direct write")
            << admin << gqlError("field 'rbac_set_my_availability' not found in type: 'mutation_root'")
            << QStringList{"RbacSetMyAvailability"};
        // A mapped agent does have a row, so after a schema error the same value is written
        // straight to the mapping table.
        QTest::newRow("mapped, schema error: direct write")
            << gqlData(R"({"rbac_me_permissions":{"account_admin_id":"a9"}})")
            << gqlError("field 'rbac_set_my_availability' not found in type: 'mutation_root'")
            << QStringList{"RbacSetMyAvailability", "UpdateMyAvailability"};
        // The empty mapping tells the test to script the legacy chain instead. The first write is
        // never asked for in this case, so its reply is empty too.
        QTest::newRow("legacy mapping: legacy write only") << QByteArray() << QByteArray()
                                                           << QStringList{"UpdateMyAvailabilityLegacy"};
    }
    void availabilityWrites()
    {
        QFETCH(QByteArray, mapping);
        QFETCH(QByteArray, setReply);
        QFETCH(QStringList, writes);
        if (mapping.isEmpty()) {
            script(QStringLiteral("RbacMePermissions"), gqlError("unknown field"));
            script(QStringLiteral("GetMyMapping"), gqlData(R"({"quorbavinth_rbac_user_mapping":[]})"));
            script(QStringLiteral("GetMyMappingLegacy"),
                   gqlData(R"({"rbac_user_mapping":[{"id":"L1","is_available":true,"account_admin_id":"a7"}]})"));
        } else {
            script(QStringLiteral("RbacMePermissions"), mapping);
            script(QStringLiteral("RbacMyAvailability"),
                   gqlData(R"({"rbac_my_availability":{"mapping_id":"m5","is_available":true}})"));
        }
        script(QStringLiteral("GetSignedAuth"), gqlData(R"({"getSignedAuth_v3":{"auth_token":"o"}})"));
        script(QStringLiteral("RbacSetMyAvailability"), setReply);
        script(QStringLiteral("UpdateMyAvailability"), gqlData(R"({"update_quorbavinth_rbac_user_mapping":{}})"));
        script(QStringLiteral("UpdateMyAvailabilityLegacy"), gqlData(R"({"update_rbac_user_mapping":{}})"));
        // The fetch must be over before the mode changes, because the mapping it finds decides
        // which write is used. Settling its push as well keeps that push out of the log cleared
        // next.
        fetchAndSettle();
        server->clearRequests();
        svc->setMode(QStringLiteral("dnd"));
        QTRY_COMPARE(ops(), writes);
        QTRY_COMPARE(pushedReady(), QStringList{QStringLiteral("false")});
        for (const RecordedRequest &r : server->requests()) {
            // The prefix takes in the primary and the legacy direct write but not
            // RbacSetMyAvailability, which carries no member id.
            if (r.operationName.startsWith(QLatin1String("UpdateMyAvailability"))) {
                QCOMPARE(r.path, isLegacyOperation(r.operationName) ? kLegacyPath : kPrimaryPath);
                QCOMPARE(r.variables(), (QJsonObject{{QStringLiteral("member_user_id"), QStringLiteral("u1")},
                                                     {QStringLiteral("is_available"), false}}));
            }
        }
        QCOMPARE(pushedReady(), QStringList{QStringLiteral("false")});
    }

    // While a call keeps the device busy, every readiness push says not ready.
    void busyDeviceIsNeverReady()
    {
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})"));
        script(QStringLiteral("RbacSetMyAvailability"), gqlData(R"({"rbac_set_my_availability":{}})"));
        // The five pushes in order: call starts, "false"; fetch, "false"; mode change, "false";
        // call ends, "true"; second fetch, "true".
        svc->setDeviceBusy(true);
        QTRY_COMPARE(pushedReady(), QStringList{"false"});
        fetchAndSettle();
        QCOMPARE(pushedReady(), (QStringList{"false", "false"}));
        svc->setMode(QStringLiteral("available"));
        QTRY_COMPARE(pushedReady(), (QStringList{"false", "false", "false"}));
        svc->setDeviceBusy(false);
        QTRY_COMPARE(pushedReady(), (QStringList{"false", "false", "false", "true"}));
        fetchAndSettle();
        QCOMPARE(pushedReady(), (QStringList{"false", "false", "false", "true", "true"}));
    }

    // A device in "dnd" isn't ready with or without a call. A push at the end of the call would
    // say "ready" against the chosen mode.
    void busyInDndSendsNothing()
    {
        makeService(QStringLiteral("dnd"));
        svc->setDeviceBusy(true);
        svc->setDeviceBusy(false);
        QTest::qWait(100); // time for a push that must not come
        QVERIFY(pushes().isEmpty());
        // A push counts as pending from the moment it is asked for, so zero here means none was
        // started, not just that none has arrived.
        QCOMPARE(svc->pendingReadinessPushes(), 0);
    }

    // A withdrawn device (sign-out, quit) says "not ready" and nothing
    // else until reset() starts a new session.
    void withdrawnDeviceStaysNotReady()
    {
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})"));
        script(QStringLiteral("RbacSetMyAvailability"), gqlData(R"({"rbac_set_my_availability":{}})"));
        QVERIFY(!svc->withdrawn());
        svc->withdrawDevice();
        QVERIFY(svc->withdrawn());
        // The count rises within withdrawDevice() itself. A caller about to quit can therefore
        // check it at once to know whether there is a push to wait for.
        QCOMPARE(svc->pendingReadinessPushes(), 1);
        QTRY_COMPARE(pushedReady(), QStringList{"false"});
        QCOMPARE(pushes().first().query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("u1"));
        QCOMPARE(pushes().first().query.queryItemValue(QStringLiteral("device_id")), store->deviceId());
        QTRY_COMPARE(svc->pendingReadinessPushes(), 0);

        // A call that ends, a fetch and a presence change: none makes it ready.
        svc->setDeviceBusy(false);
        QCOMPARE(svc->pendingReadinessPushes(), 0);
        fetchAndSettle();
        svc->setMode(QStringLiteral("available"));
        QCOMPARE(svc->pendingReadinessPushes(), 0);
        // Withdrawal silences the readiness pushes only: the availability write for the new mode
        // still goes out.
        QTRY_VERIFY(!server->requestsFor(QStringLiteral("RbacSetMyAvailability")).isEmpty());
        QCOMPARE(pushedReady(), QStringList{"false"});

        // The next session reports the device ready again.
        svc->reset();
        QVERIFY(!svc->withdrawn());
        fetchAndSettle();
        QCOMPARE(pushedReady(), (QStringList{"false", "true"}));
    }

    // A push still unanswered when the device is withdrawn (or when a new
    // session speaks) could reach the routing service after the last word:
    // the last word is said again once every earlier push is answered, but
    // only when one of those says otherwise; one that says the same changes
    // nothing whichever arrives last. The first `held` pushes are answered
    // only when released, in order, after the steps: a push that travels
    // slowly.
    void lastWordIsSaidAgainOnlyOverAnotherWord_data()
    {
        QTest::addColumn<QStringList>("steps"); // busy, free, withdraw, signIn (same agent, same device)
        QTest::addColumn<int>("held");
        QTest::addColumn<QStringList>("events"); // pushes as they arrive, and the releases

        // The held "true" may take effect after the "false" of the withdrawal, so "false" is sent
        // once more after the release.
        QTest::newRow("withdrawn over a ready push")
            << QStringList{"busy=false", "withdraw"} << 1 << QStringList{"true", "false", "released", "false"};
        // Both pushes say "false". Whichever lands last, the result is the same and no repeat is
        // due.
        QTest::newRow("withdrawn over a not-ready push (a call under way)")
            << QStringList{"busy=true", "withdraw"} << 1 << QStringList{"false", "false", "released"};
        // The first release brings no repeat because "true" is still unanswered. After the second,
        // one "false" covers both.
        QTest::newRow("withdrawn over not ready, then ready")
            << QStringList{"busy=true", "busy=false", "withdraw"} << 2
            << QStringList{"false", "true", "false", "released", "released", "false"};
        // The differing push came first this time and is no longer the latest before the
        // withdrawal. It still calls for a repeat, so the comparison has to cover all unanswered
        // pushes, not just the last.
        QTest::newRow("withdrawn over ready, then not ready")
            << QStringList{"busy=false", "busy=true", "withdraw"} << 2
            << QStringList{"true", "false", "false", "released", "released", "false"};
        // The third "false" is the new session's fetch: the device is still busy, since reset()
        // doesn't end the call. It agrees with the held push, so nothing is repeated.
        QTest::newRow("new session says what the old one's unanswered push says")
            << QStringList{"busy=true", "withdraw", "signIn"} << 1
            << QStringList{"false", "false", "false", "released"};
        // Once the call ends the last word is "true", while the old session's "false" is still
        // unanswered. The repeat therefore says "true", although the push it answers belongs to
        // the session before.
        QTest::newRow("new session then says otherwise")
            << QStringList{"busy=true", "withdraw", "signIn", "busy=false"} << 1
            << QStringList{"false", "false", "false", "true", "released", "true"};
    }
    void lastWordIsSaidAgainOnlyOverAnotherWord()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, held);
        QFETCH(QStringList, events);

        int arrived = 0;
        QStringList seen;
        QList<int> streams; // held pushes by stream id, in arrival order
        server->on(kPushPath, [&](const RecordedRequest &r) {
            seen << r.query.queryItemValue(QStringLiteral("ready"));
            FakeResponse resp = FakeResponse::json(QJsonObject());
            // With held = 1 the first push gives 1 <= 1 and stays open, the second gives 2 <= 1
            // and is answered at once.
            resp.openStream = ++arrived <= held;
            return resp;
        });
        connect(server, &FakeHttpServer::streamOpened, this, [&](int id, const RecordedRequest &) { streams << id; });
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":""}})"));

        // Each step's push arrives before the next step, so the order of
        // arrival is the order of sending.
        for (const QString &step : std::as_const(steps)) {
            const int before = arrived;
            if (step == QLatin1String("busy=true") || step == QLatin1String("busy=false")) {
                svc->setDeviceBusy(step.endsWith(QLatin1String("true")));
            } else if (step == QLatin1String("withdraw")) {
                svc->withdrawDevice();
            } else {
                // Any other step is the sign-in. The old credentials go before reset() and the new
                // ones come before fetch(), so the fetch and its push already belong to the new
                // session.
                store->clearAuth();
                svc->reset();
                store->saveAuth(QStringLiteral("tok2"), QStringLiteral("rt2"), QStringLiteral("u1"),
                                QStringLiteral("+1"));
                svc->fetch();
            }
            // Each step sends exactly one push. Waiting for it also stops two pushes on separate
            // connections from arriving in swapped order.
            QTRY_COMPARE(arrived, before + 1);
        }
        QTRY_COMPARE(streams.size(), held);
        for (int id : std::as_const(streams)) {
            // The marker is noted before the answer goes out, so a repeat set off by that answer
            // lands behind it in the list.
            seen << QStringLiteral("released");
            QVERIFY(server->pushChunk(id, QByteArray("{}")));
            QVERIFY(server->endStream(id));
        }
        // Every push answered, the repeats too (a repeat is sent before the
        // push it waited for counts as answered).
        QTRY_COMPARE(svc->pendingReadinessPushes(), 0);
        QCOMPARE(seen, events);
        // A repeat must name the same agent and device as the word it confirms.
        const RecordedRequest last = pushes().last();
        QCOMPARE(last.query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("u1"));
        QCOMPARE(last.query.queryItemValue(QStringLiteral("device_id")), store->deviceId());
    }

    // A sign-out and a quick sign-in on the same device while a push of the
    // first session is still unanswered: the routing service ends on the
    // new session's word, not on the old session's "not ready". A held
    // push takes effect when it is answered, as one that travels slowly
    // would. Another agent signing in on the device leaves the first
    // agent's "not ready" as it was.
    void newSessionHasTheLastWord_data()
    {
        QTest::addColumn<QList<int>>("held"); // pushes, counted as they arrive, answered only when released
        QTest::addColumn<bool>("releaseBeforeSignIn"); // the first held push is answered before the sign-in
        QTest::addColumn<QString>("newUser");
        QTest::addColumn<QStringList>("lastWords"); // the last readiness in effect, per agent

        // Push 1 ("true") is held, push 2 ("false") is the withdrawal, push 3 ("true") is the new
        // session. When push 1 is answered, the old session's repeat of "false" must no longer
        // win.
        QTest::newRow("same agent, old ready answered after the new session's")
            << QList<int>{1} << false << QStringLiteral("u1") << QStringList{"u1=true"};
        // Answering push 1 before the sign-in sets off push 3, the old session's repeat of
        // "false", which is held in turn. The new session's push 4 says "true", and when push 3
        // lands after it, "true" has to be said again.
        QTest::newRow("same agent, old repeat answered after the new session's")
            << QList<int>{1, 3} << true << QStringLiteral("u1") << QStringList{"u1=true"};
        // The late "u1=true" undoes the first agent's "not ready", so "u1=false" has to be
        // repeated although "u2" is now signed in. The two agents' words are kept apart.
        QTest::newRow("another agent on the device")
            << QList<int>{1} << false << QStringLiteral("u2") << QStringList{"u1=false", "u2=true"};
    }
    void newSessionHasTheLastWord()
    {
        QFETCH(QList<int>, held);
        QFETCH(bool, releaseBeforeSignIn);
        QFETCH(QString, newUser);
        QFETCH(QStringList, lastWords);

        int arrived = 0;
        QHash<int, QString> words; // push number -> "user=ready"
        QStringList effects;       // in the order the pushes take effect
        QList<int> streams;        // held pushes by stream id, in arrival order
        QList<int> heldNumbers;
        server->on(kPushPath, [&](const RecordedRequest &r) {
            const int n = ++arrived;
            const QString word = r.query.queryItemValue(QStringLiteral("client_id")) + QLatin1Char('=')
                + r.query.queryItemValue(QStringLiteral("ready"));
            words.insert(n, word);
            FakeResponse resp = FakeResponse::json(QJsonObject());
            resp.openStream = held.contains(n);
            // A push that isn't held takes effect on arrival. A held one is noted by number and
            // enters the effects when it is released.
            if (resp.openStream)
                heldNumbers << n;
            else
                effects << word;
            return resp;
        });
        connect(server, &FakeHttpServer::streamOpened, this, [&](int id, const RecordedRequest &) { streams << id; });
        // Both lists are in arrival order, so taking the first of each pairs a push number with
        // its stream. The effect is noted before the answer is sent, because the answer can set
        // off a repeat that must come after it.
        const auto release = [&] {
            QVERIFY(!streams.isEmpty());
            effects << words.value(heldNumbers.takeFirst());
            const int id = streams.takeFirst();
            QVERIFY(server->pushChunk(id, QByteArray("{}")));
            QVERIFY(server->endStream(id));
        };
        script(QStringLiteral("RbacMePermissions"),
               gqlData(R"({"rbac_me_permissions":{"account_admin_id":""}})"));

        svc->setDeviceBusy(false); // a call ended: "ready", held
        QTRY_COMPARE(streams.size(), 1);
        // Sign-out, then sign-in on the same device.
        svc->withdrawDevice();
        QTRY_COMPARE(arrived, 2);
        store->clearAuth();
        svc->reset();
        store->saveAuth(QStringLiteral("tok2"), QStringLiteral("rt2"), newUser, QStringLiteral("+1"));
        if (releaseBeforeSignIn) {
            release();
            // The old session's repeat is on its way, and held.
            QTRY_COMPARE(streams.size(), 1);
            QCOMPARE(words.value(3), QStringLiteral("u1=false"));
        }
        // Two pushes have arrived by now, or three when the old session has already repeated
        // itself. The next number is the new session's first word.
        const int beforeSignIn = arrived;
        svc->fetch();
        QTRY_VERIFY(!svc->loading());
        // The new session's "ready" has taken effect.
        QTRY_VERIFY(arrived > beforeSignIn);
        QCOMPARE(words.value(beforeSignIn + 1), newUser + QStringLiteral("=true"));
        // Before the old pushes are released the new session's word must stand, so that the
        // releases below really do arrive over it.
        QCOMPARE(effects.last(), newUser + QStringLiteral("=true"));
        while (!streams.isEmpty())
            release();
        QTRY_COMPARE(svc->pendingReadinessPushes(), 0);
        QVERIFY(streams.isEmpty());

        QStringList last;
        // Walks back from the newest effect to find each agent's last word. An agent without
        // pushes adds nothing, which is why the rows with one agent expect a single entry.
        for (const QString &user : {QStringLiteral("u1"), QStringLiteral("u2")}) {
            for (qsizetype i = effects.size() - 1; i >= 0; --i) {
                if (effects.at(i).startsWith(user + QLatin1Char('='))) {
                    last << effects.at(i);
                    break;
                }
            }
        }
        // On failure the message shows the whole sequence of effects, from which the wrong order
        // can be read.
        QVERIFY2(last == lastWords, qPrintable(effects.join(QLatin1Char(' '))));
        QVERIFY(!svc->withdrawn());
    }

    // In "dnd" the device isn't offered as ready, so there is nothing to take back. The withdrawal
    // must still be remembered: the later change to "available" would otherwise send "ready".
    void withdrawalInDndSendsNothing()
    {
        makeService(QStringLiteral("dnd"));
        svc->withdrawDevice();
        QVERIFY(svc->withdrawn());
        QCOMPARE(svc->pendingReadinessPushes(), 0);
        svc->setMode(QStringLiteral("available"));
        QCOMPARE(svc->pendingReadinessPushes(), 0);
        QTRY_VERIFY(!server->requestsFor(QStringLiteral("RbacSetMyAvailability")).isEmpty());
        QVERIFY(pushes().isEmpty());
    }

    void pushOutcomeIsReported()
    {
        // The signal's first argument is the readiness that was sent, the second whether the push
        // succeeded. The busy push gives (false, true), the one answered with 503 gives (true,
        // false).
        QSignalSpy finished(svc, &AvailabilityService::readinessPushFinished);
        svc->setDeviceBusy(true);
        QCOMPARE(svc->pendingReadinessPushes(), 1);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toBool(), true);
        QCOMPARE(svc->pendingReadinessPushes(), 0);
        server->on(kPushPath, FakeResponse::json(QByteArray("nope"), 503));
        svc->setDeviceBusy(false);
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        QCOMPARE(finished.at(1).at(1).toBool(), false);
    }

    void retryBackOff()
    {
        QList<qint64> times;
        QElapsedTimer clock;
        clock.start();
        // Times are taken as requests arrive at the server, so they measure the real gaps between
        // attempts rather than the service's own timers.
        connect(server, &FakeHttpServer::requestReceived, this, [&](const RecordedRequest &r) {
            if (r.operationName == QLatin1String("RbacMePermissions"))
                times << clock.elapsed();
        });
        script(QStringLiteral("RbacMePermissions"), gqlError("database busy"));
        svc->setRetryBaseMs(50);
        svc->fetch();
        QTRY_COMPARE_WITH_TIMEOUT(times.size(), 5, 5000);
        QTest::qWait(400); // time for a fifth retry that must not come
        QCOMPARE(times.size(), 5); // four retries, then none
        // The wait grows by one base step per retry: at least 50, 100, 150 and 200 ms. The 5 ms
        // allow for timers and arrivals that don't fall on the exact millisecond.
        for (int i = 1; i < 5; ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= i * 50 - 5, qPrintable(QString::number(times.at(i) - times.at(i - 1))));

        // The retries are spent: a failing fetch is not retried...
        svc->fetch();
        QTRY_COMPARE(times.size(), 6);
        QTest::qWait(200); // time for a retry that must not come
        QCOMPARE(times.size(), 6);
        // ...until a successful fetch sets the count back.
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})"));
        fetchAndSettle();
        script(QStringLiteral("RbacMePermissions"), gqlError("database busy"));
        const int before = int(times.size());
        svc->fetch();
        // One request is the failing fetch itself, the second its first retry. That second one
        // shows the count was set back.
        QTRY_COMPARE(times.size(), before + 2);
    }

    // Only the service's own answer (a GraphQL error, an HTTP 401/403 from the
    // service) refuses the session's token: that fetch is not retried here
    // (the session renews itself, and availability is fetched again after
    // it). A failure with no such answer is retried, even when its text reads
    // like an ended session: an expired TLS certificate, a proxy's 407
    // ("Proxy requires authentication"), a gateway's 502 with "expired" in
    // its status line.
    void onlyTheServiceCanEndTheSession_data()
    {
        QTest::addColumn<int>("status"); // 0: no HTTP at all, TLS with an expired certificate
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ends");
        QTest::newRow("GraphQL error JWTExpired")
            << 200 << QByteArray() << gqlError("Could not verify JWT: JWTExpired") << true;
        QTest::newRow("HTTP 401") << 401 << QByteArray() << QByteArray("denied") << true;
        QTest::newRow("HTTP 403, session expired") << 403 << QByteArray("Session expired") << QByteArray() << true;
        QTest::newRow("TLS certificate expired") << 0 << QByteArray() << QByteArray() << false;
        QTest::newRow("proxy 407") << 407 << QByteArray() << QByteArray() << false; // "Proxy requires authentication"
        QTest::newRow("gateway 502, upstream session expired")
            << 502 << QByteArray("Upstream session expired") << QByteArray("<html>expired</html>") << false;
    }
    void onlyTheServiceCanEndTheSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, body);
        QFETCH(bool, ends);
        // Declared outside the branch so that the TLS server stays up for the whole test, retries
        // included.
        ExpiredTlsServer tls;
        if (status == 0) {
            ExpiredTlsServer::trustRoot();
            QVERIFY(tls.listen());
            // This case fails before HTTP begins, so no reply can be scripted. The GraphQL address
            // is moved to the TLS server instead, while pushes keep going to the fake one.
            QProcessEnvironment env;
            env.insert(QStringLiteral("QUORBAVINTH_GQL"), tls.url(kPrimaryPath));
            env.insert(QStringLiteral("QUORBAVINTH_PELIX"), server->url(QStringLiteral("/pelix")));
            Endpoints::setCurrentForTesting(Endpoints::fromEnvironment(env));
        } else {
            FakeResponse r = FakeResponse::json(body, status);
            // The status line's text is set separately from the body, because in two of the cases
            // the misleading words are found there.
            r.reason = reason;
            server->onGraphQL(QStringLiteral("RbacMePermissions"), r);
        }
        QSignalSpy error(svc, &AvailabilityService::error);
        svc->fetch();
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 10000);
        const QString text = error.first().first().toString();
        // Each case reads like an ended session.
        QVERIFY2(text.contains(QStringLiteral("expired"), Qt::CaseInsensitive)
                     || text.contains(QStringLiteral("unauthorized"), Qt::CaseInsensitive)
                     || text.contains(QStringLiteral("authentication"), Qt::CaseInsensitive),
                 qPrintable(text));
        if (ends) {
            QTest::qWait(300); // a retry (30 ms later) that must not come
            QCOMPARE(error.size(), 1);
        } else {
            // Retried (30 ms later).
            QTRY_VERIFY_WITH_TIMEOUT(error.size() >= 2, 10000);
        }
    }

    // A fetch refused for the session waits for the session's credentials
    // (no retry of its own) and goes again once the session is renewed;
    // refused so again under the renewed session, the refusal is the
    // fetch's own and is retried as any other, a bounded number of times.
    void refusedAgainUnderTheRenewedSessionIsRetried()
    {
        Session session(store, nullptr);
        QList<std::function<void(bool)>> renewals;
        // The completion callback is kept instead of called, so the test decides when the renewal
        // ends and can look at the waiting state first.
        session.setRenewer([&](std::function<void(bool)> done) { renewals.append(std::move(done)); });
        session.observe(gql);
        session.open();
        svc->setSession(&session);
        script(QStringLiteral("RbacMePermissions"),
               R"({"errors":[{"message":"JWTExpired","extensions":{"code":"invalid-jwt"}}]})");
        QSignalSpy error(svc, &AvailabilityService::error);
        svc->fetch();
        QTRY_COMPARE(error.size(), 1);
        // The refusal has reached the session through the client it observes, and the session has
        // asked for exactly one renewal.
        QCOMPARE(renewals.size(), 1);
        QTest::qWait(200); // a retry (30 ms later) that must not come
        QCOMPARE(ops(), QStringList{QStringLiteral("RbacMePermissions")});
        // Renewed: fetched again at once with the renewed token, refused
        // again, retried.
        store->updateTokens(QStringLiteral("tok-2"), QStringLiteral("rt-2"), QStringLiteral("u1"));
        renewals.takeFirst()(true);
        // (Its retries may follow before this looks: a loaded machine.)
        QTRY_VERIFY(server->requestsFor(QStringLiteral("RbacMePermissions")).size() >= 2);
        QCOMPARE(server->requestsFor(QStringLiteral("RbacMePermissions")).at(1).bearer(), QStringLiteral("tok-2"));
        // The first refusal, the one after the renewal, and the retries of that second fetch.
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1 + 1 + AvailabilityService::kMaxRetries, 5000);
        QTest::qWait(400); // no more than the retries
        QCOMPARE(error.size(), 1 + 1 + AvailabilityService::kMaxRetries);
        // The session is local to this test while the service lives on until cleanup(), so the
        // service must let go of it first.
        svc->setSession(nullptr);
    }

    // The credentials good again by the service taking the stored token (a
    // refusal of the session taken back): a fetch that waited for them goes
    // now, with that token.
    void aFetchWaitingForTheCredentialsGoesWhenTheyAreTakenBack()
    {
        Session session(store, nullptr);
        int renewals = 0;
        session.setRenewer([&](std::function<void(bool)>) { ++renewals; }); // never answered
        session.observe(gql);
        session.open();
        svc->setSession(&session);
        script(QStringLiteral("RbacMePermissions"),
               R"({"errors":[{"message":"JWTExpired","extensions":{"code":"invalid-jwt"}}]})");
        QSignalSpy error(svc, &AvailabilityService::error);
        svc->fetch();
        QTRY_COMPARE(error.size(), 1);
        QVERIFY(session.credentialsRefused());
        // Scripted before the credentials are taken back, because the waiting fetch may go at
        // once.
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":""}})"));
        // Stands for some other request that the service answered with data under the stored token
        // "tok". That is proof enough that the earlier refusal no longer holds.
        GraphQLReplyInfo taken;
        taken.answer = BackendAnswer::Data;
        taken.facts.succeeded = true;
        session.noteAnswer(QStringLiteral("tok"), taken, 0);
        // Loading is already false after the refused fetch, so it would pass too early by itself.
        // fetchFailed() turns false only when the second fetch has succeeded.
        QTRY_VERIFY(!svc->loading() && !svc->fetchFailed());
        QCOMPARE(server->requestsFor(QStringLiteral("RbacMePermissions")).size(), 2);
        // Still the one renewal from the refusal: the recovery came without it being answered and
        // without a second one.
        QCOMPARE(renewals, 1);
        svc->setSession(nullptr);
    }

    // A fetch refused for a token the session has replaced since (renewed
    // while it was on its way) goes again at once with the session's token:
    // it does not wait for a renewal that has already happened.
    void aFetchRefusedForAReplacedTokenGoesAgainAtOnce()
    {
        Session session(store, nullptr);
        int renewals = 0;
        session.setRenewer([&](std::function<void(bool)>) { ++renewals; });
        session.observe(gql);
        session.open();
        svc->setSession(&session);
        FakeResponse refused =
            FakeResponse::json(R"({"errors":[{"message":"JWTExpired","extensions":{"code":"invalid-jwt"}}]})");
        refused.delayMs = 300;
        server->onGraphQL(QStringLiteral("RbacMePermissions"), refused);
        QSignalSpy error(svc, &AvailabilityService::error);
        svc->fetch();
        // The fetch must have left with "tok" before the token is replaced. The server has already
        // picked the delayed refusal for it, so the good reply scripted below goes to the next
        // request.
        QTRY_COMPARE(server->requestsFor(QStringLiteral("RbacMePermissions")).size(), 1);
        // Renewed while the fetch is on its way.
        store->updateTokens(QStringLiteral("tok-2"), QStringLiteral("rt-2"), QStringLiteral("u1"));
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":""}})"));
        QTRY_COMPARE(error.size(), 1);
        QTRY_VERIFY(!svc->loading() && !svc->fetchFailed());
        const auto asked = server->requestsFor(QStringLiteral("RbacMePermissions"));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).bearer(), QStringLiteral("tok-2"));
        // The refusal named a token the session no longer holds: no renewal.
        QCOMPARE(renewals, 0);
        QVERIFY(!session.credentialsRefused());
        svc->setSession(nullptr);
    }

    void resetDropsTheMintedTokenOfTheEarlierSession()
    {
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"a9"}})"));
        script(QStringLiteral("RbacMyAvailability"),
               gqlData(R"({"rbac_my_availability":{"mapping_id":"m5","is_available":true}})"));
        script(QStringLiteral("GetSignedAuth"), gqlData(R"({"getSignedAuth_v3":{"auth_token":"owner-tok"}})"), 200);
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);
        svc->fetch();
        QTRY_COMPARE(server->requestsFor(QStringLiteral("GetSignedAuth")).size(), 1);
        // Empties the token as a sign-out would, so a token found at the end could only have come
        // from the late answer.
        store->effectiveToken.clear();
        svc->reset();
        // Made after reset(), so a signal from the reset itself isn't counted and a signal from
        // the late answer would be.
        QSignalSpy changed(svc, &AvailabilityService::changed);
        // The mint's late answer, and every earlier one, has reached the service.
        QTRY_COMPARE(finished.size(), server->requests().size());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(store->effectiveToken, QString());
        // After reset() the service is back to "not known yet": loading is true although no
        // request is running, and dialling is off until a fetch says otherwise.
        QVERIFY(svc->loading());
        QVERIFY(!svc->canDial());
        QCOMPARE(svc->accountAdminId(), QString());
    }

    void resetCancelsAScheduledRetry()
    {
        script(QStringLiteral("RbacMePermissions"), gqlError("database busy"));
        svc->setRetryBaseMs(100);
        svc->fetch();
        // Loading turns false when the first attempt has failed. The retry is now scheduled but
        // 100 ms away, which is the moment reset() has to catch.
        QTRY_VERIFY(!svc->loading());
        svc->reset();
        QTest::qWait(300); // time for the cancelled retry, two periods late
        QCOMPARE(ops().size(), 1);
        QVERIFY(svc->loading());
    }

    void newerFetchWins()
    {
        int calls = 0;
        server->onGraphQL(QStringLiteral("RbacMePermissions"), [&calls](const RecordedRequest &) {
            // The first request is answered with another admin after 250 ms, the second with the
            // user's own id at once, so the answers arrive in reverse order.
            FakeResponse r = FakeResponse::json(
                ++calls == 1 ? gqlData(R"({"rbac_me_permissions":{"account_admin_id":"a9"}})")
                             : gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})"));
            r.delayMs = calls == 1 ? 250 : 0;
            return r;
        });
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);
        svc->fetch();
        QTRY_COMPARE(calls, 1);
        svc->fetch();
        QTRY_VERIFY(!svc->loading());
        QTRY_COMPARE(ops(), (QStringList{"RbacMePermissions", "RbacMePermissions"}));
        QTRY_COMPARE(svc->pendingReadinessPushes(), 0);
        // The older, slower answer lands and changes nothing: every request
        // the server got has had its reply finished on this side.
        QTRY_COMPARE(finished.size(), server->requests().size());
        // Had the older answer been applied, the user would now be mapped to "a9", and
        // RbacMyAvailability would show up among the operations below.
        QVERIFY(svc->isAdmin());
        QCOMPARE(ops(), (QStringList{"RbacMePermissions", "RbacMePermissions"}));
        QCOMPARE(pushes().size(), 1);
    }

    void toggle()
    {
        // An admin has no mapping to flip.
        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"u1"}})"));
        fetchAndSettle();
        server->clearRequests();
        svc->toggle();
        QVERIFY(!svc->updating());
        QTest::qWait(50); // time for a request that must not come
        QVERIFY(ops().isEmpty());

        script(QStringLiteral("RbacMePermissions"), gqlData(R"({"rbac_me_permissions":{"account_admin_id":"a9"}})"));
        script(QStringLiteral("RbacMyAvailability"),
               gqlData(R"({"rbac_my_availability":{"mapping_id":"m5","is_available":false}})"));
        script(QStringLiteral("GetSignedAuth"), gqlData(R"({"getSignedAuth_v3":{"auth_token":"o"}})"));
        fetchAndSettle();
        server->clearRequests();
        // The returned row carries the new value. The 100 ms delay keeps the update in flight long
        // enough for the second toggle() to meet it.
        script(QStringLiteral("UpdateMyAvailability"),
               gqlData(R"({"update_quorbavinth_rbac_user_mapping":{"affected_rows":1,"returning":[{"id":"m5","is_available":true}]}})"),
               100);
        svc->toggle();
        QVERIFY(svc->updating());
        svc->toggle(); // ignored while one is in flight
        QTRY_VERIFY(!svc->updating());
        QVERIFY(svc->isAvailable());
        QCOMPARE(ops(), QStringList{"UpdateMyAvailability"});
        QCOMPARE(server->requests().first().variables(),
                 (QJsonObject{{QStringLiteral("member_user_id"), QStringLiteral("u1")},
                              {QStringLiteral("is_available"), true}}));
        // toggle() changes the mapping's availability and nothing else: no readiness push goes out
        // and the presence mode stays as it was.
        QVERIFY(pushes().isEmpty());
        QCOMPARE(svc->mode(), QStringLiteral("away"));

        QSignalSpy error(svc, &AvailabilityService::error);
        script(QStringLiteral("UpdateMyAvailability"), gqlError("permission denied"));
        // Asks to go from true to false and is refused, so availability must still be true
        // afterwards and the service free for another update.
        svc->toggle();
        QTRY_COMPARE(error.size(), 1);
        QCOMPARE(error.first().first().toString(), QStringLiteral("permission denied"));
        QVERIFY(svc->isAvailable());
        QVERIFY(!svc->updating());

        // An answer that arrives after a sign-out changes nothing.
        script(QStringLiteral("UpdateMyAvailability"),
               gqlData(R"({"update_quorbavinth_rbac_user_mapping":{"returning":[{"is_available":true}]}})"), 150);
        const int before = int(server->requestsFor(QStringLiteral("UpdateMyAvailability")).size());
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);
        svc->toggle();
        svc->reset();
        // reset() doesn't keep the request from reaching the server. Waiting for it first makes
        // sure there really is a late answer to ignore.
        QTRY_COMPARE(server->requestsFor(QStringLiteral("UpdateMyAvailability")).size(), before + 1);
        QTRY_COMPARE(finished.size(), 1); // the late answer has reached the service
        QVERIFY(!svc->isAvailable());
        QVERIFY(!svc->updating());
    }

    // The first two rows vary the case of the letters, since the wording is matched regardless of
    // case.
    void schemaErrorTest_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("schema");
        QTest::newRow("not found in type") << "field 'x' NOT FOUND IN TYPE: 'query_root'" << true;
        QTest::newRow("unknown field") << "Unknown Field x" << true;
        QTest::newRow("no such table") << "no such table: t" << true;
        QTest::newRow("validation-failed") << "validation-failed" << true;
        // "Not found" by itself isn't enough. A failed host lookup would otherwise pass for a
        // missing field and send the fetch on to the mapping tables.
        QTest::newRow("host not found") << "Host x not found" << false;
        QTest::newRow("other") << "database busy" << false;
    }
    void schemaErrorTest()
    {
        QFETCH(QString, message);
        QFETCH(bool, schema);
        QCOMPARE(AvailabilityService::isSchemaError(message), schema);
    }
};

// The include below brings in moc's output for the Q_OBJECT class. The class is defined in this
// source file rather than in a header, so the include has to come after it.
QUORBA_TEST_MAIN(TestAvailabilityService)
#include "tst_availabilityservice.moc"
