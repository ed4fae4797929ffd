// Proof-of-work solver figures: SHA-256 attempts per second per core, whole
// solves at d = 4, 5, 6 (each solution checked as the service checks it), and
// how late the main thread's event loop runs while a d = 6 solve keeps every
// core busy. "Every core" is every CPU this process may run on
// (sched_getaffinity, so `taskset` narrows it), not every CPU online.
#include "core/CapSolver.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "tests/support/CapProof.h"
#include "tests/support/FakeHttpServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <cstdio>

#include <sched.h>
#include <unistd.h>

namespace {
// The CPUs this process may run on.
int allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return QThread::idealThreadCount();
    return std::max(1, CPU_COUNT(&set));
}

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
    // Each thread's attempts over the wall time, averaged over the threads:
    // per core when there is one thread per allowed CPU.
    state.counters["hashes_per_core_per_s"] = benchmark::Counter(double(hashes), benchmark::Counter::kAvgThreadsRate);
}
// Registered in main(): one thread, and one per allowed CPU.

// A whole solve of one sub-challenge (s = 32) on the given number of
// workers. The effective rate counts the attempts a single sequential
// search needs (solution + 1) per second of wall time.
void BM_Solve(benchmark::State &state)
{
    const int d = int(state.range(0));
    const int threads = state.range(1) > 0 ? int(state.range(1)) : allowedCpus();
    double sequentialAttempts = 0;
    int verified = 0;
    for (auto _ : state) {
        const QString token = nextToken("solve");
        const QList<int64_t> solutions = cap::solveBlocking(token, 1, 32, d, threads);
        state.PauseTiming();
        QJsonArray proof;
        for (int64_t n : solutions)
            proof.append(double(n));
        if (solutions.size() != 1 || !capProofHolds(token, 32, d, proof)) {
            state.SkipWithError("the solution does not verify");
            return;
        }
        ++verified;
        state.ResumeTiming();
        sequentialAttempts += double(solutions.first() + 1);
    }
    state.counters["verified"] = verified;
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
    // The redeem step checks the solutions as the service does.
    server.on(QStringLiteral("/cap/redeem"), [](const RecordedRequest &r) {
        const QJsonObject body = r.json();
        const QJsonArray solutions = body.value(QStringLiteral("solutions")).toArray();
        if (solutions.size() != 4 || !capProofHolds(body.value(QStringLiteral("token")).toString(), 32, 6, solutions))
            return FakeResponse::json(QByteArrayLiteral("{\"error\":\"bad proof\"}"), 400);
        return FakeResponse::json(QJsonObject{{QStringLiteral("token"), QStringLiteral("ok")}});
    });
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
    const int cpus = allowedCpus();
    fprintf(stderr, "CPUs this process may run on: %d (online: %d)\n", cpus, int(sysconf(_SC_NPROCESSORS_ONLN)));
    benchmark::RegisterBenchmark("BM_HashRate", BM_HashRate)->Threads(1)->UseRealTime()->MinTime(2.0);
    if (cpus > 1)
        benchmark::RegisterBenchmark("BM_HashRate", BM_HashRate)->Threads(cpus)->UseRealTime()->MinTime(2.0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
