/*
 * Drives a DialerService against a local fake HTTP server and checks both sides of it: the
 * requests it sends, with their variables and bearer token, and the lists, flags, signals,
 * callbacks and log lines that follow. One server and one log capture serve the whole run, while
 * init builds a fresh network manager, GraphQL client, store and service for each test and signs
 * in the agent's own user. A test scripts replies by operation name or path, calls the service,
 * lets the event loop run, then reads the recorded requests. Replies have to be scripted before
 * the service call that needs them.
 */
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Store.h"
#include "services/DialerService.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <optional>

// Makes FakeResponse known to Qt's meta-type system, through which QTest::addColumn and QFETCH
// store and read whole scripted replies as table cells.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

// Two identities that differ in both id and token. Since the values differ, the bearer and client
// id of a recorded request show which identity the service chose, and the scoping tests rest on
// that.
const QString kOwnToken = QStringLiteral("own-token");
const QString kOwnId = QStringLiteral("user-1");
const QString kOwnerToken = QStringLiteral("owner-token");
const QString kOwnerId = QStringLiteral("admin-9");

// Every message the code under test logs, besides the usual output.
QStringList g_log;
// Set once by initTestCase. captureMessage passes messages on to it, and cleanupTestCase puts it
// back.
QtMessageHandler g_previousHandler = nullptr;

// Stores only the message text, without type or source position, so a needle can match a whole log
// line as the service worded it. The message then goes on to the earlier handler, which keeps the
// normal output.
void captureMessage(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    g_log.append(msg);
    // The pointer is still null for a message that arrives before initTestCase has stored the
    // earlier handler.
    if (g_previousHandler)
        g_previousHandler(type, ctx, msg);
}

// Case-sensitive substring search over what was logged since init cleared the list. Many tests
// poll it with QTRY_VERIFY, because for calls without a callback the log line is the sign that a
// reply has been handled.
bool logged(const QString &needle)
{
    // as_const keeps the range loop from detaching, and so copying, the shared list.
    for (const QString &line : std::as_const(g_log))
        if (line.contains(needle))
            return true;
    return false;
}

// Returns the first matching line, for tests that compare the whole text. When nothing matches the
// result is empty, so such a comparison fails with a readable message.
QString loggedLine(const QString &needle)
{
    for (const QString &line : std::as_const(g_log))
        if (line.contains(needle))
            return line;
    return QString();
}

// Splices raw JSON text into the GraphQL envelope: {"a":1} becomes {"data":{"a":1}}. The argument
// must be one complete JSON value, as nothing checks it here. The delay holds the reply back so
// that a test can look at the state while the request is still running.
FakeResponse gqlData(const QByteArray &dataJson, int delayMs = 0)
{
    FakeResponse r = FakeResponse::json(QByteArray("{\"data\":") + dataJson + "}");
    r.delayMs = delayMs;
    return r;
}

FakeResponse gqlError(const QString &message)
{
    return FakeResponse::graphQLError(message);
}

// Expected variables are compared as parsed objects, so the order of members and the spacing do
// not matter. Text that does not parse yields an empty object, so a typing error in an expected
// literal shows up as a comparison with {}.
QJsonObject obj(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Like obj, but the order of the elements counts in a comparison. Malformed text yields an empty
// array.
QJsonArray arr(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

// Reads one member of each map as text, in list order. Booleans come out as "true" or "false",
// which lets the inbound tests compare whole columns of flags, and a missing member comes out as
// an empty string.
QStringList idsOf(const QVariantList &list, const QString &member = QStringLiteral("id"))
{
    QStringList out;
    for (const QVariant &v : list)
        out.append(v.toMap().value(member).toString());
    return out;
}

// Flattens key/value maps to "key=value" without sorting, so the order in which the service
// returns the pairs is checked too. An empty value leaves "key=".
QStringList pairsText(const QVariantList &pairs)
{
    QStringList out;
    for (const QVariant &v : pairs) {
        const QVariantMap m = v.toMap();
        out.append(m.value(QStringLiteral("key")).toString() + QLatin1Char('=') + m.value(QStringLiteral("value")).toString());
    }
    return out;
}

// Builds the key/value list that the save methods take. Being a list and not a map, it can hold
// blank and repeated keys, which the tests need to see how the service trims, drops or overwrites
// them.
QVariantList items(std::initializer_list<std::pair<QString, QVariant>> kv)
{
    QVariantList out;
    for (const auto &p : kv)
        out.append(QVariantMap{{QStringLiteral("key"), p.first}, {QStringLiteral("value"), p.second}});
    return out;
}

// Each row covers one rule of the join between lines and phone numbers. t1 has two rows, true then
// false, and ends as not spam; t2 has one true row; t3 has none and ends as not spam; the row with
// an empty client_token_id belongs to no line. The numeric name of t3 checks how a value of the
// wrong type is read.
const QByteArray kTokensReply = R"({
  "quorbavinth_client_tokens": [
    {"id": "t1", "name": "Sales line", "service": "sip"},
    {"id": "t2", "name": "", "service": "sip"},
    {"id": "t3", "name": 7, "service": "pstn"}
  ],
  "quorbavinth_phone_numbers": [
    {"client_token_id": "t1", "is_spam": true},
    {"client_token_id": "t1", "is_spam": false},
    {"client_token_id": "t2", "is_spam": true},
    {"client_token_id": "", "is_spam": true}
  ]})";

} // namespace

// QTest runs the private slots. A slot ending in _data fills the table for the slot of the same
// name, which then runs once per row with init and cleanup around each row. The helpers stay
// outside the slots section so that they are not run as tests.
class TestDialerService : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    // Tests spy on its finished signal to learn that a late reply has landed, because a reply the
    // service drops produces no signal of the service itself.
    MeteredNetworkAccessManager *nam = nullptr;
    // Some tests shorten its transfer timeout. As init builds a new client for each run, the short
    // limit does not reach the next test.
    GraphQLClient *gql = nullptr;
    // Holds the session and the per-user dispositions cache. Tests change it directly to switch
    // user or to plant a cache before they call the service.
    Store *store = nullptr;
    // Null after callReportRetriesEndWithService has deleted it; cleanup copes with that, since
    // deleting a null pointer does nothing.
    DialerService *svc = nullptr;

    // Clears the old session before saving the new one, then empties the effective fields, so the
    // user starts without an owner mapping. Call actAsMappedMember after this, not before, or the
    // mapping is lost.
    void signIn(const QString &token, const QString &id)
    {
        store->clearAuth();
        store->saveAuth(token, QStringLiteral("refresh"), id, QStringLiteral("+911234567890"));
        store->effectiveClientId.clear();
        store->effectiveToken.clear();
    }

    // Puts the owner's id and token in the effective fields while the agent's own stay in place.
    // The service then has two identities to choose from. Catalogue, prospect and customer-number
    // requests are expected to use the owner's, while agents, contacts, call creation, merging and
    // collected data use the agent's own.
    void actAsMappedMember()
    {
        store->effectiveClientId = kOwnerId;
        store->effectiveToken = kOwnerToken;
    }

    // Scripts quiet answers for the three requests of a load.
    void scriptLoad(const QByteArray &tokens = kTokensReply)
    {
        // A later onGraphQL for the same operation takes the place of the earlier one. Tests rely
        // on this: they script all three operations here and then override the one they care
        // about.
        server->onGraphQL(QStringLiteral("GetTokens"), gqlData(tokens));
        server->onGraphQL(QStringLiteral("GetAgents"), gqlData(R"({"quorbavinth_agent":[]})"));
        server->onGraphQL(QStringLiteral("GetDispositions"), gqlData(R"({"quorbavinth_dispositions":[]})"));
    }

    // Fills the service with t1, t2 and t3 for tests that need caller lines first, and returns
    // false if the load has not ended within five seconds. Both flags start out true, so the wait
    // ends only once both replies have been handled. It does not wait for the dispositions reply.
    bool loadTokens()
    {
        scriptLoad();
        svc->load(false);
        return QTest::qWaitFor([&] { return !svc->loadingTokens() && !svc->loadingAgents(); }, 5000);
    }

    // Takes a GraphQL operation name or a REST path. The cast to int lets QCOMPARE match the
    // result against plain integer literals, since it requires both sides to have the same type.
    int count(const QString &op) const { return int(server->requestsFor(op).size()); }

private slots:
    // Runs once, before any service exists. The server has to listen before its base URL is read,
    // because the port is part of that URL, and the endpoints must be redirected before the first
    // request. If a check here fails, QTest runs none of the tests.
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(captureMessage);
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        const QString base = server->baseUrl();
        // A default-constructed environment is empty and does not copy that of the process, so
        // Endpoints receives just the five values inserted here, whatever the machine has set.
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), base + QStringLiteral("/v1/graphql"));
        // The legacy endpoint gets a path of its own on the same server, so the recorded path
        // tells the two GraphQL endpoints apart. callerLinesDirectPath checks that path.
        env.insert(QStringLiteral("QUORBAVINTH_LEGACY_GQL"), base + QStringLiteral("/legacy/v1/graphql"));
        env.insert(QStringLiteral("QUORBAVINTH_CONTROL"), base);
        env.insert(QStringLiteral("QUORBAVINTH_CAMPAIGN"), base);
        env.insert(QStringLiteral("QUORBAVINTH_PELIX"), base);
        Endpoints::overrideForTesting(env);
        // Proof that the override took effect. Without these checks a mistake in a variable name
        // could send the tests' calls and webhook reports to a real backend instead of the
        // loopback server.
        QVERIFY(kGraphQLUrl.startsWith(QStringLiteral("http://127.0.0.1:")));
        QVERIFY(kRbacTokensUrl.startsWith(QStringLiteral("http://127.0.0.1:")));
        QVERIFY(kCallWebhookUrl.startsWith(QStringLiteral("http://127.0.0.1:")));
    }

    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

    // Runs before every test function and every data row. The server and the log outlive a test,
    // so they are emptied here, while the other objects are built anew.
    void init()
    {
        // Handlers go first along with the recorded requests; left in place, they would answer the
        // next test and be counted by it.
        server->clearHandlers();
        server->clearRequests();
        g_log.clear();
        nam = new MeteredNetworkAccessManager(this);
        gql = new GraphQLClient(nam, this);
        store = new Store(this);
        signIn(kOwnToken, kOwnId);
        // The cache belongs to the signed-in user, so it is emptied after signIn. A catalogue
        // still stored there would be shown in place of the built-in entries that several tests
        // expect.
        store->setDispositionsCache(QString());
        svc = new DialerService(gql, store, this);
    }

    // Deletes the service before the client and store it was given, and the client before the
    // network manager it sends through. Without these deletes the objects would live on as
    // children of the test object until the end of the run, with their timers and pending replies.
    void cleanup()
    {
        delete svc;
        delete gql;
        delete nam;
        delete store;
    }

    // ---- caller lines ----------------------------------------------------

    void initialState()
    {
        QVERIFY(svc->tokens().isEmpty());
        // Tokens and agents count as loading from construction on, before anything has been
        // requested, whereas inbound numbers do not. So a true flag alone does not prove that a
        // request is running.
        QVERIFY(svc->loadingTokens());
        QVERIFY(svc->loadingAgents());
        QVERIFY(!svc->loadingInbound());
        QVERIFY(svc->dispositions().isEmpty());
    }

    // With load(false) the lines come from GetTokens, asked for with the agent's own id and token
    // even while an owner mapping is active. load(true) takes the role path that
    // callerLinesRolePath covers.
    void callerLinesDirectPath()
    {
        actAsMappedMember(); // the direct path still uses the agent's own id and token
        scriptLoad();
        QSignalSpy tokensSpy(svc, &DialerService::tokensChanged);
        svc->load(false);
        QVERIFY(svc->loadingTokens());
        // The first signal comes from inside load itself, before any reply, and the second when
        // the reply has been taken in.
        QCOMPARE(tokensSpy.size(), 1);
        QTRY_VERIFY(!svc->loadingTokens());
        QCOMPARE(tokensSpy.size(), 2);

        const auto reqs = server->requestsFor(QStringLiteral("GetTokens"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].path, QStringLiteral("/v1/graphql"));
        QCOMPARE(reqs[0].variables(), obj(R"({"client_id":"user-1"})"));
        QCOMPARE(reqs[0].bearer(), kOwnToken);
        QCOMPARE(count(QStringLiteral("RbacClientTokens")), 0);
        // The agents and the catalogue are asked for in the same load.
        QTRY_COMPARE(count(QStringLiteral("GetAgents")), 1);
        QTRY_COMPARE(count(QStringLiteral("GetDispositions")), 1);

        const QVariantList tokens = svc->tokens();
        QCOMPARE(idsOf(tokens), QStringList({"t1", "t2", "t3"}));
        // The last phone-number row of a line decides; a line without one is not spam.
        QCOMPARE(tokens[0].toMap().value("is_spam"), QVariant(false));
        QCOMPARE(tokens[1].toMap().value("is_spam"), QVariant(true));
        QCOMPARE(tokens[2].toMap().value("is_spam"), QVariant(false));
        QCOMPARE(tokens[0].toMap().value("name").toString(), QStringLiteral("Sales line"));
        QCOMPARE(tokens[2].toMap().value("name").toString(), QString()); // not a text
        QCOMPARE(tokens[2].toMap().value("service").toString(), QStringLiteral("pstn"));
        // Pins the exact set of members, so a new field in a line has to be added here on purpose.
        // QVariantMap keeps its keys sorted, hence the alphabetical order.
        QCOMPARE(tokens[0].toMap().keys(), QStringList({"id", "is_spam", "name", "service"}));
    }

    // The first load must be complete before the error is scripted, since the point is that an
    // error leaves an already filled list alone. The loading flag still falls, and the error text
    // reaches loadError unchanged.
    void callerLinesDirectFailureKeepsList()
    {
        QVERIFY(loadTokens());
        server->onGraphQL(QStringLiteral("GetTokens"), gqlError(QStringLiteral("db down")));
        QSignalSpy errors(svc, &DialerService::loadError);
        svc->load(false);
        QTRY_VERIFY(!svc->loadingTokens());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), QStringLiteral("db down"));
        QCOMPARE(idsOf(svc->tokens()), QStringList({"t1", "t2", "t3"}));
    }

    // The rows follow the role path through its branches: the GraphQL action answers, it answers
    // without the expected member, or it fails and the REST endpoint is asked, which may answer,
    // fail, or answer in another shape.
    void callerLinesRolePath_data()
    {
        QTest::addColumn<FakeResponse>("gqlReply");
        QTest::addColumn<bool>("expectRest");
        QTest::addColumn<FakeResponse>("restReply");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("loadError");  // substring; empty: none
        QTest::addColumn<QString>("logNeedle");

        // Stands in the REST column of rows that should not reach the REST endpoint. The request
        // count, not this reply, shows whether they did.
        const FakeResponse none;
        QTest::newRow("action answers")
            << gqlData(R"({"rbac_client_tokens":{"tokens":[
                   {"id":"r1","name":"Owner line","service":"sip","is_spam":true,"token":"SECRET-VALUE"},
                   {"id":"r2","name":"Second","service":"sip"}]}})")
            << false << none << QStringList({"r1", "r2"}) << QString()
            << QStringLiteral("[Dialer] rbac tokens loaded: 2");
        QTest::newRow("action without tokens member")
            << gqlData(R"({"rbac_client_tokens":{}})") << false << none << QStringList() << QString()
            << QStringLiteral("[Dialer] rbac tokens loaded: 0");
        QTest::newRow("action fails, REST answers")
            << gqlError(QStringLiteral("not found in type"))
            << true << FakeResponse::json(QByteArray(R"({"tokens":[{"id":"f1","name":"Fallback","service":"x","token":"SECRET-VALUE"}]})"))
            << QStringList({"f1"}) << QString()
            << QStringLiteral("[Dialer] rbac_client_tokens action failed — falling back to the REST endpoint. err= \"not found in type\"");
        // The ids are empty because no lines were loaded earlier in this run. The expected error
        // comes from the REST attempt, not from the action's "nope", so only the last failure is
        // reported to the listener.
        QTest::newRow("action fails, REST fails")
            << gqlError(QStringLiteral("nope")) << true << FakeResponse::json(QByteArray("gateway broke"), 502)
            << QStringList() << QStringLiteral("[HTTP 502: gateway broke]")
            << QStringLiteral("[Dialer] rbac tokens REST fallback FAILED:");
        // A bare array is valid JSON but has no tokens member. It therefore counts as an answer
        // with zero lines: no loadError is expected, and the log reports 0 loaded.
        QTest::newRow("REST answers a bare array")
            << gqlError(QStringLiteral("nope")) << true << FakeResponse::json(QByteArray(R"([{"id":"a1"}])"))
            << QStringList() << QString() << QStringLiteral("[Dialer] rbac tokens loaded: 0");
    }

    // Sends load(true) as a mapped member and checks four things per row: which requests went out
    // and with whose token, the resulting lines, the error signal, and what the log says and must
    // not say.
    void callerLinesRolePath()
    {
        QFETCH(FakeResponse, gqlReply);
        QFETCH(bool, expectRest);
        QFETCH(FakeResponse, restReply);
        QFETCH(QStringList, ids);
        QFETCH(QString, loadError);
        QFETCH(QString, logNeedle);

        actAsMappedMember();
        scriptLoad();
        server->onGraphQL(QStringLiteral("RbacClientTokens"), gqlReply);
        FakeResponse slowRest = restReply;
        // Holds the REST reply back for 150 ms, so that after the request has arrived there is
        // still time to see the loading flag up.
        slowRest.delayMs = 150;
        server->on(QStringLiteral("/rbac_client_tokens"), slowRest);
        QSignalSpy errors(svc, &DialerService::loadError);

        svc->load(true);
        if (expectRest) {
            // Waits until the server has the fallback request. Checked any earlier, the flag would
            // only show that the action's reply was still outstanding.
            QTRY_COMPARE(count(QStringLiteral("/rbac_client_tokens")), 1);
            QVERIFY(svc->loadingTokens()); // still loading while the fallback runs
        }
        QTRY_VERIFY(!svc->loadingTokens());
        // The agents are loaded alongside the lines, and the checks further down need their
        // request to have been recorded.
        QTRY_VERIFY(!svc->loadingAgents());

        // The action is tried once whatever its outcome, and the fallback carries the same owner
        // token. GetTokens must stay at zero, because the role path replaces the direct one and
        // does not add to it.
        const auto gqlReqs = server->requestsFor(QStringLiteral("RbacClientTokens"));
        QCOMPARE(gqlReqs.size(), 1);
        QCOMPARE(gqlReqs[0].variables(), QJsonObject());
        QCOMPARE(gqlReqs[0].bearer(), kOwnerToken);
        QCOMPARE(count(QStringLiteral("GetTokens")), 0);
        const auto restReqs = server->requestsFor(QStringLiteral("/rbac_client_tokens"));
        QCOMPARE(restReqs.size(), expectRest ? 1 : 0);
        if (expectRest) {
            QCOMPARE(restReqs[0].method, QByteArray("POST"));
            QCOMPARE(restReqs[0].body, QByteArray("{}"));
            QCOMPARE(restReqs[0].bearer(), kOwnerToken);
        }
        // Agents always use the agent's own id and token.
        const auto agentReqs = server->requestsFor(QStringLiteral("GetAgents"));
        QCOMPARE(agentReqs.size(), 1);
        QCOMPARE(agentReqs[0].bearer(), kOwnToken);

        QCOMPARE(idsOf(svc->tokens()), ids);
        if (loadError.isEmpty()) {
            QVERIFY(errors.isEmpty());
        } else {
            // A substring is enough here, as the message of an HTTP failure may hold further text
            // around the status and body.
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0][0].toString().contains(loadError), qPrintable(errors[0][0].toString()));
        }
        QVERIFY2(logged(logNeedle), qPrintable(g_log.join('\n')));
        // A token value of the reply never reaches the log; member names do.
        QVERIFY(!logged(QStringLiteral("SECRET-VALUE")));
        // With no lines there are no members to name, so the field log is expected only for rows
        // that load at least one line.
        if (!ids.isEmpty())
            QVERIFY(logged(QStringLiteral("[Dialer] rbac token fields:")));
        // This row's reply lists id, name, service, is_spam, token, while the log has them as id,
        // is_spam, name, service, token: QJsonObject keeps its keys sorted. The token member is
        // named, but its value is not shown.
        if (QByteArray(QTest::currentDataTag()) == "action answers")
            QCOMPARE(loggedLine(QStringLiteral("rbac token fields:")),
                     QStringLiteral("[Dialer] rbac token fields: \"id, is_spam, name, service, token\""));
    }

    // ---- agents and schemas -----------------------------------------------

    void agentsLoad()
    {
        // One good load, then a failing one on the same service. a2 stands before a1 in the reply,
        // so a service that sorted by id would be caught.
        scriptLoad();
        server->onGraphQL(QStringLiteral("GetAgents"), gqlData(R"({"quorbavinth_agent":[
            {"id":"a2","name":"Newest","purpose":"sales"},
            {"id":"a1","name":"Older","purpose":null}]})"));
        QSignalSpy agentsSpy(svc, &DialerService::agentsChanged);
        svc->load(false);
        QTRY_VERIFY(!svc->loadingAgents());
        // One signal when the load starts and one when the reply is in, as with the caller lines.
        QCOMPARE(agentsSpy.size(), 2);
        const auto reqs = server->requestsFor(QStringLiteral("GetAgents"));
        QCOMPARE(reqs.size(), 1);
        // A single page of at most 50 agents from the beginning is requested, for the agent's own
        // client id.
        QCOMPARE(reqs[0].variables(), obj(R"({"client_id":"user-1","limit":50,"offset":0})"));
        QCOMPARE(reqs[0].bearer(), kOwnToken);
        QCOMPARE(idsOf(svc->agents()), QStringList({"a2", "a1"}));
        QCOMPARE(svc->agents()[0].toMap().value("purpose").toString(), QStringLiteral("sales"));
        // A null purpose reads as an empty string, so a view can show it without a special case.
        QCOMPARE(svc->agents()[1].toMap().value("purpose").toString(), QString());

        // A failed load keeps the list and reports the error.
        server->onGraphQL(QStringLiteral("GetAgents"), gqlError(QStringLiteral("agents gone")));
        QSignalSpy errors(svc, &DialerService::loadError);
        svc->load(false);
        QVERIFY(svc->loadingAgents());
        QTRY_VERIFY(!svc->loadingAgents());
        // Waited for, not just compared, so the test does not depend on whether the flag falls
        // before or after the error signal.
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), QStringLiteral("agents gone"));
        QCOMPARE(idsOf(svc->agents()), QStringList({"a2", "a1"}));
    }

    // Expected fields are written as key:type:description. age comes before name although the
    // reply has them the other way round, because QJsonObject returns its keys sorted.
    void agentSchema_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("fields"); // key:type:description
        QTest::addColumn<QString>("error");
        // age has no description on purpose: it must come out as "age:integer:" with an empty last
        // part, and the field must not be dropped.
        const QByteArray fields = R"({"required_values":{"name":{"type":"string","description":"Full name"},"age":{"type":"integer"}}})";
        QTest::newRow("object")
            << QByteArray(R"({"quorbavinth_agent_by_pk":{"data_collection":)" + fields + "}}")
            << QStringList({"age:integer:", "name:string:Full name"}) << QString();
        // Here data_collection arrives as a string that contains JSON. To get a correctly escaped
        // literal, the text is put in a one-element array and serialised as ["..."]; mid(1) and
        // chopped(1) then remove the two brackets and leave the quoted string.
        QTest::newRow("JSON text")
            << QByteArray(R"({"quorbavinth_agent_by_pk":{"data_collection":)"
                          + QJsonDocument(QJsonArray{QString::fromUtf8(fields)}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                          + "}}")
            << QStringList({"age:integer:", "name:string:Full name"}) << QString();
        // A required_values of the wrong type gives no fields and no error, the same as a missing
        // agent row in the next case.
        QTest::newRow("required_values not an object")
            << QByteArray(R"({"quorbavinth_agent_by_pk":{"data_collection":{"required_values":[1,2]}}})")
            << QStringList() << QString();
        QTest::newRow("no agent row") << QByteArray(R"({"quorbavinth_agent_by_pk":null})") << QStringList() << QString();
        // The empty reply tells agentSchema to script a GraphQL error with the text of the error
        // column.
        QTest::newRow("request error") << QByteArray() << QStringList() << QStringLiteral("schema denied");
    }

    void agentSchema()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, fields);
        QFETCH(QString, error);
        server->onGraphQL(QStringLiteral("AgentSchema"), reply.isEmpty() ? gqlError(error) : gqlData(reply));
        // The optional separates "not called yet" from "called with an empty list and no error",
        // which several rows expect.
        std::optional<std::pair<QVariantList, QString>> out;
        svc->fetchAgentSchema(QStringLiteral("agent-7"),
                              [&](const QVariantList &f, const QString &e) { out = std::make_pair(f, e); });
        // When a request is needed, the callback must not run inside fetchAgentSchema; a caller
        // can rely on the method returning first. The empty agent id, tested next, is the
        // exception.
        QVERIFY(!out);
        QTRY_VERIFY(out.has_value());
        QCOMPARE(out->second, error);
        QStringList got;
        for (const QVariant &v : out->first) {
            const QVariantMap m = v.toMap();
            got.append(m.value("key").toString() + ':' + m.value("type").toString() + ':'
                       + m.value("description").toString());
        }
        QCOMPARE(got, fields);
        const auto reqs = server->requestsFor(QStringLiteral("AgentSchema"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].variables(), obj(R"({"agent_id":"agent-7"})"));
        QCOMPARE(reqs[0].bearer(), kOwnToken);
    }

    // An empty agent id leaves nothing to ask, so the callback runs before the method returns,
    // with no fields and no error. Callers must be ready for both a synchronous and a later
    // answer.
    void agentSchemaWithoutAgentAnswersAtOnce()
    {
        bool called = false;
        svc->fetchAgentSchema(QString(), [&](const QVariantList &f, const QString &e) {
            // Set before the checks, because a failing QVERIFY inside a lambda returns from the
            // lambda alone, and the test would otherwise also complain that the callback was not
            // called.
            called = true;
            QVERIFY(f.isEmpty());
            QVERIFY(e.isEmpty());
        });
        QVERIFY(called);
        QTest::qWait(50); // time for a request that must not come
        QCOMPARE(server->requests().size(), 0);
    }

    // ---- dispositions -----------------------------------------------------

    void dispositionsCacheThenReply()
    {
        actAsMappedMember();
        // won_big is marked as default inside won, and lost at the top level, so the two possible
        // search depths give different answers. The null and empty colours and the null icon check
        // what is stored and what is shown.
        const QByteArray rows = R"([
            {"key":"won","label":"Won","color":"#00ff00","icon":"check","is_default":false,"children":[
                {"key":"won_big","label":"Big","color":null,"icon":"star","is_default":true}]},
            {"key":"lost","label":"Lost","color":"","icon":null,"is_default":true,"children":[]}])";
        server->onGraphQL(QStringLiteral("GetDispositions"),
                          gqlData(QByteArray(R"({"quorbavinth_dispositions":)") + rows + "}", 150));
        QSignalSpy spy(svc, &DialerService::dispositionsChanged);

        // No cache: the built-in eight at once, before any reply.
        svc->fetchDispositions();
        // The change is announced before fetchDispositions returns, so a view never has to wait
        // for the network to have something to show.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(svc->dispositions(), DialerService::defaultDispositions());
        QCOMPARE(idsOf(svc->dispositions(), "key"),
                 QStringList({"interested", "not_interested", "callback", "no_answer", "wrong_number", "follow_up",
                              "transferred", "do_not_call"}));
        const QVariantMap first = svc->dispositions()[0].toMap();
        QCOMPARE(first.value("label").toString(), QStringLiteral("Interested"));
        QCOMPARE(first.value("color").toString(), QStringLiteral("#22c55e"));
        QCOMPARE(first.value("icon").toString(), QStringLiteral("check"));
        // None of the built-in entries is marked as default, so there is no key to preselect until
        // a catalogue with one arrives.
        QCOMPARE(svc->defaultDispositionKey(), QString());

        // The reply replaces them and fills the cache with the rows as received.
        QTRY_COMPARE(spy.size(), 2);
        const auto reqs = server->requestsFor(QStringLiteral("GetDispositions"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].variables(), obj(R"({"client_id":"admin-9"})"));
        QCOMPARE(reqs[0].bearer(), kOwnerToken);
        QCOMPARE(idsOf(svc->dispositions(), "key"), QStringList({"won", "lost"}));
        const QVariantMap won = svc->dispositions()[0].toMap();
        QCOMPARE(won.value("children").toList().size(), 1);
        QCOMPARE(won.value("children").toList()[0].toMap().value("color").toString(), QString());
        // Compared as parsed JSON, so spacing and member order are free, but the nulls must
        // survive. The shown list turns a null colour into an empty string; the cache keeps the
        // row as the backend sent it.
        QCOMPARE(QJsonDocument::fromJson(store->dispositionsCache().toUtf8()).array(), arr(rows));
        // The cache is stored as compact JSON on one line.
        QVERIFY(!store->dispositionsCache().contains(QLatin1Char('\n')));
        // Only the top level is searched for the default.
        QCOMPARE(svc->defaultDispositionKey(), QStringLiteral("lost"));
        QVERIFY(logged(QStringLiteral("[Dialer] disposition catalog loaded: 2 entries")));

        // The next start shows the cached rows before any reply.
        server->onGraphQL(QStringLiteral("GetDispositions"), [](const RecordedRequest &) {
            FakeResponse r;
            // With a reply that does not come, whatever the second service shows must have been
            // read from the cache.
            r.neverReply = true;
            return r;
        });
        // A second service on the same client and store plays the part of a restarted application.
        // It is a local object, so it is gone before cleanup deletes the client and store it uses.
        DialerService next(gql, store);
        next.fetchDispositions();
        QCOMPARE(idsOf(next.dispositions(), "key"), QStringList({"won", "lost"}));
        QCOMPARE(next.defaultDispositionKey(), QStringLiteral("lost"));
    }

    void dispositionsReplyOutcomes_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QStringList>("shown");
        // Counts the changes from the call on: one for showing the cached rows, and a second one
        // only when the reply replaces them.
        QTest::addColumn<int>("signalCount");
        QTest::addColumn<QString>("logNeedle");
        const QStringList cached({"cached_a", "cached_b"});
        // An empty catalogue is a valid answer, so it replaces the cached rows on screen with the
        // eight built-ins. The cache is left as it was.
        QTest::newRow("no rows: built-ins, cache kept")
            << gqlData(R"({"quorbavinth_dispositions":[]})")
            << QStringList({"interested", "not_interested", "callback", "no_answer", "wrong_number", "follow_up",
                            "transferred", "do_not_call"})
            << 2 << QStringLiteral("[Dialer] no disposition catalog configured — using defaults");
        // A failure gives no new knowledge, so the two cached rows stay and no second change is
        // announced.
        QTest::newRow("failure keeps what is shown")
            << gqlError(QStringLiteral("catalog down")) << cached << 1
            << QStringLiteral("[Dialer] disposition catalog fetch failed, keeping 2 cached/default entries: \"catalog down\"");
    }

    void dispositionsReplyOutcomes()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QStringList, shown);
        QFETCH(int, signalCount);
        QFETCH(QString, logNeedle);
        // Planted before the call, since fetchDispositions shows the cache at once. The keys
        // differ from every built-in one, so the two sources cannot be confused.
        const QString cache = QStringLiteral(R"([{"key":"cached_a","label":"A"},{"key":"cached_b","label":"B"}])");
        store->setDispositionsCache(cache);
        server->onGraphQL(QStringLiteral("GetDispositions"), reply);
        QSignalSpy spy(svc, &DialerService::dispositionsChanged);
        svc->fetchDispositions();
        QCOMPARE(idsOf(svc->dispositions(), "key"), QStringList({"cached_a", "cached_b"}));
        // The log line is the point to wait for. In the failure row neither the list nor the
        // signal count changes, so polling them would prove nothing.
        QTRY_VERIFY2(logged(logNeedle), qPrintable(g_log.join('\n')));
        QCOMPARE(spy.size(), signalCount);
        QCOMPARE(idsOf(svc->dispositions(), "key"), shown);
        // Compared as exact text: neither outcome may rewrite the cache, not even with equivalent
        // JSON.
        QCOMPARE(store->dispositionsCache(), cache);
    }

    void dispositionsOfPreviousUserNotShown()
    {
        const QByteArray rows = R"([{"key":"user1_only","label":"Mine"}])";
        server->onGraphQL(QStringLiteral("GetDispositions"),
                          gqlData(QByteArray(R"({"quorbavinth_dispositions":)") + rows + "}"));
        svc->fetchDispositions();
        // The built-ins are shown first, so this waits until the reply has replaced them and
        // user1_only is really the list on screen.
        QTRY_COMPARE(idsOf(svc->dispositions(), "key"), QStringList({"user1_only"}));

        // Sign-out keeps the list, but the next user without a cache of their
        // own sees the built-ins, not the previous user's catalogue.
        svc->reset();
        QCOMPARE(idsOf(svc->dispositions(), "key"), QStringList({"user1_only"}));
        signIn(QStringLiteral("token-2"), QStringLiteral("user-2"));
        server->onGraphQL(QStringLiteral("GetDispositions"), [](const RecordedRequest &) {
            FakeResponse r;
            // No reply for the second user, so the list checked below is the service's own choice
            // before the network has a say.
            r.neverReply = true;
            return r;
        });
        svc->fetchDispositions();
        QCOMPARE(svc->dispositions(), DialerService::defaultDispositions());
    }

    // With no usable catalogue and no client id, the built-in entries are still shown, and no
    // request goes out.
    void unreadableCacheIsNoCache()
    {
        store->setDispositionsCache(QStringLiteral(R"({"key":"not an array"})"));
        store->clearAuth(); // no client id: nothing is asked for either
        svc->fetchDispositions();
        QCOMPARE(svc->dispositions(), DialerService::defaultDispositions());
        QTest::qWait(50); // time for a request that must not come
        QCOMPARE(count(QStringLiteral("GetDispositions")), 0);
    }

    // ---- call operations --------------------------------------------------

    void createDirectCall_data()
    {
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QString>("mediaUrl");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logNeedle"); // empty: not checked

        // A usable answer has both a call id and a media URL; the address is handed to the
        // callback unchanged, query part included.
        const QByteArray ok = R"({"QuorbavinthCreateDirectCall":{"status":"ok","call_id":"c-1","message":"","websocket":"wss://bridge/ws?sampleRate=16000"}})";
        QTest::newRow("two variables") << QString() << gqlData(ok) << "c-1" << "wss://bridge/ws?sampleRate=16000"
                                       << QString() << QString();
        QTest::newRow("agent form") << "agent-3" << gqlData(ok) << "c-1" << "wss://bridge/ws?sampleRate=16000"
                                    << QString() << QString();
        // A call id without a media URL counts as a failure. The callback gets no id, only the
        // backend's message, while the log keeps c-orphan so that the call can still be traced.
        QTest::newRow("call id, no media URL, message")
            << QString()
            << gqlData(R"({"QuorbavinthCreateDirectCall":{"call_id":"c-orphan","message":"Insufficient balance","websocket":""}})")
            << QString() << QString() << "Insufficient balance" << "\"c-orphan\"";
        // The same case without a message falls back to a general text, so the callback does not
        // see an empty error, which would read as success.
        QTest::newRow("call id, no media URL, no message")
            << QString() << gqlData(R"({"QuorbavinthCreateDirectCall":{"call_id":"c-orphan2","websocket":null}})")
            << QString() << QString() << "Failed to start call" << "\"c-orphan2\"";
        // An error from the service itself is passed to the agent word for word, unlike the
        // gateway and timeout rows below.
        QTest::newRow("request error") << QString() << gqlError(QStringLiteral("number blocked")) << QString()
                                       << QString() << "number blocked" << QString();
        // Nothing from the service itself: the agent reads that it did not
        // answer, the log keeps what happened.
        FakeResponse gateway = FakeResponse::json(QByteArray("<html>Bad gateway</html>"), 502);
        gateway.contentType = "text/html";
        QTest::newRow("a gateway's 502") << QString() << gateway << QString() << QString()
                                         << "The service did not answer" << "server replied: Bad Gateway";
        // The body looks like a GraphQL error, but the 503 status decides: its message goes to the
        // log and the agent reads the general text.
        QTest::newRow("a gateway's 503 with an error body")
            << QString()
            << FakeResponse::json(QByteArray(R"({"errors":[{"message":"Service Unavailable"}]})"), 503) << QString()
            << QString() << "The service did not answer" << "Service Unavailable";
        // Marked as never replying, which also makes the test shorten the client's timeout for
        // this row.
        FakeResponse silent;
        silent.neverReply = true;
        QTest::newRow("no answer in time") << QString() << silent << QString() << QString()
                                           << "The service did not answer" << "Request timed out";
    }

    void createDirectCall()
    {
        QFETCH(QString, agentId);
        QFETCH(FakeResponse, reply);
        QFETCH(QString, callId);
        QFETCH(QString, mediaUrl);
        QFETCH(QString, error);
        QFETCH(QString, logNeedle);
        actAsMappedMember(); // creation always carries the agent's own token
        server->onGraphQL(QStringLiteral("MakeDirectCall"), reply);
        // Lets the silent row end after 300 ms instead of the client's normal limit. The client is
        // rebuilt by init, so the other rows keep their own timeout.
        if (reply.neverReply)
            gql->setTransferTimeout(300);
        std::optional<QStringList> out;
        svc->createDirectCall(QStringLiteral("+919876543210"), QStringLiteral("t1"), agentId,
                              [&](const QString &id, const QString &url, const QString &err) {
                                  out = QStringList({id, url, err});
                              });
        QTRY_VERIFY(out.has_value());
        // Id, media URL and error are compared together: success has an empty error, and failure
        // has neither id nor URL.
        QCOMPARE(*out, QStringList({callId, mediaUrl, error}));

        const auto reqs = server->requestsFor(QStringLiteral("MakeDirectCall"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].bearer(), kOwnToken);
        // Without an agent the agent_id member is absent altogether, not sent as null or as an
        // empty string.
        QJsonObject vars{{"number", "+919876543210"}, {"client_token_id", "t1"}};
        if (!agentId.isEmpty())
            vars.insert("agent_id", agentId);
        QCOMPARE(reqs[0].variables(), vars);
        const QString doc = reqs[0].json().value("query").toString();
        // The operation is declared as a query although it starts a call. The variable agent_id is
        // of a non-null type, so it may be declared only when there is a value for it; the
        // document therefore has two forms, and declaration and use must appear together.
        QVERIFY(doc.startsWith(QStringLiteral("query MakeDirectCall(")));
        QCOMPARE(doc.contains(QStringLiteral("$agent_id: uuid!")), !agentId.isEmpty());
        QCOMPARE(doc.contains(QStringLiteral("agent_id: $agent_id")), !agentId.isEmpty());
        if (!logNeedle.isEmpty())
            QVERIFY2(logged(logNeedle), qPrintable(g_log.join('\n')));
    }

    // The given client id and token take effect only as a pair. An owner id with the agent's own
    // token, or a token without an id, falls back to the agent's own id and token, so a request
    // does not mix one tenant's id with another's token.
    void hangUpScoping_data()
    {
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("sentClientId");
        QTest::addColumn<QString>("sentBearer");
        QTest::addColumn<QString>("scope");
        QTest::newRow("nothing given") << QString() << QString() << kOwnId << kOwnToken << "(own tenant)";
        QTest::newRow("owner id and token") << kOwnerId << kOwnerToken << kOwnerId << kOwnerToken << "(owner-scoped)";
        QTest::newRow("owner id, own token") << kOwnerId << kOwnToken << kOwnId << kOwnToken << "(own tenant)";
        QTest::newRow("token without id") << QString() << kOwnerToken << kOwnId << kOwnToken << "(own tenant)";
    }

    void hangUpScoping()
    {
        QFETCH(QString, clientId);
        QFETCH(QString, token);
        QFETCH(QString, sentClientId);
        QFETCH(QString, sentBearer);
        QFETCH(QString, scope);
        // Zero affected rows is chosen because the service then logs the call id, the scope and
        // the raw reply in one line, which lets a single comparison cover all of it.
        server->onGraphQL(QStringLiteral("HangUpCall"),
                          gqlData(R"({"quorbavinthCallHangUp":{"affected_rows":0,"call_id":"c-9"}})"));
        svc->hangUpCall(QStringLiteral("c-9"), clientId, token);
        // No callback is passed here, so the log line is the sign that the reply has been handled.
        QTRY_VERIFY(logged(QStringLiteral("hangUpCall affected 0 rows")));
        const auto reqs = server->requestsFor(QStringLiteral("HangUpCall"));
        QCOMPARE(reqs.size(), 1);
        // The extra parentheses around the object are needed: the preprocessor does not treat
        // braces as grouping and would split the macro's arguments at the commas inside.
        QCOMPARE(reqs[0].variables(), (QJsonObject{{"call_id", "c-9"}, {"client_id", sentClientId}}));
        QCOMPARE(reqs[0].bearer(), sentBearer);
        // QDebug puts strings in quotes and escapes the quotes within them, which is why the
        // reply's JSON appears with backslashes in the expected text.
        QCOMPARE(loggedLine(QStringLiteral("hangUpCall affected 0 rows")),
                 QStringLiteral("[Dialer] hangUpCall affected 0 rows for \"c-9\" ") + scope
                     + QStringLiteral(" — the carrier leg was NOT ended: "
                                      "\"{\\\"quorbavinthCallHangUp\\\":{\\\"affected_rows\\\":0,\\\"call_id\\\":\\\"c-9\\\"}}\""));
    }

    void hangUpReplies()
    {
        // Without affected_rows the hang-up counts as done; an error is only logged.
        server->onGraphQL(QStringLiteral("HangUpCall"), [](const RecordedRequest &r) {
            // One handler serves three hang-ups that run at the same time, so it picks the answer
            // by call id and not by order of arrival.
            if (r.variables().value("call_id").toString() == QLatin1String("c-err"))
                return FakeResponse::graphQLError(QStringLiteral("hangup refused"));
            if (r.variables().value("call_id").toString() == QLatin1String("c-huge"))
                return gqlData(R"({"quorbavinthCallHangUp":{"affected_rows":-1e308,"call_id":"c-huge"}})");
            return gqlData(R"({"quorbavinthCallHangUp":{"call_id":"c-1"}})");
        });
        // The completion says when the backend has answered, once each.
        QMap<QString, QList<bool>> done;
        // Makes a completion that files its result under the call id. The id is captured by value,
        // because the inner lambda runs after record has returned. Appending to a list shows a
        // second call, which a plain flag would hide.
        const auto record = [&done](const QString &id) { return [&done, id](bool ok) { done[id].append(ok); }; };
        svc->hangUpCall(QString(), QString(), QString(), record(QStringLiteral("none"))); // nothing to hang up
        // An empty call id completes with false before hangUpCall returns, and sends nothing, as
        // the count of three requests below confirms.
        QCOMPARE(done.value(QStringLiteral("none")), QList<bool>{false});
        svc->hangUpCall(QStringLiteral("c-1"), QString(), QString(), record(QStringLiteral("c-1")));
        svc->hangUpCall(QStringLiteral("c-err"), QString(), QString(), record(QStringLiteral("c-err")));
        svc->hangUpCall(QStringLiteral("c-huge")); // a row count beyond int: not 0, so done
        // The event loop has not run since the call, so a completion here would mean that success
        // was reported before the backend had answered.
        QVERIFY(!done.contains(QStringLiteral("c-1")));
        QTRY_VERIFY(logged(QStringLiteral("[Dialer] hangUpCall OK for \"c-1\"")));
        QTRY_VERIFY(logged(QStringLiteral("[Dialer] hangUpCall OK for \"c-huge\"")));
        QTRY_VERIFY(logged(QStringLiteral("[Dialer] hangUpCall FAILED: \"hangup refused\"")));
        // Neither the missing row count nor the one beyond int may be taken for zero.
        QVERIFY(!logged(QStringLiteral("affected 0 rows")));
        QCOMPARE(count(QStringLiteral("HangUpCall")), 3);
        QTRY_COMPARE(done.value(QStringLiteral("c-1")), QList<bool>{true});
        QTRY_COMPARE(done.value(QStringLiteral("c-err")), QList<bool>{false});
    }

    void callStatus_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("bearer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        // Of two rows the first one counts, and its text is passed on with its blanks and
        // capitals; comparing or trimming is left to the receiver.
        QTest::newRow("own token, status as received")
            << QString() << gqlData(R"({"quorbavinth_calls":[{"call_status":" In-Progress "},{"call_status":"x"}]})")
            << kOwnToken << " In-Progress " << QString();
        // A call without a row is not an error: both status and error are empty, so the receiver
        // has to handle that pair. The given token is used in place of the agent's own.
        QTest::newRow("given token, no row") << QStringLiteral("tenant-tok") << gqlData(R"({"quorbavinth_calls":[]})")
                                             << "tenant-tok" << QString() << QString();
        QTest::newRow("error") << QString() << gqlError(QStringLiteral("status denied")) << kOwnToken << QString()
                               << "status denied";
    }

    void callStatus()
    {
        QFETCH(QString, token);
        QFETCH(FakeResponse, reply);
        QFETCH(QString, bearer);
        QFETCH(QString, status);
        QFETCH(QString, error);
        actAsMappedMember(); // the status read never falls back to the owner's token
        server->onGraphQL(QStringLiteral("CallStatus"), reply);
        std::optional<QStringList> out;
        svc->fetchCallStatus(QStringLiteral("c-5"), [&](const QString &s, const QString &e) { out = QStringList({s, e}); },
                             token);
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, QStringList({status, error}));
        const auto reqs = server->requestsFor(QStringLiteral("CallStatus"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].variables(), obj(R"({"call_id":"c-5"})"));
        QCOMPARE(reqs[0].bearer(), bearer);
    }

    // Answers before the method returns, and with an error text, unlike the schema lookup, whose
    // answer for an empty id has no error.
    void callStatusWithoutCallId()
    {
        std::optional<QStringList> out;
        svc->fetchCallStatus(QString(), [&](const QString &s, const QString &e) { out = QStringList({s, e}); });
        QVERIFY(out.has_value());
        QCOMPARE(*out, QStringList({QString(), QStringLiteral("no call id")}));
        QTest::qWait(50); // time for a request that must not come
        QCOMPARE(server->requests().size(), 0);
    }

    // A merge succeeds when the HTTP request does and the reply's error text is missing or empty.
    // A reply such as {"error":"line busy"} is a failure despite its good status, and an HTTP
    // failure puts status and body into the error.
    void merge_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error"); // substring
        QTest::addColumn<QString>("logNeedle");
        QTest::newRow("empty object") << FakeResponse::json(QByteArray("{}")) << true << QString()
                                      << "[Dialer] mergeIntoCall OK — \"+911112223334\" dialling into \"c-7\"";
        QTest::newRow("empty error text") << FakeResponse::json(QByteArray(R"({"error":""})")) << true << QString()
                                          << "mergeIntoCall OK";
        QTest::newRow("rejected") << FakeResponse::json(QByteArray(R"({"error":"line busy"})")) << false << "line busy"
                                  << "[Dialer] mergeIntoCall rejected: \"line busy\"";
        QTest::newRow("HTTP error") << FakeResponse::json(QByteArray("upstream"), 502) << false
                                    << "[HTTP 502: upstream]" << "[Dialer] mergeIntoCall FAILED:";
    }

    void merge()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, logNeedle);
        actAsMappedMember();
        // Merging goes through a REST path, not GraphQL, so the handler is registered by path and
        // the whole body is compared, not its variables.
        server->on(QStringLiteral("/quorbavinth/merge-into-call"), reply);
        std::optional<std::pair<bool, QString>> out;
        svc->mergeIntoCall(QStringLiteral("c-7"), QStringLiteral("+911112223334"), QStringLiteral("t1"),
                           [&](bool success, const QString &e) { out = std::make_pair(success, e); });
        QTRY_VERIFY(out.has_value());
        QCOMPARE(out->first, ok);
        // Success must leave the error exactly empty, since a receiver may test it. For failures a
        // substring is enough, as in the role path.
        if (error.isEmpty())
            QCOMPARE(out->second, QString());
        else
            QVERIFY2(out->second.contains(error), qPrintable(out->second));
        const auto reqs = server->requestsFor(QStringLiteral("/quorbavinth/merge-into-call"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].json(), obj(R"({"call_id":"c-7","number":"+911112223334","client_token_id":"t1"})"));
        QCOMPARE(reqs[0].bearer(), kOwnToken);
        QVERIFY(logged(QStringLiteral("[Dialer] mergeIntoCall: adding \"+911112223334\" to call \"c-7\"")));
        QVERIFY2(logged(logNeedle), qPrintable(g_log.join('\n')));
    }

    void mergeWithoutCallbackStillSends()
    {
        // The callback is an optional argument. Leaving it out must neither suppress the request
        // nor break the handling of the reply.
        server->on(QStringLiteral("/quorbavinth/merge-into-call"), FakeResponse::json(QByteArray("{}")));
        svc->mergeIntoCall(QStringLiteral("c-8"), QStringLiteral("+91999"), QStringLiteral("t1"));
        QTRY_VERIFY(logged(QStringLiteral("mergeIntoCall OK")));
    }

    void callReportRetriesWithGrowingGaps()
    {
        // The gap before retry k is at least k times the step: 60, 120 and 180 ms, so the fourth
        // and last attempt comes no sooner than 360 ms after the first.
        const int step = 60;
        svc->setReportRetryStep(step);
        server->on(QStringLiteral("/quorbavinth/sip-direct-webhook"), FakeResponse::json(QByteArray("down"), 503));
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        QObject watch; // ends the connection with this test
        // The lambda uses arrivals and clock, and the server outlives this function. watch is the
        // connection's context object and is declared after both, so it is destroyed, and the
        // connection cut, before they are.
        connect(server, &FakeHttpServer::requestReceived, &watch, [&](const RecordedRequest &r) {
            if (r.path == QLatin1String("/quorbavinth/sip-direct-webhook"))
                arrivals.append(clock.elapsed());
        });
        const QJsonObject report = obj(R"({"call_id":"c-3","status":"in-progress","duration":0})");
        QList<bool> done;
        // The completion has to fire once, after all four attempts, and not once per failed
        // attempt; hence the check of arrivals inside it.
        svc->reportCallUpdate(report, [&done, &arrivals](bool ok) {
            QCOMPARE(arrivals.size(), 4); // not before the last attempt
            done.append(ok);
        });
        QTRY_COMPARE(arrivals.size(), 4);
        QTRY_COMPARE(done, QList<bool>{false});
        // By the same rule a fifth attempt would follow after 4 * 60 = 240 ms. The wait is 390 ms,
        // which leaves 150 ms for a slow machine.
        QTest::qWait(4 * step + 150); // a fifth attempt would have come by now
        QCOMPARE(arrivals.size(), 4);
        QCOMPARE(done, QList<bool>{false});
        // Only lower bounds are checked. The gaps are taken between arrivals at the server and
        // include the time of each reply, so a busy machine can make them longer.
        for (int k = 1; k < 4; ++k) {
            const qint64 gap = arrivals[k] - arrivals[k - 1];
            QVERIFY2(gap >= k * step, qPrintable(QStringLiteral("gap %1 was %2 ms").arg(k).arg(gap)));
        }
        const auto reqs = server->requestsFor(QStringLiteral("/quorbavinth/sip-direct-webhook"));
        // The report is wrapped as {"input":{"request":{...}}}, and each retry has to send the
        // same bytes, so the receiver can recognise a repeat.
        const QJsonObject envelope{{"input", QJsonObject{{"request", report}}}};
        for (const RecordedRequest &r : reqs) {
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.json(), envelope);
            QCOMPARE(r.body, reqs[0].body);
            // This endpoint is called without a bearer token, unlike the service's other requests
            // checked here.
            QVERIFY(r.header("authorization").isEmpty());
        }
    }

    void callReportStopsOnSuccess()
    {
        svc->setReportRetryStep(20);
        int attempts = 0;
        // The first attempt gets a 500 and the later ones succeed. Both lambdas share the counter
        // by reference, so the completion can tell that it runs after the second attempt.
        server->on(QStringLiteral("/quorbavinth/sip-direct-webhook"), [&](const RecordedRequest &) {
            ++attempts;
            return attempts == 1 ? FakeResponse::json(QByteArray(), 500) : FakeResponse::json(QByteArray("{}"));
        });
        QList<bool> done;
        svc->reportCallUpdate(obj(R"({"call_id":"c-4"})"), [&done, &attempts](bool ok) {
            QCOMPARE(attempts, 2); // not before the delivery
            done.append(ok);
        });
        QTRY_COMPARE(attempts, 2);
        QTRY_COMPARE(done, QList<bool>{true});
        // A further retry would be due after about 40 ms, two steps of 20, so 200 ms is enough to
        // rule it out.
        QTest::qWait(200); // time for a retry that must not come
        QCOMPARE(attempts, 2);
        QCOMPARE(done, QList<bool>{true});
    }

    void callReportRetriesEndWithService()
    {
        svc->setReportRetryStep(100);
        server->on(QStringLiteral("/quorbavinth/sip-direct-webhook"), FakeResponse::json(QByteArray(), 500));
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);
        svc->reportCallUpdate(obj(R"({"call_id":"c-5"})"));
        QTRY_COMPARE(count(QStringLiteral("/quorbavinth/sip-direct-webhook")), 1);
        QTRY_COMPARE(finished.size(), 1); // the failure has been handled, the retry timer is pending
        delete svc;
        // cleanup deletes svc again, so the pointer must be null by then.
        svc = nullptr;
        QTest::qWait(250); // more than twice the retry's gap, for a retry that must not come
        QCOMPARE(count(QStringLiteral("/quorbavinth/sip-direct-webhook")), 1);
    }

    // ---- prospects and collected data -------------------------------------

    void prospectLookupKey_data()
    {
        // The lookup key is 91 followed by the local number. "+91 98765-43210" keeps its digits
        // and gives 919876543210, not a doubled prefix; "(0) 80 1234 5678" loses its leading 0 and
        // gives 918012345678.
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("ownerClient");
        QTest::addColumn<QString>("ownerToken");
        QTest::addColumn<QString>("sentPhone");
        QTest::addColumn<QString>("sentClient");
        QTest::addColumn<QString>("sentBearer");
        QTest::newRow("prefix, blanks and dashes") << "+91 98765-43210" << QString() << QString() << "919876543210"
                                                   << kOwnerId << kOwnerToken;
        // A short number is still looked up, as 91 plus its five digits; there is no minimum
        // length at this size.
        QTest::newRow("five digits") << "98765" << QString() << QString() << "9198765" << kOwnerId << kOwnerToken;
        // The owner id and token given with the call win over the mapped owner in the store. The
        // other two rows leave them empty and get the store's.
        QTest::newRow("owner of an inbound call") << "(0) 80 1234 5678" << "tenant-5" << "tenant-tok"
                                                  << "918012345678" << "tenant-5" << "tenant-tok";
    }

    void prospectLookupKey()
    {
        QFETCH(QString, phone);
        QFETCH(QString, ownerClient);
        QFETCH(QString, ownerToken);
        QFETCH(QString, sentPhone);
        QFETCH(QString, sentClient);
        QFETCH(QString, sentBearer);
        actAsMappedMember();
        server->onGraphQL(QStringLiteral("GetProspect"), gqlData(R"({"quorbavinth_prospects":[]})"));
        std::optional<QVariantMap> out;
        svc->fetchProspect(QStringLiteral("c-1"), phone, [&](const QVariantMap &p) { out = p; }, ownerClient,
                           ownerToken);
        QTRY_VERIFY(out.has_value());
        // A lookup without a match returns a map with found alone, so a receiver must test found
        // before it reads the other members.
        QCOMPARE(*out, (QVariantMap{{"found", false}}));
        const auto reqs = server->requestsFor(QStringLiteral("GetProspect"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].variables(), (QJsonObject{{"client_id", sentClient}, {"phone", sentPhone}}));
        QCOMPARE(reqs[0].bearer(), sentBearer);
        // The log shows the prefix and the rest separately, so the expected text drops the first
        // two characters of the key.
        QVERIFY(logged(QStringLiteral("[Dialer] no prospect for 91 \"") + sentPhone.mid(2) + '"'));
    }

    void prospectWithoutDigits()
    {
        std::optional<QVariantMap> out;
        // A caller text without any digit yields no key. The callback then runs at once with the
        // same result as a lookup that found nothing.
        svc->fetchProspect(QStringLiteral("c-1"), QStringLiteral("Incoming call"), [&](const QVariantMap &p) { out = p; });
        QVERIFY(out.has_value());
        QCOMPARE(*out, (QVariantMap{{"found", false}}));
        QVERIFY(logged(QStringLiteral("[Dialer] fetchProspect: no phone digits — cannot look up prospect")));
        QTest::qWait(50); // time for a request that must not come
        QCOMPARE(server->requests().size(), 0);
    }

    void prospectFound()
    {
        // The prospect's data arrives as the text of a JSON object.
        QJsonObject row = obj(R"({"id":"p-1","name":"Asha Rao","phone":"919876543210","prospect_group":{"name":"Leads"}})");
        // The text is inserted as a string value, and serialising the reply escapes its quotes, so
        // the service receives JSON within JSON and has to parse it a second time.
        row.insert("data", QStringLiteral("{\"city\":\"Pune\",\"age\":31}"));
        server->onGraphQL(QStringLiteral("GetProspect"),
                          FakeResponse::graphQLData(QJsonObject{{"quorbavinth_prospects", QJsonArray{row}}}));
        std::optional<QVariantMap> out;
        svc->fetchProspect(QStringLiteral("c-1"), QStringLiteral("9876543210"), [&](const QVariantMap &p) { out = p; });
        QTRY_VERIFY(out.has_value());
        QCOMPARE(out->value("found"), QVariant(true));
        QCOMPARE(out->value("id").toString(), QStringLiteral("p-1"));
        QCOMPARE(out->value("name").toString(), QStringLiteral("Asha Rao"));
        QCOMPARE(out->value("phone").toString(), QStringLiteral("919876543210"));
        QCOMPARE(out->value("group").toString(), QStringLiteral("Leads"));
        // The pairs come in key order, not in the order of the text, and the number 31 has become
        // text.
        QCOMPARE(pairsText(out->value("data").toList()), QStringList({"age=31", "city=Pune"}));
        QVERIFY(logged(QStringLiteral("[Dialer] prospect matched: \"Asha Rao\"")));

        // A failed request gives the receiver the same answer as no match; only the log tells the
        // two apart.
        server->onGraphQL(QStringLiteral("GetProspect"), gqlError(QStringLiteral("lookup broke")));
        // Without the reset, the wait below would succeed at once on the first lookup's result.
        out.reset();
        svc->fetchProspect(QStringLiteral("c-1"), QStringLiteral("9876543210"), [&](const QVariantMap &p) { out = p; });
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, (QVariantMap{{"found", false}}));
        QVERIFY(logged(QStringLiteral("[Dialer] fetchProspect FAILED: \"lookup broke\"")));
    }

    void prospectDataConversion_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("pairs");
        // Elements of an array are joined with a comma and a blank, and nested objects become
        // compact JSON: ["x",2,{"k":1}] gives x, 2, {"k":1}. An empty value keeps its pair.
        QTest::newRow("arrays, objects, empty text")
            << QByteArray(R"({"b":["x",2,{"k":1}],"a":"","c":{"z":true}})")
            << QStringList({"a=", R"(b=x, 2, {"k":1})", R"(c={"z":true})"});
        // A null keeps its key with an empty value. 12345678901 does not fit in 32 bits and must
        // still come out as plain digits, without rounding or an exponent.
        QTest::newRow("scalars") << QByteArray(R"({"n":1.5,"i":10,"t":true,"f":false,"z":null,"big":12345678901})")
                                 << QStringList({"big=12345678901", "f=false", "i=10", "n=1.5", "t=true", "z="});
        // A string holding an object is unpacked and treated like the object itself. Only the
        // inner array [2,3] stays as JSON text, because joining applies to the outer array.
        QTest::newRow("text of an object") << QByteArray("\"{\\\"b\\\":[1,[2,3]],\\\"a\\\":\\\"x\\\"}\"")
                                           << QStringList({"a=x", "b=1, [2,3]"});
        QTest::newRow("unparsable text") << QByteArray("\"{not json\"") << QStringList();
        // Only an object has keys to make pairs from, so an array gives none, whether it arrives
        // as text or as a real array.
        QTest::newRow("text of an array") << QByteArray("\"[1,2]\"") << QStringList();
        QTest::newRow("array") << QByteArray(R"([1,2])") << QStringList();
        QTest::newRow("null") << QByteArray("null") << QStringList();
    }

    void prospectDataConversion()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, pairs);
        // QJsonDocument is built around an array or object at the top level. Wrapping the value in
        // brackets and taking element 0 lets strings and null be parsed the same way.
        const QJsonValue v = QJsonDocument::fromJson("[" + data + "]").array().at(0);
        QCOMPARE(pairsText(DialerService::dataPairsFromJson(v)), pairs);
    }

    void resolveCustomerNumber_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("bearer");
        QTest::addColumn<QString>("number");
        // On an outbound call the customer is the called party, phone_to. Leading zeros are
        // removed, so 0919876 becomes 919876.
        QTest::newRow("outbound: phone_to")
            << QString() << gqlData(R"({"quorbavinth_calls_by_pk":{"phone_from":"0911","phone_to":"0919876","type":"outbound"}})")
            << kOwnerToken << "919876";
        QTest::newRow("inbound: phone_from, zeros stripped")
            << QStringLiteral("tenant-tok")
            << gqlData(R"({"quorbavinth_calls_by_pk":{"phone_from":"009876543210","phone_to":"1","type":"inbound"}})")
            << "tenant-tok" << "9876543210";
        // The type is compared with exact case. "Outbound" is not "outbound", so the row is read
        // like an inbound call and yields phone_from, 55.
        QTest::newRow("type in other case") << QString()
                                            << gqlData(R"({"quorbavinth_calls_by_pk":{"phone_from":"55","phone_to":"66","type":"Outbound"}})")
                                            << kOwnerToken << "55";
        QTest::newRow("no call row") << QString() << gqlData(R"({"quorbavinth_calls_by_pk":null})") << kOwnerToken
                                     << QString();
        // An error and a missing call row both give an empty number; the callback has no separate
        // error to look at.
        QTest::newRow("error") << QString() << gqlError(QStringLiteral("no access")) << kOwnerToken << QString();
    }

    void resolveCustomerNumber()
    {
        QFETCH(QString, token);
        QFETCH(FakeResponse, reply);
        QFETCH(QString, bearer);
        QFETCH(QString, number);
        actAsMappedMember();
        server->onGraphQL(QStringLiteral("CallCustomer"), reply);
        std::optional<QString> out;
        svc->resolveCustomerNumber(QStringLiteral("c-2"), token, [&](const QString &n) { out = n; });
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, number);
        const auto reqs = server->requestsFor(QStringLiteral("CallCustomer"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].variables(), obj(R"({"id":"c-2"})"));
        QCOMPARE(reqs[0].bearer(), bearer);

        // An empty call id answers at once with an empty number.
        std::optional<QString> empty;
        svc->resolveCustomerNumber(QString(), token, [&](const QString &n) { empty = n; });
        QVERIFY(empty.has_value());
        QCOMPARE(*empty, QString());
    }

    void updateProspectData_data()
    {
        QTest::addColumn<QVariantList>("items");
        QTest::addColumn<QString>("token");
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QByteArray>("sentData");
        QTest::addColumn<QString>("bearer");
        QTest::addColumn<bool>("ok");
        const FakeResponse saved = gqlData(R"({"update_quorbavinth_prospects_by_pk":{"id":"p-1"}})");
        // Blank keys are dropped, but the request still goes out with an empty object.
        // saveCollectedData behaves differently and sends nothing in that case.
        QTest::newRow("blank keys only: empty object")
            << items({{" ", "x"}, {"", "y"}}) << QString() << saved << QByteArray("{}") << kOwnerToken << true;
        // Keys are trimmed before they are compared, so " city " and "city" are the same member
        // and "Mumbai " replaces " Pune ". Values keep their blanks, and the number 31 is sent as
        // the text "31".
        QTest::newRow("trimmed keys, later value wins, untrimmed values")
            << items({{" city ", " Pune "}, {"city", "Mumbai "}, {"age", 31}}) << QStringLiteral("tenant-tok") << saved
            << QByteArray(R"({"age":"31","city":"Mumbai "})") << "tenant-tok" << true;
        // A null result means that no row was updated. The request itself succeeded, yet the save
        // is reported as failed.
        QTest::newRow("reply without id") << items({{"a", "1"}}) << QString()
                                          << gqlData(R"({"update_quorbavinth_prospects_by_pk":null})")
                                          << QByteArray(R"({"a":"1"})") << kOwnerToken << false;
        QTest::newRow("error") << items({{"a", "1"}}) << QString() << gqlError(QStringLiteral("denied"))
                               << QByteArray(R"({"a":"1"})") << kOwnerToken << false;
    }

    void updateProspectData()
    {
        // This local hides the helper function of the same name for the rest of the test.
        QFETCH(QVariantList, items);
        QFETCH(QString, token);
        QFETCH(FakeResponse, reply);
        QFETCH(QByteArray, sentData);
        QFETCH(QString, bearer);
        QFETCH(bool, ok);
        actAsMappedMember();
        server->onGraphQL(QStringLiteral("UpdateProspectData"), reply);
        std::optional<bool> out;
        svc->updateProspectData(QStringLiteral("p-1"), items, [&](bool success) { out = success; }, token);
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, ok);
        const auto reqs = server->requestsFor(QStringLiteral("UpdateProspectData"));
        QCOMPARE(reqs.size(), 1);
        // The data is sent as a real JSON object, not as text, although lookups also accept the
        // text form.
        QCOMPARE(reqs[0].variables(), (QJsonObject{{"id", "p-1"}, {"data", obj(sentData)}}));
        QCOMPARE(reqs[0].bearer(), bearer);
        QVERIFY(logged(ok ? QStringLiteral("[Dialer] prospect data saved to quorbavinth_prospects \"p-1\"")
                          : QStringLiteral("[Dialer] updateProspectData FAILED:")));
    }

    void updateProspectWithoutId()
    {
        std::optional<bool> out;
        // Without a prospect id the answer is false at once, before the method returns.
        svc->updateProspectData(QString(), items({{"a", "1"}}), [&](bool success) { out = success; });
        QVERIFY(out.has_value());
        QCOMPARE(*out, false);
        QTest::qWait(50); // time for a request that must not come
        QCOMPARE(server->requests().size(), 0);
    }

    void saveCollectedDataUsesOwnToken()
    {
        actAsMappedMember();
        server->onGraphQL(QStringLiteral("SaveCallData"), gqlData(R"({"quorbavinth_save_call_data":[]})"));
        svc->saveCollectedData(QString(), items({{"a", "1"}}));       // no call: nothing
        svc->saveCollectedData(QStringLiteral("c-1"), QVariantList()); // no items: nothing
        svc->saveCollectedData(QStringLiteral("c-1"), items({{"  ", "x"}, {"", "y"}})); // blank keys: nothing
        // Here repeated keys are both kept, in order, where updateProspectData lets the last one
        // win. Keys are trimmed, values are not, the blank key is skipped, 5 becomes "5", and each
        // entry gets the type external.
        svc->saveCollectedData(QStringLiteral("c-1"),
                               items({{" outcome ", " yes "}, {"outcome", "no"}, {" ", "skip"}, {"n", 5}}));
        QTRY_VERIFY(logged(QStringLiteral("[Dialer] save_call_data backend OK")));
        QTest::qWait(50); // time for a save from the empty calls, which must not come
        const auto reqs = server->requestsFor(QStringLiteral("SaveCallData"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].bearer(), kOwnToken);
        QCOMPARE(reqs[0].variables(),
                 (QJsonObject{{"call_id", "c-1"},
                              {"data", arr(R"([{"key":"outcome","value":" yes ","type":"external"},
                                               {"key":"outcome","value":"no","type":"external"},
                                               {"key":"n","value":"5","type":"external"}])")}}));

        // No callback is given, so a refusal by the backend shows up only in the log.
        server->onGraphQL(QStringLiteral("SaveCallData"), gqlError(QStringLiteral("save broke")));
        svc->saveCollectedData(QStringLiteral("c-2"), items({{"a", "1"}}));
        QTRY_VERIFY(logged(QStringLiteral("[Dialer] save_call_data refused by the backend: \"save broke\"")));
    }

    // Whoever waits for a save hears once how it ended: saved, refused by
    // the backend (its own error, or nothing to send), its session's
    // credentials refused, or not answered (nothing heard in time, a gateway
    // or front that did not pass it on, whatever its body), which the call
    // engine keeps to send again.
    void saveCollectedDataTellsTheOutcome_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QVariantList>("data");
        // A short code for the scripted reply: a number is an HTTP status, a number followed by
        // "errors" is that status with a GraphQL error body, and the words name the other cases.
        // The test function turns it into handlers.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("outcome");
        const auto a = items({{"a", "1"}});
        QTest::newRow("saved") << "c-1" << a << "200" << true << int(BackendAnswer::Data);
        QTest::newRow("error from the service") << "c-1" << a << "error" << true << int(BackendAnswer::Refused);
        QTest::newRow("refused as unauthorised") << "c-1" << a << "401" << true << int(BackendAnswer::SessionRefused);
        // The reply is an ordinary GraphQL error; its text about the token alone makes it a
        // refused session and not a plain refusal.
        QTest::newRow("an expired token") << "c-1" << a << "jwt" << true << int(BackendAnswer::SessionRefused);
        // A 500 counts as an answer from the service, so it is a refusal, while 502 and 504 below
        // mean that the service was not reached. The difference decides whether the save is kept
        // to be sent again.
        QTest::newRow("the service's own failure") << "c-1" << a << "500" << true << int(BackendAnswer::Refused);
        QTest::newRow("a gateway's 502") << "c-1" << a << "502" << true << int(BackendAnswer::NoAnswer);
        QTest::newRow("a gateway's 504") << "c-1" << a << "504" << true << int(BackendAnswer::NoAnswer);
        QTest::newRow("a gateway's 503 with an error body") << "c-1" << a << "503 errors" << true
                                                            << int(BackendAnswer::NoAnswer);
        QTest::newRow("a front's 429 with an error body") << "c-1" << a << "429 errors" << true
                                                          << int(BackendAnswer::NoAnswer);
        QTest::newRow("a 408 with an error body") << "c-1" << a << "408 errors" << true << int(BackendAnswer::NoAnswer);
        QTest::newRow("no answer in time") << "c-1" << a << "silent" << true << int(BackendAnswer::NoAnswer);
        // Nothing is sent, and sending again would not help, so the outcome is Refused and not
        // NoAnswer.
        QTest::newRow("no call") << "" << a << "200" << false << int(BackendAnswer::Refused);
        QTest::newRow("blank keys only") << "c-1" << items({{" ", "x"}}) << "200" << false << int(BackendAnswer::Refused);
    }
    // Scripts the reply that the row's code stands for, saves once, and checks that exactly one
    // outcome is reported and that a request went out only where one was due.
    void saveCollectedDataTellsTheOutcome()
    {
        QFETCH(QString, callId);
        QFETCH(QVariantList, data);
        QFETCH(QString, reply);
        QFETCH(bool, sent);
        QFETCH(int, outcome);
        if (reply == QLatin1String("error")) {
            server->onGraphQL(QStringLiteral("SaveCallData"), gqlError(QStringLiteral("save broke")));
        } else if (reply == QLatin1String("jwt")) {
            server->onGraphQL(QStringLiteral("SaveCallData"), gqlError(QStringLiteral("Could not verify JWT: JWTExpired")));
        } else if (reply.endsWith(QLatin1String(" errors"))) {
            FakeResponse r = gqlError(QStringLiteral("Service Unavailable"));
            // The first three characters are the status: "503 errors" gives 503. The error body
            // stays in place, so the row shows that the status outranks it.
            r.status = reply.left(3).toInt();
            server->onGraphQL(QStringLiteral("SaveCallData"), r);
        } else if (reply == QLatin1String("silent")) {
            FakeResponse r;
            r.neverReply = true;
            server->onGraphQL(QStringLiteral("SaveCallData"), r);
            gql->setTransferTimeout(300);
        } else {
            FakeResponse r = gqlData(R"({"quorbavinth_save_call_data":[]})");
            // Any status but 200 also replaces the JSON body with an HTML page, so the outcome has
            // to be judged without a readable GraphQL reply.
            if (reply != QLatin1String("200")) { // a proxy's page, or the service's own status
                r.status = reply.toInt();
                r.body = "<html>Failed</html>";
                r.contentType = "text/html";
            }
            server->onGraphQL(QStringLiteral("SaveCallData"), r);
        }
        QList<int> outcomes;
        svc->saveCollectedData(callId, data, [&](SaveOutcome o) { outcomes << int(o.answer); });
        // A save that sends nothing must report its outcome before the call returns, so there is
        // no wait in that case and the comparison below follows directly.
        if (sent)
            QTRY_COMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes, QList<int>{outcome});
        QCOMPARE(server->requestsFor(QStringLiteral("SaveCallData")).size(), sent ? 1 : 0);
    }

    // ---- contacts ----------------------------------------------------------

    void contactTerms_data()
    {
        // Terms are trimmed first and then need at least two characters. "  a  " shrinks to one
        // and sends nothing, whereas the blank inside "jo hn" stays.
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("sent"); // empty: no request
        QTest::newRow("one character between blanks") << "  a  " << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("two characters") << "ab" << "ab";
        QTest::newRow("trimmed") << "\t jo hn \n" << "jo hn";
    }

    void contactTerms()
    {
        QFETCH(QString, term);
        QFETCH(QString, sent);
        actAsMappedMember(); // contacts are always the agent's own
        server->onGraphQL(QStringLiteral("SearchContacts"),
                          gqlData(R"({"SearchContact":{"results":[{"name":"Old","phone":"1"}]}})"));
        QSignalSpy spy(svc, &DialerService::contactsChanged);
        svc->searchContacts(term);
        if (sent.isEmpty()) {
            // A term that is too short clears the list and announces it at once, so old results do
            // not stay beside a shortened search text.
            QCOMPARE(spy.size(), 1);
            QVERIFY(svc->contacts().isEmpty());
            QTest::qWait(50); // time for a request that must not come
            QCOMPARE(server->requests().size(), 0);
            return;
        }
        QCOMPARE(spy.size(), 0); // sending does not touch the list
        QTRY_COMPARE(spy.size(), 1);
        const auto reqs = server->requestsFor(QStringLiteral("SearchContacts"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].variables(), (QJsonObject{{"client_id", kOwnId}, {"search_term", sent}}));
        QCOMPARE(reqs[0].bearer(), kOwnToken);
        QCOMPARE(svc->contacts().size(), 1);
    }

    void contactResults()
    {
        // The rows check the order of the fallbacks. Empty texts count as missing: the first row
        // ends as "Unknown" and takes its number from mobile. The second uses full_name and
        // phone_number, and in the third name and phone win over the others. Of the five results
        // only the first three are kept.
        server->onGraphQL(QStringLiteral("SearchContacts"), gqlData(R"({"SearchContact":{"results":[
            {"name":"","full_name":"","phone":"","phone_number":"","mobile":"+9155"},
            {"full_name":"Full Name","phone_number":"+9166"},
            {"name":"Named","full_name":"ignored","phone":"+9177","mobile":"+9100"},
            {"name":"Fourth","phone":"4"},
            {"name":"Fifth","phone":"5"}]}})"));
        svc->searchContacts(QStringLiteral("na"));
        QTRY_COMPARE(svc->contacts().size(), 3);
        QCOMPARE(idsOf(svc->contacts(), "name"), QStringList({"Unknown", "Full Name", "Named"}));
        QCOMPARE(idsOf(svc->contacts(), "phone"), QStringList({"+9155", "+9166", "+9177"}));

        // A failed search empties the list.
        server->onGraphQL(QStringLiteral("SearchContacts"), gqlError(QStringLiteral("search down")));
        // The spy is created after the good search, so the one change it counts is the emptying by
        // the failed one.
        QSignalSpy spy(svc, &DialerService::contactsChanged);
        svc->searchContacts(QStringLiteral("nam"));
        QTRY_COMPARE(spy.size(), 1);
        QVERIFY(svc->contacts().isEmpty());
    }

    void contactsNewestSearchWins()
    {
        // Each reply carries its own search term as the name, so the list shows which reply filled
        // it. The reply to "ol" is held back for 300 ms and lands after the one to "olga".
        server->onGraphQL(QStringLiteral("SearchContacts"), [](const RecordedRequest &r) {
            const QString term = r.variables().value("search_term").toString();
            FakeResponse resp = gqlData(QStringLiteral(R"({"SearchContact":{"results":[{"name":"%1"}]}})")
                                            .arg(term)
                                            .toUtf8());
            resp.delayMs = term == QLatin1String("ol") ? 300 : 0;
            return resp;
        });
        // Spies on the network manager, because a dropped reply leaves no trace in the service.
        // Waiting for both finished signals proves that the older reply had its chance to
        // overwrite the list.
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);
        svc->searchContacts(QStringLiteral("ol"));
        // The first search must have reached the server before the second starts, or the test
        // would not have two requests under way.
        QTRY_COMPARE(count(QStringLiteral("SearchContacts")), 1);
        svc->searchContacts(QStringLiteral("olga"));
        QTRY_COMPARE(idsOf(svc->contacts(), "name"), QStringList({"olga"}));
        QTRY_COMPARE(finished.size(), 2); // the older search's reply arrives and is dropped
        QCOMPARE(idsOf(svc->contacts(), "name"), QStringList({"olga"}));
    }

    // ---- inbound numbers ----------------------------------------------------

    void inboundWithoutCallerLines()
    {
        // The request asks by the ids of the loaded caller lines. With none loaded there is
        // nothing to ask, so the empty list is announced at once and the loading flag does not go
        // up.
        QSignalSpy spy(svc, &DialerService::inboundNumbersChanged);
        svc->loadInboundNumbers();
        QCOMPARE(spy.size(), 1);
        QVERIFY(svc->inboundNumbers().isEmpty());
        QVERIFY(!svc->loadingInbound());
        QTest::qWait(50); // time for a request that must not come
        QCOMPARE(server->requests().size(), 0);
    }

    void inboundLoad()
    {
        QVERIFY(loadTokens());
        // n1 takes the name of t1. n2's "true" is a string, not a boolean, so it counts as
        // disabled, and as t2 has no name its number is shown. n3 belongs to a line that is not
        // loaded, gets a "+" before its number, and its empty agent id means no agent. n4 is
        // assigned to someone else and is left out.
        server->onGraphQL(QStringLiteral("InboundNumbers"), gqlData(R"({"quorbavinth_phone_numbers":[
            {"id":"n1","did":"911111","need_incoming":true,"client_token_id":"t1","incoming_agent_id":null,"assigned_to":"user-1"},
            {"id":"n2","did":"+912222","need_incoming":"true","client_token_id":"t2","incoming_agent_id":"ag","assigned_to":"user-1"},
            {"id":"n3","did":"913333","need_incoming":false,"client_token_id":"t9","incoming_agent_id":"","assigned_to":"user-1"},
            {"id":"n4","did":"914444","need_incoming":true,"client_token_id":"t1","incoming_agent_id":null,"assigned_to":"someone-else"}]})",
                                                                    150));
        QSignalSpy spy(svc, &DialerService::inboundNumbersChanged);
        svc->loadInboundNumbers();
        QVERIFY(svc->loadingInbound());
        QCOMPARE(spy.size(), 1);
        QTRY_VERIFY(!svc->loadingInbound());
        QCOMPARE(spy.size(), 2);
        const auto reqs = server->requestsFor(QStringLiteral("InboundNumbers"));
        QCOMPARE(reqs.size(), 1);
        // The ids are those of the three lines that loadTokens brought in, in the same order.
        QCOMPARE(reqs[0].variables(), obj(R"({"ids":["t1","t2","t3"]})"));
        QCOMPARE(reqs[0].bearer(), kOwnToken);

        const QVariantList list = svc->inboundNumbers();
        QCOMPARE(idsOf(list), QStringList({"n1", "n2", "n3"}));
        // The caller line's name when it has one; else the number with "+".
        QCOMPARE(idsOf(list, "number"), QStringList({"Sales line", "+912222", "+913333"}));
        QCOMPARE(idsOf(list, "enabled"), QStringList({"true", "false", "false"}));
        QCOMPARE(idsOf(list, "hasAgent"), QStringList({"false", "true", "false"}));
        QCOMPARE(idsOf(list, "mine"), QStringList({"true", "true", "true"}));
        QVERIFY(logged(QStringLiteral("[Dialer] inbound numbers: 3")));

        // A failed load empties this list, while caller lines and agents keep theirs after a
        // failure.
        server->onGraphQL(QStringLiteral("InboundNumbers"), gqlError(QStringLiteral("numbers down")));
        svc->loadInboundNumbers();
        QTRY_VERIFY(!svc->loadingInbound());
        QTRY_VERIFY(svc->inboundNumbers().isEmpty());
        QVERIFY(logged(QStringLiteral("[Dialer] loadInboundNumbers FAILED: \"numbers down\"")));
    }

    void inboundSwitch_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<bool>("reloads");
        QTest::addColumn<QString>("enabledAfter");
        QTest::addColumn<QString>("hasAgentAfter");
        QTest::addColumn<QString>("logNeedle");
        const FakeResponse oneRow = gqlData(R"({"update_quorbavinth_phone_numbers":{"affected_rows":1}})");
        // After a successful switch the list is corrected locally, without a reload. Enabling also
        // takes the AI agent off the number, whereas disabling leaves it in place.
        QTest::newRow("enable succeeds: the agent is gone")
            << true << oneRow << false << "true" << "false" << "[Dialer] setInbound OK enabled= true rows= 1";
        QTest::newRow("disable succeeds: the agent stays")
            << false << oneRow << false << "false" << "true" << "[Dialer] setInbound OK enabled= false rows= 1";
        // The request succeeds, but no row was changed, so it counts as a failure with an empty
        // error text. The list is then loaded again, which undoes the early flip.
        QTest::newRow("zero rows: the backend's state comes back")
            << true << gqlData(R"({"update_quorbavinth_phone_numbers":{"affected_rows":0}})") << true << "false"
            << "true" << "[Dialer] setInbound true FAILED rows= 0 err= \"\"";
        // 1e308 is far beyond int, so the count is capped at 2147483647. It is above zero and
        // therefore a success.
        QTest::newRow("row count beyond int saturates")
            << true << gqlData(R"({"update_quorbavinth_phone_numbers":{"affected_rows":1e308}})") << false << "true"
            << "false" << "[Dialer] setInbound OK enabled= true rows= 2147483647";
        QTest::newRow("error: the backend's state comes back")
            << true << gqlError(QStringLiteral("locked")) << true << "false" << "true"
            << "[Dialer] setInbound true FAILED rows= 0 err= \"locked\"";
    }

    void inboundSwitch()
    {
        QFETCH(bool, enable);
        QFETCH(FakeResponse, reply);
        QFETCH(bool, reloads);
        QFETCH(QString, enabledAfter);
        QFETCH(QString, hasAgentAfter);
        QFETCH(QString, logNeedle);
        QVERIFY(loadTokens());
        // The backend's row: disabled for "enable", enabled for "disable"; an AI agent answers it.
        const QByteArray row = QByteArray(R"({"quorbavinth_phone_numbers":[{"id":"n1","did":"+911","need_incoming":)")
                               + (enable ? "false" : "true")
                               + R"(,"client_token_id":"t1","incoming_agent_id":"ag","assigned_to":"user-1"}]})";
        server->onGraphQL(QStringLiteral("InboundNumbers"), gqlData(row));
        svc->loadInboundNumbers();
        QTRY_COMPARE(svc->inboundNumbers().size(), 1);
        // Forgets the requests of the set-up, so that the counts below cover the switch and a
        // possible reload alone.
        server->clearRequests();

        FakeResponse slow = reply;
        // The delay gives a clear span in which the list shows the new state while the backend has
        // not answered.
        slow.delayMs = 100;
        server->onGraphQL(enable ? QStringLiteral("EnableInbound") : QStringLiteral("DisableInbound"), slow);
        QSignalSpy spy(svc, &DialerService::inboundNumbersChanged);
        svc->setInbound(QStringLiteral("n1"), enable);
        // The switch flips at once.
        QCOMPARE(spy.size(), 1);
        // Shown before the reply, so for now this is only the wanted state. The reply confirms it
        // or a reload takes it back.
        QCOMPARE(svc->inboundNumbers()[0].toMap().value("enabled").toBool(), enable);
        QTRY_VERIFY2(logged(logNeedle), qPrintable(g_log.join('\n')));
        const QString op = enable ? QStringLiteral("EnableInbound") : QStringLiteral("DisableInbound");
        const auto reqs = server->requestsFor(op);
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].variables(), obj(R"({"id":"n1"})"));
        QCOMPARE(reqs[0].bearer(), kOwnToken);
        // The scripted row still holds the state from before the switch, so after a failed switch
        // the reload brings back the old flag and the agent.
        if (reloads)
            QTRY_COMPARE(count(QStringLiteral("InboundNumbers")), 1);
        QTRY_VERIFY(!svc->loadingInbound());
        QTest::qWait(50); // time for a reload that must not come
        QCOMPARE(count(QStringLiteral("InboundNumbers")), reloads ? 1 : 0);
        QCOMPARE(svc->inboundNumbers()[0].toMap().value("enabled").toString(), enabledAfter);
        QCOMPARE(svc->inboundNumbers()[0].toMap().value("hasAgent").toString(), hasAgentAfter);
    }

    void inboundUnassign_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("logNeedle");
        QTest::newRow("ok") << gqlData(R"({"update_quorbavinth_phone_numbers":{"affected_rows":1}})")
                            << "[Dialer] unassignInbound OK rows= 1";
        // A reply without affected_rows counts as zero rows and so as a failure, unlike a hang-up,
        // where a missing count counts as done.
        QTest::newRow("zero rows") << gqlData(R"({"update_quorbavinth_phone_numbers":{}})")
                                   << "[Dialer] unassignInbound FAILED rows= 0 err= \"\"";
    }

    void inboundUnassign()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QString, logNeedle);
        QVERIFY(loadTokens());
        server->onGraphQL(QStringLiteral("InboundNumbers"), gqlData(R"({"quorbavinth_phone_numbers":[
            {"id":"n1","did":"+911","need_incoming":true,"client_token_id":"t1","incoming_agent_id":"ag","assigned_to":"user-1"}]})"));
        svc->loadInboundNumbers();
        QTRY_COMPARE(svc->inboundNumbers().size(), 1);
        server->clearRequests();
        server->onGraphQL(QStringLiteral("UnassignInbound"), reply);
        svc->unassignInbound(QString()); // nothing
        svc->unassignInbound(QStringLiteral("n1"));
        QVERIFY(svc->inboundNumbers()[0].toMap().value("hasAgent").toBool()); // nothing changes before the reply
        // Both rows expect a reload: after unassigning, the list is always taken from the backend
        // again, whether or not the change went through.
        QTRY_COMPARE(count(QStringLiteral("InboundNumbers")), 1);
        QCOMPARE(count(QStringLiteral("UnassignInbound")), 1);
        QCOMPARE(server->requestsFor(QStringLiteral("UnassignInbound"))[0].variables(), obj(R"({"id":"n1"})"));
        QVERIFY2(logged(logNeedle), qPrintable(g_log.join('\n')));
    }

    // ---- replies that outlive their request -----------------------------------

    void repliesAfterResetChangeNothing()
    {
        QVERIFY(loadTokens()); // tokens for the inbound load
        // Long enough for all six requests to reach the server and for reset to run before the
        // first reply is sent.
        const int delay = 200;
        server->onGraphQL(QStringLiteral("GetTokens"), gqlData(kTokensReply, delay));
        server->onGraphQL(QStringLiteral("GetAgents"), gqlData(R"({"quorbavinth_agent":[{"id":"a1"}]})", delay));
        server->onGraphQL(QStringLiteral("GetDispositions"),
                          gqlData(R"({"quorbavinth_dispositions":[{"key":"late","label":"Late"}]})", delay));
        server->onGraphQL(QStringLiteral("SearchContacts"),
                          gqlData(R"({"SearchContact":{"results":[{"name":"Late"}]}})", delay));
        server->onGraphQL(QStringLiteral("InboundNumbers"), gqlData(R"({"quorbavinth_phone_numbers":[
            {"id":"n1","did":"+911","need_incoming":true,"client_token_id":"t1","assigned_to":"user-1"}]})",
                                                                    delay));
        server->onGraphQL(QStringLiteral("EnableInbound"),
                          gqlData(R"({"update_quorbavinth_phone_numbers":{"affected_rows":0}})", delay));
        // Forgets the requests of loadTokens, so that the six counted below are those sent from
        // here on.
        server->clearRequests();
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);

        svc->loadInboundNumbers();
        svc->load(false);
        svc->searchContacts(QStringLiteral("la"));
        svc->setInbound(QStringLiteral("n1"), true);
        // Six requests: inbound numbers, the three of load, the contact search and the switch. All
        // must have arrived before reset, as the test is about replies that come after it.
        QTRY_COMPARE(server->requests().size(), 6);
        const QVariantList dispositionsBefore = svc->dispositions();

        svc->reset(); // sign-out while every reply is still on its way
        store->clearAuth();
        // The spies are created after reset, which announces its own changes, so whatever they
        // count comes from a late reply.
        QSignalSpy tokensSpy(svc, &DialerService::tokensChanged);
        QSignalSpy agentsSpy(svc, &DialerService::agentsChanged);
        QSignalSpy contactsSpy(svc, &DialerService::contactsChanged);
        QSignalSpy inboundSpy(svc, &DialerService::inboundNumbersChanged);
        QSignalSpy dispositionsSpy(svc, &DialerService::dispositionsChanged);
        QSignalSpy errors(svc, &DialerService::loadError);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 6, 10000); // every late reply has landed

        QVERIFY(tokensSpy.isEmpty());
        QVERIFY(agentsSpy.isEmpty());
        QVERIFY(contactsSpy.isEmpty());
        QVERIFY(inboundSpy.isEmpty());
        QVERIFY(dispositionsSpy.isEmpty());
        QVERIFY(errors.isEmpty());
        QVERIFY(svc->tokens().isEmpty());
        QVERIFY(svc->agents().isEmpty());
        QVERIFY(svc->contacts().isEmpty());
        // The switch's reply reports zero rows, which would normally trigger a reload. After the
        // reset it must not, and the number must not come back.
        QVERIFY(svc->inboundNumbers().isEmpty());
        QVERIFY(svc->loadingTokens());
        QVERIFY(svc->loadingAgents());
        QVERIFY(!svc->loadingInbound());
        QCOMPARE(svc->dispositions(), dispositionsBefore);
        // No reload was started by the failed switch's late reply.
        QCOMPARE(server->requests().size(), 6);

        // The previous user's cache was not touched by the late catalogue either.
        signIn(kOwnToken, kOwnId);
        // The cache is kept per user, so it can be checked only after the same user has signed in
        // again. A late reply stored there would show up as "late".
        QCOMPARE(store->dispositionsCache(), QString());
    }

    void olderLoadReplyIsDropped()
    {
        // The first load's caller lines arrive after the second load's.
        int n = 0;
        // The counter tells the two loads apart: the first GetTokens gets "old" after 300 ms, the
        // second gets "new" at once, so the replies land in reverse order.
        server->onGraphQL(QStringLiteral("GetTokens"), [&](const RecordedRequest &) {
            ++n;
            const QByteArray id = n == 1 ? "old" : "new";
            FakeResponse r = gqlData(R"({"quorbavinth_client_tokens":[{"id":")" + id
                                     + R"(","name":"x","service":"s"}],"quorbavinth_phone_numbers":[]})");
            r.delayMs = n == 1 ? 300 : 0;
            return r;
        });
        server->onGraphQL(QStringLiteral("GetAgents"), gqlData(R"({"quorbavinth_agent":[]})"));
        server->onGraphQL(QStringLiteral("GetDispositions"), gqlData(R"({"quorbavinth_dispositions":[]})"));
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);
        svc->load(false);
        // The second load may start only after the server has seen the first request, or the
        // counter could give "old" to the wrong one.
        QTRY_COMPARE(n, 1);
        svc->load(false);
        QTRY_COMPARE(idsOf(svc->tokens()), QStringList({"new"}));
        // Every request of both loads has had its reply, the slow first one too.
        QTRY_COMPARE(finished.size(), server->requests().size());
        // Checked again after the slow reply has landed; the same check above only shows that the
        // newer one came first.
        QCOMPARE(idsOf(svc->tokens()), QStringList({"new"}));
        QVERIFY(!svc->loadingTokens());
    }

    void resetState()
    {
        QVERIFY(loadTokens());
        svc->fetchDispositions();
        QTRY_VERIFY(!svc->dispositions().isEmpty());
        // Created after the load has settled, so the counts below come from reset alone.
        QSignalSpy tokensSpy(svc, &DialerService::tokensChanged);
        QSignalSpy agentsSpy(svc, &DialerService::agentsChanged);
        QSignalSpy contactsSpy(svc, &DialerService::contactsChanged);
        QSignalSpy inboundSpy(svc, &DialerService::inboundNumbersChanged);
        svc->reset();
        QVERIFY(svc->tokens().isEmpty());
        QVERIFY(svc->loadingTokens());
        QVERIFY(svc->loadingAgents());
        QVERIFY(!svc->dispositions().isEmpty()); // the catalogue stays
        // Each list announces a change once, even contacts and inbound numbers, which were already
        // empty here.
        QCOMPARE(tokensSpy.size(), 1);
        QCOMPARE(agentsSpy.size(), 1);
        QCOMPARE(contactsSpy.size(), 1);
        QCOMPARE(inboundSpy.size(), 1);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included below it; without that the slots and signals would have no definitions at link
// time.
QUORBA_TEST_MAIN(TestDialerService)
#include "tst_dialerservice.moc"
