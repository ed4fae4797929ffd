#pragma once

class AvailabilityService;
class CallController;
class IncomingCallService;

// How long the "not ready" push may hold up the exit.
inline constexpr int kQuitPushGraceMs = 1500;

// Run when the application is about to quit. In this order: inbound calls
// stop being taken (a notification that arrives from now on is never
// answered), the device is withdrawn from call routing (so the hang-up that
// follows cannot report it ready again), the call in progress is hung up,
// and the "not ready" push (with a repeat that waits for earlier pushes) is
// given up to graceMs of event loop to be delivered.
void prepareForQuit(IncomingCallService *incoming, CallController *call, AvailabilityService *availability,
                    int graceMs = kQuitPushGraceMs);
