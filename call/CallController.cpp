#include "call/CallController.h"

CallController::CallController(DialerService *dialer, Store *store, QObject *parent)
    : QObject(parent)
    , m_dialer(dialer)
    , m_store(store)
{
}

void CallController::hangup() {}

void CallController::resetToIdle()
{
    setState(QStringLiteral("idle"));
}

void CallController::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}
