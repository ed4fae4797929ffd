#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// How the backend took a request: the one reading of a finished reply, used
// by the request client (GraphQLClient), by the outbox of call-data saves
// (whether a save is done with, kept, or waits for a renewed session) and by
// the session (whether the service itself said something).
enum class BackendAnswer {
    // The service answered and did what was asked.
    Data,
    // The service itself refused the request: an error of its own (GraphQL
    // "errors"), or an HTTP status of its own (400, 404, 500, ...).
    Refused,
    // The service refused the credentials the request came with, not the
    // request: an expired or unverifiable token, HTTP 401 or 403.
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

// A front's or gateway's request to come back later, not the service's
// answer: HTTP 408 and 429.
bool asksToSlowDown(int httpStatus);

// Text of the service's own that refuses the credentials of a request (an
// expired, missing or unverifiable token).
bool refusesCredentials(const QString &message);

// A Retry-After header (seconds, or an HTTP date) as milliseconds from now;
// -1 when there is none or it cannot be read. A date in the past gives 0.
int retryAfterMs(const QByteArray &header, const QDateTime &now);
