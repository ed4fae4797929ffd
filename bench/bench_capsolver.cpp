// Proof-of-work solver figures: SHA-256 attempts per second per core, whole
// solves at d = 4, 5, 6, and how late the main thread's event loop runs while
// a d = 6 solve keeps every core busy.
#include "core/CapSolver.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "tests/support/FakeHttpServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> g_tokenCounter{0};

QString nextToken(const char *prefix)
{
    return QString::fromLatin1(prefix) + QString::number(g_tokenCounter.fetch_add(1));
}

// Attempts per second on each thread; the target never matches, so every
// attempt is a full hash and compare.
void BM_HashRate(benchmark::State &state)
{
    const QByteArray salt = capPrng(QStringLiteral("bench-salt"), 32).toLatin1();
    const cap::Hasher hasher(salt, QByteArrayLiteral("ffffffffffffffff"));
    constexpr int64_t kChunk = 65536;
    int64_t from = int64_t(state.thread_index()) << 40; // 13-digit nonces, as a long search reaches
    int64_t hashes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hasher.search(from, from + kChunk));
        from += kChunk;
        hashes += kChunk;
    }
    state.SetItemsProcessed(hashes);
    state.counters["hashes_per_core_per_s"] = benchmark::Counter(double(hashes), benchmark::Counter::kAvgThreadsRate);
}
BENCHMARK(BM_HashRate)->Threads(1)->ThreadPerCpu()->UseRealTime()->MinTime(2.0);

// A whole solve of one sub-challenge (s = 32) on the given number of
// workers. The effective rate counts the attempts a single sequential
// search needs (solution + 1) per second of wall time.
void BM_Solve(benchmark::State &state)
{
    const int d = int(state.range(0));
    const int threads = state.range(1) > 0 ? int(state.range(1)) : QThread::idealThreadCount();
    double sequentialAttempts = 0;
    for (auto _ : state) {
        const QList<int64_t> solutions = cap::solveBlocking(nextToken("solve"), 1, 32, d, threads);
        if (solutions.size() != 1) {
            state.SkipWithError("solve failed");
            return;
        }
        sequentialAttempts += double(solutions.first() + 1);
    }
    state.counters["threads"] = threads;
    state.counters["effective_hashes_per_s"] = benchmark::Counter(sequentialAttempts, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Solve)->Args({4, 1})->Args({4, 0})->Args({5, 1})->Args({5, 0})->Iterations(40)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Solve)->Args({6, 0})->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// Full solve through the solver (challenge, search, redeem against a local
// fake service, c = 4, s = 32, d = 6) while a 5 ms timer on the main thread
// records how late it fires.
void BM_MainThreadLatenessDuringSolve(benchmark::State &state)
{
    FakeHttpServer server;
    if (!server.listen()) {
        state.SkipWithError("no local server");
        return;
    }
    server.on(QStringLiteral("/cap/challenge"), [](const RecordedRequest &) {
        return FakeResponse::json(QJsonObject{
            {QStringLiteral("token"), nextToken("late")},
            {QStringLiteral("challenge"),
             QJsonObject{{QStringLiteral("c"), 4}, {QStringLiteral("s"), 32}, {QStringLiteral("d"), 6}}}});
    });
    server.on(QStringLiteral("/cap/redeem"), FakeResponse::json(QJsonObject{{QStringLiteral("token"), QStringLiteral("ok")}}));
    MeteredNetworkAccessManager nam;
    GraphQLClient gql(&nam);
    CapSolver solver(&gql);

    double worstMs = 0;
    double sumOfP99 = 0;
    int runs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer clock;
        QList<double> lateness;
        qint64 last = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            lateness << std::max(0.0, double(now - last) / 1e6 - 5.0);
            last = now;
        });
        bool ok = false;
        solver.solve(server.url(QStringLiteral("/cap/")), [&](const QString &token, const QString &) {
            ok = !token.isEmpty();
            loop.quit();
        });
        clock.start();
        tick.start();
        loop.exec();
        tick.stop();
        if (!ok) {
            state.SkipWithError("solve failed");
            return;
        }
        std::sort(lateness.begin(), lateness.end());
        if (!lateness.isEmpty()) {
            worstMs = std::max(worstMs, lateness.last());
            sumOfP99 += lateness.at(qsizetype(double(lateness.size() - 1) * 0.99));
        }
        ++runs;
    }
    state.counters["max_lateness_ms"] = worstMs;
    state.counters["p99_lateness_ms"] = runs > 0 ? sumOfP99 / runs : 0;
}
BENCHMARK(BM_MainThreadLatenessDuringSolve)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
