#pragma once

class CallController;
class IncomingCallService;
class WindowsUpdater;

// How long the agent has to be idle (no call, no ring, none of the call's
// requests outstanding, no key or click) before a waiting install starts.
inline constexpr int kUpdateIdleMs = 10000;

// An update never quits the program under a call, nor in the moment between
// a wrap-up and the next call: the updater hears that call work is under way
// from a call's set-up to the end of its wrap-up, while a call waits to be
// answered, while the backend has still to answer the call's requests (its
// saves, hang-up and reports, a creation waited for: what a quit and a
// sign-out wait for too), and then until the agent has been idle for idleMs,
// a key pressed or a click anywhere in the program starting that moment
// again. A waiting installer starts only once all of that is over. incoming
// may be null.
void holdUpdatesDuringCalls(WindowsUpdater *updater, CallController *call, IncomingCallService *incoming,
                            int idleMs = kUpdateIdleMs);
