// Raises a thread of its own to the audio priority the system lets this
// process set (no desktop service) and prints what it was granted and what
// the kernel then says of the thread: "<grant> | <policy> <priority> <nice>".
// The priority test runs it with limits and capabilities of its choice.
#include "core/platform/AudioPriority.h"

#include <QCoreApplication>

#include <cstdio>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%s\n", [] {
        QByteArray out;
        std::thread worker([&out] {
            const qint64 id = AudioPriority::currentThreadId();
            const AudioPriority::Grant g = AudioPriority::raiseThreadDirectly(id);
            sched_param p{};
            const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            sched_getparam(0, &p);
            const int nice = getpriority(PRIO_PROCESS, id_t(id));
            out = QStringLiteral("%1 | %2 %3 %4")
                      .arg(g.text(), policy == SCHED_RR ? QStringLiteral("rr") : QStringLiteral("other"))
                      .arg(p.sched_priority)
                      .arg(nice)
                      .toUtf8();
        });
        worker.join();
        return out;
    }().constData());
    return 0;
}
