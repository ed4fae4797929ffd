/*
 * Settles the address once, in the constructor: the path itself, or a short form through an open
 * directory descriptor. The short form names m_dirFd, so it works only in this process and while
 * this object lives.
 */
#include "core/platform/SocketPath.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

SocketPath::SocketPath(const QString &path, int directoryRoom)
    : m_path(path)
{
    const QFileInfo info(path);
    const QString directory = info.path();
    const QByteArray fileName = QFile::encodeName(info.fileName());
    // Sizes are taken after encoding, as one character may need several bytes. With directoryRoom
    // 20, an 87-byte directory makes 107, so the short form is used even where the path alone
    // fits.
    if (QFile::encodeName(path).size() <= kMaxAddressBytes
        && QFile::encodeName(directory).size() + directoryRoom <= kMaxAddressBytes) {
        m_address = path;
        return;
    }
    // O_PATH needs no read permission on the directory.
    m_dirFd = ::open(QFile::encodeName(directory).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) {
        m_error = QStringLiteral("%1 cannot be opened: %2").arg(directory, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const QByteArray shortDirectory = "/proc/self/fd/" + QByteArray::number(m_dirFd);
    const QByteArray shortForm = shortDirectory + '/' + fileName;
    if (shortForm.size() > kMaxAddressBytes || shortDirectory.size() + directoryRoom > kMaxAddressBytes) {
        m_error = QStringLiteral("the socket's name %1 is too long").arg(info.fileName());
        ::close(m_dirFd);
        m_dirFd = -1;
        return;
    }
    m_address = QFile::decodeName(shortForm);
}

SocketPath::~SocketPath()
{
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}
