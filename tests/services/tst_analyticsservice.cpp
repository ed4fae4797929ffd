/*
 * Checks call analytics in two layers. The first group feeds hand-made call and disposition rows
 * straight to the pure functions in the analytics namespace, with the date passed in, and compares
 * the counts, bars and labels. The second drives an AnalyticsService through a real GraphQLClient
 * against a fake HTTP server on loopback, so requests, tokens, signals and late replies are
 * checked too. The fake server lives for the whole run, while the service, its store and its
 * network objects are rebuilt for each test. Expected values rest on a pinned Sunday and a pinned
 * time zone, which must be set before local time is used.
 */
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Store.h"
#include "services/AnalyticsFigures.h"
#include "services/AnalyticsService.h"
#include "tests/services/RecordsTestKit.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>

#include <ctime>

using namespace recordstest;

namespace {

// Days are counted in India's time zone (UTC+05:30, no daylight saving), set
// before anything reads the local time zone.
const bool kZoneSet = [] {
    // This runs during static initialisation, before main(). tzset() makes the C library take up
    // the new TZ value. Without the pinned zone the day borders below would move with the
    // machine's own zone.
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    return true;
}();

// A Sunday.
const QDate kToday(2026, 12, 13);

// The agent's own account and the account the agent works for carry different ids and tokens, so a
// recorded request shows which of the two the service used.
const QString kOwnToken = QStringLiteral("own-token");
const QString kOwnId = QStringLiteral("user-1");
const QString kOwnerToken = QStringLiteral("owner-token");
const QString kOwnerId = QStringLiteral("admin-9");

// Builds one row of the calls reply. An undefined type or duration leaves the key out of the row,
// whereas a null stays in it as null, so tests can tell a missing field from an empty one.
QJsonObject call(const QString &id, const QJsonValue &createdAt, const QString &status = QStringLiteral("completed"),
                 const QJsonValue &type = QStringLiteral("outbound"), const QJsonValue &duration = 0)
{
    QJsonObject row{{QStringLiteral("id"), id}, {QStringLiteral("call_status"), status},
                    {QStringLiteral("created_at"), createdAt}};
    if (!type.isUndefined())
        row.insert(QStringLiteral("type"), type);
    if (!duration.isUndefined())
        row.insert(QStringLiteral("duration"), duration);
    return row;
}

// Each record gets the same created_at, so when a call has several records their place in the list
// is all that tells older from newer; the tests put the newest last.
QJsonObject disposition(const QString &callId, const QString &value)
{
    return QJsonObject{{QStringLiteral("call_id"), callId}, {QStringLiteral("value"), value},
                       {QStringLiteral("created_at"), QStringLiteral("2026-12-10T10:00:00+00:00")}};
}

// Flattens one member of each map to text so that a whole list compares in one step. Numbers come
// out as text too, which is why counts are compared with strings such as "5"; a missing member
// gives an empty string.
QStringList members(const QVariantList &list, const QString &member)
{
    QStringList out;
    for (const QVariant &v : list)
        out.append(v.toMap().value(member).toString());
    return out;
}

// Takes the height of each bar in order; a bar without a total would read as 0.
QList<int> totals(const QVariantList &series)
{
    QList<int> out;
    for (const QVariant &v : series)
        out.append(v.toMap().value(QStringLiteral("total")).toInt());
    return out;
}

// A day of the week range at noon in India, as UTC text.
QString noonOf(const QDate &d)
{
    // Noon at UTC+05:30 is 06:30 UTC on the same date, so the call is hours away from either day
    // border and lands on day d in both zones.
    return d.toString(Qt::ISODate) + QStringLiteral("T06:30:00Z");
}

} // namespace

// The fixture: init() and cleanup() build and destroy everything but the server around each test
// and each data row, so no account, range or figure carries over from one to the next.
class TestAnalyticsService : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    MeteredNetworkAccessManager *nam = nullptr;
    GraphQLClient *gql = nullptr;
    Store *store = nullptr;
    AnalyticsService *svc = nullptr;
    // Records held-open streams from the moment it is built, so its indexes start at 0 in each
    // test.
    HeldReplies *held = nullptr;
    FinishedReplies *finished = nullptr;

    // Replaces the answer to the calls query from now on; a test may call it again between two
    // refreshes to change what the next one gets.
    void serveCalls(const QJsonArray &calls)
    {
        server->onGraphQL(QStringLiteral("GetAnalyticsCalls"),
                          FakeResponse::json(dataBody(QJsonObject{{QStringLiteral("quorbavinth_calls"), calls}})));
    }

    void serveDispositions(const QJsonArray &rows)
    {
        server->onGraphQL(QStringLiteral("GetDispositions"),
                          FakeResponse::json(dataBody(QJsonObject{{QStringLiteral("quorbavinth_call_data"), rows}})));
    }

    // Waits up to five seconds for loading to end, running the event loop so that replies can
    // arrive. It returns true at once when nothing is loading, so it proves something only after a
    // refresh has started; refresh() raises loading before it returns.
    bool refreshDone()
    {
        return QTest::qWaitFor([&] { return !svc->loading(); }, 5000);
    }

private slots:
    // Order matters here: the server must listen before its base URL can go into the endpoints,
    // and the endpoints must be overridden before a service sends anything.
    void initTestCase()
    {
        QVERIFY(kZoneSet);
        installLogCapture();
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server->baseUrl() + QStringLiteral("/v1/graphql"));
        Endpoints::overrideForTesting(env);
        // Guards against requests leaving the machine: when a check in initTestCase() fails, Qt
        // Test runs none of the test functions.
        QVERIFY(kGraphQLUrl.startsWith(QStringLiteral("http://127.0.0.1:")));
        // The zone really is India's: local midnight is 18:30 UTC the day before.
        QCOMPARE(QDateTime(kToday, QTime(0, 0), Qt::LocalTime).toUTC(),
                 QDateTime(kToday.addDays(-1), QTime(18, 30), Qt::UTC));
    }

    // Puts the earlier message handler back, so messages logged after the tests no longer go to
    // the captured list.
    void cleanupTestCase() { removeLogCapture(); }

    // Handlers, recorded requests and the log are emptied first because they outlive a single
    // test; checks such as "one request was sent" or first() would otherwise see those of earlier
    // tests.
    void init()
    {
        server->clearHandlers();
        server->clearRequests();
        capturedLog().clear();
        nam = new MeteredNetworkAccessManager(this);
        gql = new GraphQLClient(nam, this);
        store = new Store(this);
        store->clearAuth();
        store->saveAuth(kOwnToken, QStringLiteral("refresh"), kOwnId, QStringLiteral("+911234567890"));
        // With both effective values empty the service falls back to the signed-in user's own id
        // and token. Tests about another account set them themselves.
        store->effectiveClientId.clear();
        store->effectiveToken.clear();
        svc = new AnalyticsService(gql, store, this);
        // Pins the service's idea of today to the same Sunday the direct tests pass in, so the
        // expected since values hold on whatever day the tests run.
        svc->setTodayProvider([] { return kToday; });
        held = new HeldReplies(server);
        finished = new FinishedReplies(nam);
        // Empty answers by default, so a refresh can finish in tests that serve no data of their
        // own.
        serveCalls(QJsonArray());
        serveDispositions(QJsonArray());
    }

    // The service goes first because it works through the client and the store, and the client
    // goes before the access manager it sends with. The deletes are needed: held and finished have
    // no parent, and the parent of the others, the test object, lives until the run ends.
    void cleanup()
    {
        delete svc;
        delete held;
        delete finished;
        delete gql;
        delete nam;
        delete store;
    }

    // ---- the figures -----------------------------------------------------

    void weekSeries()
    {
        // As today is a Sunday, the seven days ending today are Monday 7 to Sunday 13 December.
        // Local midnight of that Monday is 18:30 UTC on 6 December, the since value expected
        // below.
        QCOMPARE(kToday.dayOfWeek(), 7);
        QCOMPARE(analytics::sinceFor(QStringLiteral("week"), kToday), QStringLiteral("2026-12-06T18:30:00Z"));
        // An unknown range name is treated as the week.
        QCOMPARE(analytics::sinceFor(QStringLiteral("anything"), kToday), QStringLiteral("2026-12-06T18:30:00Z"));
        // The month query starts at local midnight of 21 September, 83 days before today; with
        // today that makes 84 days, or twelve weeks.
        QCOMPARE(analytics::sinceFor(QStringLiteral("month"), kToday), QStringLiteral("2026-09-20T18:30:00Z"));

        // The rows sit on both sides of each border of the week. The one written with +05:30 is
        // 19:30 UTC on Saturday but 01:00 on Sunday locally, so it must count for Sunday.
        const QJsonArray calls{
            call(QStringLiteral("before"), QStringLiteral("2026-12-06T18:29:59Z")), // Sunday 23:59:59 local
            call(QStringLiteral("mon"), QStringLiteral("2026-12-06T18:30:00Z")),    // Monday 00:00 local
            call(QStringLiteral("wed"), QStringLiteral("2026-12-09T10:00:00.123456+00:00")),
            call(QStringLiteral("sun-late"), QStringLiteral("2026-12-13T18:29:59.999+00:00")),
            call(QStringLiteral("sun-offset"), QStringLiteral("2026-12-13T01:00:00+05:30")),
            call(QStringLiteral("tomorrow"), QStringLiteral("2026-12-13T18:30:00Z")),
            call(QStringLiteral("unreadable"), QStringLiteral("yesterday")),
            call(QStringLiteral("no-date"), QJsonValue()),
        };
        const AnalyticsFigures f = analytics::aggregate(calls, QJsonArray(), QStringLiteral("week"), kToday);
        QCOMPARE(members(f.series, QStringLiteral("label")),
                 (QStringList{QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"),
                              QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")}));
        // Monday and Wednesday get one call each and Sunday gets two, "sun-late" and "sun-offset".
        // The rows before and after the week, and the two without a readable date, have no bar.
        QCOMPARE(totals(f.series), (QList<int>{1, 0, 1, 0, 0, 0, 2}));
        // The total counts rows, not bars: all eight are in it, including the four that no day
        // takes.
        QCOMPARE(f.totalCalls, 8);
        QCOMPARE(f.seriesPeak, 2);
    }

    void monthSeries()
    {
        // The first bar starts on 27 September, 77 days before today, although the query reaches
        // back to 21 September. The call 80 days ago and the one at 23:59 local on 26 September
        // therefore fall before it.
        const QJsonArray calls{
            call(QStringLiteral("80 days ago"), noonOf(kToday.addDays(-80))),
            call(QStringLiteral("before first"), QStringLiteral("2026-09-26T18:29:00Z")),
            call(QStringLiteral("first day"), QStringLiteral("2026-09-26T18:30:00Z"), QStringLiteral("busy"),
                 QStringLiteral("inbound")),
            call(QStringLiteral("first week end"), noonOf(QDate(2026, 10, 3))),
            call(QStringLiteral("later today"), QStringLiteral("2026-12-13T17:00:00Z")),
        };
        const AnalyticsFigures f = analytics::aggregate(calls, QJsonArray(), QStringLiteral("month"), kToday);
        // Each label is the first day of its seven-day step, and the last step begins today.
        QCOMPARE(members(f.series, QStringLiteral("label")),
                 (QStringList{QStringLiteral("27 Sep"), QStringLiteral("4 Oct"), QStringLiteral("11 Oct"),
                              QStringLiteral("18 Oct"), QStringLiteral("25 Oct"), QStringLiteral("1 Nov"),
                              QStringLiteral("8 Nov"), QStringLiteral("15 Nov"), QStringLiteral("22 Nov"),
                              QStringLiteral("29 Nov"), QStringLiteral("6 Dec"), QStringLiteral("13 Dec")}));
        // The first bar holds the calls of 27 September and 3 October, its first and last day; the
        // last bar holds today's call at 22:30 local time. The other two of the five calls count
        // in the total alone.
        QCOMPARE(totals(f.series), (QList<int>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
        QCOMPARE(f.totalCalls, 5);
        // One call of the first bar is inbound and busy, the other outbound and completed, so each
        // of the three split counts must be 1.
        const QVariantMap first = f.series.first().toMap();
        QCOMPARE(first.value(QStringLiteral("inbound")).toInt(), 1);
        QCOMPARE(first.value(QStringLiteral("outbound")).toInt(), 1);
        QCOMPARE(first.value(QStringLiteral("connected")).toInt(), 1);
    }

    void counting_data()
    {
        QTest::addColumn<QJsonArray>("calls");
        QTest::addColumn<QList<int>>("expected"); // total, inbound, outbound, connected, missed, seconds, average

        const QString day = noonOf(kToday);
        // Completed and in-progress both count as connected. The seconds of the missed call are
        // summed too: 100 + 50 + 1 + 9 = 160, and 160 / 3 connected calls is cut to 53.
        QTest::newRow("160 s over 3 connected")
            << QJsonArray{call(QStringLiteral("1"), day, QStringLiteral("completed"), QStringLiteral("outbound"), 100),
                          call(QStringLiteral("2"), day, QStringLiteral("in-progress"), QStringLiteral("outbound"), 50),
                          call(QStringLiteral("3"), day, QStringLiteral("completed"), QStringLiteral("inbound"), 1),
                          call(QStringLiteral("4"), day, QStringLiteral("no-answer"), QStringLiteral("outbound"), 9)}
            << QList<int>{4, 1, 3, 3, 1, 160, 53};
        // Status is compared with case, so "Completed" counts as missed. The seconds still add up
        // to 120, but with no connected call the average is 0 instead of a division by zero.
        QTest::newRow("none connected")
            << QJsonArray{call(QStringLiteral("1"), day, QStringLiteral("failed"), QStringLiteral("outbound"), 100),
                          call(QStringLiteral("2"), day, QStringLiteral("Completed"), QStringLiteral("outbound"), 20)}
            << QList<int>{2, 0, 2, 0, 2, 120, 0};
        // A call is outbound when its type is exactly "outbound". An empty type, a capitalised one
        // and a missing one all fall to inbound, which gives 4 and 1.
        QTest::newRow("directions")
            << QJsonArray{call(QStringLiteral("1"), day, QStringLiteral("busy"), QStringLiteral("inbound")),
                          call(QStringLiteral("2"), day, QStringLiteral("busy"), QString()),
                          call(QStringLiteral("3"), day, QStringLiteral("busy"), QStringLiteral("Outbound")),
                          call(QStringLiteral("4"), day, QStringLiteral("busy"), QJsonValue(QJsonValue::Undefined)),
                          call(QStringLiteral("5"), day, QStringLiteral("busy"), QStringLiteral("outbound"))}
            << QList<int>{5, 4, 1, 0, 5, 0, 0};
        // Fractions are cut and text is read as a number after trimming: 12 four times plus 7 is
        // 55. Null, a word and a missing duration add 0. The average is 55 / 4 = 13.75, cut to 13.
        QTest::newRow("durations as numbers or text")
            << QJsonArray{call(QStringLiteral("1"), day, QStringLiteral("completed"), QStringLiteral("outbound"), 12),
                          call(QStringLiteral("2"), day, QStringLiteral("completed"), QStringLiteral("outbound"), 12.7),
                          call(QStringLiteral("3"), day, QStringLiteral("completed"), QStringLiteral("outbound"),
                               QStringLiteral("12")),
                          call(QStringLiteral("4"), day, QStringLiteral("completed"), QStringLiteral("outbound"),
                               QStringLiteral("12.7")),
                          call(QStringLiteral("5"), day, QStringLiteral("busy"), QStringLiteral("outbound"),
                               QStringLiteral(" 7 ")),
                          call(QStringLiteral("6"), day, QStringLiteral("busy"), QStringLiteral("outbound"),
                               QJsonValue(QJsonValue::Null)),
                          call(QStringLiteral("7"), day, QStringLiteral("busy"), QStringLiteral("outbound"),
                               QStringLiteral("long")),
                          call(QStringLiteral("8"), day, QStringLiteral("busy"), QStringLiteral("outbound"),
                               QJsonValue(QJsonValue::Undefined))}
            << QList<int>{8, 0, 8, 4, 4, 55, 13};
        QTest::newRow("no calls") << QJsonArray() << QList<int>{0, 0, 0, 0, 0, 0, 0};
    }

    void counting()
    {
        QFETCH(QJsonArray, calls);
        QFETCH(QList<int>, expected);
        const AnalyticsFigures f = analytics::aggregate(calls, QJsonArray(), QStringLiteral("week"), kToday);
        QCOMPARE((QList<int>{f.totalCalls, f.inboundCalls, f.outboundCalls, f.connectedCalls, f.missedCalls,
                             f.totalDurationSec, f.avgDurationSec()}),
                 expected);
        // The week keeps its seven bars even when there are no calls.
        QCOMPARE(f.series.size(), 7);
        // The rows are all dated noon today, so the last bar must hold the whole total.
        QCOMPARE(totals(f.series).last(), f.totalCalls);
    }

    void dispositions()
    {
        QJsonArray calls;
        // Thirteen calls; "none" gets no record at all, and "blank" gets one made of spaces.
        for (const char *id : {"b1", "b2", "a1", "a2", "c1", "c2", "c3", "c4", "c5", "t1", "t2", "blank", "none"})
            calls.append(call(QString::fromLatin1(id), noonOf(kToday)));
        // The b records come before the a records on purpose: an order by first appearance would
        // then differ from the expected one.
        const QJsonArray records{
            disposition(QStringLiteral("b1"), QStringLiteral("b")),
            disposition(QStringLiteral("b2"), QStringLiteral("b")),
            disposition(QStringLiteral("a1"), QStringLiteral("a")),
            disposition(QStringLiteral("a2"), QStringLiteral("a")),
            disposition(QStringLiteral("c1"), QStringLiteral("c")),
            disposition(QStringLiteral("c2"), QStringLiteral("c")),
            disposition(QStringLiteral("c3"), QStringLiteral("c")),
            disposition(QStringLiteral("c4"), QStringLiteral("c")),
            disposition(QStringLiteral("c5"), QStringLiteral("c")),
            // The newest record of a call wins.
            disposition(QStringLiteral("t1"), QStringLiteral("interested")),
            disposition(QStringLiteral("t1"), QStringLiteral("transferred")),
            disposition(QStringLiteral("t2"), QStringLiteral("  transferred ")),
            disposition(QStringLiteral("blank"), QStringLiteral("   ")),
            disposition(QStringLiteral("not-fetched"), QStringLiteral("c")),
        };
        const AnalyticsFigures f = analytics::aggregate(calls, records, QStringLiteral("week"), kToday);
        // Sorted by count, highest first, and equal counts by key: c has 5, then a, b and
        // transferred have 2 each. The blank value makes no entry, and the record of a call that
        // was not fetched does not raise c to 6.
        QCOMPARE(members(f.dispositions, QStringLiteral("key")),
                 (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b"),
                              QStringLiteral("transferred")}));
        QCOMPARE(members(f.dispositions, QStringLiteral("count")),
                 (QStringList{QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("2")}));
        QCOMPARE(members(f.dispositions, QStringLiteral("label")).last(), QStringLiteral("Transferred"));
        // Call t1 counts through its later record, and t2 because the spaces around its value are
        // trimmed.
        QCOMPARE(f.transferredCalls, 2);
        QCOMPARE(f.totalCalls, 13);

        // A call listed twice takes its disposition in both rows.
        const AnalyticsFigures twice = analytics::aggregate(
            QJsonArray{call(QStringLiteral("same"), noonOf(kToday)), call(QStringLiteral("other"), noonOf(kToday)),
                       call(QStringLiteral("same"), noonOf(kToday))},
            QJsonArray{disposition(QStringLiteral("same"), QStringLiteral("transferred"))}, QStringLiteral("week"),
            kToday);
        QCOMPARE(twice.transferredCalls, 2);

        // Rows of two ids interleaved, three of each: every row takes its
        // call's newest disposition.
        QJsonArray interleaved;
        // Even values of i give rows 0, 2 and 4 to "even", odd ones give rows 1, 3 and 5 to "odd",
        // so rows of the same call are never neighbours.
        for (int i = 0; i < 6; ++i)
            interleaved.append(call(i % 2 ? QStringLiteral("odd") : QStringLiteral("even"), noonOf(kToday)));
        const AnalyticsFigures thrice = analytics::aggregate(
            interleaved,
            QJsonArray{disposition(QStringLiteral("odd"), QStringLiteral("interested")),
                       disposition(QStringLiteral("even"), QStringLiteral("a")),
                       disposition(QStringLiteral("odd"), QStringLiteral("transferred"))},
            QStringLiteral("week"), kToday);
        // "odd" has two records and the later one, transferred, must reach all three of its rows;
        // "interested" must not appear. Both counts are 3, so the key decides the order.
        QCOMPARE(members(thrice.dispositions, QStringLiteral("key")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("transferred")}));
        QCOMPARE(members(thrice.dispositions, QStringLiteral("count")),
                 (QStringList{QStringLiteral("3"), QStringLiteral("3")}));
        QCOMPARE(thrice.transferredCalls, 3);
    }

    void dispositionLabels_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("words") << QStringLiteral("call_back_later") << QStringLiteral("Call Back Later");
        // A run of underscores yields a single space, so no empty word is left between the two.
        QTest::newRow("double underscore") << QStringLiteral("no__answer") << QStringLiteral("No Answer");
        QTest::newRow("underscores only") << QStringLiteral("___") << QString();
        // Spaces part words as underscores do, and just the first letter of a word changes: "SMS"
        // keeps its capitals.
        QTest::newRow("rest unchanged") << QStringLiteral("sent_SMS to_client") << QStringLiteral("Sent SMS To Client");
        // The first letter is raised by Unicode rules, not just for a to z.
        QTest::newRow("accented") << QStringLiteral("éclair_x") << QStringLiteral("Éclair X");
    }

    void dispositionLabels()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(analytics::dispositionLabel(key), label);
    }

    // ---- the service -----------------------------------------------------

    void refreshAsksForCallsThenDispositions()
    {
        // The account's id and token go into the store and the id into the service as well; the
        // requests checked below must carry this account, not the signed-in user.
        store->effectiveClientId = kOwnerId;
        store->effectiveToken = kOwnerToken;
        svc->clientId = kOwnerId;
        serveCalls(QJsonArray{call(QStringLiteral("x"), noonOf(kToday), QStringLiteral("completed"),
                                   QStringLiteral("outbound"), 61),
                              call(QStringLiteral("y"), noonOf(kToday.addDays(-1)), QStringLiteral("busy"),
                                   QStringLiteral("inbound"))});
        serveDispositions(QJsonArray{disposition(QStringLiteral("x"), QStringLiteral("transferred"))});
        QSignalSpy changed(svc, &AnalyticsService::changed);
        svc->refresh();
        QVERIFY(svc->loading());
        // The first signal comes from within refresh() itself, to announce loading. Just one more
        // may follow, once both replies are in, so the calls' arrival is not announced separately.
        QCOMPARE(changed.size(), 1);
        QVERIFY(refreshDone());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(svc->totalCalls(), 2);
        QCOMPARE(svc->transferredCalls(), 1);
        // Only x is connected, so the average is its own 61 seconds; y has a duration of 0.
        QCOMPARE(svc->avgDurationSec(), 61);
        // Saturday holds y and Sunday holds x.
        QCOMPARE(totals(svc->series()), (QList<int>{0, 0, 0, 0, 0, 1, 1}));
        QCOMPARE(svc->seriesPeak(), 1);
        QCOMPARE(members(svc->dispositions(), QStringLiteral("key")), QStringList{QStringLiteral("transferred")});

        const RecordedRequest callsRequest = server->requestsFor(QStringLiteral("GetAnalyticsCalls")).first();
        const QJsonObject vars = callsRequest.variables();
        QCOMPARE(vars.value(QStringLiteral("client_id")).toString(), kOwnerId);
        QCOMPARE(vars.value(QStringLiteral("since")).toString(), QStringLiteral("2026-12-06T18:30:00Z"));
        QCOMPARE(vars.value(QStringLiteral("limit")).toInt(), 2000);
        QCOMPARE(callsRequest.bearer(), kOwnerToken);
        const RecordedRequest dispositionRequest = server->requestsFor(QStringLiteral("GetDispositions")).first();
        // The whole variables object is compared, so an extra or missing variable fails the test.
        // The since value must match that of the calls query, or the two lists would cover
        // different spans.
        QCOMPARE(dispositionRequest.variables(),
                 (QJsonObject{{QStringLiteral("client_id"), kOwnerId},
                              {QStringLiteral("since"), QStringLiteral("2026-12-06T18:30:00Z")}}));
        QCOMPARE(dispositionRequest.bearer(), kOwnerToken);
        QVERIFY(dispositionRequest.json().value(QStringLiteral("query")).toString().contains(
            QStringLiteral("quorbavinth_call_data")));
    }

    // The call-data query asks for disposition rows only. The fake serves
    // the account's call data the way the backend would: by the key filter
    // the query text carries, every row when it names none. Notes and other
    // collected fields must not count as dispositions.
    void onlyDispositionRowsCount()
    {
        svc->clientId = kOwnId;
        serveCalls(QJsonArray{call(QStringLiteral("x"), noonOf(kToday)), call(QStringLiteral("y"), noonOf(kToday)),
                              call(QStringLiteral("z"), noonOf(kToday))});
        // Adds the key column that the plain disposition() rows lack, as the fake handler below
        // filters by it.
        const auto row = [](const QString &callId, const QString &key, const QString &value) {
            QJsonObject r = disposition(callId, value);
            r.insert(QStringLiteral("key"), key);
            return r;
        };
        // If all rows counted, the last row of each call would win: x would become transferred, y
        // high and z tomorrow. With the key filter x is interested, y has nothing and z is
        // transferred.
        const QList<QJsonObject> callData{
            row(QStringLiteral("x"), QStringLiteral("disposition"), QStringLiteral("interested")),
            row(QStringLiteral("x"), QStringLiteral("notes"), QStringLiteral("transferred")),
            row(QStringLiteral("y"), QStringLiteral("budget"), QStringLiteral("high")),
            row(QStringLiteral("z"), QStringLiteral("disposition"), QStringLiteral("transferred")),
            row(QStringLiteral("z"), QStringLiteral("callback"), QStringLiteral("tomorrow")),
        };
        // The handler holds its own copy of the rows, as it stays registered on the server after
        // this function has returned.
        server->onGraphQL(QStringLiteral("GetDispositions"), [callData](const RecordedRequest &r) {
            const QString query = r.json().value(QStringLiteral("query")).toString();
            // Finds the text that key is compared with by _eq in the where argument of
            // quorbavinth_call_data. The part without parentheses keeps the match inside that one
            // argument list.
            static const QRegularExpression keyFilter(
                QStringLiteral("quorbavinth_call_data\\s*\\(\\s*where\\s*:\\s*\\{[^()]*\\bkey\\s*:\\s*\\{\\s*_eq\\s*:\\s*\"([^\"]*)\""));
            const QRegularExpressionMatch m = keyFilter.match(query);
            QJsonArray rows;
            for (const QJsonObject &d : callData) {
                // A query without a recognised filter gets all the rows, which makes the counts
                // below fail.
                if (!m.hasMatch() || d.value(QStringLiteral("key")).toString() == m.captured(1))
                    rows.append(d);
            }
            return FakeResponse::json(dataBody(QJsonObject{{QStringLiteral("quorbavinth_call_data"), rows}}));
        });
        svc->refresh();
        QVERIFY(refreshDone());
        QCOMPARE(svc->totalCalls(), 3);
        QCOMPARE(members(svc->dispositions(), QStringLiteral("key")),
                 (QStringList{QStringLiteral("interested"), QStringLiteral("transferred")}));
        QCOMPARE(members(svc->dispositions(), QStringLiteral("count")),
                 (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
        QCOMPARE(svc->transferredCalls(), 1);
    }

    void failedQueries()
    {
        // A good refresh comes first, so that the failures below have earlier figures to drop or
        // to keep.
        serveCalls(QJsonArray{call(QStringLiteral("x"), noonOf(kToday))});
        serveDispositions(QJsonArray{disposition(QStringLiteral("x"), QStringLiteral("transferred"))});
        svc->refresh();
        QVERIFY(refreshDone());
        QCOMPARE(svc->transferredCalls(), 1);

        // The dispositions fail: figures without them, no error shown.
        server->onGraphQL(QStringLiteral("GetDispositions"), FakeResponse::graphQLError(QStringLiteral("no table")));
        svc->refresh();
        QVERIFY(refreshDone());
        QCOMPARE(svc->totalCalls(), 1);
        // The transferred count falls back from 1 to 0: dispositions of the earlier refresh are
        // not carried over into figures built from newer calls.
        QCOMPARE(svc->transferredCalls(), 0);
        QVERIFY(svc->dispositions().isEmpty());
        QVERIFY(svc->error().isEmpty());
        QVERIFY(loggedLine(QStringLiteral("[Analytics] disposition fetch failed:")).contains(QStringLiteral("no table")));

        // The calls fail: the error shows, the figures stay.
        server->onGraphQL(QStringLiteral("GetAnalyticsCalls"), FakeResponse::graphQLError(QStringLiteral("timeout")));
        // Created after the earlier refreshes, so it counts this one alone: one signal at the
        // start and one for the failure.
        QSignalSpy changed(svc, &AnalyticsService::changed);
        svc->refresh();
        QVERIFY(refreshDone());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(svc->error(), QStringLiteral("timeout"));
        // These figures are those of the refresh before, including its seven bars.
        QCOMPARE(svc->totalCalls(), 1);
        QCOMPARE(svc->series().size(), 7);

        serveCalls(QJsonArray());
        svc->refresh();
        // No event loop has run since refresh(), so the error must be cleared as the refresh
        // starts and not when the reply arrives.
        QVERIFY(svc->error().isEmpty());
        QVERIFY(refreshDone());
        QCOMPARE(svc->totalCalls(), 0);
    }

    void accountChoice()
    {
        // Nobody signed in and no account handed over: nothing at all.
        store->clearAuth();
        // The spy shows that refresh() without an account does not even announce loading.
        QSignalSpy changed(svc, &AnalyticsService::changed);
        svc->refresh();
        QCOMPARE(changed.size(), 0);
        QVERIFY(!svc->loading());
        QVERIFY(server->requestsFor(QStringLiteral("GetAnalyticsCalls")).isEmpty());

        // The account handed over counts, also without a user id.
        svc->clientId = kOwnerId;
        // The store still holds no sign-in, so the id can come from nowhere but the service's
        // clientId.
        svc->refresh();
        QVERIFY(refreshDone());
        QCOMPARE(server->requestsFor(QStringLiteral("GetAnalyticsCalls")).first().variables().value(
                     QStringLiteral("client_id")).toString(),
                 kOwnerId);
    }

    // A mapped agent signs out and another agent signs in: a refresh before
    // the new availability has arrived counts the new agent's own calls, not
    // the previous account's.
    void signOutForgetsTheAccount()
    {
        svc->clientId = kOwnerId;
        // The reset must drop the account handed over, as a value left here would take precedence
        // over the new user's id.
        svc->reset(); // the sign-out
        QCOMPARE(svc->clientId, QString());
        store->clearAuth();
        store->saveAuth(QStringLiteral("next-token"), QStringLiteral("refresh-2"), QStringLiteral("user-2"),
                        QStringLiteral("+911234567891"));
        svc->reset(); // the sign-in
        svc->refresh();
        QVERIFY(refreshDone());
        const QList<RecordedRequest> calls = server->requestsFor(QStringLiteral("GetAnalyticsCalls"));
        // A single request also shows that neither reset() sent one of its own.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().variables().value(QStringLiteral("client_id")).toString(), QStringLiteral("user-2"));
        QCOMPARE(calls.first().bearer(), QStringLiteral("next-token"));
    }

    void rangeWrite()
    {
        QStringList signalOrder;
        connect(svc, &AnalyticsService::rangeChanged, this, [&] { signalOrder.append(QStringLiteral("range")); });
        connect(svc, &AnalyticsService::changed, this, [&] { signalOrder.append(QStringLiteral("changed")); });
        // The range starts as week, so writing the same value must be silent and must not fetch.
        svc->setRange(QStringLiteral("week"));
        QVERIFY(signalOrder.isEmpty());
        QVERIFY(!svc->loading());

        svc->setRange(QStringLiteral("month"));
        QCOMPARE(svc->range(), QStringLiteral("month"));
        // Both signals are there before any reply: rangeChanged first, then the changed of the
        // refresh that the new range starts.
        QCOMPARE(signalOrder, (QStringList{QStringLiteral("range"), QStringLiteral("changed")}));
        QVERIFY(refreshDone());
        QCOMPARE(server->requestsFor(QStringLiteral("GetAnalyticsCalls")).first().variables().value(
                     QStringLiteral("since")).toString(),
                 QStringLiteral("2026-09-20T18:30:00Z"));
        QCOMPARE(svc->series().size(), 12);
        // Writing month a second time must leave the request count at 1.
        svc->setRange(QStringLiteral("month"));
        QCOMPARE(server->requestsFor(QStringLiteral("GetAnalyticsCalls")).size(), 1);
    }

    // A reply of an older refresh changes nothing: a week reply arriving after
    // the switch to month, or any reply arriving after a reset.
    void staleRepliesDropped()
    {
        // The reply stays open until release(), which lets the test answer the two refreshes in
        // reverse order.
        held->hold(QStringLiteral("GetAnalyticsCalls"));
        svc->refresh();
        svc->setRange(QStringLiteral("month"));
        // Both requests must have arrived before one is looked up. Their arrival order is not
        // relied on: each is found by its since value, month or week.
        QTRY_COMPARE(held->count(QStringLiteral("GetAnalyticsCalls")), 2);
        const QString op = QStringLiteral("GetAnalyticsCalls");
        const QByteArray calls = dataBody(QJsonObject{
            {QStringLiteral("quorbavinth_calls"), QJsonArray{call(QStringLiteral("x"), noonOf(kToday))}}});
        QVERIFY(held->release(op, held->indexOf(op, QStringLiteral("since"), QStringLiteral("2026-09-20T18:30:00Z")),
                              calls));
        // Loading ends with the month reply although the week reply is still open.
        QVERIFY(refreshDone());
        QCOMPARE(svc->series().size(), 12);
        QSignalSpy changed(svc, &AnalyticsService::changed);
        // The count is taken before the release and waited on after it. A check that nothing
        // changed means something only once the late reply has been handled.
        int before = finished->count();
        QVERIFY(held->release(op, held->indexOf(op, QStringLiteral("since"), QStringLiteral("2026-12-06T18:30:00Z")),
                              calls));
        QTRY_COMPARE(finished->count(), before + 1);
        QCOMPARE(changed.size(), 0);
        // Twelve bars show that the week reply, which would have given seven, was ignored.
        QCOMPARE(svc->series().size(), 12);
        QCOMPARE(svc->totalCalls(), 1);

        // A reset while the calls are on their way.
        svc->refresh();
        QTRY_COMPARE(held->count(op), 3);
        svc->reset();
        // The reset ends loading and empties the figures at once, without waiting for the open
        // reply; the chosen range stays.
        QVERIFY(!svc->loading());
        QCOMPARE(svc->totalCalls(), 0);
        QVERIFY(svc->series().isEmpty());
        QCOMPARE(svc->range(), QStringLiteral("month"));
        // Drops the signals of the refresh and the reset, so what is counted next can come only
        // from the late reply.
        changed.clear();
        before = finished->count();
        // Released replies stay in the held list, so the third request has index 2.
        QVERIFY(held->release(op, 2, calls));
        QTRY_COMPARE(finished->count(), before + 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(svc->totalCalls(), 0);

        // A reset while the dispositions are on their way.
        serveCalls(QJsonArray{call(QStringLiteral("x"), noonOf(kToday))});
        // The calls are answered at once again and the dispositions are held, which stops the
        // refresh between its two queries.
        held->hold(QStringLiteral("GetDispositions"));
        svc->refresh();
        // Arrival of the second query shows that the calls reply has been taken in, so the reset
        // below hits a refresh that already has its calls.
        QTRY_COMPARE(held->count(QStringLiteral("GetDispositions")), 1);
        svc->reset();
        changed.clear();
        before = finished->count();
        QVERIFY(held->release(QStringLiteral("GetDispositions"), 0,
                              dataBody(QJsonObject{{QStringLiteral("quorbavinth_call_data"), QJsonArray()}})));
        QTRY_COMPARE(finished->count(), before + 1);
        QCOMPARE(changed.size(), 0);
        // The one call already received must not show up after the reset either.
        QCOMPARE(svc->totalCalls(), 0);
    }
};

// The test class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here,
// after the class is complete.
QUORBA_TEST_MAIN(TestAnalyticsService)
#include "tst_analyticsservice.moc"
