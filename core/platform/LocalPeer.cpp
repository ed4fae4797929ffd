/*
 * Gets both user ids from the kernel, widened to qint64 so that -1 stays free for failure.
 */
#include "core/platform/LocalPeer.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

qint64 localPeerUid(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return -1;
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    // The kernel recorded these credentials when the connection was made.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return -1;
    return qint64(cred.uid);
}

qint64 currentUserId()
{
    return qint64(::getuid());
}
