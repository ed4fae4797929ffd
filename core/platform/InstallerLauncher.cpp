/*
 * Sets the installer file's permissions where the platform needs it, then starts it independently
 * of this process.
 */
#include "core/platform/InstallerLauncher.h"

#include <QFile>
#include <QProcess>

bool launchInstallerDetached(const QString &path, const QStringList &arguments)
{
#if !defined(Q_OS_WIN)
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
#endif
    return QProcess::startDetached(path, arguments);
}
