// Runs one microphone check in a process of its own and prints the state it
// ends in; the microphone-check test starts it without an audio server.
//
// With --frozen: once the program's device list knows the default input it
// prints "ready" and waits for a line on its input (the test freezes the
// server meanwhile), then starts the check and, once the check says that the
// server does not answer (at most 5 s later), prints "ticks N STATE": how
// many of its interface thread's 50 ms ticks ran meanwhile, and the check's
// state; then it waits for the check to end (the server thawed)
// and prints that state. With --frozen-start the same, but "ready" comes at
// once: the test froze the server before the probe started, and nothing is
// listed yet.
#include "core/AudioDeviceList.h"
#include "core/MicCheck.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool listedFirst = argc > 1 && std::strcmp(argv[1], "--frozen") == 0;
    const bool frozen = listedFirst || (argc > 1 && std::strcmp(argv[1], "--frozen-start") == 0);
    MicCheck check(nullptr, nullptr, 300);
    QObject::connect(&check, &MicCheck::stateChanged, &app, [&check] {
        // It ends on what it heard; meanwhile it checks, or says that the
        // audio server does not answer.
        if (check.state() != QLatin1String("checking") && check.state() != QLatin1String("noserver"))
            QCoreApplication::exit(0);
    });
    int ticks = 0;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &app, [&ticks] { ++ticks; });
    if (frozen) {
        if (listedFirst
            && !QTest::qWaitFor([] { return !AudioDeviceList::instance()->defaultInput().isNull(); }, 10000))
            return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
        tick.start();
        // Once the check says the server does not answer (or after 5 s,
        // whatever it says then).
        auto told = std::make_shared<bool>(false);
        auto tell = [&check, &ticks, told] {
            if (*told)
                return;
            *told = true;
            std::printf("ticks %d %s\n", ticks, qPrintable(check.state()));
            std::fflush(stdout);
        };
        QObject::connect(&check, &MicCheck::stateChanged, &app, [&check, tell] {
            if (check.state() == QLatin1String("noserver"))
                tell();
        });
        QTimer::singleShot(5000, &app, tell);
    }
    QTimer::singleShot(0, &check, &MicCheck::check);
    QTimer::singleShot(frozen ? 60000 : 10000, &app, [] { QCoreApplication::exit(1); });
    const int rc = app.exec();
    std::printf("%s\n", qPrintable(check.state()));
    return rc;
}
