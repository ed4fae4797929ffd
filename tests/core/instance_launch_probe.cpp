// A process of its own for the single-instance tests, which start several at
// once. It reports on standard output, a line at a time, and runs until its
// standard input closes (or it is killed).
//
//   instance_launch_probe hold <lock directory> [child]
//     takes the instance lock and keeps it until the process ends, as the
//     program does ("held", "busy" or "unavailable"); with "child" it also
//     starts a program that outlives it ("child <pid>").
//   instance_launch_probe launch <server name> <number> <gate file>
//     says "ready", waits until the gate file is no longer locked by the
//     test (so that every probe goes at the same moment), then makes the
//     program's launch decision for the number ("role handed-over" or
//     "role instance"); as the instance it listens as the program does
//     ("listening") and reports what later launches hand over
//     ("got <text>").
#include "core/SingleInstance.h"
#include "core/platform/InstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs the event loop until standard input closes.
int runUntilInputCloses(QCoreApplication &app)
{
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            app.quit();
        }
    });
    return QCoreApplication::exec();
}

const char *outcomeWord(InstanceLock::Outcome outcome)
{
    switch (outcome) {
    case InstanceLock::Outcome::Acquired:
        return "held";
    case InstanceLock::Outcome::Busy:
        return "busy";
    case InstanceLock::Outcome::Unavailable:
        break;
    }
    return "unavailable";
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() >= 2 && args.at(0) == QLatin1String("hold")) {
        InstanceLock lock(args.at(1));
        const InstanceLock::Outcome outcome = lock.tryAcquire();
        lock.keepUntilProcessEnds();
        if (args.size() >= 3 && args.at(2) == QLatin1String("child")) {
            qint64 pid = 0;
            if (!QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, QString(), &pid))
                return 2;
            say("child " + QByteArray::number(pid));
        }
        say(outcomeWord(outcome));
        return runUntilInputCloses(app);
    }
    if (args.size() == 4 && args.at(0) == QLatin1String("launch")) {
        const QString name = args.at(1);
        say("ready");
        const int gate = ::open(QFile::encodeName(args.at(3)).constData(), O_RDONLY | O_CLOEXEC);
        if (gate < 0 || ::flock(gate, LOCK_SH) != 0)
            return 2;
        ::close(gate);
        InstanceLock lock(instanceLockDirectory(name));
        switch (claimInstanceOrHandOff(args.at(2), lock, name)) {
        case LaunchRole::HandedOver:
            say("role handed-over");
            return 0;
        case LaunchRole::Instance:
            break;
        }
        lock.keepUntilProcessEnds();
        say("role instance");
        InstanceOwner owner(&lock, name);
        QObject::connect(owner.server(), &SingleInstanceServer::messageReceived,
                         [](const QString &text) { say("got " + text.toUtf8()); });
        owner.start();
        if (!owner.reachable())
            return 3;
        say("listening");
        return runUntilInputCloses(app);
    }
    std::fprintf(stderr, "usage: instance_launch_probe hold DIR [child] | launch NAME NUMBER GATE\n");
    return 2;
}
