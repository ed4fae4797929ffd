#include "app/QuitSequence.h"

#include "call/CallController.h"
#include "core/AvailabilityService.h"
#include "inbound/IncomingCallService.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

void endWorkOnThisDevice(IncomingCallService *incoming, AvailabilityService *availability, CallController *call)
{
    if (incoming)
        incoming->stop();
    if (availability)
        availability->withdrawDevice();
    if (call)
        call->closeCallForSessionEnd();
}

void prepareForQuit(IncomingCallService *incoming, CallController *call, AvailabilityService *availability,
                    int graceMs)
{
    qInfo() << "[App] shutting down — marking this device unavailable";
    endWorkOnThisDevice(incoming, availability, call);
    if (!availability || availability->pendingReadinessPushes() == 0)
        return;
    QEventLoop wait;
    QTimer::singleShot(graceMs, &wait, &QEventLoop::quit);
    QObject::connect(availability, &AvailabilityService::readinessPushFinished, &wait, [&wait, availability] {
        if (availability->pendingReadinessPushes() == 0)
            wait.quit();
    });
    wait.exec();
}
