/*
 * Gathers the facts afresh on each call, with one branch per platform; a value that cannot be read
 * keeps its default.
 */
#include "core/platform/SystemFacts.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>

#if defined(Q_OS_LINUX)
#include <sys/sysinfo.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QThread>
#include <windows.h>
#endif

SystemFacts SystemFacts::current()
{
    SystemFacts f;
    f.productName = QSysInfo::prettyProductName();
    f.cpuArchitecture = QSysInfo::currentCpuArchitecture();
#if defined(Q_OS_LINUX)
    f.osVersionSupported = true;
    f.osRequirement = QStringLiteral("64-bit Linux required");
    struct sysinfo si {};
    // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes, shifted right by 20,
    // give 16384.
    if (::sysinfo(&si) == 0)
        f.totalMemoryMb = qint64((quint64(si.totalram) * quint64(si.mem_unit)) >> 20);
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    f.logicalCores = int(cores);
#elif defined(Q_OS_WIN)
    const QOperatingSystemVersion v = QOperatingSystemVersion::current();
    // Windows 11 also reports major version 10, so it passes this test.
    f.osVersionSupported = v.type() == QOperatingSystemVersion::Windows10.type()
                           && v >= QOperatingSystemVersion::Windows10;
    f.osRequirement = QStringLiteral("Windows 10/11 (64-bit) required");
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx fails unless dwLength is set beforehand.
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status))
        f.totalMemoryMb = qint64(status.ullTotalPhys >> 20);
    f.logicalCores = QThread::idealThreadCount();
#endif
    // sysconf returns -1 on failure; the count is never below 1.
    if (f.logicalCores < 1)
        f.logicalCores = 1;
    return f;
}
