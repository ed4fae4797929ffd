/*
 * Raises one thread to real-time scheduling or, failing that, to a better nice level, and reports
 * the outcome as a Grant with the refusals met on the way. With a context object, raiseThread()
 * asks RealtimeKit over the system bus in a chain of asynchronous calls and falls back to direct
 * system calls; without one it makes the direct calls at once. Both ways limit the process's
 * real-time CPU time before they ask for real-time scheduling. System calls that change or read
 * priorities go through the functions of a System, which platform() fills with the real ones.
 */
#include "core/platform/AudioPriority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SCHED_RESET_ON_FORK
// The Linux kernel's value, for C library headers that do not expose the name.
#define SCHED_RESET_ON_FORK 0x40000000
#endif

namespace AudioPriority {

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A real-time thread that ran past the soft CPU limit without sleeping goes
// back to normal scheduling (the signal comes on that thread) instead of the
// default action, which ends the process; the kernel's hard limit is then
// never reached.
void onRealtimeCpuLimit(int)
{
    sched_param normal{};
    normal.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &normal);
}

// Installs the handler only while SIGXCPU has its default action: a handler set elsewhere stays,
// and repeated calls change nothing.
void catchRealtimeCpuLimit()
{
    struct sigaction current{};
    if (sigaction(SIGXCPU, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action{};
    action.sa_handler = onRealtimeCpuLimit;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where possible, instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
}

Grant realtimeDirectly(qint64 thread, const System &system, QStringList &refusals)
{
    Grant g;
    // Without a CPU limit real-time is not even tried, since a thread that never sleeps could then
    // keep a processor to itself.
    if (!system.limitRealtimeCpu(kRealtimeCpuLimitUs)) {
        refusals << QStringLiteral("no real-time CPU limit could be set");
        return g;
    }
    int error = system.setRealtime(thread, kRealtimePriority);
    int priority = kRealtimePriority;
    // EPERM can mean that RLIMIT_RTPRIO is lower than the wanted priority, so the limit itself is
    // tried. If 20 were wanted and the limit were 10, the second try asks for 10; with a limit of
    // 0, or of 20 and more, the first error stands.
    if (error == EPERM) {
        const qint64 limit = system.realtimePriorityLimit();
        if (limit >= 1 && limit < kRealtimePriority) {
            priority = int(limit);
            error = system.setRealtime(thread, priority);
        }
    }
    if (error != 0) {
        refusals << QStringLiteral("real-time: %1").arg(errnoText(error));
        return g;
    }
    g.kind = Grant::Kind::Realtime;
    g.value = priority;
    return g;
}

Grant niceDirectly(qint64 thread, const System &system, QStringList &refusals)
{
    Grant g;
    int error = system.setNice(thread, kNiceLevel);
    int nice = kNiceLevel;
    if (error == EPERM || error == EACCES) {
        // RLIMIT_NICE lets an unprivileged user go down to 20 - limit.
        const qint64 limit = system.niceLimit();
        // A limit of 30 allows nice -10. From 40 on the result is held at -20, the lowest nice
        // value there is.
        const int lowest = limit >= 40 ? -20 : int(20 - limit);
        const int current = system.currentNice ? system.currentNice(thread) : 0;
        // A higher nice value is a weaker priority, so the maximum is the best level both wanted
        // and allowed: -11 wanted with -5 allowed gives -5.
        nice = qMax(kNiceLevel, lowest);
        // Raising a nice value needs no privilege, so an unchecked call could succeed and make the
        // thread slower. With a limit of 15 the lowest is 5; a thread now at 0 keeps its level and
        // EPERM is reported.
        error = nice < current ? system.setNice(thread, nice) : EPERM;
    }
    if (error != 0) {
        refusals << QStringLiteral("nice: %1").arg(errnoText(error));
        return g;
    }
    g.kind = Grant::Kind::Nice;
    g.value = nice;
    return g;
}

// Asks the desktop's real-time service, one step after another, without
// waiting; falls back to the second way when it is not there or refuses.
class ServiceRequest : public QObject
{
public:
    // The context owns the request, which otherwise deletes itself in finish(). If the context
    // goes first, the pending watchers go too and `done` is never called.
    ServiceRequest(qint64 thread, QObject *context, std::function<void(const Grant &)> done, System system)
        : QObject(context)
        , m_thread(thread)
        , m_done(std::move(done))
        , m_system(std::move(system))
        , m_bus(QDBusConnection::systemBus())
    {
    }

    // Reads the service's highest priority, then its CPU time limit, and then asks for real-time.
    // Without a bus or an answer to the first question it goes straight to direct(); later
    // obstacles lead to highPriority() first.
    void start()
    {
        if (!m_bus.isConnected()) {
            m_refusals << QStringLiteral("no system bus for the desktop's real-time service");
            direct();
            return;
        }
        property(QStringLiteral("MaxRealtimePriority"), [this](const QVariant &max, const QString &error) {
            if (!error.isEmpty()) {
                m_refusals << QStringLiteral("the desktop's real-time service: %1").arg(error);
                direct();
                return;
            }
            // A reply that is not a number becomes 0 and is turned away by the check for a
            // priority below 1.
            const int priority = qMin(kRealtimePriority, max.toInt());
            property(QStringLiteral("RTTimeUSecMax"), [this, priority](const QVariant &rttime, const QString &error) {
                const qint64 limit = error.isEmpty() ? rttime.toLongLong() : 0;
                // RealtimeKit refuses a process whose real-time CPU limit is missing or above its
                // own maximum, so the limit is set before the request. The order of the tests
                // leaves the process's limits untouched when the priority or the maximum is
                // unusable.
                if (priority < 1 || limit <= 0 || !m_system.limitRealtimeCpu(limit)) {
                    m_refusals << QStringLiteral("the desktop's real-time service allows no real-time priority");
                    highPriority();
                    return;
                }
                // The argument types form the D-Bus signature: this method takes an unsigned
                // 32-bit priority, the nice request below a signed one.
                ask(QStringLiteral("MakeThreadRealtime"), QVariant::fromValue(uint(priority)), Grant::Kind::Realtime,
                    priority, &ServiceRequest::highPriority);
            });
        });
    }

private:
    void highPriority()
    {
        // When this fails, direct() starts with real-time again, because the process's own limits
        // may allow what the service did not.
        property(QStringLiteral("MinNiceLevel"), [this](const QVariant &min, const QString &error) {
            if (!error.isEmpty()) {
                direct();
                return;
            }
            const int nice = qMax(kNiceLevel, min.toInt());
            ask(QStringLiteral("MakeThreadHighPriority"), QVariant::fromValue(nice), Grant::Kind::Nice, nice,
                &ServiceRequest::direct);
        });
    }

    // Asks the service to raise the thread to `level`: granted, the thread
    // has `kind` at `value`; refused, `refused` tries the next way.
    void ask(const QString &method, const QVariant &level, Grant::Kind kind, int value, void (ServiceRequest::*refused)())
    {
        // The values are captured by copy, as the reply arrives after ask() has returned.
        call(method, {QVariant::fromValue(qulonglong(m_thread)), level}, [=, this](const QString &error) {
            if (!error.isEmpty()) {
                m_refusals << QStringLiteral("%1 refused by the desktop's service: %2").arg(method, error);
                (this->*refused)();
                return;
            }
            Grant g;
            g.kind = kind;
            g.value = value;
            g.throughService = true;
            finish(g);
        });
    }

    void direct()
    {
        Grant g = realtimeDirectly(m_thread, m_system, m_refusals);
        if (g.kind == Grant::Kind::Unchanged)
            g = niceDirectly(m_thread, m_system, m_refusals);
        finish(g);
    }

    // Each path through the request ends here, so `done` is called once. Deletion is deferred
    // because this usually runs inside a signal of a watcher that is a child of this object.
    void finish(Grant g)
    {
        g.refusals = m_refusals.join(QStringLiteral("; "));
        if (m_done)
            m_done(g);
        deleteLater();
    }

    void property(const QString &name, std::function<void(const QVariant &, const QString &)> then)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        // The interface that holds the properties has the same name as the service.
        m << kService << name;
        watch(m_bus.asyncCall(m, kCallTimeoutMs), [then](const QDBusMessage &reply) {
            // The error name stands in for an empty message, because callers take an empty error
            // text as success. A call that times out arrives here as an error too.
            if (reply.type() == QDBusMessage::ErrorMessage) {
                then({}, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
                return;
            }
            // Get wraps its result in a D-Bus variant, which is unwrapped here. A reply without
            // arguments gives an invalid QVariant, which reads as 0.
            const QVariant value = reply.arguments().value(0);
            then(value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value, QString());
        });
    }

    void call(const QString &method, const QVariantList &arguments, std::function<void(const QString &)> then)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, method);
        m.setArguments(arguments);
        watch(m_bus.asyncCall(m, kCallTimeoutMs), [then](const QDBusMessage &reply) {
            then(reply.type() == QDBusMessage::ErrorMessage
                     ? (reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage())
                     : QString());
        });
    }

    void watch(const QDBusPendingCall &pending, std::function<void(const QDBusMessage &)> then)
    {
        // A child of the request, so that no reply can reach a request already deleted.
        auto *watcher = new QDBusPendingCallWatcher(pending, this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then](QDBusPendingCallWatcher *) {
            // Deferred, so the watcher is still there for reply() on the next line and for the
            // signal being delivered.
            watcher->deleteLater();
            then(watcher->reply());
        });
    }

    // The service answers at once; a bus that holds the question this long
    // has no service worth waiting for.
    static constexpr int kCallTimeoutMs = 2000;

    qint64 m_thread;
    std::function<void(const Grant &)> m_done;
    // A copy, since the steps run after raiseThread() has returned and the caller's System may be
    // gone.
    System m_system;
    QDBusConnection m_bus;
    QStringList m_refusals;
};

} // namespace

QString Grant::text() const
{
    QString out;
    switch (kind) {
    case Kind::Realtime:
        out = QStringLiteral("real-time (round-robin, priority %1)").arg(value);
        break;
    case Kind::Nice:
        out = QStringLiteral("nice %1").arg(value);
        break;
    case Kind::Unchanged:
        out = QStringLiteral("normal (no higher priority allowed)");
        break;
    }
    if (throughService)
        out += QStringLiteral(" through the desktop's real-time service");
    // Refusals explain why something weaker or another way was used, so they are left out for
    // real-time granted by the service, the first choice.
    if (!refusals.isEmpty() && !(kind == Kind::Realtime && throughService))
        out += QStringLiteral(" [%1]").arg(refusals);
    return out;
}

System System::platform()
{
    System s;
    s.setRealtime = [](qint64 thread, int priority) {
        sched_param p{};
        p.sched_priority = priority;
        // Linux applies this to the single thread with that id. The reset flag keeps threads and
        // processes started by it from inheriting real-time scheduling.
        return sched_setscheduler(pid_t(thread), SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0 ? 0 : errno;
    };
    s.setNice = [](qint64 thread, int nice) {
        return setpriority(PRIO_PROCESS, id_t(thread), nice) == 0 ? 0 : errno;
    };
    s.currentNice = [](qint64 thread) {
        // -1 is a valid nice value as well as the failure result, so only errno, cleared
        // beforehand, tells them apart.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(thread));
        return errno == 0 ? nice : 0;
    };
    s.realtimePriorityLimit = [] {
        rlimit r{};
        if (getrlimit(RLIMIT_RTPRIO, &r) != 0)
            return qint64(0);
        // 99 is the highest real-time priority on Linux. The 0 returned on failure rules out a
        // second try in realtimeDirectly().
        return r.rlim_cur == RLIM_INFINITY ? qint64(99) : qint64(r.rlim_cur);
    };
    s.niceLimit = [] {
        rlimit r{};
        if (getrlimit(RLIMIT_NICE, &r) != 0)
            return qint64(0);
        // 40 corresponds to nice -20, so an unlimited setting allows the full range.
        return r.rlim_cur == RLIM_INFINITY ? qint64(40) : qint64(r.rlim_cur);
    };
    s.limitRealtimeCpu = [](qint64 us) {
        rlimit r{};
        if (us <= 0 || getrlimit(RLIMIT_RTTIME, &r) != 0)
            return false;
        // The hard limit is only ever lowered, as raising it needs privilege: once at 200000, a
        // later request for 400000 leaves it there.
        const rlim_t hard = r.rlim_max == RLIM_INFINITY ? rlim_t(us) : qMin(r.rlim_max, rlim_t(us));
        // At half the hard limit or less, so SIGXCPU comes before the kernel kills the process.
        // From unlimited, 200000 gives a hard limit of 200000 and a soft one of 100000; the same
        // request again changes nothing.
        const rlim_t soft = qMin(r.rlim_cur, hard / 2);
        if (r.rlim_max != hard || r.rlim_cur != soft) {
            rlimit wanted{};
            wanted.rlim_cur = soft;
            wanted.rlim_max = hard;
            if (setrlimit(RLIMIT_RTTIME, &wanted) != 0)
                return false;
        }
        catchRealtimeCpuLimit();
        return true;
    };
    return s;
}

qint64 currentThreadId()
{
    // The kernel's thread id, which the scheduling calls and RealtimeKit expect, and not the
    // pthread handle.
    return qint64(::syscall(SYS_gettid));
}

Grant raiseThreadDirectly(qint64 thread, const System &system)
{
    QStringList refusals;
    Grant g = realtimeDirectly(thread, system, refusals);
    if (g.kind == Grant::Kind::Unchanged)
        g = niceDirectly(thread, system, refusals);
    // Kept on success too, so a nice level also tells why real-time was not given.
    g.refusals = refusals.join(QStringLiteral("; "));
    return g;
}

void raiseThread(qint64 thread, QObject *context, std::function<void(const Grant &)> done, const System &system)
{
    // Here `done` runs before the function returns. With a context it normally runs later, from
    // the event loop of the calling thread, which has to be the context's own because the request
    // becomes its child; without a system bus it runs at once there too.
    if (!context) {
        const Grant g = raiseThreadDirectly(thread, system);
        if (done)
            done(g);
        return;
    }
    auto *request = new ServiceRequest(thread, context, std::move(done), system);
    request->start();
}

} // namespace AudioPriority
