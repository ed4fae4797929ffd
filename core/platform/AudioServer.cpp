/*
 * Each call into the audio server is entered in a mutex-guarded registry while it runs, and the
 * age of the oldest entry decides whether the server answers. Call's constructor and destructor
 * change the registry and then queue Watch::review on the watch's thread, where a single-shot
 * timer is set for the moment the oldest call reaches the bound. waitForThread reads the same
 * registry to decide whether a thread is still worth waiting for. Changes are announced only once
 * watch() has made the watch, while answering() works without it.
 */
#include "core/platform/AudioServer.h"

#include "core/platform/AudioPriority.h"
#include "core/platform/PulseEventThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>

namespace AudioServer {

namespace {

struct Pending
{
    QString what;
    qint64 sinceMs = 0;
    // Only compared by address in waitForThread, never dereferenced.
    QThread *thread = nullptr;
};

// Never destroyed: threads left waiting in the server end with the process.
struct Registry
{
    QMutex lock;
    quint64 next = 0;
    std::map<quint64, Pending> calls;
    QList<qint64> raisedClientThreads;
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

std::atomic<int> g_answerMs{kAnswerMs};
std::atomic<bool> g_threadLeft{false};
std::atomic<Watch *> g_watch{nullptr};

} // namespace

// Asks the watch to look again, on its own thread.
void reviewSoon()
{
    // Null until watch() has made one. Nothing is lost by that, since a review judges the registry
    // as it stands and needs no record of earlier changes.
    Watch *w = g_watch.load();
    if (w)
        QMetaObject::invokeMethod(w, [w] { w->review(); }, Qt::QueuedConnection);
}

int answerMs()
{
    return g_answerMs.load();
}

void setAnswerMs(int ms)
{
    g_answerMs = ms;
    reviewSoon();
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Call::Call(const QString &what)
{
    Registry &r = registry();
    {
        QMutexLocker locker(&r.lock);
        // Ids are not reused, so the destructor erases exactly this call, even when calls overlap
        // or nest on one thread.
        m_id = ++r.next;
        r.calls[m_id] = Pending{what, nowMs(), QThread::currentThread()};
    }
    reviewSoon();
}

Call::~Call()
{
    Registry &r = registry();
    {
        QMutexLocker locker(&r.lock);
        r.calls.erase(m_id);
    }
    reviewSoon();
}

std::optional<Wait> longestWait()
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    std::optional<Wait> longest;
    for (const auto &[id, p] : r.calls) {
        if (!longest || p.sinceMs < longest->sinceMs)
            longest = Wait{p.what, p.sinceMs};
    }
    return longest;
}

bool answering()
{
    const std::optional<Wait> w = longestWait();
    return !w || w->waitedMs() < answerMs();
}

Watch::Watch()
    : m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Watch::review);
}

void Watch::review()
{
    // With a bound of 1000 ms and a longest wait of 300 ms, the timer starts for 700 ms. If that
    // call ends sooner, its destructor queues another review, which sets the timer for the next
    // oldest call or stops it.
    const std::optional<Wait> w = longestWait();
    const qint64 waited = w ? w->waitedMs() : 0;
    const bool now = !w || waited < answerMs();
    // The longest call under way reaches the bound next.
    if (w && now)
        m_timer->start(int(answerMs() - waited));
    else
        m_timer->stop();
    if (now == m_answering)
        return;
    m_answering = now;
    // An empty registry makes `now` true, so in the other branch `w` holds a call and can be read.
    if (now)
        qInfo() << "[Audio] the audio server answers again";
    else
        qWarning().noquote() << QStringLiteral("[Audio] the audio server does not answer: %1 has waited %2 ms")
                                    .arg(w->what)
                                    .arg(waited);
    emit answeringChanged(now);
}

Watch *watch()
{
    static QMutex lock;
    QMutexLocker locker(&lock);
    if (Watch *w = g_watch.load())
        return w;
    // Never deleted: it ends with the process, as the threads it watches may.
    auto *w = new Watch;
    // A QObject can be pushed only from the thread it lives in, so the maker moves it before
    // g_watch shows it to others. The timer is its child and moves along.
    if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
        w->moveToThread(app->thread());
    g_watch = w;
    // Calls may already have been under way before the watch existed; this review starts the timer
    // for them.
    reviewSoon();
    return w;
}

bool waitForThread(QThread *thread, int stopWaitMs, const QString &name)
{
    QDeadlineTimer deadline(stopWaitMs);
    for (;;) {
        // The call this thread has waited in longest, if it waits in one.
        std::optional<Wait> inside;
        {
            Registry &r = registry();
            QMutexLocker locker(&r.lock);
            for (const auto &[id, p] : r.calls) {
                if (p.thread == thread && (!inside || p.sinceMs < inside->sinceMs))
                    inside = Wait{p.what, p.sinceMs};
            }
        }
        // The thread may enter or leave a call at any time, so the loop looks again at least every
        // 50 ms.
        qint64 slice = 50;
        if (inside) {
            // This judges the server, not this one call: a thread 10 ms into its call is also
            // given up when another call has reached the bound.
            if (!answering()) {
                qWarning().noquote() << QStringLiteral("[Audio] the %1 thread has waited %2 ms on the audio server (%3), "
                                                       "which does not answer; it is left to the end of the program")
                                            .arg(name)
                                            .arg(inside->waitedMs())
                                            .arg(inside->what);
                g_threadLeft = true;
                return false;
            }
            const std::optional<Wait> longest = longestWait();
            // With the longest call at 980 ms and a bound of 1000, the slice is 20 ms, so the loop
            // wakes as the bound is reached. The minimum of 1 covers a call that passed the bound
            // since the check above; a difference of -1 would mean waiting forever to
            // QDeadlineTimer.
            if (longest)
                slice = qBound<qint64>(1, answerMs() - longest->waitedMs(), slice);
        }
        if (thread->wait(QDeadlineTimer(qMin(slice, deadline.remainingTime()))))
            return true;
        if (deadline.hasExpired()) {
            qWarning().noquote() << "[Audio] the" << name << "thread did not stop within" << stopWaitMs << "ms";
            g_threadLeft = true;
            return false;
        }
    }
}

bool threadLeft()
{
    return g_threadLeft.load();
}

void raiseClientThreads(QObject *context)
{
    // The event thread of the audio server's client carries every stream's
    // audio to and from the server: audio work too. Known once the audio
    // backend has started, which may come with the first device opened.
    const QList<qint64> ids = pulseEventThreadIds();
    for (const qint64 id : ids) {
        {
            Registry &r = registry();
            QMutexLocker locker(&r.lock);
            if (r.raisedClientThreads.contains(id))
                continue;
            // Recorded in the same locked block as the check, so two callers cannot both raise one
            // id. A refused raise is not tried again.
            r.raisedClientThreads.append(id);
        }
        AudioPriority::raiseThread(id, context, [](const AudioPriority::Grant &g) {
            qInfo().noquote() << "[Audio] audio server client thread priority:" << g.text();
        });
    }
}

void raiseThisThread(const QString &name)
{
    // Read before queuing, because inside the lambda it would give the watch's thread.
    const qint64 id = AudioPriority::currentThreadId();
    Watch *w = watch();
    QMetaObject::invokeMethod(
        w,
        [w, id, name] {
            AudioPriority::raiseThread(id, w, [name](const AudioPriority::Grant &g) {
                qInfo().noquote() << "[Audio]" << name << "thread priority:" << g.text();
            });
            raiseClientThreads(w);
        },
        Qt::QueuedConnection);
}

} // namespace AudioServer
