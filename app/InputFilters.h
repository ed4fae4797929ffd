#pragma once

#include "app/UpdateHold.h"

class CallController;
class IncomingCallService;
class PressGuard;
class QCoreApplication;
class WindowsUpdater;

// The program's filters of the agent's keys and clicks, in the order they
// are asked (the last installed first):
// 1. the update's idle moment (holdUpdatesDuringCalls), which hears every
//    key and click, those the guard holds too: a press held because the
//    agent's hand is still moving is the agent at work all the same;
// 2. the press guard, which may hold a key or a click;
// 3. Return and Enter on a focused button made a press of it, which the
//    guard sees before.
void installInputFilters(QCoreApplication *app, PressGuard *guard, WindowsUpdater *updater, CallController *call,
                         IncomingCallService *incoming, int idleMs = kUpdateIdleMs);
