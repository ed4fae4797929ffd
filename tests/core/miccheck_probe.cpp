// Runs one microphone check in a process of its own and prints the state it
// ends in; the microphone-check test starts it without an audio server.
//
// With --frozen: once the audio server's devices are listed it prints
// "ready" and waits for a line on its input (the test freezes the server
// meanwhile), then starts the check and, 1.5 s later, prints "ticks N
// STATE": how many of its interface thread's 50 ms ticks ran meanwhile, and
// the check's state; then it waits for the check to end (the server thawed)
// and prints that state.
#include "core/MicCheck.h"

#include <QCoreApplication>
#include <QMediaDevices>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool frozen = argc > 1 && std::strcmp(argv[1], "--frozen") == 0;
    MicCheck check(nullptr, nullptr, 300);
    QObject::connect(&check, &MicCheck::stateChanged, &app, [&check] {
        if (check.state() != QLatin1String("checking"))
            QCoreApplication::exit(0);
    });
    int ticks = 0;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &app, [&ticks] { ++ticks; });
    if (frozen) {
        if (!QTest::qWaitFor([] { return !QMediaDevices::defaultAudioInput().isNull(); }, 10000))
            return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
        tick.start();
        QTimer::singleShot(1500, &app, [&] {
            std::printf("ticks %d %s\n", ticks, qPrintable(check.state()));
            std::fflush(stdout);
        });
    }
    QTimer::singleShot(0, &check, &MicCheck::check);
    QTimer::singleShot(frozen ? 60000 : 10000, &app, [] { QCoreApplication::exit(1); });
    const int rc = app.exec();
    std::printf("%s\n", qPrintable(check.state()));
    return rc;
}
