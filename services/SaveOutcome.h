#pragma once

#include "core/BackendAnswer.h"

#include <QString>

// How the backend took a save of a call's data: its answer to the request
// (Data: the backend holds the items), the token the request carried (a
// refusal names it), and, for a save a front did not take, whether it asked
// the client to slow down and for how long.
struct SaveOutcome
{
    SaveOutcome(BackendAnswer answer = BackendAnswer::NoAnswer, bool slowDown = false, int retryAfterMs = -1,
                const QString &bearer = QString())
        : answer(answer)
        , slowDown(slowDown)
        , retryAfterMs(retryAfterMs)
        , bearer(bearer)
    {
    }
    bool operator==(BackendAnswer other) const { return answer == other; }
    bool operator!=(BackendAnswer other) const { return answer != other; }

    BackendAnswer answer;
    bool slowDown;
    int retryAfterMs; // -1: none given
    QString bearer;
};
