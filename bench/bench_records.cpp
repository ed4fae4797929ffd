// Cost of the records services' local work: the analytics figures over the
// largest reply the service asks for (2 000 calls) with 100 000 disposition
// records, the figures over 20 000 and 100 000 calls whose ids are shared by
// many rows, and the history list rebuilt after a page with 100 local and
// 10 000 backend rows held.
//
//   cmake -S . -B build -G Ninja -DQUORBA_BUILD_BENCH=ON
//   cmake --build build --target bench_records
//   TZ=Asia/Kolkata QT_LOGGING_RULES='*.info=false' build/bench/bench_records

#include "core/Store.h"
#include "services/AnalyticsFigures.h"
#include "services/HistoryService.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

const QDate kToday(2026, 12, 13);

QString uuidLike(const char *kind, int i)
{
    return QStringLiteral("%1-%2-4c55-a1d2-5b8e0f7c4a91").arg(QLatin1String(kind)).arg(i, 8, 10, QLatin1Char('0'));
}

// 2 000 calls over the 84 days of a month range, newest first, with the mix
// of statuses, directions and duration forms a backend sends.
QJsonArray analyticsCalls()
{
    QRandomGenerator rng(7);
    const QDateTime now(kToday, QTime(23, 0), Qt::UTC);
    const char *statuses[] = {"completed", "completed", "completed", "in-progress", "no-answer", "busy", "failed"};
    QJsonArray calls;
    for (int i = 0; i < 2000; ++i) {
        const QDateTime at = now.addSecs(-qint64(i) * 84 * 86400 / 2000);
        QJsonValue duration = int(rng.bounded(600));
        if (i % 5 == 1)
            duration = rng.bounded(600.0);
        else if (i % 5 == 2)
            duration = QString::number(rng.bounded(600));
        calls.append(QJsonObject{
            {QStringLiteral("id"), uuidLike("call", i)},
            {QStringLiteral("call_status"), QString::fromLatin1(statuses[rng.bounded(7)])},
            {QStringLiteral("type"), rng.bounded(3) ? QStringLiteral("outbound") : QStringLiteral("inbound")},
            {QStringLiteral("duration"), duration},
            {QStringLiteral("created_at"), at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + "123+00:00"}});
    }
    return calls;
}

// 100 000 disposition records, oldest first: most calls changed their
// disposition many times, some records belong to calls outside the reply, and
// a third of the calls have none (so every record is looked at).
QJsonArray dispositionRecords()
{
    QRandomGenerator rng(11);
    const char *keys[] = {"interested", "callback", "not_interested", "follow_up", "transferred", "no_answer",
                          "wrong_number", " transferred "};
    QJsonArray rows;
    for (int i = 0; i < 100000; ++i) {
        rows.append(QJsonObject{
            {QStringLiteral("call_id"), uuidLike("call", int(rng.bounded(800)) * 3 + 1 + int(rng.bounded(2)))},
            {QStringLiteral("value"), QString::fromLatin1(keys[rng.bounded(8)])},
            {QStringLiteral("created_at"), QStringLiteral("2026-12-01T10:00:00.000000+00:00")}});
    }
    return rows;
}

void BM_AnalyticsAggregate(benchmark::State &state)
{
    const QJsonArray calls = analyticsCalls();
    const QJsonArray records = dispositionRecords();
    const QString range = state.range(0) ? QStringLiteral("month") : QStringLiteral("week");
    for (auto _ : state) {
        const AnalyticsFigures f = analytics::aggregate(calls, records, range, kToday);
        benchmark::DoNotOptimize(f.totalCalls);
    }
    state.SetLabel(range.toStdString());
}
BENCHMARK(BM_AnalyticsAggregate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same with the two replies' JSON text parsed first, as the service
// receives them.
void BM_AnalyticsFromReplies(benchmark::State &state)
{
    const QByteArray callsText = QJsonDocument(QJsonObject{{QStringLiteral("quorbavinth_calls"), analyticsCalls()}})
                                     .toJson(QJsonDocument::Compact);
    const QByteArray recordsText =
        QJsonDocument(QJsonObject{{QStringLiteral("quorbavinth_call_data"), dispositionRecords()}})
            .toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        const QJsonArray calls =
            QJsonDocument::fromJson(callsText).object().value(QStringLiteral("quorbavinth_calls")).toArray();
        const QJsonArray records =
            QJsonDocument::fromJson(recordsText).object().value(QStringLiteral("quorbavinth_call_data")).toArray();
        const AnalyticsFigures f = analytics::aggregate(calls, records, QStringLiteral("month"), kToday);
        benchmark::DoNotOptimize(f.totalCalls);
    }
}
BENCHMARK(BM_AnalyticsFromReplies)->Unit(benchmark::kMillisecond);

// The calls of a reply with ids shared by many rows (a backend that repeats
// rows, or a reply with every id the same) against distinct ids: the work
// must grow with the rows alone. Arguments: rows, ids (0: every row its
// own, 1: one id for all, n: n rows per id), with 1 000 disposition records.
void BM_AnalyticsSharedIds(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const int perId = int(state.range(1));
    const QDateTime now(kToday, QTime(23, 0), Qt::UTC);
    QJsonArray calls;
    for (int i = 0; i < rows; ++i) {
        const int id = perId == 0 ? i : perId == 1 ? 0 : i / perId;
        calls.append(QJsonObject{
            {QStringLiteral("id"), uuidLike("call", id)},
            {QStringLiteral("call_status"), i % 3 ? QStringLiteral("completed") : QStringLiteral("no-answer")},
            {QStringLiteral("type"), i % 2 ? QStringLiteral("outbound") : QStringLiteral("inbound")},
            {QStringLiteral("duration"), 60 + i % 300},
            {QStringLiteral("created_at"),
             now.addSecs(-qint64(i) * 6 * 86400 / rows).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + "Z"}});
    }
    QJsonArray records;
    for (int i = 0; i < 1000; ++i) {
        const int row = int(qint64(i) * rows / 1000);
        const int id = perId == 0 ? row : perId == 1 ? 0 : row / perId;
        records.append(QJsonObject{{QStringLiteral("call_id"), uuidLike("call", id)},
                                   {QStringLiteral("value"), i % 4 ? QStringLiteral("interested") : QStringLiteral("transferred")}});
    }
    for (auto _ : state) {
        const AnalyticsFigures f = analytics::aggregate(calls, records, QStringLiteral("week"), kToday);
        benchmark::DoNotOptimize(f.totalCalls);
    }
    state.SetLabel(perId == 0 ? "distinct ids" : perId == 1 ? "one id" : std::to_string(perId) + " rows per id");
}
BENCHMARK(BM_AnalyticsSharedIds)
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Args({20000, 10})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({100000, 10})
    ->Unit(benchmark::kMillisecond);

// 10 000 backend rows as the history holds them after many pages.
QList<HistoryService::ServerRow> historyServerRows()
{
    QList<HistoryService::ServerRow> rows;
    const QDateTime now(kToday, QTime(12, 0), Qt::UTC);
    for (int i = 0; i < 10000; ++i) {
        QJsonObject call{{QStringLiteral("id"), uuidLike("call", i)},
                         {QStringLiteral("phone_from"), QStringLiteral("918045671234")},
                         {QStringLiteral("phone_to"), QStringLiteral("+9198%1").arg(i, 8, 10, QLatin1Char('0'))},
                         {QStringLiteral("call_status"), QStringLiteral("completed")},
                         {QStringLiteral("type"), i % 3 ? QStringLiteral("outbound") : QStringLiteral("inbound")},
                         {QStringLiteral("duration"), 60 + i % 300},
                         {QStringLiteral("created_at"),
                          now.addSecs(-qint64(i) * 97).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + "456+00:00"},
                         {QStringLiteral("call_billing"), 0.45},
                         {QStringLiteral("pulse_bill_duration"), 120},
                         {QStringLiteral("agent"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Loan Qualifier")}}}};
        if (i % 2) {
            call.insert(QStringLiteral("prospect"),
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("Prospect %1").arg(i)},
                                    {QStringLiteral("phone"), QStringLiteral("9198%1").arg(i, 8, 10, QLatin1Char('0'))},
                                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("city"), QStringLiteral("Pune")},
                                                                         {QStringLiteral("budget"), 500000}}}});
        }
        rows.append(HistoryService::serverRowFromJson(call));
    }
    return rows;
}

// 100 local call-log entries with a short transcript each, every fifth the
// same call as a backend row.
void fillCallLog(Store &store)
{
    const QDateTime now(kToday, QTime(12, 0, 30), Qt::UTC);
    for (int i = 99; i >= 0; --i) {
        QJsonArray transcript;
        for (int k = 0; k < 6; ++k)
            transcript.append(QJsonObject{{QStringLiteral("agent"), k % 2 == 0},
                                          {QStringLiteral("content"), QStringLiteral("A sentence of the call, line %1.").arg(k)}});
        store.appendCallLog(QJsonObject{
            {QStringLiteral("id"), i % 5 == 0 ? uuidLike("call", i * 3) : uuidLike("local", i)},
            {QStringLiteral("number"), QStringLiteral("+9197%1").arg(i, 8, 10, QLatin1Char('0'))},
            {QStringLiteral("type"), QStringLiteral("outbound")},
            {QStringLiteral("status"), QStringLiteral("completed")},
            {QStringLiteral("duration"), 45},
            {QStringLiteral("createdAt"),
             now.addSecs(-qint64(i) * 500).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z')},
            {QStringLiteral("agentName"), QString()},
            {QStringLiteral("transcript"), transcript},
            {QStringLiteral("data"), QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("city")},
                                                            {QStringLiteral("value"), QStringLiteral("Pune")}}}}});
    }
}

// One rebuild as a page reply runs it: the local call log read from the
// settings store, merged with the held backend rows and sorted.
void BM_HistoryRebuild(benchmark::State &state)
{
    Store store;
    store.saveAuth(QStringLiteral("bench-token"), QStringLiteral("bench-refresh"), QStringLiteral("bench-user"),
                   QStringLiteral("+911234567890"));
    fillCallLog(store);
    const QList<HistoryService::ServerRow> rows = historyServerRows();
    for (auto _ : state) {
        const QVariantList calls = HistoryService::mergeRows(store.callLog(), rows);
        benchmark::DoNotOptimize(calls.size());
    }
    state.counters["rows"] = double(HistoryService::mergeRows(store.callLog(), rows).size());
}
BENCHMARK(BM_HistoryRebuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Settings go to a private folder, never the user's own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
