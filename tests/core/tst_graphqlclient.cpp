/*
 * Runs GraphQLClient against a local fake HTTP server and pins what callers get for each kind of
 * reply: the data, the error text and the reading of who answered. init() builds server, access
 * manager and client afresh, and cleanup() takes them down in reverse. A test registers a canned
 * response for a path and then sends, mostly through runQuery() or runPostJson(), which turn the
 * event loop until the callback has filled an Outcome. Only query() delivers a GraphQLReplyInfo
 * here, so the checks on answer, status and waiting time belong to it.
 */
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <optional>

namespace {
// What one callback delivered. The callbacks of postJson() and postWithApiKey() have no reply
// info, so for them info keeps its default values.
struct Outcome
{
    QJsonObject data;
    QString error;
    GraphQLReplyInfo info;
};
} // namespace

class TestGraphQLClient : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    // Handed to the client but not owned by it, so it lives on when a client is deleted early, as
    // clientGoneFirstDropsCallbacks() needs.
    MeteredNetworkAccessManager *nam = nullptr;
    GraphQLClient *client = nullptr;

    // Sends one query and waits for its callback, so that a test can use the result as a return
    // value. An empty bearer sends no Authorization header, as requestShape() checks.
    Outcome runQuery(const QString &url, const QString &bearer = QStringLiteral("tok"))
    {
        // Empty until the callback runs, which tells a callback with empty data and no error apart
        // from no callback at all.
        std::optional<Outcome> out;
        // The callback's type is spelled out to pick the form with reply info, because query()
        // also accepts a lambda with two arguments.
        client->query(url, QStringLiteral("query Probe { x }"), QJsonObject(), bearer,
                      GraphQLDetailedCallback([&](const QJsonObject &d, const QString &e, const GraphQLReplyInfo &i) {
                          out = Outcome{d, e, i};
                      }));
        // qWaitFor() keeps the event loop turning, without which the reply could not be delivered.
        // After 10 seconds a marker text is returned as the error, so a comparison with the
        // expected text fails and shows the cause.
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
            return Outcome{{}, QStringLiteral("<no callback>"), {}};
        return *out;
    }

    // The same pattern for postJson(), with the fixed body {"a":1} that postJsonOutcomes() looks
    // for in the recorded request.
    Outcome runPostJson(const QString &url)
    {
        std::optional<Outcome> out;
        client->postJson(url, QJsonObject{{QStringLiteral("a"), 1}}, QString(),
                         [&](const QJsonObject &d, const QString &e) { out = Outcome{d, e, {}}; });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
            return Outcome{{}, QStringLiteral("<no callback>"), {}};
        return *out;
    }

private slots:
    // QTest calls this before each test function and before each row of a data table, so canned
    // responses, recorded requests and a changed time-out do not carry over.
    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        nam = new MeteredNetworkAccessManager(this);
        client = new GraphQLClient(nam, this);
    }
    // The client goes first because it sends through the manager. Deleting a child also removes it
    // from its parent, so the test object does not delete these a second time.
    void cleanup()
    {
        delete client;
        delete nam;
        delete server;
    }

    // The status alone does not settle the result: data in a 500 still counts as data, and an
    // errors list in a 200 can still mean a refused session.
    void graphQLOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");      // empty: success
        QTest::addColumn<QByteArray>("data");     // expected data on success
        QTest::addColumn<int>("answer");
        const int data = int(BackendAnswer::Data), refused = int(BackendAnswer::Refused),
                  session = int(BackendAnswer::SessionRefused), none = int(BackendAnswer::NoAnswer);
        // A filled errors list wins over data: the data beside it is dropped and the message
        // becomes the error text.
        QTest::newRow("errors beside data") << 200 << QByteArray(R"({"data":{"x":1},"errors":[{"message":"x"}]})")
                                            << "x" << QByteArray() << refused;
        // An empty errors list is no error, so the data is delivered as usual.
        QTest::newRow("empty errors with data") << 200 << QByteArray(R"({"data":{"x":1},"errors":[]})") << QString()
                                                << QByteArray(R"({"x":1})") << data;
        // The entry has a code but no message, so a general sentence takes its place and the
        // caller still has a text to show.
        QTest::newRow("error without message") << 200 << QByteArray(R"({"errors":[{"code":"E"}]})")
                                               << "Request failed. Please try again." << QByteArray() <<
                                               refused;
        QTest::newRow("http error with data") << 500 << QByteArray(R"({"data":{"x":2}})") << QString()
                                              << QByteArray(R"({"x":2})") << data;
        // Status and text both point to the session here. The next row must reach the same reading
        // from a 200, where just the body can tell.
        QTest::newRow("http 401 with errors") << 401 << QByteArray(R"({"errors":[{"message":"JWTExpired"}]})")
                                              << "JWTExpired" << QByteArray() << session;
        QTest::newRow("an expired token, told in a 200")
            << 200
            << QByteArray(R"({"errors":[{"message":"Could not verify JWT: JWTExpired","extensions":{"code":"invalid-jwt"}}]})")
            << "Could not verify JWT: JWTExpired" << QByteArray() << session;
        // The message does not speak of a token; the code under extensions is what makes this a
        // refused session.
        QTest::newRow("a missing header, told by its code")
            << 200 << QByteArray(R"({"errors":[{"message":"Missing header","extensions":{"code":"invalid-headers"}}]})")
            << "Missing header" << QByteArray() << session;
        // The message still reaches the caller as error text, but with a 503 it is not taken for
        // the service's word, so the reading is NoAnswer.
        QTest::newRow("a gateway's 503 with an error body")
            << 503 << QByteArray(R"({"errors":[{"message":"Service Unavailable"}]})") << "Service Unavailable"
            << QByteArray() << none;
        // The word "expired" is about a certificate here. The 502 settles the reading, so the text
        // cannot turn it into a refused session.
        QTest::newRow("a 502 whose body says expired")
            << 502 << QByteArray(R"({"errors":[{"message":"upstream certificate expired"}]})")
            << "upstream certificate expired" << QByteArray() << none;
        QTest::newRow("a front's 429 with an error body")
            << 429 << QByteArray(R"({"errors":[{"message":"rate limited"}]})") << "rate limited" << QByteArray()
            << none;
        QTest::newRow("a 408 with an error body") << 408 << QByteArray(R"({"errors":[{"message":"timeout"}]})")
                                                  << "timeout" << QByteArray() << none;
        // A reply that is not a JSON object holds neither data nor errors. With status 200 it
        // passes as a success with an empty object, which is {} in compact form.
        QTest::newRow("array reply") << 200 << QByteArray(R"([1,2])") << QString() << QByteArray("{}") << data;
        QTest::newRow("non-JSON 200") << 200 << QByteArray("<html>") << QString() << QByteArray("{}") << data;
    }
    void graphQLOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QByteArray, data);
        QFETCH(int, answer);
        server->on(QStringLiteral("/gql"), FakeResponse::json(body, status));
        const Outcome o = runQuery(server->url(QStringLiteral("/gql")));
        QCOMPARE(o.error, error);
        // Data is compared as compact JSON text, which is stable because QJsonObject keeps its
        // keys sorted. With an error the data must be empty, so that a caller cannot act on part
        // of a failed reply.
        if (error.isEmpty())
            QCOMPARE(QJsonDocument(o.data).toJson(QJsonDocument::Compact), data);
        else
            QVERIFY(o.data.isEmpty());
        QCOMPARE(int(o.info.answer), answer);
        // The facts it was read from go with it, for the renewal's own reading.
        QCOMPARE(int(classifyAnswer(o.info.facts)), answer);
        QCOMPARE(o.info.httpStatus, status);
    }

    // The body is plain text, so the reading has to come from the status: 401 and 403 refuse the
    // session, 502 and 504 count as no answer, 404 and 500 as a refusal.
    void graphQLHttpErrorsAreNotTheService_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("answer");
        QTest::newRow("404") << 404 << int(BackendAnswer::Refused);
        QTest::newRow("500") << 500 << int(BackendAnswer::Refused);
        QTest::newRow("502") << 502 << int(BackendAnswer::NoAnswer);
        QTest::newRow("504") << 504 << int(BackendAnswer::NoAnswer);
        QTest::newRow("401") << 401 << int(BackendAnswer::SessionRefused);
        QTest::newRow("403") << 403 << int(BackendAnswer::SessionRefused);
    }
    void graphQLHttpErrorsAreNotTheService()
    {
        QFETCH(int, status);
        QFETCH(int, answer);
        server->on(QStringLiteral("/gql"), FakeResponse::json(QByteArray("Not here"), status));
        const Outcome o = runQuery(server->url(QStringLiteral("/gql")));
        QVERIFY(!o.error.isEmpty());
        QCOMPARE(o.info.httpStatus, status);
        // The caller gets an error text, but it did not come from an errors list, so no message is
        // recorded as the service's.
        QVERIFY(o.info.facts.serviceMessage.isEmpty());
        QCOMPARE(int(o.info.answer), answer);
    }

    // A front that asks the client to slow down (408, 429) or to come back
    // later (Retry-After, in seconds or as a date) says so; others do not.
    void slowingDown_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter"); // empty: no header
        QTest::addColumn<bool>("slowDown");
        QTest::addColumn<int>("retryAfterMs");
        // -1 means that no wait was given, which differs from a wait of 0. The status 429 or 408
        // is enough for slowDown, so a caller can be asked to slow down without being told for how
        // long.
        QTest::newRow("429") << 429 << QByteArray() << true << -1;
        QTest::newRow("408") << 408 << QByteArray() << true << -1;
        // The header counts in seconds and the result in milliseconds, so 12 becomes 12000.
        QTest::newRow("429, Retry-After 12") << 429 << QByteArray("12") << true << 12000;
        QTest::newRow("503, Retry-After 7") << 503 << QByteArray("7") << true << 7000;
        // A date becomes the time left until then. One in the past gives 0 and not a negative
        // number, which could be mistaken for the -1 of no wait given.
        QTest::newRow("503, a date long past") << 503 << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << true << 0;
        // A 503 counts as slowing down only with a Retry-After that can be read. This one is
        // neither a number nor a date, so the result equals that of the next row, which has no
        // header.
        QTest::newRow("503, an unreadable Retry-After") << 503 << QByteArray("soon") << false << -1;
        QTest::newRow("503") << 503 << QByteArray() << false << -1;
        // The header that gives 7000 ms with a 503 has no effect with a 500.
        QTest::newRow("500, Retry-After 7: the service's own answer") << 500 << QByteArray("7") << false << -1;
    }
    void slowingDown()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, slowDown);
        QFETCH(int, retryAfterMs);
        FakeResponse r = FakeResponse::json(QByteArray(R"({"errors":[{"message":"busy"}]})"), status);
        // An empty value in the table stands for no header at all, so none is added; a header with
        // an empty value would be another case.
        if (!retryAfter.isEmpty())
            r.headers.append({QByteArray("Retry-After"), retryAfter});
        server->on(QStringLiteral("/gql"), r);
        const Outcome o = runQuery(server->url(QStringLiteral("/gql")));
        QCOMPARE(o.info.slowDown, slowDown);
        QCOMPARE(o.info.retryAfterMs, retryAfterMs);
    }

    // Every answer is told, before the request's own callback runs, with
    // its reading: the service's word (data, its own refusal, a refusal of
    // the credentials) or none (a gateway or front that did not pass the
    // request on, whatever its body, or no reply at all).
    void answerHeardBeforeTheCallback_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("answer");
        const QByteArray ok(R"({"data":{"x":1}})");
        const QByteArray err(R"({"errors":[{"message":"Service Unavailable"}]})");
        QTest::newRow("200") << 200 << ok << int(BackendAnswer::Data);
        QTest::newRow("the service's error") << 200 << QByteArray(R"({"errors":[{"message":"call not found"}]})")
                                             << int(BackendAnswer::Refused);
        QTest::newRow("500") << 500 << QByteArray() << int(BackendAnswer::Refused);
        QTest::newRow("401") << 401 << QByteArray() << int(BackendAnswer::SessionRefused);
        QTest::newRow("expired token") << 200 << QByteArray(R"({"errors":[{"message":"JWTExpired"}]})")
                                       << int(BackendAnswer::SessionRefused);
        // These four rows share one body with an errors list, which in a 200 would read as
        // Refused. The status is what makes them NoAnswer.
        QTest::newRow("408") << 408 << err << int(BackendAnswer::NoAnswer);
        QTest::newRow("429") << 429 << err << int(BackendAnswer::NoAnswer);
        QTest::newRow("502") << 502 << err << int(BackendAnswer::NoAnswer);
        QTest::newRow("503") << 503 << err << int(BackendAnswer::NoAnswer);
        // Data: the service's own answer, whatever the status.
        QTest::newRow("504") << 504 << ok << int(BackendAnswer::Data);
        // A connection that is never made is announced too, so a listener also hears of requests
        // that got no reply.
        QTest::newRow("refused") << 0 << QByteArray() << int(BackendAnswer::NoAnswer);
    }
    void answerHeardBeforeTheCallback()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, answer);
        QString url = server->url(QStringLiteral("/gql"));
        if (status == 0)
            url = QStringLiteral("http://127.0.0.1:%1/gql").arg(FakeHttpServer::closedPort());
        else
            server->on(QStringLiteral("/gql"), FakeResponse::json(body, status));
        QStringList order;
        QList<BackendAnswer> heard;
        QString bearer;
        // The signal carries the bearer the request was sent with, so a listener can tell which
        // token an answer was about. It is connected before the query is sent so that the signal
        // cannot be missed.
        connect(client, &GraphQLClient::answerHeard, this,
                [&](const QString &b, const GraphQLReplyInfo &info, qint64) {
                    order << QStringLiteral("heard");
                    heard << info.answer;
                    bearer = b;
                });
        bool done = false;
        client->query(url, QStringLiteral("query Q { x }"), {}, QStringLiteral("tok-1"),
                      [&](const QJsonObject &, const QString &) {
                          order << QStringLiteral("callback");
                          done = true;
                      });
        QTRY_VERIFY(done);
        // Comparing the whole list checks the order and also the count: a signal sent twice before
        // the callback would make the list longer.
        QCOMPARE(order, (QStringList{QStringLiteral("heard"), QStringLiteral("callback")}));
        QCOMPARE(heard, QList<BackendAnswer>{BackendAnswer(answer)});
        QCOMPARE(bearer, QStringLiteral("tok-1"));
    }

    // runQuery() waits for each answer, so the requests are recorded in the order they were sent:
    // reqs[0] with a bearer, reqs[1] without.
    void requestShape()
    {
        server->on(QStringLiteral("/gql"), FakeResponse::graphQLData(QJsonObject{{QStringLiteral("ok"), true}}));
        QVERIFY(runQuery(server->url(QStringLiteral("/gql")), QStringLiteral("abc")).error.isEmpty());
        QVERIFY(runQuery(server->url(QStringLiteral("/gql")), QString()).error.isEmpty());
        const auto reqs = server->requests();
        QCOMPARE(reqs.size(), 2);
        QCOMPARE(reqs[0].method, QByteArray("POST"));
        QCOMPARE(reqs[0].header("content-type"), QByteArray("application/json"));
        QCOMPARE(reqs[0].header("authorization"), QByteArray("Bearer abc"));
        // The name can be found in the query text alone, as the body compared below has no field
        // for it.
        QCOMPARE(reqs[0].operationName, QStringLiteral("Probe"));
        // Comparing bytes works because QJsonObject writes its keys in sorted order, query before
        // variables. Empty variables are still sent, as {}.
        QCOMPARE(reqs[0].body, QByteArray(R"({"query":"query Probe { x }","variables":{}})"));
        // An empty bearer leaves the header out altogether; it does not send "Bearer" with nothing
        // behind it.
        QVERIFY(!reqs[1].headers.contains("authorization"));
    }

    // There is no HTTP reply to read here, so both operations hand on the network error's text,
    // and the query's reading is NoAnswer.
    void refusedPort()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/gql").arg(FakeHttpServer::closedPort());
        const Outcome q = runQuery(url);
        QCOMPARE(q.error, QStringLiteral("Connection refused"));
        QVERIFY(q.info.facts.serviceMessage.isEmpty());
        QCOMPARE(q.info.answer, BackendAnswer::NoAnswer);
        QCOMPARE(runPostJson(url).error, QStringLiteral("Connection refused"));
    }

    void postJsonOutcomes()
    {
        server->on(QStringLiteral("/404"), FakeResponse::json(QByteArray("no such thing"), 404));
        const Outcome notFound = runPostJson(server->url(QStringLiteral("/404")));
        // Qt's sentence names the address and the reason; postJson() appends the status and the
        // reply's body in brackets.
        QCOMPARE(notFound.error, QStringLiteral("Error transferring %1 - server replied: Not Found [HTTP 404: no such thing]")
                                     .arg(server->url(QStringLiteral("/404"))));

        // The body is 400 times a, then 600 times b. The expected ending holds 400 a and the
        // closing bracket, so a cut one character later would let a b through, and a cut one
        // earlier would be an a short.
        QByteArray longBody(1000, 'a');
        longBody.replace(400, 600, QByteArray(600, 'b'));
        server->on(QStringLiteral("/500"), FakeResponse::json(longBody, 500));
        const Outcome cut = runPostJson(server->url(QStringLiteral("/500")));
        QVERIFY(cut.error.endsWith(QStringLiteral("[HTTP 500: %1]").arg(QString(400, QLatin1Char('a')))));

        // Without a body there is nothing to quote, so the whole bracketed part is left out,
        // status included.
        server->on(QStringLiteral("/empty404"), FakeResponse::json(QByteArray(), 404));
        const Outcome bare = runPostJson(server->url(QStringLiteral("/empty404")));
        QVERIFY(!bare.error.contains(QStringLiteral("[HTTP")));

        // The callback takes an object, so postJson() puts an array under the key _array. query()
        // differs: there an array reply gives an empty object.
        server->on(QStringLiteral("/array"), FakeResponse::json(QByteArray(R"([{"id":"a"},{"id":"b"}])")));
        const Outcome arr = runPostJson(server->url(QStringLiteral("/array")));
        QVERIFY(arr.error.isEmpty());
        QCOMPARE(arr.data.value(QStringLiteral("_array")).toArray().size(), 2);

        // Text that is not JSON counts as a success with empty data, so a caller that needs a
        // field has to check for it.
        server->on(QStringLiteral("/text"), FakeResponse::json(QByteArray("plain words")));
        const Outcome text = runPostJson(server->url(QStringLiteral("/text")));
        QVERIFY(text.error.isEmpty());
        QVERIFY(text.data.isEmpty());

        server->on(QStringLiteral("/obj"), FakeResponse::json(QJsonObject{{QStringLiteral("k"), QStringLiteral("v")}}));
        QCOMPARE(runPostJson(server->url(QStringLiteral("/obj"))).data.value(QStringLiteral("k")).toString(),
                 QStringLiteral("v"));
        QCOMPARE(server->requestsFor(QStringLiteral("/obj")).first().body, QByteArray(R"({"a":1})"));
    }

    void postWithApiKey()
    {
        server->on(QStringLiteral("/set"), FakeResponse::json(QJsonObject{{QStringLiteral("ok"), true}}));
        server->on(QStringLiteral("/bad"), FakeResponse::json(QByteArray("denied"), 403));
        // Both requests are under way at the same time, so each has its own result and the wait
        // ends once both callbacks have run.
        std::optional<Outcome> ok, bad;
        client->postWithApiKey(server->url(QStringLiteral("/set")), QStringLiteral("key-1"),
                               [&](const QJsonObject &d, const QString &e) { ok = Outcome{d, e, {}}; });
        client->postWithApiKey(server->url(QStringLiteral("/bad")), QStringLiteral("key-1"),
                               [&](const QJsonObject &d, const QString &e) { bad = Outcome{d, e, {}}; });
        QTRY_VERIFY(ok && bad);
        QVERIFY(ok->error.isEmpty());
        QCOMPARE(ok->data.value(QStringLiteral("ok")).toBool(), true);
        QVERIFY(!bad->error.isEmpty());
        // Errors from this call leave out the bracketed status and body that postJson() adds,
        // although the server did send a body with the 403.
        QVERIFY(!bad->error.contains(QStringLiteral("[HTTP")));
        const RecordedRequest r = server->requestsFor(QStringLiteral("/set")).first();
        // The caller passes no body, and an empty JSON object is sent. The key travels in
        // x-api-key, and no Authorization header goes with it.
        QCOMPARE(r.body, QByteArray("{}"));
        QCOMPARE(r.header("x-api-key"), QByteArray("key-1"));
        QVERIFY(!r.headers.contains("authorization"));
    }

    void timeOut()
    {
        // The server will stay silent, so the client's own limit has to end the request. 300 ms is
        // well below the 10 seconds runQuery() waits; with the default of 30000 ms the helper
        // would give up first and return its marker text.
        client->setTransferTimeout(300);
        FakeResponse silent;
        silent.neverReply = true;
        server->on(QStringLiteral("/slow"), silent);
        QElapsedTimer t;
        t.start();
        const Outcome q = runQuery(server->url(QStringLiteral("/slow")));
        QCOMPARE(q.error, GraphQLClient::timeoutErrorText());
        QVERIFY(q.info.facts.serviceMessage.isEmpty());
        QCOMPARE(q.info.answer, BackendAnswer::NoAnswer);
        QVERIFY(t.elapsed() < 5000);
        QCOMPARE(runPostJson(server->url(QStringLiteral("/slow"))).error, GraphQLClient::timeoutErrorText());
        // A new client on the same manager still has the default, so the time-out set above
        // belongs to the one client and not to the manager they share.
        QCOMPARE(GraphQLClient(nam).transferTimeout(), 30000);
    }

    // An HTTP 500 without a body: Qt's error text alone, from every operation,
    // and never the service's own answer.
    void serverErrorWithoutBody()
    {
        server->on(QStringLiteral("/500"), FakeResponse::json(QByteArray(), 500));
        const QString url = server->url(QStringLiteral("/500"));
        const QString qtText = QStringLiteral("Error transferring %1 - server replied: Internal Server Error").arg(url);
        const Outcome q = runQuery(url);
        QCOMPARE(q.error, qtText);
        QVERIFY(q.data.isEmpty());
        QVERIFY(q.info.facts.serviceMessage.isEmpty());
        // The reading is Refused although serviceMessage is empty: with no body to go by, the
        // status 500 is enough.
        QCOMPARE(q.info.answer, BackendAnswer::Refused);
        QCOMPARE(runPostJson(url).error, qtText);
        std::optional<Outcome> keyed;
        client->postWithApiKey(url, QStringLiteral("k"),
                               [&](const QJsonObject &d, const QString &e) { keyed = Outcome{d, e, {}}; });
        QTRY_VERIFY(keyed);
        QCOMPARE(keyed->error, qtText);
    }

    void truncatedReply()
    {
        // Sent whole, this body would be a success with data, so the failure below comes from the
        // connection closing part way and not from the content.
        FakeResponse r = FakeResponse::json(QByteArray(R"({"data":{"x":"0123456789"}})"));
        r.closeMidBody = true;
        server->on(QStringLiteral("/cut"), r);
        const Outcome q = runQuery(server->url(QStringLiteral("/cut")));
        QVERIFY(!q.error.isEmpty());
        QVERIFY(q.data.isEmpty()); // half a body is never taken for data
        QVERIFY(q.info.facts.serviceMessage.isEmpty());
        // A reply broken off in the middle is neither data nor a refusal, so it reads the same as
        // no reply.
        QCOMPARE(q.info.answer, BackendAnswer::NoAnswer);
        const Outcome p = runPostJson(server->url(QStringLiteral("/cut")));
        QVERIFY(!p.error.isEmpty());
        QVERIFY(p.data.isEmpty());
    }

    // A reply over the size limit is reported as such, though all of it
    // would have read as a good answer: cut off while it arrives, or found
    // too large at its end when all of it came at once.
    void replyOverTheSizeLimit_data()
    {
        QTest::addColumn<bool>("inPieces");
        QTest::addColumn<bool>("postJson");
        QTest::newRow("query, one write") << false << false;
        QTest::newRow("query, in 1 MiB pieces") << true << false;
        QTest::newRow("postJson, one write") << false << true;
        QTest::newRow("postJson, in 1 MiB pieces") << true << true;
    }
    void replyOverTheSizeLimit()
    {
        QFETCH(bool, inPieces);
        QFETCH(bool, postJson);
        // The text around the run of a adds 14 bytes in front and 3 behind, so the body is 17
        // bytes longer than kMaxReplyBytes whatever its value, and it is still valid JSON with
        // data.
        const QByteArray body = QByteArray("{\"data\":{\"x\":\"") + QByteArray(GraphQLClient::kMaxReplyBytes, 'a')
            + QByteArray("\"}}");
        FakeResponse r = FakeResponse::json(body);
        if (inPieces) {
            // Steps through the body by 1048576 bytes. mid() stops at the end, so the last piece
            // is shorter and the pieces together are the body, no more and no less.
            for (qsizetype at = 0; at < body.size(); at += 1 << 20)
                r.chunks.append({1, body.mid(at, 1 << 20)});
        }
        server->on(QStringLiteral("/big"), r);
        const Outcome o = postJson ? runPostJson(server->url(QStringLiteral("/big")))
                                   : runQuery(server->url(QStringLiteral("/big")));
        QVERIFY2(o.error.startsWith(QStringLiteral("Reply too large")), qPrintable(o.error.left(200)));
        QVERIFY(o.data.isEmpty());
        QVERIFY(o.info.facts.serviceMessage.isEmpty());
        // runPostJson() does not fill info, so in the postJson rows this check and the one above
        // see default values. A GraphQLReplyInfo therefore has to start out as NoAnswer.
        QCOMPARE(o.info.answer, BackendAnswer::NoAnswer);
    }

    void clientGoneFirstDropsCallbacks()
    {
        FakeResponse slow = FakeResponse::graphQLData(QJsonObject{{QStringLiteral("x"), 1}});
        // Keeps the reply under way well past the deletion of the client below.
        slow.delayMs = 200;
        server->on(QStringLiteral("/gql"), slow);
        bool called = false;
        // The reply belongs to the access manager and runs on after the
        // client is gone; its finishing is the moment a callback would run.
        QSignalSpy finished(nam, &QNetworkAccessManager::finished);
        // Has no parent, as the test deletes it itself, and uses the same manager as the client
        // from init().
        auto *temp = new GraphQLClient(nam);
        temp->query(server->url(QStringLiteral("/gql")), QStringLiteral("query Q { x }"), {}, QString(),
                    [&](const QJsonObject &, const QString &) { called = true; });
        delete temp;
        // The manager is new for this test and has sent this one request, so the first finished
        // signal is that reply's. Without this wait, called would still be false simply because
        // nothing had arrived yet.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QVERIFY(!called);
    }
};

QUORBA_TEST_MAIN(TestGraphQLClient)
#include "tst_graphqlclient.moc"
