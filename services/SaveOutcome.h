#pragma once

struct GraphQLReplyInfo;
class QString;

// How the backend took a save of a call's data.
enum class SaveOutcome {
    Saved,      // the backend holds the items
    Refused,    // the backend answered with an error of its own (or there was nothing to send)
    Unanswered, // the backend was not heard: refused connection, time-out, lost network, a gateway
                // that could not reach it
};

// The outcome of a request's reply: success, the service's own error (a
// GraphQL error, an HTTP status of its own), or none of its word (no HTTP
// status at all, or a gateway's 502, 503 or 504, or 408 or 429).
SaveOutcome saveOutcomeOf(const QString &error, const GraphQLReplyInfo &info);
