#pragma once

class CallController;
class IncomingCallService;
class WindowsUpdater;

// An update never quits the program under a call: the updater hears that
// call work is under way from a call's set-up to the end of its wrap-up,
// while a call waits to be answered, and while the call's data is still
// being saved, so a waiting installer starts only once all of that is over.
// incoming may be null.
void holdUpdatesDuringCalls(WindowsUpdater *updater, CallController *call, IncomingCallService *incoming);
