#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class GraphQLClient;
class QTimer;

// Hexadecimal generator the challenge service derives salts and targets from:
// FNV-1a seed over the UTF-8 seed text, then xorshift32 blocks of eight digits.
QString capPrng(const QString &seed, int length);

namespace cap {

// Upper bounds of the work a challenge may ask for.
inline constexpr int kMaxCount = 64;
inline constexpr int kMaxSaltLength = 4096;
inline constexpr int kMaxTargetLength = 16;

// The prefix search of one sub-challenge. The salt's whole 64-byte blocks are
// hashed once; each attempt copies that state, appends the rest of the salt
// and the nonce digits from a stack buffer and compares the digest's leading
// nibbles with the target. Nothing is allocated per attempt.
class Hasher
{
public:
    Hasher(const QByteArray &salt, const QByteArray &targetHex);
    ~Hasher();
    Hasher(const Hasher &) = delete;
    Hasher &operator=(const Hasher &) = delete;

    // First nonce in [from, to) whose digest begins with the target, or -1.
    // Returns -1 early when stop becomes true.
    int64_t search(int64_t from, int64_t to, const std::atomic<bool> *stop = nullptr) const;
    bool matches(int64_t nonce) const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// Cancellation flag shared by a solver and the workers it started.
struct Guard;

// Solves every sub-challenge of a challenge on up to `threads` detached
// worker threads (sub-challenges and nonce ranges shared between them) and
// calls `finished` once, on the last worker, with the solutions in order.
// Nothing is called when the guard is cancelled first. Returns the number of
// workers started (0 when the system refused every thread).
int startSearch(const std::shared_ptr<Guard> &guard, const QString &token, int count, int saltLength,
                int targetLength, int threads, std::function<void(const QList<int64_t> &)> finished);

// The same search, run to the end while the caller waits (tests, benchmarks).
QList<int64_t> solveBlocking(const QString &token, int count, int saltLength, int targetLength, int threads);

// Compact JSON text of a solutions array, numbers as integers.
QString solutionsText(const QList<int64_t> &solutions);

// What a challenge reply asks for.
struct Challenge
{
    QString token;
    int count = 0;
    int saltLength = 0;
    int targetLength = 0;
};
// Reads a challenge reply; on a malformed reply or parameters out of bounds
// returns the error text the solve ends with, else an empty text.
QString readChallenge(const QJsonObject &reply, Challenge *out);

} // namespace cap

// Obtains a proof token from the proof-of-work challenge service: asks for a
// challenge, solves it off the main thread and redeems the solutions.
class CapSolver : public QObject
{
    Q_OBJECT
public:
    explicit CapSolver(GraphQLClient *gql, QObject *parent = nullptr);
    ~CapSolver() override;

    using Done = std::function<void(const QString &token, const QString &error)>;

    // Runs one solve against the service at baseUrl (ends in "/"); done is
    // called exactly once on the main thread unless the solver is destroyed
    // first. Returns at once.
    void solve(const QString &baseUrl, Done done);

    // Worker threads per challenge; defaults to the number of cores.
    void setWorkerThreads(int threads) { m_threads = threads > 0 ? threads : 1; }
    int workerThreads() const { return m_threads; }

    // How long the search of one challenge may run before the solve gives up
    // with kTimedOutText and its workers stop. Shorter for tests.
    static constexpr int kSolveTimeLimitMs = 60000;
    void setSolveTimeLimitMs(int ms) { m_timeLimitMs = ms > 0 ? ms : 1; }
    int solveTimeLimitMs() const { return m_timeLimitMs; }
    static QString timedOutText();

signals:
    // Emitted by a worker when every sub-challenge of a challenge is solved.
    void solved(const QString &token, const QString &solutions);

private:
    struct Pending
    {
        QString redeemUrl;
        Done done;
        std::shared_ptr<cap::Guard> guard; // stops this solve's workers
        QTimer *timer = nullptr;           // the time limit of its search
    };

    void onChallengeReply(const QString &redeemUrl, Done done, const QJsonObject &data, const QString &error);
    void onSolved(quint64 solveId, const QString &token, const QString &solutions);
    void onTimeLimit(quint64 solveId);

    GraphQLClient *m_gql;
    std::map<quint64, Pending> m_pending; // continuations waiting for their own worker
    quint64 m_nextSolveId = 1;
    int m_threads;
    int m_timeLimitMs = kSolveTimeLimitMs;
};
