#pragma once

class AvailabilityService;
class CallController;
class IncomingCallService;
class QGuiApplication;

#include <QObject>

#include <functional>

// How long the "not ready" push may hold up the exit.
inline constexpr int kQuitPushGraceMs = 1500;
// How long the logout of a sign-out that a quit interrupted may hold up the
// exit, after the call's last requests.
inline constexpr int kQuitLogoutGraceMs = 1500;

// The agent's work on this device ends: run first by quitting and by
// signing out (the agent's own or an expired session's), while the session's
// tokens and the signed-in user still exist. In this order: inbound calls
// stop being taken (a notification that arrives from now on is never
// answered; a call that only rings is left to the backend), the device is
// withdrawn from call routing (so the hang-up that follows cannot report it
// ready again), and the call is ended and recorded
// (CallController::closeCallForSessionEnd): a call being set up or live is
// hung up, and it or a call in its wrap-up is finished as Done finishes it
// and goes into the call log.
void endWorkOnThisDevice(IncomingCallService *incoming, AvailabilityService *availability, CallController *call);

// Run when the application is about to quit: endWorkOnThisDevice; a call
// the backend has not named yet is waited for until it is named or its
// creation fails (bounded by the create request's own time-out;
// beforeCreationWait runs first, so the window can go at once), so that it
// is hung up and recorded; then the "not ready" push (with a repeat that
// waits for earlier pushes) and the call's last requests to the backend are
// given up to graceMs of event loop to be answered.
void prepareForQuit(IncomingCallService *incoming, CallController *call, AvailabilityService *availability,
                    int graceMs = kQuitPushGraceMs, const std::function<void()> &beforeCreationWait = {});

// Says once that the program has begun to quit, as early as that can be
// known: when the application is asked to quit (by a signal, the tray, the
// updater, or after the last window closed), before the application acts on
// it and before any other event is handled; when the last window closes;
// at aboutToQuit at the latest. What must end with the quit's first moment
// (launches taken, the window brought back) ends on begun().
class QuitStart : public QObject
{
    Q_OBJECT
public:
    explicit QuitStart(QGuiApplication *app);
    bool hasBegun() const { return m_begun; }

signals:
    void begun();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void begin();

    bool m_begun = false;
};
