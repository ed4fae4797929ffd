#pragma once

#include <QObject>
#include <QString>

class AuthService;
class AvailabilityService;
class CallController;
class DialerService;
class IncomingCallService;
class QTimer;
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
public:
    AppController(Store *store, AuthService *auth, AvailabilityService *availability, DialerService *dialer,
                  CallController *call, IncomingCallService *incoming, QObject *parent = nullptr);

    static constexpr int kDefaultRefreshIntervalMs = 300000;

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

signals:
    void loggedInChanged();
    void mappedChanged();
    void pendingDialNumberChanged();
    void dialNumberRequested(const QString &number);
    // A sign-out begins (the agent's own or an expired session's), before
    // anything of it has run.
    void signingOut();
    void signedOut();
    void reloading();
    void reloaded();

private:
    void onLoggedIn();
    void onAvailabilityChanged();
    void notifyInboundPresence();
    void onCallStateChanged();
    void onSessionExpired();
    void onAvailabilityAuthExpired();
    void onRefreshTick();
    void onTokenRefreshed(bool ok);
    void onStartupRefreshed(bool ok);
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
    // Held while a sign-out waits for the call's requests.
    QMetaObject::Connection m_callRequestsWait;
    QString m_pendingDialNumber;
};
