#include "app/InputFilters.h"

#include "core/KeyActivation.h"
#include "core/PressGuard.h"

#include <QCoreApplication>

void installInputFilters(QCoreApplication *app, PressGuard *guard, WindowsUpdater *updater, CallController *call,
                         IncomingCallService *incoming, int idleMs)
{
    app->installEventFilter(new KeyActivation(app));
    app->installEventFilter(guard);
    // Installs its own filter on the application: last, so asked first.
    holdUpdatesDuringCalls(updater, call, incoming, idleMs);
}
