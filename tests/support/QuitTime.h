#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTest>

#include <functional>

namespace quorbatest {

// How a process spent the time from a moment (its quit asked for) until it
// ended, read from its main thread's scheduler statistics while it goes: on
// a CPU, runnable but waiting for one (what a loaded machine adds), and
// asleep (waiting on another thread, a lock, a server or a timer). A quit
// that waits on nothing sleeps little whatever the load; its own time is
// the rest of the wall time once the waits for a CPU are taken out.
struct QuitTime
{
    qint64 wallMs = 0;
    qint64 onCpuMs = 0;
    qint64 runnableMs = 0;
    qint64 asleepMs() const { return qMax<qint64>(wallMs - onCpuMs - runnableMs, 0); }
    qint64 ownMs() const { return qMax<qint64>(wallMs - runnableMs, 0); }
    QString text() const
    {
        return QStringLiteral("%1 ms (on a CPU %2 ms, waiting for one %3 ms, asleep %4 ms)")
            .arg(wallMs)
            .arg(onCpuMs)
            .arg(runnableMs)
            .arg(asleepMs());
    }
};

class QuitClock
{
public:
    // Starts now; pid is the process's (its main thread's) id.
    explicit QuitClock(qint64 pid)
        : m_path(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid))
    {
        m_clock.start();
        read(&m_startCpuNs, &m_startRunnableNs);
    }

    // Follows the process with the event loop running until `ended` says it
    // has ended, or timeoutMs passed; the figures run to the last moment it
    // was still there.
    QuitTime follow(const std::function<bool()> &ended, int timeoutMs)
    {
        QuitTime t;
        auto sample = [&] {
            qint64 cpu = 0;
            qint64 runnable = 0;
            if (!read(&cpu, &runnable))
                return;
            t.wallMs = m_clock.elapsed();
            t.onCpuMs = (cpu - m_startCpuNs) / 1000000;
            t.runnableMs = (runnable - m_startRunnableNs) / 1000000;
        };
        QTest::qWaitFor(
            [&] {
                sample();
                return ended();
            },
            timeoutMs);
        return t;
    }

private:
    bool read(qint64 *cpuNs, qint64 *runnableNs) const
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> fields = f.readAll().split(' ');
        if (fields.size() < 2)
            return false;
        *cpuNs = fields.at(0).toLongLong();
        *runnableNs = fields.at(1).toLongLong();
        return true;
    }

    QString m_path;
    QElapsedTimer m_clock;
    qint64 m_startCpuNs = 0;
    qint64 m_startRunnableNs = 0;
};

} // namespace quorbatest
