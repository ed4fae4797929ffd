#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// How the backend took a request: the one reading of a finished reply. The
// request client (GraphQLClient) reads every GraphQL reply with it, the
// notification stream its gateway's answers, the renewal of the session's
// tokens its own answer; the session (Session), availability and the outbox
// of call-data saves act on what it says and judge nothing again.
//
// The reading goes by the HTTP status and the service's own codes first; a
// word inside the service's message decides only when the service gave no
// code for it.
enum class BackendAnswer {
    // The service answered and did what was asked.
    Data,
    // The service itself refused the request: an error of its own (GraphQL
    // "errors" with a code other than the credentials' own), or an HTTP
    // status of its own (400, 404, 500, ...).
    Refused,
    // The service refused the credentials the request came with, not the
    // request: HTTP 401 or 403, the codes "invalid-jwt" and
    // "invalid-headers", or, where the service gave no code, a message that
    // names them (an expired or unverifiable token). The session is renewed
    // and the request may go again under it; a request refused so again
    // under the renewed credentials is refused for itself (see
    // CallDataOutbox).
    SessionRefused,
    // The service's word was not heard: no reply at all (a refused
    // connection, a time-out, the network gone, TLS, a proxy, a reply cut
    // off), or a gateway's or front's 408, 429, 502, 503 or 504, whatever
    // its body says.
    NoAnswer,
};

// What the request client saw of a finished reply.
struct ReplyFacts
{
    // The request did what it asked: the client hands its data over.
    bool succeeded = false;
    // 0 when no HTTP status arrived.
    int httpStatus = 0;
    // The exchange broke off before a whole reply arrived (no reply, a
    // connection closed or refused, a time-out, TLS, a proxy, a reply cut
    // off for its size).
    bool brokenOff = false;
    // The first of the service's own GraphQL "errors": its message and its
    // extensions' code (empty when there are none).
    QString serviceMessage;
    QString serviceCode;
};

BackendAnswer classifyAnswer(const ReplyFacts &facts);

// The answer to a renewal of the session's tokens (a request that carries
// the refresh token, not a bearer): SessionRefused when the service refused
// the refresh token, so that the session has ended (HTTP 401, the codes
// "invalid-refresh-token", "invalid-jwt" and "invalid-headers", or, where
// the service gave no code, a message that says the refresh token is
// invalid, not found or expired); Data, Refused and NoAnswer as above. Only
// that answer of the service ends a session: a bare 403 (a front's refusal
// of the request, which a later renewal may pass) does not.
BackendAnswer classifyRenewal(const ReplyFacts &facts);

// The gateway's answer to a request of the notification stream (gRPC-web):
// its gRPC status (-1 when none came), over an HTTP status (0 when none
// came). 0 is Data; 16 (UNAUTHENTICATED), HTTP 401 and 403 SessionRefused;
// no reply, 14 (UNAVAILABLE), 4 (DEADLINE_EXCEEDED) and a gateway's 408,
// 429, 502, 503 or 504 NoAnswer; any other status Refused.
BackendAnswer classifyStreamAnswer(int httpStatus, bool brokenOff, int grpcStatus);

// Whether the reply says the service could not be reached (no reply, or a
// gateway's 502, 503 or 504), as against one that was heard, slowed down
// (408, 429) included.
bool unreachedBy(const ReplyFacts &facts);

// A front's or gateway's request to come back later, not the service's
// answer: HTTP 408 and 429.
bool asksToSlowDown(int httpStatus);

// A Retry-After header (seconds, or an HTTP date) as milliseconds from now;
// -1 when there is none or it cannot be read. A date in the past gives 0.
int retryAfterMs(const QByteArray &header, const QDateTime &now);
