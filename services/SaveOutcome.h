#pragma once

#include "core/BackendAnswer.h"

// How the backend took a save of a call's data: its answer to the request
// (Data: the backend holds the items), and, for a save a front did not take,
// whether it asked the client to slow down and for how long.
struct SaveOutcome
{
    SaveOutcome(BackendAnswer answer = BackendAnswer::NoAnswer, bool slowDown = false, int retryAfterMs = -1)
        : answer(answer)
        , slowDown(slowDown)
        , retryAfterMs(retryAfterMs)
    {
    }
    bool operator==(BackendAnswer other) const { return answer == other; }
    bool operator!=(BackendAnswer other) const { return answer != other; }

    BackendAnswer answer;
    bool slowDown;
    int retryAfterMs; // -1: none given
};
