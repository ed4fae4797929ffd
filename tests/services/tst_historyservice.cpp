/*
 * Runs HistoryService against a local HTTP server that plays the GraphQL backend and checks what
 * it shows, signals and sends. Before each test, and each row of a data-driven one, init builds a
 * fresh network manager, client, Store and service, and signs in a new user; cleanup tears them
 * down again. A test puts rows into the Store's call log and the backend list, calls the service,
 * waits on its loading flags, then compares rows, signal counts and recorded requests. Where the
 * order of replies matters, answers are held at the server and released one by one, and a count of
 * finished replies shows when a reply that must change nothing has really come in.
 */
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Store.h"
#include "services/HistoryService.h"
#include "tests/services/RecordsTestKit.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace recordstest;

namespace {

// The signed-in user gets the own token, while the owner pair goes into the Store's effective
// client and token in tests where the calls belong to another account. The two tokens differ, so
// the recorded bearer tells which account a request was sent for.
const QString kOwnToken = QStringLiteral("own-token");
const QString kOwnerToken = QStringLiteral("owner-token");
const QString kOwnerId = QStringLiteral("admin-9");

// A backend call row; created_at as the database writes it.
QJsonObject backendCall(const QString &id, const QString &createdAt, const QString &type = QStringLiteral("outbound"),
                        const QString &from = QStringLiteral("918000000001"),
                        const QString &to = QStringLiteral("+919800000000"))
{
    // Only duration is a JSON number here, and agent and prospect are null, so a test that needs a
    // name or attributes has to insert them itself. By default the other party is phone_to, which
    // fits an outbound call; an inbound one needs both numbers passed in.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("phone_from"), from},
                       {QStringLiteral("phone_to"), to},
                       {QStringLiteral("call_status"), QStringLiteral("completed")},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("duration"), 30},
                       {QStringLiteral("created_at"), createdAt},
                       {QStringLiteral("agent"), QJsonValue::Null},
                       {QStringLiteral("prospect"), QJsonValue::Null}};
}

// The i-th call of a backend list that runs back in time a minute per call.
QString minutesAgo(int i)
{
    // The base is fixed in UTC, so the order of rows depends neither on the clock nor on the time
    // zone. A negative index gives a later time: 1 is 11:59:00.000456+00:00 and -2 is
    // 12:02:00.000456+00:00. The text 456 is added behind the milliseconds because QDateTime keeps
    // no finer fraction.
    const QDateTime base(QDate(2026, 12, 10), QTime(12, 0), Qt::UTC);
    return base.addSecs(-60 * i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("456+00:00");
}

QString backendId(int i)
{
    // Padded to two digits, so index 3 gives c03 and index 12 gives c12. A test can name a backend
    // row by its index, as the paging test does to put a local copy of the fourth call into the
    // log.
    return QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0'));
}

// A row as the Store's call log keeps it. Unlike a backend row it has one number for the other
// party and no from and to, so the service must place the number by the call's type. Its duration
// of 42 also differs from the backend's 30.
QJsonObject localEntry(const QString &id, const QString &createdAt, const QString &type, const QString &number,
                       const QString &status = QStringLiteral("completed"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("number"), number},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("duration"), 42},
                       {QStringLiteral("createdAt"), createdAt},
                       {QStringLiteral("agentName"), QString()},
                       {QStringLiteral("transcript"), QJsonArray()},
                       {QStringLiteral("data"), QJsonArray()}};
}

// Keeps the order and any repeated ids, so one list serves both to check sorting and, after
// removeDuplicates, to check that no call shows twice.
QStringList idsOf(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &v : rows)
        out.append(v.toMap().value(QStringLiteral("id")).toString());
    return out;
}

// Gives the first row with the id, which matters where two local rows share one. An absent id
// gives an empty map, whose values all read as blank, zero or false.
QVariantMap rowById(const QVariantList &rows, const QString &id)
{
    for (const QVariant &v : rows)
        if (v.toMap().value(QStringLiteral("id")).toString() == id)
            return v.toMap();
    return {};
}

// Writes each pair as key=value in list order. A value goes through toString, so a number 5 reads
// as 5, and one the service could not turn into text leaves nothing after the sign.
QStringList pairsText(const QVariantList &pairs)
{
    QStringList out;
    for (const QVariant &v : pairs) {
        const QVariantMap m = v.toMap();
        out.append(m.value(QStringLiteral("key")).toString() + QLatin1Char('=') + m.value(QStringLiteral("value")).toString());
    }
    return out;
}

// An empty list still gives a valid reply with an empty array, which is how the fake backend says
// that there is nothing beyond the given offset.
QByteArray callsPage(const QList<QJsonObject> &rows)
{
    QJsonArray page;
    for (const QJsonObject &r : rows)
        page.append(r);
    return dataBody(QJsonObject{{QStringLiteral("quorbavinth_calls"), page}});
}

} // namespace

// The server lives for the whole run, the objects below it for a single test. Handlers read the
// backend list through this object, so both belong to the same test at any moment.
class TestHistoryService : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    // Kept apart from the client because the counter of finished replies watches this manager, so
    // it sees every reply of the service's requests, page, name lookup and detail alike.
    MeteredNetworkAccessManager *nam = nullptr;
    GraphQLClient *gql = nullptr;
    Store *store = nullptr;
    HistoryService *svc = nullptr;
    HeldReplies *held = nullptr;
    FinishedReplies *finished = nullptr;
    // The account's calls as the fake backend lists them, newest first.
    QList<QJsonObject> backend;
    QString ownId;
    // Counts up over the whole run and is not reset by init, which is what keeps the user ids from
    // repeating.
    int users = 0;

    // The effective client and token are emptied so that requests fall back to the signed-in user.
    // Tests about another account set them afterwards, before the refresh.
    void signIn()
    {
        // A user of its own for every test, so every test starts with an empty call log.
        ownId = QStringLiteral("user-%1").arg(++users);
        store->clearAuth();
        store->saveAuth(kOwnToken, QStringLiteral("refresh"), ownId, QStringLiteral("+911234567890"));
        store->effectiveClientId.clear();
        store->effectiveToken.clear();
    }

    // Replaces the list with n calls, c00 being the newest. A test that wants more rows later
    // prepends or appends to the list instead, since filling it again would lose the changes.
    void fillBackend(int n)
    {
        backend.clear();
        for (int i = 0; i < n; ++i)
            backend.append(backendCall(backendId(i), minutesAgo(i)));
    }

    // GetCalls answers pages of `backend` by offset and limit.
    void serveBackend()
    {
        // The list is read when a request comes in, not when the handler is set, so a test may
        // change it between two pages. An offset at or past the end gives an empty page: with 31
        // rows, offset 30 and limit 15 give one row, and offset 45 gives none.
        server->onGraphQL(QStringLiteral("GetCalls"), [this](const RecordedRequest &req) {
            const QJsonObject vars = req.variables();
            const int offset = vars.value(QStringLiteral("offset")).toInt();
            const int limit = vars.value(QStringLiteral("limit")).toInt();
            return FakeResponse::json(callsPage(backend.mid(offset, limit)));
        });
    }

    // Offsets come in the order the server received the requests, and a request whose reply is
    // still held counts as well. Clearing the server's requests starts the list anew.
    QList<int> offsetsAsked() const
    {
        QList<int> out;
        for (const RecordedRequest &r : server->requestsFor(QStringLiteral("GetCalls")))
            out.append(r.variables().value(QStringLiteral("offset")).toInt());
        return out;
    }

    // Waits at most five seconds for both page flags to drop, and returns at once when no page is
    // loading. It does not cover the name lookup that follows a page, which may still be on its
    // way, so tests wait for names separately.
    bool pageDone()
    {
        return QTest::qWaitFor([&] { return !svc->loadingCalls() && !svc->loadingMore(); }, 5000);
    }

private slots:
    // The port is known only once the server listens, so the endpoint is overridden after that and
    // before any client exists. The last check stops the run when the override did not take
    // effect, since requests would otherwise leave the machine.
    void initTestCase()
    {
        installLogCapture();
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server->baseUrl() + QStringLiteral("/v1/graphql"));
        Endpoints::overrideForTesting(env);
        QVERIFY(kGraphQLUrl.startsWith(QStringLiteral("http://127.0.0.1:")));
    }

    void cleanupTestCase() { removeLogCapture(); }

    // Handlers, requests and log lines of the test before are cleared first, since the server
    // outlives it. The reply counter needs the manager and the service needs the client and Store,
    // which fixes the order of creation. Both prospect lookups get an empty answer by default;
    // GetCalls gets none, so a test has to call serveBackend, set its own handler or hold the
    // request.
    void init()
    {
        server->clearHandlers();
        server->clearRequests();
        capturedLog().clear();
        nam = new MeteredNetworkAccessManager(this);
        gql = new GraphQLClient(nam, this);
        store = new Store(this);
        signIn();
        svc = new HistoryService(gql, store, this);
        held = new HeldReplies(server);
        finished = new FinishedReplies(nam);
        server->onGraphQL(QStringLiteral("GetProspectNames"),
                          FakeResponse::json(dataBody(obj(R"({"quorbavinth_prospects": []})"))));
        server->onGraphQL(QStringLiteral("GetProspect"),
                          FakeResponse::json(dataBody(obj(R"({"quorbavinth_prospects": []})"))));
        fillBackend(0);
    }

    // The service goes first because it was given the client and Store, and the counter goes
    // before the manager it watches. Deleting here, rather than leaving it to the parent, keeps a
    // service of one test from reacting during the next.
    void cleanup()
    {
        delete svc;
        delete held;
        delete finished;
        delete gql;
        delete nam;
        delete store;
    }

    // ---- paging ----------------------------------------------------------

    void firstPage_data()
    {
        // The page size is 15, so 14 and 15 rows lie on either side of the rule for more pages: a
        // short page is known to be the last one, a full page is not.
        QTest::addColumn<int>("backendRows");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("14 rows") << 14 << false;
        QTest::newRow("15 rows") << 15 << true;
    }

    void firstPage()
    {
        QFETCH(int, backendRows);
        QFETCH(bool, hasMore);
        // One local row stands beside the backend rows in every case. It must show even when the
        // backend has none, and it must not count towards the page: 14 backend rows plus this one
        // make 15 shown, yet there are no more pages.
        store->appendCallLog(localEntry(QStringLiteral("local-1"), QStringLiteral("2026-12-09T08:00:00.000Z"),
                                        QStringLiteral("outbound"), QStringLiteral("+919811111111")));
        fillBackend(backendRows);
        serveBackend();
        // Before anything was asked the service reports that there may be more, since only a reply
        // can end paging.
        QVERIFY(svc->hasMore());
        QSignalSpy changed(svc, &HistoryService::callsChanged);
        svc->refresh();
        // Checked before the event loop runs: refresh raises the flag and signals once by itself,
        // so a view can show that it is loading before the reply is there.
        QVERIFY(svc->loadingCalls());
        QCOMPARE(changed.size(), 1);
        QVERIFY(pageDone());
        QCOMPARE(svc->hasMore(), hasMore);
        QCOMPARE(svc->calls().size(), backendRows + 1);
        QVERIFY(svc->callsError().isEmpty());
        QCOMPARE(offsetsAsked(), QList<int>{0});
        const QVariantMap request = server->requestsFor(QStringLiteral("GetCalls")).first().variables().toVariantMap();
        QCOMPARE(request.value(QStringLiteral("client_id")).toString(), ownId);
        QCOMPARE(request.value(QStringLiteral("limit")).toInt(), 15);

        // A short page ends paging; a full one lets the next (empty) page end it.
        svc->loadMore();
        // With no more pages loadMore returns without raising its flag or sending, so the list of
        // offsets stays at the single 0.
        if (!hasMore) {
            QVERIFY(!svc->loadingMore());
            QCOMPARE(offsetsAsked(), QList<int>{0});
            return;
        }
        QVERIFY(pageDone());
        // With exactly 15 rows the second request at offset 15 returns an empty page. That adds no
        // row and ends paging, and the loadMore after it sends nothing.
        QCOMPARE(offsetsAsked(), (QList<int>{0, 15}));
        QVERIFY(!svc->hasMore());
        QCOMPARE(svc->calls().size(), backendRows + 1);
        svc->loadMore();
        QCOMPARE(offsetsAsked().size(), 2);
    }

    // The offset counts backend rows held, also those the local call log hides;
    // loadMore while a page loads sends nothing more.
    void pagesWalkTheWholeList()
    {
        // 31 rows make two full pages and a last page of one row, so paging takes the offsets 0,
        // 15 and 30.
        fillBackend(31);
        serveBackend();
        store->appendCallLog(localEntry(backendId(3), minutesAgo(3), QStringLiteral("outbound"),
                                        QStringLiteral("+919800000000"), QStringLiteral("failed")));
        store->appendCallLog(localEntry(QStringLiteral("local-1"), minutesAgo(40), QStringLiteral("inbound"),
                                        QStringLiteral("+919811111111")));
        svc->refresh();
        QVERIFY(pageDone());
        // The first page holds 15 backend calls. The local copy of c03 takes the place of the
        // backend's, and local-1 is added though it is older than anything loaded so far, which
        // gives 16 rows.
        QCOMPARE(svc->calls().size(), 16);
        // The backend row says completed and the local one failed, so this status shows that the
        // local row was kept.
        QCOMPARE(rowById(svc->calls(), backendId(3)).value(QStringLiteral("status")).toString(),
                 QStringLiteral("failed"));

        // The flag is up as soon as loadMore returns, and that is what makes the second call do
        // nothing. Were it sent, the offsets further down would hold an extra entry.
        svc->loadMore();
        QVERIFY(svc->loadingMore());
        svc->loadMore();
        QVERIFY(pageDone());
        QCOMPARE(svc->calls().size(), 31);
        svc->loadMore();
        QVERIFY(pageDone());
        // Counting shown rows would have asked for 16 after the first page and skipped a call. The
        // 32 unique ids are the 31 backend calls and local-1, with c03 counted once.
        QCOMPARE(offsetsAsked(), (QList<int>{0, 15, 30}));
        QVERIFY(!svc->hasMore());
        QStringList ids = idsOf(svc->calls());
        QCOMPARE(ids.size(), 32);
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 32);
    }

    // Two refreshes before any reply (the dialer and history pages ask at the
    // same moment): the older reply, arriving last, is dropped, so the next
    // page starts at 15 and every call shows once.
    void overlappingRefreshesNeitherDoubleNorSkip()
    {
        fillBackend(40);
        // The hold is set before the first refresh, so both requests stay open and the test
        // decides which reply arrives first.
        held->hold(QStringLiteral("GetCalls"));
        svc->refresh();
        // The second request names another account only so the test can tell the two apart.
        store->effectiveClientId = kOwnerId;
        svc->refresh();
        QTRY_COMPARE(held->count(QStringLiteral("GetCalls")), 2);
        const QByteArray firstPage = callsPage(backend.mid(0, 15));
        const QString op = QStringLiteral("GetCalls");
        const QString client = QStringLiteral("client_id");
        // The newer request is answered first. Its reply alone must drop the loading flag,
        // although the older request is still open.
        QVERIFY(held->release(op, held->indexOf(op, client, kOwnerId), firstPage));
        QVERIFY(pageDone());
        QCOMPARE(svc->calls().size(), 15);
        // The fresh page and its name lookup are done; the stale page is still held.
        QTRY_COMPARE(finished->count(), 2);
        QCOMPARE(server->requestsFor(QStringLiteral("GetProspectNames")).size(), 1);
        // The spy starts only now, so it counts what the stale reply causes and nothing of the
        // fresh page or its names.
        QSignalSpy changed(svc, &HistoryService::callsChanged);
        const int before = finished->count();
        QVERIFY(held->release(op, held->indexOf(op, client, ownId), firstPage));
        // Waits until the stale reply has come in. Without it the checks for no signal and 15 rows
        // would pass simply because nothing had arrived yet.
        QTRY_COMPARE(finished->count(), before + 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(svc->calls().size(), 15);

        // From here GetCalls is answered at once from the list, so the next page needs no release.
        // Its offset of 15 shows that the dropped reply did not add to the count; had both replies
        // counted, it would be 30.
        serveBackend();
        svc->loadMore();
        QVERIFY(pageDone());
        QCOMPARE(offsetsAsked(), (QList<int>{0, 0, 15}));
        QStringList ids = idsOf(svc->calls());
        QCOMPARE(ids.size(), 30);
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 30);
    }

    // A backend list that moved on between pages hands a call out again: it
    // shows once and counts once, and a page of calls already held still
    // moves paging on.
    void repeatedCallsCountOnce()
    {
        fillBackend(15);
        serveBackend();
        svc->refresh();
        QVERIFY(pageDone());
        // Two new calls arrive at the top: the next page repeats two held ones.
        backend.prepend(backendCall(QStringLiteral("new-2"), minutesAgo(-2)));
        // The list is now new-1, new-2, c00 to c29. Offset 15 therefore starts at c13 and the page
        // runs to c27: c13 and c14 are held already, 13 calls are new, and 15 and 13 make 28.
        backend.prepend(backendCall(QStringLiteral("new-1"), minutesAgo(-1)));
        for (int i = 15; i < 30; ++i)
            backend.append(backendCall(backendId(i), minutesAgo(i)));
        svc->loadMore();
        QVERIFY(pageDone());
        QCOMPARE(svc->calls().size(), 28);
        svc->loadMore();
        QVERIFY(pageDone());
        // The third request starts at 28, the number of different calls held, and returns c26 to
        // c29. Two of them are new, giving 30, and four rows are a short page, which ends paging.
        // The two calls that arrived at the top are not among the 30, since only a refresh reads
        // the start of the list again.
        QCOMPARE(offsetsAsked(), (QList<int>{0, 15, 28}));
        QStringList ids = idsOf(svc->calls());
        QCOMPARE(ids.size(), 30);
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 30);
        QVERIFY(!svc->hasMore());

        // Fifteen new calls at the top: a full page of held calls, then on.
        svc->refresh();
        // After this refresh the first page holds new-1, new-2 and c00 to c12. The 15 calls
        // prepended next push exactly these to the places 15 to 29.
        QVERIFY(pageDone());
        for (int i = 0; i < 15; ++i)
            backend.prepend(backendCall(QStringLiteral("burst-%1").arg(i), minutesAgo(-10 - i)));
        server->clearRequests();
        svc->loadMore();
        QVERIFY(pageDone());
        svc->loadMore();
        QVERIFY(pageDone());
        // The page at 15 brings no new call, so counting different calls alone would ask for 15
        // again without end. The offset moves to 30 all the same, where c13 is next.
        QCOMPARE(offsetsAsked(), (QList<int>{15, 30}));
    }

    // Replies that were on their way when the list was reset change nothing:
    // neither a page nor a name lookup shows the previous user's calls.
    void repliesAfterResetDropped()
    {
        fillBackend(15);
        held->hold(QStringLiteral("GetCalls"));
        svc->refresh();
        QTRY_COMPARE(held->count(QStringLiteral("GetCalls")), 1);
        QSignalSpy changed(svc, &HistoryService::callsChanged);
        QSignalSpy detail(svc, &HistoryService::detailChanged);
        // The reset signals list and detail once each and drops the loading flag itself, without
        // waiting for the open request.
        svc->reset();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(detail.size(), 1);
        QVERIFY(!svc->loadingCalls());
        int before = finished->count();
        // The stale page holds 15 real calls, so an empty list afterwards proves that it was
        // dropped. More pages are again possible, since the reset puts paging back to its start.
        QVERIFY(held->release(QStringLiteral("GetCalls"), 0, callsPage(backend)));
        QTRY_COMPARE(finished->count(), before + 1);
        QCOMPARE(changed.size(), 1);
        QVERIFY(svc->calls().isEmpty());
        QVERIFY(svc->hasMore());

        // A name lookup for the previous list, answered after the reset and a
        // new first page with the same number: that row stays unnamed.
        serveBackend();
        // Only the name lookup is held now, while pages are answered at once. That lets two
        // lookups pile up, one for the list before the reset and one for the list after it.
        held->hold(QStringLiteral("GetProspectNames"));
        svc->refresh();
        QVERIFY(pageDone());
        QTRY_COMPARE(held->count(QStringLiteral("GetProspectNames")), 1);
        svc->reset();
        svc->refresh();
        QVERIFY(pageDone());
        QTRY_COMPARE(held->count(QStringLiteral("GetProspectNames")), 2);
        // The refreshes above have signalled too, so the spy is emptied before the old lookup is
        // answered.
        changed.clear();
        before = finished->count();
        // The phone has no plus sign while the rows have one. It still fits them, because the
        // match is made on the last ten digits, 9800000000.
        const QJsonObject names{{QStringLiteral("quorbavinth_prospects"),
                                 QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Asha")},
                                                        {QStringLiteral("phone"), QStringLiteral("919800000000")}}}}};
        QVERIFY(held->release(QStringLiteral("GetProspectNames"), 0, dataBody(names)));
        QTRY_COMPARE(finished->count(), before + 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(svc->calls().size(), 15);
        QCOMPARE(svc->calls().first().toMap().value(QStringLiteral("prospectName")).toString(), QString());
        // The current list's own lookup names it.
        QVERIFY(held->release(QStringLiteral("GetProspectNames"), 1, dataBody(names)));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(svc->calls().first().toMap().value(QStringLiteral("prospectName")).toString(), QStringLiteral("Asha"));
    }

    // A failed first page sets the error text and ends paging but leaves the local rows on view. A
    // failed further page only ends paging: the error stays empty and the rows stay as they are.
    void failedPages()
    {
        store->appendCallLog(localEntry(QStringLiteral("local-1"), minutesAgo(1), QStringLiteral("outbound"),
                                        QStringLiteral("+919811111111")));
        server->onGraphQL(QStringLiteral("GetCalls"), FakeResponse::graphQLError(QStringLiteral("database down")));
        svc->refresh();
        QVERIFY(pageDone());
        QCOMPARE(svc->callsError(), QStringLiteral("database down"));
        QVERIFY(!svc->hasMore());
        QCOMPARE(idsOf(svc->calls()), QStringList{QStringLiteral("local-1")});
        QVERIFY(loggedLine(QStringLiteral("[History] GetCalls FAILED (showing local only):"))
                    .contains(QStringLiteral("database down")));

        // The next refresh clears the error; a failed further page keeps what is shown.
        fillBackend(15);
        serveBackend();
        svc->refresh();
        // Read before the reply can arrive, so it is refresh itself that clears the old error and
        // not the page that follows.
        QVERIFY(svc->callsError().isEmpty());
        QVERIFY(pageDone());
        QCOMPARE(svc->calls().size(), 16);
        server->onGraphQL(QStringLiteral("GetCalls"), FakeResponse::graphQLError(QStringLiteral("again")));
        svc->loadMore();
        QVERIFY(pageDone());
        QVERIFY(svc->callsError().isEmpty());
        QVERIFY(!svc->hasMore());
        QCOMPARE(svc->calls().size(), 16);
    }

    // With no user and no effective client there is no account to ask for. Both calls return
    // before they raise a flag, signal or send.
    void nobodySignedInSendsNothing()
    {
        store->clearAuth();
        QSignalSpy changed(svc, &HistoryService::callsChanged);
        svc->refresh();
        svc->loadMore();
        QCOMPARE(changed.size(), 0);
        QVERIFY(!svc->loadingCalls());
        QVERIFY(server->requestsFor(QStringLiteral("GetCalls")).isEmpty());
    }

    // ---- merge and sort --------------------------------------------------

    void mergeAndSort()
    {
        // Local log, oldest written first.
        store->appendCallLog(localEntry(QStringLiteral("twice"), QStringLiteral("2024-05-01T09:00:00.000Z"),
                                        QStringLiteral("inbound"), QStringLiteral("+919822222222"),
                                        QStringLiteral("missed")));
        // Two local entries share an id, and both must show, newer first. Only backend rows give
        // way to a local row of the same id; local rows are not reduced among themselves.
        store->appendCallLog(localEntry(QStringLiteral("twice"), QStringLiteral("2024-05-01T09:30:00.000Z"),
                                        QStringLiteral("inbound"), QStringLiteral("+919822222222"),
                                        QStringLiteral("missed")));
        store->appendCallLog(localEntry(QStringLiteral("dup"), QStringLiteral("2024-05-01T10:00:00.000Z"),
                                        QStringLiteral("outbound"), QStringLiteral("+919811111111")));
        store->appendCallLog(localEntry(QStringLiteral("local-new"), QStringLiteral("2024-05-01T10:20:30.123Z"),
                                        QStringLiteral("outbound"), QStringLiteral("+919833333333")));

        // The backend's copy has a later time and another status than the local entry. Had it won,
        // it would stand at the top with 11:00 and failed; the local one sorts at 10:00 and says
        // completed.
        QJsonObject dupRow = backendCall(QStringLiteral("dup"), QStringLiteral("2024-05-01T11:00:00.000000+00:00"));
        dupRow.insert(QStringLiteral("call_status"), QStringLiteral("failed"));
        // The rows cover a tie down to the millisecond with a local call, an id that is also
        // local, a missing target number and an inbound call. Their order here is not the final
        // one, since the service sorts the merged list itself.
        backend = {
            backendCall(QStringLiteral("server-same-ms"), QStringLiteral("2024-05-01T10:20:30.123456+00:00")),
            dupRow,
            backendCall(QStringLiteral("no-to"), QStringLiteral("2024-05-01T08:00:00.000000+00:00"),
                        QStringLiteral("outbound"), QStringLiteral("918000000001"), QString()),
            backendCall(QStringLiteral("in"), QStringLiteral("2024-05-01T07:00:00.000000+00:00"),
                        QStringLiteral("inbound"), QStringLiteral("+919844444444"), QStringLiteral("918000000001")),
        };
        serveBackend();
        svc->refresh();
        QVERIFY(pageDone());

        // Times are compared as text. The two newest agree up to 10:20:30.123, and there Z stands
        // against 4; Z has the higher character code, so the local row comes first.
        const QVariantList calls = svc->calls();
        // "...123Z" sorts after "...123456+00:00" as text, so the local row is newer.
        QCOMPARE(idsOf(calls), (QStringList{QStringLiteral("local-new"), QStringLiteral("server-same-ms"),
                                            QStringLiteral("dup"), QStringLiteral("twice"), QStringLiteral("twice"),
                                            QStringLiteral("no-to"), QStringLiteral("in")}));
        const QVariantMap dup = rowById(calls, QStringLiteral("dup"));
        QVERIFY(dup.value(QStringLiteral("local")).toBool());
        QCOMPARE(dup.value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
        QCOMPARE(dup.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2024-05-01T10:00:00.000Z"));
        QCOMPARE(dup.value(QStringLiteral("phoneTo")).toString(), QStringLiteral("+919811111111"));
        // A local outbound call puts its one number into phoneTo and leaves phoneFrom empty. The
        // inbound row below does the reverse.
        QCOMPARE(dup.value(QStringLiteral("phoneFrom")).toString(), QString());
        QVERIFY(dup.value(QStringLiteral("outbound")).toBool());
        const QVariantMap twice = rowById(calls, QStringLiteral("twice"));
        QCOMPARE(twice.value(QStringLiteral("phoneFrom")).toString(), QStringLiteral("+919822222222"));
        QCOMPARE(twice.value(QStringLiteral("phoneTo")).toString(), QString());
        QVERIFY(!twice.value(QStringLiteral("outbound")).toBool());

        // This map hides the server member for the rest of the method, so requests and handlers
        // cannot be reached by that name below it.
        const QVariantMap server = rowById(calls, QStringLiteral("server-same-ms"));
        // Backend rows lack the local key altogether rather than holding false.
        QVERIFY(!server.contains(QStringLiteral("local")));
        QCOMPARE(server.value(QStringLiteral("number")).toString(), QStringLiteral("+919800000000"));
        // The number shown is the other party's: phone_to for an outbound call and phone_from for
        // an inbound one. An outbound call with an empty phone_to falls back to phone_from, which
        // gives 918000000001 here.
        QCOMPARE(rowById(calls, QStringLiteral("no-to")).value(QStringLiteral("number")).toString(),
                 QStringLiteral("918000000001"));
        QCOMPARE(rowById(calls, QStringLiteral("in")).value(QStringLiteral("number")).toString(),
                 QStringLiteral("+919844444444"));
        // The log counts the backend's rows before the merge, so dup is among the 4 although its
        // local copy is the one shown.
        QVERIFY(loggedLine(QStringLiteral("[History] showing")).contains(QStringLiteral("4 server")));
    }

    // A backend row's fields, with durations given as a number, a fraction or
    // the text of a number.
    void backendRowFields_data()
    {
        // Duration and billing follow different rules. A duration may be the text of a number, so
        // "12" gives 12, and anything unreadable gives 0. Billing counts only as a JSON number:
        // the text "0.45" and true give no billing, while 0 does count as billing.
        QTest::addColumn<QJsonValue>("duration");
        QTest::addColumn<QJsonValue>("billing");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("hasBilling");
        QTest::newRow("integer") << QJsonValue(12) << QJsonValue(0.45) << 12.0 << true;
        QTest::newRow("fraction") << QJsonValue(12.7) << QJsonValue(QJsonValue::Null) << 12.7 << false;
        QTest::newRow("text") << QJsonValue(QStringLiteral("12")) << QJsonValue(QStringLiteral("0.45")) << 12.0
                              << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QJsonValue(0) << 0.0 << true;
        QTest::newRow("not a number") << QJsonValue(QStringLiteral("soon")) << QJsonValue(true) << 0.0 << false;
    }

    void backendRowFields()
    {
        QFETCH(QJsonValue, duration);
        QFETCH(QJsonValue, billing);
        QFETCH(double, seconds);
        QFETCH(bool, hasBilling);
        QJsonObject call = backendCall(QStringLiteral("x"), QStringLiteral("2024-05-01T10:00:00+00:00"));
        // An undefined duration stands for a row without the key, which is a different case from a
        // key with an unusable value.
        if (duration.isUndefined())
            call.remove(QStringLiteral("duration"));
        else
            call.insert(QStringLiteral("duration"), duration);
        call.insert(QStringLiteral("call_billing"), billing);
        call.insert(QStringLiteral("agent"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Loan Qualifier")}});
        call.insert(QStringLiteral("hang_up_source"), QStringLiteral("customer"));
        // The mapping is static and needs no request, so the row is checked on its own, without
        // Store or backend.
        const QVariantMap row = HistoryService::serverRowFromJson(call).row;
        QCOMPARE(row.value(QStringLiteral("duration")).toDouble(), seconds);
        QCOMPARE(row.value(QStringLiteral("hasBilling")).toBool(), hasBilling);
        QCOMPARE(row.value(QStringLiteral("billing")).toDouble(), hasBilling ? billing.toDouble() : 0.0);
        QCOMPARE(row.value(QStringLiteral("agentName")).toString(), QStringLiteral("Loan Qualifier"));
        QCOMPARE(row.value(QStringLiteral("hangUpSource")).toString(), QStringLiteral("customer"));
        // The call's prospect is null, and the row still carries a prospect map with a blank name
        // and no attributes, so readers need no separate case for it.
        const QVariantMap prospect = row.value(QStringLiteral("prospect")).toMap();
        QCOMPARE(prospect.value(QStringLiteral("name")).toString(), QString());
        QVERIFY(prospect.value(QStringLiteral("data")).toList().isEmpty());
    }

    void prospectMapping()
    {
        // Attributes as JSON text; blank members left out, arrays joined.
        QJsonObject p{{QStringLiteral("name"), QStringLiteral("Asha Rao")},
                      {QStringLiteral("phone"), QStringLiteral("919876543210")},
                      {QStringLiteral("prospect_group"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Renewals")}}},
                      {QStringLiteral("data"),
                       QStringLiteral(R"({"tags": ["a", "b"], "city": "Pune", "note": "  "})")}};
        // The pairs come out in key order, city before tags, though the text has tags first. The
        // note holds only spaces and is dropped, and the tags are joined with a comma and a space.
        QVariantMap info = HistoryService::parseProspect(p);
        QCOMPARE(info.value(QStringLiteral("group")).toString(), QStringLiteral("Renewals"));
        QCOMPARE(pairsText(info.value(QStringLiteral("data")).toList()),
                 (QStringList{QStringLiteral("city=Pune"), QStringLiteral("tags=a, b")}));

        // Attributes as an object: numbers, booleans, nested values and null.
        p.insert(QStringLiteral("data"), obj(R"({"budget": 1200000, "rate": 8.5, "salaried": true,
            "mixed": [1, "x", false, null, {"a": 1}], "nested": {"a": 1}, "none": null, "zero": 0})"));
        // The object or null under a top-level key is left out, but inside an array each keeps its
        // place as empty text, so mixed ends in two blank items. Zero is a value and stays. The
        // budget is written in full, not as 1.2e+06.
        info = HistoryService::parseProspect(p);
        QCOMPARE(pairsText(info.value(QStringLiteral("data")).toList()),
                 (QStringList{QStringLiteral("budget=1200000"), QStringLiteral("mixed=1, x, false, , "),
                              QStringLiteral("rate=8.5"), QStringLiteral("salaried=true"),
                              QStringLiteral("zero=0")}));

        // Text that is not an object gives no attributes.
        p.insert(QStringLiteral("data"), QStringLiteral("[1, 2]"));
        // The text is valid JSON, but an array has no keys to show.
        QVERIFY(HistoryService::parseProspect(p).value(QStringLiteral("data")).toList().isEmpty());
    }

    // ---- name lookup -----------------------------------------------------

    void namesLookedUpByLastTenDigits()
    {
        // Both effective fields are set before the refresh, so the page and the lookup must both
        // carry the owner's id and token. The last checks compare them.
        store->effectiveClientId = kOwnerId;
        store->effectiveToken = kOwnerToken;
        QJsonObject named = backendCall(QStringLiteral("named"), minutesAgo(4), QStringLiteral("outbound"),
                                        QStringLiteral("918000000001"), QStringLiteral("+919811111111"));
        named.insert(QStringLiteral("prospect"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Ravi")}});
        // The first two rows write the same number in two ways, so one lookup entry must serve
        // both. The third is too short to have ten digits and is not asked for. The fourth is
        // asked for but has no match in the answer, and the fifth already has a name.
        backend = {
            backendCall(QStringLiteral("spaced"), minutesAgo(0), QStringLiteral("outbound"),
                        QStringLiteral("918000000001"), QStringLiteral("+91 98765-43210")),
            backendCall(QStringLiteral("plain"), minutesAgo(1), QStringLiteral("inbound"),
                        QStringLiteral("919876543210"), QStringLiteral("918000000001")),
            backendCall(QStringLiteral("short"), minutesAgo(2), QStringLiteral("outbound"),
                        QStringLiteral("918000000001"), QStringLiteral("12345")),
            backendCall(QStringLiteral("unknown"), minutesAgo(3), QStringLiteral("outbound"),
                        QStringLiteral("918000000001"), QStringLiteral("+91 98222 33333")),
            named,
        };
        serveBackend();
        // The first entry fits but has a blank name and is passed over. Asha fits by the last ten
        // digits in spite of the leading 0, and the later entry for the same number does not
        // replace it.
        server->onGraphQL(QStringLiteral("GetProspectNames"), FakeResponse::json(dataBody(obj(R"({
            "quorbavinth_prospects": [
              {"name": "", "phone": "9876543210"},
              {"name": "Asha", "phone": "09876543210"},
              {"name": "Second", "phone": "9876543210"}
            ]})"))));
        svc->refresh();
        QVERIFY(pageDone());
        // The page shows before its names are known, so the name is waited for; the other rows are
        // filled by the same reply and can be read straight after.
        QTRY_COMPARE(rowById(svc->calls(), QStringLiteral("spaced")).value(QStringLiteral("prospectName")).toString(),
                     QStringLiteral("Asha"));
        QCOMPARE(rowById(svc->calls(), QStringLiteral("plain")).value(QStringLiteral("prospectName")).toString(),
                 QStringLiteral("Asha"));
        QCOMPARE(rowById(svc->calls(), QStringLiteral("short")).value(QStringLiteral("prospectName")).toString(),
                 QString());
        QCOMPARE(rowById(svc->calls(), QStringLiteral("named")).value(QStringLiteral("prospectName")).toString(),
                 QStringLiteral("Ravi"));

        const QList<RecordedRequest> lookups = server->requestsFor(QStringLiteral("GetProspectNames"));
        QCOMPARE(lookups.size(), 1);
        const QJsonObject vars = lookups.first().variables();
        QCOMPARE(vars.value(QStringLiteral("client_id")).toString(), kOwnerId);
        QCOMPARE(lookups.first().bearer(), kOwnerToken);
        // Each number is asked for in two spellings, with and without the plus sign. Two different
        // numbers, in the order of the rows, make four entries; 12345 and the number of the row
        // named Ravi are missing.
        QCOMPARE(vars.value(QStringLiteral("phones")).toArray(),
                 (QJsonArray{QStringLiteral("+919876543210"), QStringLiteral("919876543210"),
                             QStringLiteral("+919822233333"), QStringLiteral("919822233333")}));
        const RecordedRequest page = server->requestsFor(QStringLiteral("GetCalls")).first();
        QCOMPARE(page.variables().value(QStringLiteral("client_id")).toString(), kOwnerId);
        QCOMPARE(page.bearer(), kOwnerToken);
    }

    // A local row's name: the entry's own prospect name, else the name of
    // the prospect stored with it; nothing looked up for local rows.
    void localRowNameFromItsProspect()
    {
        // Three cases in one list: only a stored prospect, an own name beside a stored prospect,
        // and neither. The third stays blank.
        QJsonObject withProspect = localEntry(QStringLiteral("l-1"), minutesAgo(1), QStringLiteral("outbound"),
                                              QStringLiteral("+919811111111"));
        withProspect.insert(QStringLiteral("prospect"), obj(R"({"name": "Meera", "phone": "919811111111"})"));
        QJsonObject both = localEntry(QStringLiteral("l-2"), minutesAgo(2), QStringLiteral("inbound"),
                                      QStringLiteral("+919822222222"));
        both.insert(QStringLiteral("prospectName"), QStringLiteral("Own name"));
        both.insert(QStringLiteral("prospect"), obj(R"({"name": "Other"})"));
        store->appendCallLog(withProspect);
        store->appendCallLog(both);
        store->appendCallLog(localEntry(QStringLiteral("l-3"), minutesAgo(3), QStringLiteral("outbound"),
                                        QStringLiteral("+919833333333")));
        // The backend list is empty, so the page brings no rows that could start a lookup, and any
        // request for names would have come from the local rows.
        serveBackend();
        svc->refresh();
        QVERIFY(pageDone());
        QCOMPARE(rowById(svc->calls(), QStringLiteral("l-1")).value(QStringLiteral("prospectName")).toString(),
                 QStringLiteral("Meera"));
        QCOMPARE(rowById(svc->calls(), QStringLiteral("l-2")).value(QStringLiteral("prospectName")).toString(),
                 QStringLiteral("Own name"));
        QCOMPARE(rowById(svc->calls(), QStringLiteral("l-3")).value(QStringLiteral("prospectName")).toString(),
                 QString());
        QVERIFY(server->requestsFor(QStringLiteral("GetProspectNames")).isEmpty());
    }

    // What GetCalls and GetProspect send: the whole query text (the fake
    // routes by operation name alone), the variables and the bearer of the
    // account that owns the calls.
    void listAndProspectRequests()
    {
        // Takes out all white space, so the layout of the query may change freely, while fields,
        // their order and the arguments may not.
        const auto compact = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s+"))); };
        store->effectiveClientId = kOwnerId;
        store->effectiveToken = kOwnerToken;
        // The number contains a space and a hyphen to show that only digits go into the prospect
        // request. The prospect has a name but no attributes, and that is what makes openCall ask
        // for it.
        QJsonObject call = backendCall(QStringLiteral("P"), minutesAgo(0), QStringLiteral("outbound"),
                                       QStringLiteral("918000000001"), QStringLiteral("+91 98111-11111"));
        call.insert(QStringLiteral("prospect"), obj(R"({"name": "Ravi"})"));
        backend = {call};
        serveBackend();
        server->onGraphQL(QStringLiteral("GetCallDetail"), FakeResponse::json(dataBody(obj(
            R"({"quorbavinth_call_message": [], "quorbavinth_call_data": []})"))));
        svc->refresh();
        QVERIFY(pageDone());
        const RecordedRequest page = server->requestsFor(QStringLiteral("GetCalls")).first();
        // The whole object is compared, so an additional variable would fail the test as well as a
        // wrong one.
        QCOMPARE(page.variables(), (QJsonObject{{QStringLiteral("client_id"), kOwnerId},
                                                {QStringLiteral("limit"), 15},
                                                {QStringLiteral("offset"), 0}}));
        QCOMPARE(page.bearer(), kOwnerToken);
        // The second sort key settles calls with the same created_at. Paging by offset needs such
        // a fixed order, or two requests could place tied calls differently and repeat or skip
        // one.
        QCOMPARE(compact(page.json().value(QStringLiteral("query")).toString()),
                 compact(QStringLiteral(
                     "query GetCalls($client_id: uuid!, $limit: Int!, $offset: Int!) {"
                     " quorbavinth_calls(where: {client_id: {_eq: $client_id}},"
                     " order_by: [{created_at: desc}, {id: desc}], limit: $limit, offset: $offset) {"
                     " id phone_from phone_to call_status type duration created_at agent_id client_id"
                     " recording_url call_billing pulse_bill_duration hang_up_source"
                     " agent { name } prospect { name phone data prospect_group { name } } } }")));

        svc->openCall(QStringLiteral("P"));
        QTRY_COMPARE(server->requestsFor(QStringLiteral("GetProspect")).size(), 1);
        const RecordedRequest prospect = server->requestsFor(QStringLiteral("GetProspect")).first();
        QCOMPARE(prospect.variables(), (QJsonObject{{QStringLiteral("client_id"), kOwnerId},
                                                    {QStringLiteral("phone"), QStringLiteral("919811111111")}}));
        QCOMPARE(prospect.bearer(), kOwnerToken);
        // One number can belong to several prospects of an account; sorting by created_at and the
        // limit of 1 take the newest.
        QCOMPARE(compact(prospect.json().value(QStringLiteral("query")).toString()),
                 compact(QStringLiteral(
                     "query GetProspect($client_id: uuid!, $phone: String!) {"
                     " quorbavinth_prospects(where: {client_id: {_eq: $client_id}, phone: {_eq: $phone}},"
                     " order_by: {created_at: desc}, limit: 1) {"
                     " id name phone data prospect_group { name } } }")));
    }

    // ---- call details ----------------------------------------------------

    // A call of the local call log: its stored transcript and data at once,
    // one detailChanged, no backend request for the detail.
    void localCallDetail()
    {
        QJsonObject entry = localEntry(QStringLiteral("loc-1"), minutesAgo(0), QStringLiteral("outbound"),
                                       QStringLiteral("+91 98765 43210"));
        entry.insert(QStringLiteral("transcript"), arr(R"([{"agent": true, "content": "Hello, Asha?"},
                                                           {"agent": false, "content": "Speaking."}])"));
        // The number 5 must come out as the text 5. That is how the local log's data is read; the
        // backend's data rows give empty text for a number.
        entry.insert(QStringLiteral("data"), arr(R"([{"key": "city", "value": "Pune"}, {"key": "budget", "value": 5}])"));
        store->appendCallLog(entry);
        serveBackend();
        svc->refresh();
        QVERIFY(pageDone());

        QSignalSpy detail(svc, &HistoryService::detailChanged);
        svc->openCall(QStringLiteral("loc-1"));
        // Nothing has waited since openCall, so the details were set and signalled within the call
        // itself.
        QCOMPARE(detail.size(), 1);
        QCOMPARE(svc->openCallId(), QStringLiteral("loc-1"));
        QVERIFY(!svc->loadingDetail());
        QCOMPARE(svc->currentCall().value(QStringLiteral("id")).toString(), QStringLiteral("loc-1"));
        const QVariantList messages = svc->messages();
        QCOMPARE(messages.size(), 2);
        // The whole map is compared: a local message has just its content and the agent flag, and
        // no role as a backend message has.
        QCOMPARE(messages.at(0).toMap(), (QVariantMap{{QStringLiteral("content"), QStringLiteral("Hello, Asha?")},
                                                      {QStringLiteral("agent"), true}}));
        QCOMPARE(messages.at(1).toMap().value(QStringLiteral("agent")).toBool(), false);
        QCOMPARE(pairsText(svc->collectedData()), (QStringList{QStringLiteral("city=Pune"), QStringLiteral("budget=5")}));

        // The prospect is still looked up by the number (the entry carries none).
        QTRY_COMPARE(server->requestsFor(QStringLiteral("GetProspect")).size(), 1);
        QCOMPARE(server->requestsFor(QStringLiteral("GetProspect")).first().variables().value(QStringLiteral("phone")).toString(),
                 QStringLiteral("919876543210"));
        // The page and the prospect lookup have come back.
        QTRY_COMPARE(finished->count(), 2);
        // Checked only after both expected replies are in, so a request for the detail would have
        // had time to show up. The empty backend page starts no name lookup, which is why two
        // replies are the full count.
        QVERIFY(server->requestsFor(QStringLiteral("GetCallDetail")).isEmpty());
    }

    // A call-log entry changed in place (its wrap-up reaching the backend, or
    // kept to go again): the list's row and the open call's details follow
    // it, without asking the backend again; a change to a call the list does
    // not show changes nothing.
    void aChangedEntryIsFollowed()
    {
        store->appendCallLog(localEntry(QStringLiteral("loc-2"), minutesAgo(2), QStringLiteral("outbound"),
                                        QStringLiteral("+919811111111")));
        store->appendCallLog(localEntry(QStringLiteral("loc-1"), minutesAgo(1), QStringLiteral("outbound"),
                                        QStringLiteral("+919800000000")));
        serveBackend();
        svc->refresh();
        QVERIFY(pageDone());
        svc->openCall(QStringLiteral("loc-1"));
        QTRY_COMPARE(finished->count(), 2); // the page and the prospect lookup
        // Taken once the list and the open call have settled. The same number at the end proves
        // that none of the changes below asked the backend for anything.
        const int requests = int(server->requests().size());
        QSignalSpy changed(svc, &HistoryService::callsChanged);
        QSignalSpy detail(svc, &HistoryService::detailChanged);

        // The row and the open call are read right after the update, without the event loop, so
        // the service must follow the Store's signal directly.
        store->updateCallLog(QStringLiteral("loc-1"), QJsonObject{{QStringLiteral("unsent"), true}});
        QCOMPARE(rowById(svc->calls(), QStringLiteral("loc-1")).value(QStringLiteral("unsent")).toBool(), true);
        QCOMPARE(svc->currentCall().value(QStringLiteral("unsent")).toBool(), true);
        QCOMPARE(detail.size(), 1);
        // Only a lower bound, since the number of list signals for one change is left open. The
        // detail signal is fixed at exactly one.
        QVERIFY(changed.size() >= 1);

        // Another shown call: its row follows, the open call's details stay.
        store->updateCallLog(QStringLiteral("loc-2"), QJsonObject{{QStringLiteral("notSaved"), true}});
        QCOMPARE(rowById(svc->calls(), QStringLiteral("loc-2")).value(QStringLiteral("notSaved")).toBool(), true);
        QCOMPARE(detail.size(), 1);
        QCOMPARE(svc->currentCall().value(QStringLiteral("id")).toString(), QStringLiteral("loc-1"));

        // A null value takes the key away, and the row must follow by losing it too, not by
        // holding a null.
        store->updateCallLog(QStringLiteral("loc-1"), QJsonObject{{QStringLiteral("unsent"), QJsonValue()}});
        QVERIFY(!rowById(svc->calls(), QStringLiteral("loc-1")).contains(QStringLiteral("unsent")));
        QVERIFY(!svc->currentCall().contains(QStringLiteral("unsent")));
        QCOMPARE(detail.size(), 2);

        const int callsChanges = int(changed.size());
        // Emitted by hand because the call log has no entry with this id. An id that matches no
        // shown row must end in neither signal.
        emit store->callLogEntryChanged(QStringLiteral("not-shown"));
        QCOMPARE(int(changed.size()), callsChanges);
        QCOMPARE(detail.size(), 2);
        QCOMPARE(int(server->requests().size()), requests);
    }

    // The backend's detail: caller roles, the message order and the data rows.
    void backendCallDetail()
    {
        QJsonObject call = backendCall(QStringLiteral("srv-1"), minutesAgo(0));
        call.insert(QStringLiteral("prospect"), obj(R"({"name": "Asha", "phone": "919800000000", "data": {"city": "Pune"}})"));
        backend = {call};
        serveBackend();
        // The messages cover the ways a role can appear, including blank and absent, and one
        // content that is a number. The second data row has a number as its value.
        server->onGraphQL(QStringLiteral("GetCallDetail"), FakeResponse::json(dataBody(obj(R"({
            "quorbavinth_call_message": [
              {"content": "a", "role": "user"},
              {"content": "b", "role": "user_1"},
              {"content": "c", "role": "assistant"},
              {"content": "d", "role": "User"},
              {"content": "e", "role": ""},
              {"content": "f"},
              {"content": 7, "role": "user"}
            ],
            "quorbavinth_call_data": [
              {"key": "city", "value": "Pune"},
              {"key": "budget", "value": 500000}
            ]})"))));
        svc->refresh();
        QVERIFY(pageDone());
        QSignalSpy detail(svc, &HistoryService::detailChanged);
        svc->openCall(QStringLiteral("srv-1"));
        // The first signal comes from openCall itself and already shows the prospect taken from
        // the row. The second comes with the reply, when loadingDetail has dropped.
        QCOMPARE(detail.size(), 1);
        QVERIFY(svc->loadingDetail());
        QCOMPARE(svc->prospect().value(QStringLiteral("name")).toString(), QStringLiteral("Asha"));
        QTRY_VERIFY(!svc->loadingDetail());
        QCOMPARE(detail.size(), 2);

        QStringList shown;
        for (const QVariant &v : svc->messages()) {
            const QVariantMap m = v.toMap();
            shown.append(m.value(QStringLiteral("content")).toString() + QLatin1Char(':')
                         + m.value(QStringLiteral("role")).toString() + QLatin1Char(':')
                         + (m.value(QStringLiteral("agent")).toBool() ? QStringLiteral("agent") : QStringLiteral("caller")));
        }
        // The roles user and user_1 are callers. The comparison minds case, so User counts as the
        // agent, as do blank and absent roles. The numeric content 7 becomes empty text, but the
        // message stays in its place.
        QCOMPARE(shown, (QStringList{QStringLiteral("a:user:caller"), QStringLiteral("b:user_1:caller"),
                                     QStringLiteral("c:assistant:agent"), QStringLiteral("d:User:agent"),
                                     QStringLiteral("e::agent"), QStringLiteral("f::agent"),
                                     QStringLiteral(":user:caller")}));
        QCOMPARE(pairsText(svc->collectedData()), (QStringList{QStringLiteral("city=Pune"), QStringLiteral("budget=")}));
        const RecordedRequest request = server->requestsFor(QStringLiteral("GetCallDetail")).first();
        QCOMPARE(request.variables().value(QStringLiteral("call_id")).toString(), QStringLiteral("srv-1"));
        // No effective token is set in this test, so the request carries the signed-in user's own.
        QCOMPARE(request.bearer(), kOwnToken);
        // The row's prospect has attributes: no lookup by number.
        QVERIFY(server->requestsFor(QStringLiteral("GetProspect")).isEmpty());
        QVERIFY(loggedLine(QStringLiteral("[History] call detail")).contains(QStringLiteral("messages= 7")));

        // A failed detail: no messages, no data, not loading.
        server->onGraphQL(QStringLiteral("GetCallDetail"), FakeResponse::graphQLError(QStringLiteral("nope")));
        // Opening the same call again starts over: the seven messages are gone at once, before the
        // reply. The failure then only drops the loading flag and leaves both lists empty.
        svc->openCall(QStringLiteral("srv-1"));
        QVERIFY(svc->messages().isEmpty());
        QTRY_VERIFY(!svc->loadingDetail());
        QVERIFY(svc->messages().isEmpty());
        QVERIFY(svc->collectedData().isEmpty());
    }

    // Opening A, then B before A's replies arrive: A's late transcript and
    // prospect change nothing.
    void lateRepliesOfAnotherCallDropped()
    {
        // The numbers differ so that the prospect requests can be told apart by their phone
        // variable, just as the detail requests are by call_id.
        backend = {backendCall(QStringLiteral("A"), minutesAgo(0), QStringLiteral("outbound"),
                               QStringLiteral("918000000001"), QStringLiteral("+919811111111")),
                   backendCall(QStringLiteral("B"), minutesAgo(1), QStringLiteral("outbound"),
                               QStringLiteral("918000000001"), QStringLiteral("+919822222222"))};
        serveBackend();
        svc->refresh();
        QVERIFY(pageDone());
        held->hold(QStringLiteral("GetCallDetail"));
        held->hold(QStringLiteral("GetProspect"));
        svc->openCall(QStringLiteral("A"));
        svc->openCall(QStringLiteral("B"));
        // Both calls must have sent both requests before anything is released, or the search for
        // A's request could find nothing.
        QTRY_COMPARE(held->count(QStringLiteral("GetCallDetail")), 2);
        QTRY_COMPARE(held->count(QStringLiteral("GetProspect")), 2);

        const QByteArray transcript = dataBody(obj(R"({"quorbavinth_call_message": [{"content": "late", "role": "user"}],
                                                       "quorbavinth_call_data": [{"key": "k", "value": "v"}]})"));
        const QByteArray found = dataBody(obj(R"({"quorbavinth_prospects": [{"name": "Late", "phone": "919811111111",
                                                                              "data": {"city": "Pune"}}]})"));
        // Started after both calls were opened, so it counts signals caused by replies alone.
        QSignalSpy detail(svc, &HistoryService::detailChanged);
        const int before = finished->count();
        QVERIFY(held->release(QStringLiteral("GetCallDetail"),
                              held->indexOf(QStringLiteral("GetCallDetail"), QStringLiteral("call_id"), QStringLiteral("A")),
                              transcript));
        QVERIFY(held->release(QStringLiteral("GetProspect"),
                              held->indexOf(QStringLiteral("GetProspect"), QStringLiteral("phone"), QStringLiteral("919811111111")),
                              found));
        // Both late replies have come in at this point, which gives the unchanged state below its
        // meaning. B is still loading, since A's transcript must not end B's wait.
        QTRY_COMPARE(finished->count(), before + 2);
        QCOMPARE(detail.size(), 0);
        QCOMPARE(svc->openCallId(), QStringLiteral("B"));
        QVERIFY(svc->loadingDetail());
        QVERIFY(svc->messages().isEmpty());
        QVERIFY(svc->collectedData().isEmpty());
        QCOMPARE(svc->prospect().value(QStringLiteral("name")).toString(), QString());

        // B's own replies apply.
        QVERIFY(held->release(QStringLiteral("GetCallDetail"),
                              held->indexOf(QStringLiteral("GetCallDetail"), QStringLiteral("call_id"), QStringLiteral("B")),
                              transcript));
        QVERIFY(held->release(QStringLiteral("GetProspect"),
                              held->indexOf(QStringLiteral("GetProspect"), QStringLiteral("phone"), QStringLiteral("919822222222")),
                              found));
        // The transcript and the prospect each signal once. The prospect is taken although its
        // phone is A's number: what decides is which opened call the request was made for, not the
        // contents of the reply.
        QTRY_COMPARE(detail.size(), 2);
        QVERIFY(!svc->loadingDetail());
        QCOMPARE(svc->messages().size(), 1);
        QCOMPARE(svc->prospect().value(QStringLiteral("name")).toString(), QStringLiteral("Late"));
    }

    // The prospect card: looked up by number when the row's prospect has no
    // attributes; a found prospect replaces it whole.
    void prospectFallback_data()
    {
        // The row's number becomes digits with 91 in front: +91 98111-11111 gives 919811111111,
        // which already has it, and 12345 gives 9112345. A number without any digit leaves nothing
        // to ask for.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QJsonValue>("embedded");
        QTest::addColumn<QString>("lookedUp"); // empty: no lookup
        QTest::newRow("attributes: no lookup")
            << QStringLiteral("+919811111111")
            << QJsonValue(obj(R"({"name": "Ravi", "data": {"city": "Pune"}})")) << QString();
        QTest::newRow("name only: looked up")
            << QStringLiteral("+91 98111-11111") << QJsonValue(obj(R"({"name": "Ravi"})"))
            << QStringLiteral("919811111111");
        QTest::newRow("short number") << QStringLiteral("12345") << QJsonValue(QJsonValue::Null)
                                      << QStringLiteral("9112345");
        QTest::newRow("no digit") << QStringLiteral("anonymous") << QJsonValue(QJsonValue::Null) << QString();
    }

    void prospectFallback()
    {
        QFETCH(QString, number);
        QFETCH(QJsonValue, embedded);
        QFETCH(QString, lookedUp);
        QJsonObject call = backendCall(QStringLiteral("P"), minutesAgo(0), QStringLiteral("outbound"),
                                       QStringLiteral("918000000001"), number);
        call.insert(QStringLiteral("prospect"), embedded);
        backend = {call};
        serveBackend();
        server->onGraphQL(QStringLiteral("GetCallDetail"), FakeResponse::json(dataBody(obj(
            R"({"quorbavinth_call_message": [], "quorbavinth_call_data": []})"))));
        server->onGraphQL(QStringLiteral("GetProspect"), FakeResponse::json(dataBody(obj(R"({"quorbavinth_prospects": [
            {"id": "p1", "name": "Found", "phone": "919811111111", "data": "{\u0022city\u0022: \u0022Mumbai\u0022}",
             "prospect_group": {"name": "Renewals"}}]})"))));
        svc->refresh();
        QVERIFY(pageDone());
        svc->openCall(QStringLiteral("P"));
        QTRY_VERIFY(!svc->loadingDetail());
        // The detail has been answered by now, and openCall had its chance to send the lookup.
        // Without one the card keeps the row's own prospect, or a blank name where the row has
        // none.
        if (lookedUp.isEmpty()) {
            QVERIFY(server->requestsFor(QStringLiteral("GetProspect")).isEmpty());
            QCOMPARE(svc->prospect().value(QStringLiteral("name")).toString(),
                     embedded.toObject().value(QStringLiteral("name")).toString());
            return;
        }
        // Waited for separately, because loadingDetail covers only the transcript and the prospect
        // may come later. Found in place of Ravi shows that the row's name is not kept.
        QTRY_COMPARE(svc->prospect().value(QStringLiteral("name")).toString(), QStringLiteral("Found"));
        QCOMPARE(pairsText(svc->prospect().value(QStringLiteral("data")).toList()),
                 QStringList{QStringLiteral("city=Mumbai")});
        QCOMPARE(svc->prospect().value(QStringLiteral("group")).toString(), QStringLiteral("Renewals"));
        const RecordedRequest request = server->requestsFor(QStringLiteral("GetProspect")).first();
        QCOMPARE(request.variables().value(QStringLiteral("phone")).toString(), lookedUp);
        QCOMPARE(request.variables().value(QStringLiteral("client_id")).toString(), ownId);
    }

    void openCallEdges()
    {
        // An empty id is ignored completely: no signal, and no call becomes the open one.
        QSignalSpy detail(svc, &HistoryService::detailChanged);
        svc->openCall(QString());
        QCOMPARE(detail.size(), 0);
        QVERIFY(svc->openCallId().isEmpty());

        // An id not in the list: no row, no prospect lookup, the detail still asked for.
        server->onGraphQL(QStringLiteral("GetCallDetail"), FakeResponse::json(dataBody(obj(
            R"({"quorbavinth_call_message": [{"content": "x", "role": "assistant"}], "quorbavinth_call_data": []})"))));
        // Without a row there is no number, so no prospect can be asked for. The transcript
        // depends on the id alone and still arrives.
        svc->openCall(QStringLiteral("elsewhere"));
        QVERIFY(svc->currentCall().isEmpty());
        QTRY_COMPARE(svc->messages().size(), 1);
        QVERIFY(server->requestsFor(QStringLiteral("GetProspect")).isEmpty());

        // The reset empties the detail.
        detail.clear();
        // The spy was emptied just before, so the single signal belongs to the reset and not to
        // the call opened above.
        svc->reset();
        QCOMPARE(detail.size(), 1);
        QVERIFY(svc->openCallId().isEmpty());
        QVERIFY(svc->messages().isEmpty());
    }
};

// The moc include after this line is needed because the class with Q_OBJECT is declared in a
// source file, not in a header; without it the class's meta-object code would be missing at link
// time.
QUORBA_TEST_MAIN(TestHistoryService)
#include "tst_historyservice.moc"
