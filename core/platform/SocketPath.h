#pragma once

#include <QString>

// The address a local (Unix-domain) socket at `path` is bound or reached at.
// Such an address holds at most 107 bytes, and Qt's local sockets take one
// byte less (they keep room for an abstract name's leading zero). A longer
// path is reached through a descriptor of its directory, held by this
// object, as
// "/proc/self/fd/<descriptor>/<file name>": the kernel resolves that to the
// directory itself, so binding, connecting and removing work whatever the
// directory's length, and nothing outside that directory is involved. A path
// that fits (with the room asked for beside it) is used as it is.
class SocketPath
{
public:
    // Longest path Qt's local sockets bind or reach.
    static constexpr int kMaxAddressBytes = 106;

    // `directoryRoom`: bytes beyond the directory's path that must fit in an
    // address too (what the binding side makes beside the socket first).
    explicit SocketPath(const QString &path, int directoryRoom = 0);
    ~SocketPath();
    SocketPath(const SocketPath &) = delete;
    SocketPath &operator=(const SocketPath &) = delete;

    // The path itself, absolute or not.
    QString path() const { return m_path; }
    // What to bind or connect to: the path itself when it fits, else the
    // short form through the directory's descriptor; empty when the path is
    // too long and its directory cannot be opened (errorString() says why).
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_address;
    QString m_error;
    int m_dirFd = -1;
};
