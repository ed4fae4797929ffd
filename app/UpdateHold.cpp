#include "app/UpdateHold.h"

#include "call/CallController.h"
#include "core/WindowsUpdater.h"
#include "inbound/IncomingCallService.h"

#include <QObject>

void holdUpdatesDuringCalls(WindowsUpdater *updater, CallController *call, IncomingCallService *incoming)
{
    const auto hold = [updater, call, incoming] {
        updater->setCallWorkUnderway(call->state() != QLatin1String("idle") || (incoming && incoming->ringing())
                               || call->pendingSaves() > 0);
    };
    QObject::connect(call, &CallController::stateChanged, updater, hold);
    QObject::connect(call, &CallController::pendingSavesChanged, updater, hold);
    if (incoming)
        QObject::connect(incoming, &IncomingCallService::changed, updater, hold);
    hold();
}
