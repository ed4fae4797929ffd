/*
 * Holds an exclusive flock on a file in a directory private to the user, so that one holder exists
 * at a time. tryAcquire opens the file through openLockFile, which checks owner and mode of
 * directory and file, then tries the lock without blocking. The open descriptor carries the lock:
 * release closes it, and so does the destructor unless keepUntilProcessEnds was called.
 */
#include "core/platform/InstanceLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char *kLockFileName = "instance";

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

InstanceLock::InstanceLock(QString directory)
    : m_directory(std::move(directory))
{
}

InstanceLock::~InstanceLock()
{
    // Closing the descriptor lets the lock go; one kept until the process
    // ends stays open (close-on-exec) for the rest of the process.
    if (m_fd >= 0 && !m_keep)
        ::close(m_fd);
}

void InstanceLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // With -1 here, a later tryAcquire opens and checks the file afresh.
    m_fd = -1;
    m_held = false;
}

QString InstanceLock::filePath() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(kLockFileName);
}

InstanceLock::Outcome InstanceLock::tryAcquire()
{
    if (m_held)
        return Outcome::Acquired;
    // After Busy the descriptor stays open, so the next attempt only repeats the flock.
    if (m_fd < 0) {
        m_fd = openLockFile();
        if (m_fd < 0)
            return Outcome::Unavailable;
    }
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return Outcome::Acquired;
        }
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return Outcome::Busy;
        m_error = QStringLiteral("%1 cannot be locked: %2").arg(filePath(), systemError(errno));
        return Outcome::Unavailable;
    }
}

void InstanceLock::keepUntilProcessEnds()
{
    m_keep = true;
}

int InstanceLock::openLockFile()
{
    const QByteArray dir = QFile::encodeName(m_directory);
    // A directory that already exists is accepted here and judged below through its descriptor.
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
        m_error = QStringLiteral("%1 cannot be made: %2").arg(m_directory, systemError(errno));
        return -1;
    }
    // The directory itself, never what a symbolic link in its place points to.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        m_error = QStringLiteral("%1 is not a directory of this user's: %2").arg(m_directory, systemError(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(dirFd, &st) != 0 || st.st_uid != ::geteuid()) {
        m_error = QStringLiteral("%1 belongs to another user").arg(m_directory);
        ::close(dirFd);
        return -1;
    }
    // The user's own directory, opened to others by some change: private again.
    if ((st.st_mode & 077) != 0 && ::fchmod(dirFd, 0700) != 0) {
        m_error = QStringLiteral("%1 cannot be made private: %2").arg(m_directory, systemError(errno));
        ::close(dirFd);
        return -1;
    }
    m_directoryOwn = true;
    // Opened relative to the checked descriptor, so the file lands in that directory even if its
    // path has since been renamed or replaced.
    const int fd = ::openat(dirFd, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Kept before close, which may overwrite errno.
    const int openError = errno;
    ::close(dirFd);
    if (fd < 0) {
        m_error = QStringLiteral("%1 cannot be opened: %2").arg(filePath(), systemError(openError));
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        m_error = QStringLiteral("%1 is not a file of this user's").arg(filePath());
        ::close(fd);
        return -1;
    }
    // The mode given to openat counts only when it creates the file. An existing file at 0644
    // leaves 044 under the mask and is cut back to 0600.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        m_error = QStringLiteral("%1 cannot be made private: %2").arg(filePath(), systemError(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}
