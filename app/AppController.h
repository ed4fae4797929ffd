#pragma once

#include <QObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class AuthService;
class AvailabilityService;
class CallController;
class DialerService;
class IncomingCallService;
class QTimer;
class Session;
class Store;

// A claim of an access token's payload (the JWT's middle part), as text;
// empty when the token or its payload cannot be read. The signature is not checked.
QString accessTokenClaim(const QString &token, const QString &name);

// Runs the sign-in session for the interface and ties the services together:
// signed-in state, token refresh, busy reporting, once-per-session loads,
// sign-out, and a number waiting to be dialled.
class AppController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(QString phone READ phone NOTIFY loggedInChanged)
    Q_PROPERTY(bool isMappedMember READ isMappedMember NOTIFY mappedChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY loggedInChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY loggedInChanged)
    Q_PROPERTY(QString userHandle READ userHandle NOTIFY loggedInChanged)
    Q_PROPERTY(QString userRole READ userRole NOTIFY loggedInChanged)
    Q_PROPERTY(QString userAvatarUrl READ userAvatarUrl NOTIFY loggedInChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY loggedInChanged)
    Q_PROPERTY(QString pendingDialNumber READ pendingDialNumber NOTIFY pendingDialNumberChanged)
    // A sign-out is under way (from the agent's confirmation, or an expired
    // session, until the sign-in screen), and what it is finishing: "Ending
    // the call…", "Saving the wrap-up…", or empty.
    Q_PROPERTY(bool signOutUnderway READ signOutUnderway NOTIFY signOutProgressChanged)
    Q_PROPERTY(QString signOutActivity READ signOutActivity NOTIFY signOutProgressChanged)
    // Why the last session ended when the service ended it (its words, or
    // that it has ended); empty after the agent's own sign-out and once an
    // agent signs in again.
    Q_PROPERTY(QString signOutReason READ signOutReason NOTIFY signOutReasonChanged)
    // Whether the service is reached (Session): "unknown" (nothing heard
    // yet), "reached" or "unreached". What the read-outs say of the
    // connection follows it.
    Q_PROPERTY(QString serviceReach READ serviceReach NOTIFY serviceReachChanged)
public:
    AppController(Store *store, AuthService *auth, AvailabilityService *availability, DialerService *dialer,
                  CallController *call, IncomingCallService *incoming, QObject *parent = nullptr);

    static constexpr int kDefaultRefreshIntervalMs = 300000;
    // A sign-out waits this long at most for the call's last requests (its
    // hang-up, its reports, its saves), counted from when a call still
    // being created has been named or has failed; the logout then has
    // AuthService::kDefaultLogoutTimeoutMs at most.
    static constexpr int kDefaultSignOutSettleMs = 5000;

    bool loggedIn() const { return m_loggedIn; }
    QString phone() const;
    bool isMappedMember() const { return m_isMappedMember; }
    QString userName() const;
    QString userEmail() const;
    QString userHandle() const;
    QString userRole() const;
    QString userAvatarUrl() const;
    QString userId() const;
    QString pendingDialNumber() const { return m_pendingDialNumber; }
    bool signOutUnderway() const { return m_signingOut; }
    QString signOutActivity() const { return m_signOutActivity; }
    QString signOutReason() const { return m_signOutReason; }
    QString serviceReach() const;
    // The session's state: its credentials, whether the service is reached,
    // a slow-down in force.
    Session *session() const { return m_session; }

    Q_INVOKABLE void signOut();
    Q_INVOKABLE void clearPendingDial();
    Q_INVOKABLE void hardReload();
    Q_INVOKABLE QString normalizePhone(const QString &raw) const;
    Q_INVOKABLE void requestDial(const QString &raw);

    // A claim of the current access token's payload, as text.
    QString tokenClaim(const QString &name) const;

    // Period of the token refresh while signed in.
    void setRefreshInterval(int ms);
    int refreshInterval() const;
    bool refreshTimerActive() const;
    void setSignOutSettleTime(int ms);

    // The program quits during a sign-out: after what the quit could settle
    // of the call (prepareForQuit), the session is closed at the backend
    // (the logout, given up to graceMs to be answered) and forgotten on this
    // device. Runs at aboutToQuit; nothing when no sign-out is under way.
    void closeSessionAtQuit(int graceMs);

signals:
    void loggedInChanged();
    void mappedChanged();
    void pendingDialNumberChanged();
    void dialNumberRequested(const QString &number);
    // A sign-out begins (the agent's own or an expired session's), before
    // anything of it has run.
    void signingOut();
    void signedOut();
    void signOutProgressChanged();
    void signOutReasonChanged();
    void serviceReachChanged();
    void reloading();
    void reloaded();

private:
    void onLoggedIn();
    void onAvailabilityChanged();
    void notifyInboundPresence();
    void onCallStateChanged();
    void onSessionExpired(const QString &reason);
    void onRefreshTick();
    void onTokenRefreshed(bool ok);
    // The service is reached again after it was not: what the outage may
    // have left stale is fetched again.
    void onServiceReachedAgain();
    void onStartupRefreshed(bool ok);
    // The sign-out's wait for the call: the logout goes once the call's
    // requests are answered, or the settle time has passed since the
    // call's creation was settled.
    void onSignOutWaitChanged();
    void setSignOutActivity(const QString &text);
    // Ends the session at the backend; finishSignOut follows.
    void logOut();
    void finishSignOut();
    void finishHardReload(bool ok);
    // Signed in and no sign-out under way.
    bool sessionLive() const { return m_loggedIn && !m_signingOut; }

    Store *m_store;
    AuthService *m_auth;
    AvailabilityService *m_availability;
    DialerService *m_dialer;
    CallController *m_call;
    IncomingCallService *m_incoming;
    QTimer *m_refreshTimer;
    bool m_loggedIn = false;
    bool m_isMappedMember = false;
    bool m_dialerLoaded = false;
    bool m_adminRegistered = false;
    bool m_lastBusy = false;
    bool m_signingOut = false;
    // The sign-out has set the call's end going and waits for its requests.
    bool m_signOutWaitArmed = false;
    bool m_logoutSent = false;
    bool m_quitting = false;
    Session *m_session;
    QString m_signOutActivity;
    QString m_signOutReason;
    QTimer *m_signOutSettleTimer;
    QString m_pendingDialNumber;
};
