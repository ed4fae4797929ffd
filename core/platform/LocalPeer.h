#pragma once

#include <QtGlobal>

// Who is at the other end of a local (Unix-domain) socket. The single-instance
// hand-off trusts only processes of the same user, in both directions.

// The user id of the process at the other end of the connected socket with
// this descriptor; -1 when it cannot be told.
qint64 localPeerUid(qintptr socketDescriptor);

// The user id this process runs as.
qint64 currentUserId();
