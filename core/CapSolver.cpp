#include "core/CapSolver.h"

#include "core/GraphQLClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The plain SHA-256 interface keeps its whole state in a small struct that can
// be copied per attempt; the provider-based interface allocates on every copy.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

QString capPrng(const QString &seed, int length)
{
    if (length <= 0)
        return QString();
    quint32 h = 2166136261u;
    const QByteArray bytes = seed.toUtf8();
    for (const char ch : bytes) {
        h ^= quint32(quint8(ch));
        h *= 16777619u;
    }
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(length + 8);
    while (out.size() < length) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        for (int shift = 28; shift >= 0; shift -= 4)
            out.append(hex[(h >> shift) & 0xF]);
    }
    out.truncate(length);
    return QString::fromLatin1(out);
}

namespace cap {

namespace {
constexpr int64_t kBlock = 8192; // nonces a worker claims at a time
constexpr int kMaxDigits = 20;

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

struct Hasher::State
{
    SHA256_CTX base;              // after the salt's whole 64-byte blocks
    unsigned char tail[64];       // the rest of the salt
    int tailLength = 0;
    unsigned char target[8] = {}; // whole target bytes
    int targetBytes = 0;
    bool halfByte = false;        // an odd target length ends in one nibble
    unsigned char lastNibble = 0;
    bool impossible = false;      // a target that no hex digest can begin with

    bool hit(const unsigned char *digest) const
    {
        if (targetBytes > 0 && std::memcmp(digest, target, size_t(targetBytes)) != 0)
            return false;
        return !halfByte || (digest[targetBytes] >> 4) == lastNibble;
    }
};

Hasher::Hasher(const QByteArray &salt, const QByteArray &targetHex)
    : d(std::make_unique<State>())
{
    SHA256_Init(&d->base);
    const qsizetype whole = salt.size() / 64 * 64;
    if (whole > 0)
        SHA256_Update(&d->base, salt.constData(), size_t(whole));
    d->tailLength = int(salt.size() - whole);
    std::memcpy(d->tail, salt.constData() + whole, size_t(d->tailLength));

    const int len = int(qMin<qsizetype>(targetHex.size(), 2 * qsizetype(sizeof(d->target))));
    d->targetBytes = len / 2;
    d->halfByte = (len % 2) != 0;
    for (int i = 0; i < len; ++i) {
        const int v = nibble(targetHex.at(i));
        if (v < 0) {
            d->impossible = true;
            break;
        }
        if (i % 2 == 0)
            d->target[i / 2] = quint8(v << 4);
        else
            d->target[i / 2] |= quint8(v);
    }
    if (d->halfByte)
        d->lastNibble = d->target[d->targetBytes] >> 4;
}

Hasher::~Hasher() = default;

bool Hasher::matches(int64_t nonce) const
{
    if (d->impossible || nonce < 0)
        return false;
    unsigned char msg[64 + kMaxDigits];
    std::memcpy(msg, d->tail, size_t(d->tailLength));
    char *digits = reinterpret_cast<char *>(msg) + d->tailLength;
    const auto res = std::to_chars(digits, digits + kMaxDigits, nonce);
    SHA256_CTX ctx = d->base;
    SHA256_Update(&ctx, msg, size_t(d->tailLength + (res.ptr - digits)));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &ctx);
    return d->hit(digest);
}

int64_t Hasher::search(int64_t from, int64_t to, const std::atomic<bool> *stop) const
{
    if (d->impossible || from < 0)
        return -1;
    unsigned char msg[64 + kMaxDigits];
    std::memcpy(msg, d->tail, size_t(d->tailLength));
    char *digits = reinterpret_cast<char *>(msg) + d->tailLength;
    int digitCount = int(std::to_chars(digits, digits + kMaxDigits, from).ptr - digits);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (int64_t n = from; n < to; ++n) {
        if (stop && ((n - from) & 1023) == 0 && stop->load(std::memory_order_relaxed))
            return -1;
        SHA256_CTX ctx = d->base;
        SHA256_Update(&ctx, msg, size_t(d->tailLength + digitCount));
        SHA256_Final(digest, &ctx);
        if (d->hit(digest))
            return n;
        // Next nonce: add one to the decimal digits in place.
        int i = digitCount - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = '1';
            digits[digitCount] = '0';
            ++digitCount;
        }
    }
    return -1;
}

struct Guard
{
    std::mutex mutex; // held while a result is handed over and while the owner goes away
    std::atomic<bool> cancelled{false};
};

namespace {
struct Sub
{
    std::unique_ptr<Hasher> hasher;
    int64_t next = 0;              // first nonce not yet handed out
    int64_t best = -1;             // lowest matching nonce found so far
    std::vector<int64_t> inFlight; // starts of the blocks being searched
    bool done = false;
};

struct Job
{
    std::shared_ptr<Guard> guard;
    QString token;
    int saltLength = 0;
    int targetLength = 0;
    std::function<void(const QList<int64_t> &)> finished;

    std::mutex mutex;
    std::vector<Sub> subs;
    int remaining = 0;
};

// One worker: takes blocks of nonces, the earliest unsolved sub-challenge
// first, until nothing is left to search. A sub-challenge is solved when a
// match is known and every block below it has been searched, so the result is
// always the lowest matching nonce, however the work was shared.
void runWorker(const std::shared_ptr<Job> &job)
{
    const std::atomic<bool> &cancelled = job->guard->cancelled;
    for (;;) {
        if (cancelled.load(std::memory_order_relaxed))
            return;
        size_t index = 0;
        int64_t start = 0;
        const Hasher *hasher = nullptr;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            // A sub-challenge nobody works on yet first, so that easy ones are
            // not searched past their solution by several workers at once;
            // then help with the earliest one still open.
            const auto open = [](const Sub &s) { return !s.done && (s.best < 0 || s.next < s.best); };
            index = 0;
            while (index < job->subs.size() && !(open(job->subs[index]) && job->subs[index].next == 0))
                ++index;
            if (index == job->subs.size()) {
                index = 0;
                while (index < job->subs.size() && !open(job->subs[index]))
                    ++index;
            }
            if (index == job->subs.size())
                return;
            Sub &s = job->subs[index];
            if (!s.hasher) {
                const QString base = job->token + QString::number(index + 1);
                s.hasher = std::make_unique<Hasher>(capPrng(base, job->saltLength).toLatin1(),
                                                    capPrng(base + QLatin1Char('d'), job->targetLength).toLatin1());
            }
            hasher = s.hasher.get();
            start = s.next;
            s.next += kBlock;
            s.inFlight.push_back(start);
        }

        const int64_t found = hasher->search(start, start + kBlock, &cancelled);
        if (cancelled.load(std::memory_order_relaxed))
            return;

        QList<int64_t> solutions;
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            Sub &s = job->subs[index];
            std::erase(s.inFlight, start);
            if (found >= 0 && (s.best < 0 || found < s.best))
                s.best = found;
            if (!s.done && s.best >= 0) {
                bool lowerPending = false;
                for (const int64_t f : s.inFlight)
                    lowerPending = lowerPending || f < s.best;
                if (!lowerPending) {
                    s.done = true; // its hasher stays: blocks above the match may still be running
                    if (--job->remaining == 0) {
                        last = true;
                        for (const Sub &each : job->subs)
                            solutions.append(each.best);
                    }
                }
            }
        }
        if (last) {
            job->finished(solutions);
            return;
        }
    }
}
} // namespace

int startSearch(const std::shared_ptr<Guard> &guard, const QString &token, int count, int saltLength,
                int targetLength, int threads, std::function<void(const QList<int64_t> &)> finished)
{
    auto job = std::make_shared<Job>();
    job->guard = guard;
    job->token = token;
    job->saltLength = saltLength;
    job->targetLength = targetLength;
    job->finished = std::move(finished);
    job->subs = std::vector<Sub>(size_t(qMax(count, 0)));
    job->remaining = qMax(count, 0);
    int started = 0;
    for (int i = 0; i < qMax(threads, 1); ++i) {
        try {
            std::thread(runWorker, job).detach();
            ++started;
        } catch (const std::system_error &) {
            // Fewer workers only make the search slower.
        }
    }
    return started;
}

QList<int64_t> solveBlocking(const QString &token, int count, int saltLength, int targetLength, int threads)
{
    auto guard = std::make_shared<Guard>();
    auto promise = std::make_shared<std::promise<QList<int64_t>>>();
    std::future<QList<int64_t>> result = promise->get_future();
    if (count < 1)
        return {};
    if (startSearch(guard, token, count, saltLength, targetLength, threads,
                    [promise](const QList<int64_t> &s) { promise->set_value(s); })
        == 0)
        return {};
    return result.get();
}

QString solutionsText(const QList<int64_t> &solutions)
{
    QString text = QStringLiteral("[");
    for (qsizetype i = 0; i < solutions.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QString::number(solutions.at(i));
    }
    text += QLatin1Char(']');
    return text;
}

} // namespace cap

namespace {
// A whole JSON number; anything else reads as 0. Out-of-range values keep
// their sign so that the bounds check rejects them.
qint64 wholeNumber(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double x = v.toDouble();
    if (!std::isfinite(x) || std::floor(x) != x)
        return 0;
    constexpr double kLimit = 1e15;
    if (x > kLimit)
        return qint64(kLimit);
    if (x < -kLimit)
        return -qint64(kLimit);
    return qint64(x);
}
} // namespace

namespace {
// Workers of a cancelled guard stop at their next check and never reach the
// solver again; one handing over a result right now finishes first.
void cancelSearch(const std::shared_ptr<cap::Guard> &guard)
{
    std::lock_guard<std::mutex> lock(guard->mutex);
    guard->cancelled.store(true);
}
} // namespace

CapSolver::CapSolver(GraphQLClient *gql, QObject *parent)
    : QObject(parent)
    , m_gql(gql)
    , m_threads(qMax(1, QThread::idealThreadCount()))
{
}

CapSolver::~CapSolver()
{
    for (auto &[id, pending] : m_pending)
        cancelSearch(pending.guard);
}

QString CapSolver::timedOutText()
{
    return tr("CAP challenge took too long to solve. Please try again.");
}

void CapSolver::solve(const QString &baseUrl, Done done)
{
    const QString challengeUrl = baseUrl + QStringLiteral("challenge");
    const QString redeemUrl = baseUrl + QStringLiteral("redeem");
    QPointer<CapSolver> self(this);
    m_gql->postJson(challengeUrl, QJsonObject(), QString(),
                    [self, redeemUrl, done](const QJsonObject &data, const QString &error) {
                        if (self)
                            self->onChallengeReply(redeemUrl, done, data, error);
                    });
}

QString cap::readChallenge(const QJsonObject &data, Challenge *out)
{
    const QString token = data.value(QStringLiteral("token")).toString();
    const QJsonValue challenge = data.value(QStringLiteral("challenge"));
    if (token.isEmpty() || !challenge.isObject())
        return QStringLiteral("CAP challenge malformed (unexpected shape)");
    const QJsonObject ch = challenge.toObject();
    const qint64 c = wholeNumber(ch.value(QStringLiteral("c")));
    const qint64 s = wholeNumber(ch.value(QStringLiteral("s")));
    const qint64 d = wholeNumber(ch.value(QStringLiteral("d")));
    if (c < 1 || s < 1 || d < 1 || c > kMaxCount || s > kMaxSaltLength || d > kMaxTargetLength)
        return QStringLiteral("CAP challenge has invalid parameters");
    *out = Challenge{token, int(c), int(s), int(d)};
    return QString();
}

void CapSolver::onChallengeReply(const QString &redeemUrl, Done done, const QJsonObject &data, const QString &error)
{
    if (!error.isEmpty()) {
        done(QString(), QStringLiteral("CAP challenge failed: ") + error);
        return;
    }
    cap::Challenge challenge;
    const QString invalid = cap::readChallenge(data, &challenge);
    if (!invalid.isEmpty()) {
        done(QString(), invalid);
        return;
    }
    const QString token = challenge.token;
    const int c = challenge.count;
    const int s = challenge.saltLength;
    const int d = challenge.targetLength;

    const quint64 id = m_nextSolveId++;
    auto guard = std::make_shared<cap::Guard>();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] { onTimeLimit(id); });
    m_pending[id] = Pending{redeemUrl, done, guard, timer};
    const int started = cap::startSearch(
        guard, token, c, s, d, m_threads,
        [guard, self = this, id, token](const QList<int64_t> &solutions) {
            const QString text = cap::solutionsText(solutions);
            std::lock_guard<std::mutex> lock(guard->mutex);
            if (guard->cancelled.load())
                return;
            emit self->solved(token, text);
            QMetaObject::invokeMethod(
                self, [self, id, token, text] { self->onSolved(id, token, text); }, Qt::QueuedConnection);
        });
    if (started == 0) {
        delete timer;
        m_pending.erase(id);
        done(QString(), QStringLiteral("CAP solver could not start a worker thread"));
        return;
    }
    timer->start(m_timeLimitMs);
}

void CapSolver::onTimeLimit(quint64 solveId)
{
    const auto it = m_pending.find(solveId);
    if (it == m_pending.end())
        return;
    const Pending pending = std::move(it->second);
    m_pending.erase(it);
    cancelSearch(pending.guard);
    pending.timer->deleteLater();
    pending.done(QString(), timedOutText());
}

void CapSolver::onSolved(quint64 solveId, const QString &token, const QString &solutions)
{
    const auto it = m_pending.find(solveId);
    if (it == m_pending.end())
        return;
    const Pending pending = std::move(it->second);
    m_pending.erase(it);
    delete pending.timer;

    QJsonObject body;
    body.insert(QStringLiteral("token"), token);
    body.insert(QStringLiteral("solutions"), QJsonDocument::fromJson(solutions.toUtf8()).array());
    QPointer<CapSolver> self(this);
    const Done done = pending.done;
    m_gql->postJson(pending.redeemUrl, body, QString(), [self, done](const QJsonObject &data, const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            done(QString(), QStringLiteral("CAP redeem failed: ") + error);
            return;
        }
        const QString proof = data.value(QStringLiteral("token")).toString();
        if (proof.isEmpty())
            done(QString(), QStringLiteral("CAP redeem returned no token"));
        else
            done(proof, QString());
    });
}
