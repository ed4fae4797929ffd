#include "app/UpdateHold.h"

#include "call/CallController.h"
#include "core/WindowsUpdater.h"
#include "inbound/IncomingCallService.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace {

class UpdateHold : public QObject
{
public:
    UpdateHold(WindowsUpdater *updater, CallController *call, IncomingCallService *incoming, int idleMs)
        : QObject(updater)
        , m_updater(updater)
        , m_call(call)
        , m_incoming(incoming)
    {
        // Named, so that a test can let the agent's idle moment pass.
        m_idle->setObjectName(QStringLiteral("updateIdle"));
        m_idle->setSingleShot(true);
        m_idle->setTimerType(Qt::PreciseTimer);
        m_idle->setInterval(idleMs);
        connect(m_idle, &QTimer::timeout, this, [this] {
            if (!callWork())
                m_updater->setCallWorkUnderway(false);
        });
        connect(call, &CallController::stateChanged, this, &UpdateHold::update);
        connect(call, &CallController::pendingRequestsChanged, this, &UpdateHold::update);
        if (incoming)
            connect(incoming, &IncomingCallService::changed, this, &UpdateHold::update);
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(this);
        // At start the agent has done nothing yet: nothing to wait for.
        m_updater->setCallWorkKind(callWorkKind());
        m_updater->setCallWorkUnderway(callWork());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            // The agent is at work (typing a number, on the way to Call):
            // the idle moment starts again.
            m_updater->setCallWorkUnderway(true);
            if (!callWork())
                m_idle->start();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // What holds the install back now: the call, its requests, or (with
    // neither) the agent's idle moment.
    WindowsUpdater::CallWork callWorkKind() const
    {
        if (!m_call || m_call->state() != QLatin1String("idle") || (m_incoming && m_incoming->ringing()))
            return WindowsUpdater::CallWork::Call;
        if (m_call->pendingRequests() > 0)
            return WindowsUpdater::CallWork::Saves;
        return WindowsUpdater::CallWork::Pause;
    }
    bool callWork() const { return callWorkKind() != WindowsUpdater::CallWork::Pause; }

    void update()
    {
        m_updater->setCallWorkKind(callWorkKind());
        if (callWork()) {
            m_idle->stop();
            m_updater->setCallWorkUnderway(true);
        } else if (m_updater->callWorkUnderway() && !m_idle->isActive()) {
            // The call work is over: the agent has to stay idle for the
            // settled moment before the hold ends.
            m_idle->start();
        }
    }

    WindowsUpdater *m_updater;
    QPointer<CallController> m_call;
    QPointer<IncomingCallService> m_incoming;
    QTimer *m_idle = new QTimer(this);
};

} // namespace

void holdUpdatesDuringCalls(WindowsUpdater *updater, CallController *call, IncomingCallService *incoming, int idleMs)
{
    new UpdateHold(updater, call, incoming, idleMs);
}
