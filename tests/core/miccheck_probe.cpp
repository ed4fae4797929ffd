// Runs one microphone check in a process of its own and prints the state it
// ends in; the microphone-check test starts it without an audio server.
#include "core/MicCheck.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MicCheck check(nullptr, nullptr, 300);
    QObject::connect(&check, &MicCheck::stateChanged, &app, [&check] {
        if (check.state() != QLatin1String("checking"))
            QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, &check, &MicCheck::check);
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
    const int rc = app.exec();
    std::printf("%s\n", qPrintable(check.state()));
    return rc;
}
