// Raises a thread of its own to the audio priority the system lets this
// process set (no desktop service), from another thread by its kernel id as
// the program raises its audio threads, and prints what it was granted and
// what the kernel then says of the raised thread: "<grant> | <policy>
// <priority> <nice>". The priority test runs it with limits and
// capabilities of its choice.
#include "core/platform/AudioPriority.h"

#include <QCoreApplication>

#include <cstdio>
#include <future>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::promise<qint64> idOf;
    std::promise<void> raised;
    QByteArray out;
    std::thread worker([&] {
        const qint64 id = AudioPriority::currentThreadId();
        idOf.set_value(id);
        raised.get_future().wait();
        sched_param p{};
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        sched_getparam(0, &p);
        const int nice = getpriority(PRIO_PROCESS, id_t(id));
        out = QStringLiteral("%1 %2 %3")
                  .arg(policy == SCHED_RR ? QStringLiteral("rr") : QStringLiteral("other"))
                  .arg(p.sched_priority)
                  .arg(nice)
                  .toUtf8();
    });
    const AudioPriority::Grant g = AudioPriority::raiseThreadDirectly(idOf.get_future().get());
    raised.set_value();
    worker.join();
    std::printf("%s | %s\n", g.text().toUtf8().constData(), out.constData());
    return 0;
}
