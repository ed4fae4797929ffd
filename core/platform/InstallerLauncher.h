#pragma once

#include <QString>
#include <QStringList>

// Starts a downloaded installer as a detached process. On Linux the file is
// first made executable for its owner. True when the process started.
bool launchInstallerDetached(const QString &path, const QStringList &arguments);
