#include "app/QuitSequence.h"

#include "call/CallController.h"
#include "core/AvailabilityService.h"
#include "inbound/IncomingCallService.h"

#include <QDebug>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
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
                    int graceMs, const std::function<void()> &beforeCreationWait)
{
    qInfo() << "[App] shutting down — marking this device unavailable";
    endWorkOnThisDevice(incoming, availability, call);
    // A call being created may already ring at the customer: its name is
    // waited for, so that it is hung up and recorded, as long as its create
    // request can take.
    if (call && call->creationAwaited()) {
        qInfo() << "[App] quitting waits for the backend to name the call being created";
        if (beforeCreationWait)
            beforeCreationWait();
        QEventLoop creation;
        QObject::connect(call, &CallController::pendingRequestsChanged, &creation, [call, &creation] {
            if (!call->creationAwaited())
                creation.quit();
        });
        if (call->creationAwaited())
            creation.exec();
    }
    // The "not ready" push, and what the call sent at its end (the hang-up,
    // the report, the wrap-up's saves), are given the grace to be answered.
    const auto outstanding = [availability, call] {
        return (availability ? availability->pendingReadinessPushes() : 0) + (call ? call->pendingRequests() : 0);
    };
    if (outstanding() == 0)
        return;
    QEventLoop wait;
    QTimer::singleShot(graceMs, &wait, &QEventLoop::quit);
    const auto quitWhenDone = [&wait, &outstanding] {
        if (outstanding() == 0)
            wait.quit();
    };
    if (availability)
        QObject::connect(availability, &AvailabilityService::readinessPushFinished, &wait, quitWhenDone);
    if (call)
        QObject::connect(call, &CallController::pendingRequestsChanged, &wait, quitWhenDone);
    wait.exec();
}

QuitStart::QuitStart(QGuiApplication *app)
    : QObject(app)
{
    app->installEventFilter(this);
    // The application asks itself to quit only once the event loop comes
    // round after the last window closed.
    connect(app, &QGuiApplication::lastWindowClosed, this, &QuitStart::begin);
    connect(app, &QCoreApplication::aboutToQuit, this, &QuitStart::begin);
}

bool QuitStart::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == parent())
        begin();
    return false;
}

void QuitStart::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    emit begun();
}
