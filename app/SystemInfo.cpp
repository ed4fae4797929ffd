/*
 * Rates this computer and its connection for calls as a list of rows, with one overall verdict and
 * a summary drawn from them. A rebuild reads the system facts, the audio devices and the last
 * reach it was told, replaces the whole list and then emits changed(). Separately, a repeating
 * timer opens a short TCP connection to the service's host. The outcome of that probe never
 * touches the rows: a failure is only signalled, and the connection row moves when setServiceReach
 * brings a new state.
 */
#include "app/SystemInfo.h"

#include "call/audio/AudioDevices.h"
#include "core/Endpoints.h"

#include <QTcpSocket>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace {
QVariantMap row(const QString &label, const QString &value, const QString &status, const QString &detail)
{
    // The keys are the contract with whoever reads the rows: renaming one here breaks its readers
    // without a compile error.
    return QVariantMap{{QStringLiteral("label"), label},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("detail"), detail}};
}
} // namespace

SystemInfo::SystemInfo(AudioDevices *devices, QObject *parent)
    : SystemInfo(devices, &SystemFacts::current, Endpoints::current().apiHostName(),
                 quint16(Endpoints::current().apiHostPort()), parent)
{
}

SystemInfo::SystemInfo(AudioDevices *devices, FactsSource facts, const QString &host, quint16 port, QObject *parent,
                       int probeTimeoutMs, int recheckMs)
    : QObject(parent)
    , m_devices(devices)
    , m_facts(std::move(facts))
    , m_host(host)
    , m_port(port)
    , m_probeTimeoutMs(probeTimeoutMs)
    , m_recheck(new QTimer(this))
{
    // The rows exist before the constructor returns, but this first changed() goes out before a
    // caller can connect, so the initial state has to be read, not waited for.
    rebuildChecks();
    // The device rows follow the device list: it arrives once the audio
    // server has answered (after the first rows, most starts), and changes
    // as devices come and go.
    if (m_devices)
        connect(m_devices, &AudioDevices::changed, this, [this] { rebuildChecks(); });
    probeInternet();
    m_recheck->setInterval(recheckMs);
    connect(m_recheck, &QTimer::timeout, this, &SystemInfo::probeInternet);
    m_recheck->start();
}

int SystemInfo::recheckInterval() const
{
    return m_recheck->interval();
}

// The rows are rebuilt at once with the reach already known; the new probe ends later. It neither
// cancels a probe still running nor restarts the recheck period.
void SystemInfo::refresh()
{
    rebuildChecks();
    probeInternet();
}

void SystemInfo::setServiceReach(Session::Reach reach)
{
    if (reach == m_reach)
        return;
    m_reach = reach;
    rebuildChecks();
}

void SystemInfo::rebuildChecks()
{
    const Session::Reach reach = m_reach;
    // Without a facts source the defaults of SystemFacts are judged like real readings.
    const SystemFacts f = m_facts ? m_facts() : SystemFacts{};
    m_checks.clear();
    bool failing = false;
    bool warning = false;

    // "x86_64" and "arm64" both count as 64-bit; a name without "64", an empty one included, is
    // shown as 32-bit and fails.
    const bool is64 = f.cpuArchitecture.contains(QLatin1String("64"));
    const bool osOk = is64 && f.osVersionSupported;
    failing |= !osOk;
    m_checks.append(row(tr("Operating system"),
                        f.productName + QStringLiteral(" (") + (is64 ? QStringLiteral("64-bit") : QStringLiteral("32-bit"))
                            + QLatin1Char(')'),
                        osOk ? QStringLiteral("pass") : QStringLiteral("fail"), f.osRequirement));

    QString memValue;
    QString memStatus;
    if (f.totalMemoryMb <= 0) {
        memValue = tr("Unknown");
        memStatus = QStringLiteral("warn");
    } else {
        // The value is rounded but the limits below compare whole megabytes: 4095 MB reads "4.0
        // GB" and still fails, 6144 MB reads "6.0 GB" and warns, and 8192 MB passes.
        memValue = QString::number(double(f.totalMemoryMb) / 1024.0, 'f', 1) + QStringLiteral(" GB");
        if (f.totalMemoryMb < 4096) {
            memStatus = QStringLiteral("fail");
            failing = true;
        } else if (f.totalMemoryMb < 8192) {
            memStatus = QStringLiteral("warn");
            warning = true;
        } else {
            memStatus = QStringLiteral("pass");
        }
    }
    m_checks.append(row(tr("Memory (RAM)"), memValue, memStatus, tr("8 GB recommended, 4 GB minimum")));

    // A count of zero or less is shown as one core, and so fails.
    const int cores = qMax(1, f.logicalCores);
    QString cpuStatus = QStringLiteral("pass");
    if (cores < 2) {
        cpuStatus = QStringLiteral("fail");
        failing = true;
    } else if (cores < 4) {
        cpuStatus = QStringLiteral("warn");
        warning = true;
    }
    m_checks.append(row(tr("Processor"), QString::number(cores) + tr(" logical cores"), cpuStatus,
                        tr("Quad-core recommended")));

    const bool hasInput = m_devices && !m_devices->inputs().isEmpty();
    const QString inputName = m_devices ? m_devices->inputName() : QString();
    failing |= !hasInput;
    m_checks.append(row(tr("Microphone"),
                        hasInput ? (inputName.isEmpty() ? tr("Detected") : inputName) : tr("Not found"),
                        hasInput ? QStringLiteral("pass") : QStringLiteral("fail"),
                        tr("A microphone is required to make calls")));

    const bool hasOutput = m_devices && !m_devices->outputs().isEmpty();
    const QString outputName = m_devices ? m_devices->outputName() : QString();
    failing |= !hasOutput;
    m_checks.append(row(tr("Speakers / headset"),
                        hasOutput ? (outputName.isEmpty() ? tr("Detected") : outputName) : tr("Not found"),
                        hasOutput ? QStringLiteral("pass") : QStringLiteral("fail"),
                        tr("Speakers or a headset are required")));

    const bool unreached = reach == Session::Reach::Unreached;
    const bool unknown = reach == Session::Reach::Unknown;
    m_checks.append(row(tr("Internet connection"),
                        unreached ? tr("Reconnecting…") : unknown ? tr("Checking…") : tr("Connected"),
                        unreached ? QStringLiteral("fail") : unknown ? QStringLiteral("warn") : QStringLiteral("pass"),
                        tr("A stable connection is required for live calls")));

    // The order decides which message wins. A failed requirement hides the connection's state,
    // since reconnecting would not cure it, and an unknown reach hides a mere warning: with 6 GB
    // of memory the verdict is "checking" first and "warn" once the service is reached.
    if (failing) {
        m_overall = QStringLiteral("fail");
        m_summary = tr("This PC does not meet some requirements");
    } else if (unreached) {
        m_overall = QStringLiteral("fail");
        m_summary = tr("The service cannot be reached. Trying again…");
    } else if (unknown) {
        m_overall = QStringLiteral("checking");
        m_summary = tr("Checking the connection…");
    } else if (warning) {
        m_overall = QStringLiteral("warn");
        m_summary = tr("This PC can run the dialer");
    } else {
        m_overall = QStringLiteral("pass");
        m_summary = tr("This PC is ready for calls");
    }
    emit changed();
}

void SystemInfo::probeInternet()
{
    auto *socket = new QTcpSocket(this);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // Each probe ends once: by its connection, its error or its time-out.
    // The session judges whether the service is reached; a failure here is
    // only a reason to ask it now.
    auto done = std::make_shared<bool>(false);
    // The handlers hold copies of this closure, so the flag is shared between them through the
    // pointer.
    auto finish = [this, socket, timer, done](bool ok) {
        if (*done)
            return;
        *done = true;
        timer->stop();
        // Disconnected before abort(), so that nothing the abort emits comes back here.
        socket->disconnect(this);
        timer->disconnect(this);
        if (!ok)
            socket->abort();
        // Deleted later because this may be running inside a signal of the socket or the timer.
        socket->deleteLater();
        timer->deleteLater();
        if (!ok)
            emit internetProbeFailed();
    };
    connect(socket, &QTcpSocket::connected, this, [finish] { finish(true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [finish] { finish(false); });
    connect(timer, &QTimer::timeout, this, [finish] { finish(false); });
    // Started before the connection attempt, so the limit covers the host name lookup too.
    timer->start(m_probeTimeoutMs);
    socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}
