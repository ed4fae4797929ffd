#pragma once

#include <QString>

#include <functional>

class QObject;

// The scheduling priority a desktop gives a thread that does audio work, so
// that the rest of a busy machine (a browser, a CRM) does not keep it from
// the speaker. In this order:
//  1. the desktop's real-time service (RealtimeKit, org.freedesktop.RealtimeKit1
//     on the system bus): real-time round-robin scheduling at the priority it
//     allows (MaxRealtimePriority, at most kRealtimePriority), after the
//     process's real-time CPU limit is set within what it allows
//     (RLIMIT_RTTIME within RTTimeUSecMax, as it requires); where it refuses
//     that, the nice level it allows (MinNiceLevel, at most kNiceLevel);
//  2. else what the system lets the user set itself: real-time round-robin
//     scheduling where the user may (the capability, or RLIMIT_RTPRIO), at
//     kRealtimePriority or the highest the limit allows, with the same CPU
//     limit; else the lowest nice level allowed (RLIMIT_NICE), at most
//     kNiceLevel;
//  3. else the thread keeps its priority.
// A real-time thread that runs past half the CPU limit without sleeping is
// put back to normal scheduling (SIGXCPU) rather than the process killed.
namespace AudioPriority {

inline constexpr int kRealtimePriority = 10;
inline constexpr int kNiceLevel = -15;
// The real-time CPU limit asked for when no real-time service names one.
inline constexpr qint64 kRealtimeCpuLimitUs = 200000;

struct Grant
{
    enum class Kind { Realtime, Nice, Unchanged };
    Kind kind = Kind::Unchanged;
    int value = 0;              // real-time priority or nice level
    bool throughService = false; // granted by the desktop's real-time service
    QString refusals;           // why the better choices were not had (for the log)

    // For the log, e.g. "real-time (round-robin, priority 10) through the
    // desktop's real-time service".
    QString text() const;
};

// The system calls of the second way, replaceable by tests (the system's own
// by default).
struct System
{
    // sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, priority): 0 or an errno.
    std::function<int(qint64 thread, int priority)> setRealtime;
    // setpriority(PRIO_PROCESS, thread, nice): 0 or an errno.
    std::function<int(qint64 thread, int nice)> setNice;
    // getpriority(PRIO_PROCESS, thread).
    std::function<int(qint64 thread)> currentNice;
    // The soft RLIMIT_RTPRIO and RLIMIT_NICE.
    std::function<qint64()> realtimePriorityLimit;
    std::function<qint64()> niceLimit;
    // Lowers the process's RLIMIT_RTTIME to at most `us`; false when it cannot.
    std::function<bool(qint64 us)> limitRealtimeCpu;
    static System platform();
};

// The kernel's id of the calling thread.
qint64 currentThreadId();

// Raises `thread` (a kernel thread id of this process) as above. The
// desktop's service is asked without waiting; `done` runs on the thread of
// `context` (which must run an event loop) once the thread has its priority,
// or has kept its own. Without a context, only the second way is tried,
// at once, and `done` runs before this returns.
void raiseThread(qint64 thread, QObject *context, std::function<void(const Grant &)> done,
                 const System &system = System::platform());

// The second way alone, at once.
Grant raiseThreadDirectly(qint64 thread, const System &system = System::platform());

} // namespace AudioPriority
