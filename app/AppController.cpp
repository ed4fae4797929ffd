#include "app/AppController.h"
#include "app/QuitSequence.h"
#include "core/PhoneNumber.h"

#include "call/CallController.h"
#include "call/CallDataOutbox.h"
#include "core/AuthService.h"
#include "core/AvailabilityService.h"
#include "core/Session.h"
#include "core/Store.h"
#include "inbound/IncomingCallService.h"
#include "services/DialerService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

AppController::AppController(Store *store, AuthService *auth, AvailabilityService *availability, DialerService *dialer,
                             CallController *call, IncomingCallService *incoming, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_auth(auth)
    , m_availability(availability)
    , m_dialer(dialer)
    , m_call(call)
    , m_incoming(incoming)
    , m_refreshTimer(new QTimer(this))
    , m_session(new Session(store, auth, this))
    , m_signOutSettleTimer(new QTimer(this))
{
    // Every answer of the service's GraphQL client tells the session what
    // holds; the availability service, the outbox and the notification
    // stream read it and judge nothing again.
    if (m_dialer && m_dialer->client())
        m_session->observe(m_dialer->client());
    connect(m_session, &Session::ended, this, &AppController::onSessionExpired);
    // A renewal that a refusal asked for fetches availability again with the
    // renewed token, and so does any renewal while availability's last
    // fetch failed.
    connect(m_session, &Session::renewed, this, [this](bool afterRefusal) {
        if (afterRefusal || (m_availability && m_availability->fetchFailed()))
            onTokenRefreshed(true);
    });
    connect(m_session, &Session::reachChanged, this, &AppController::serviceReachChanged);
    connect(m_session, &Session::reachedAgain, this, &AppController::onServiceReachedAgain);
    if (m_availability)
        m_availability->setSession(m_session);
    if (m_incoming) {
        // The stream follows every renewal's token, and reconnects with it
        // when it is not streaming; a stream whose token was refused waits
        // for the session's credentials to be good again, by a renewal or by
        // the service taking the stored token.
        // (The session's state is told before what follows from it, so the
        // stream is free to subscribe when the credentials come back.)
        connect(m_session, &Session::changed, m_incoming,
                [this] { m_incoming->setCredentialsRefused(m_session->credentialsRefused()); });
        connect(m_session, &Session::renewed, m_incoming, &IncomingCallService::updateStreamToken);
        connect(m_session, &Session::credentialsRestored, m_incoming, &IncomingCallService::updateStreamToken);
        connect(m_incoming, &IncomingCallService::streamCredentialsRefused, m_session,
                &Session::noteCredentialsRefused);
        connect(m_incoming, &IncomingCallService::streamUnanswered, m_session, &Session::checkSoon);
    }
    if (m_auth)
        connect(m_auth, &AuthService::loggedIn, this, &AppController::onLoggedIn);
    if (m_availability) {
        connect(m_availability, &AvailabilityService::changed, this, &AppController::onAvailabilityChanged);
        connect(m_availability, &AvailabilityService::changed, this, &AppController::notifyInboundPresence);
    }
    if (m_call) {
        connect(m_call, &CallController::stateChanged, this, &AppController::onCallStateChanged);
        connect(m_call, &CallController::pendingRequestsChanged, this, &AppController::onSignOutWaitChanged);
        // Kept call data waits for the session's renewal and slow-down.
        m_call->outbox()->setSession(m_session);
    }

    m_refreshTimer->setInterval(kDefaultRefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &AppController::onRefreshTick);
    m_signOutSettleTimer->setSingleShot(true);
    m_signOutSettleTimer->setInterval(kDefaultSignOutSettleMs);
    connect(m_signOutSettleTimer, &QTimer::timeout, this, [this] {
        qWarning() << "[App] the call's requests not answered within" << m_signOutSettleTimer->interval()
                   << "ms — signing out without them";
        logOut();
    });
    // A quit during a sign-out still closes the session, after the quit's
    // own handling of the call (connected before this controller exists).
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { closeSessionAtQuit(kQuitLogoutGraceMs); });

    // Tokens from an earlier run: signed in at once, then renewed.
    if (m_store->hasAuth()) {
        m_loggedIn = true;
        emit loggedInChanged();
        m_session->open();
        if (!m_refreshTimer->isActive())
            m_refreshTimer->start();
        QPointer<AppController> self(this);
        m_session->renew([self](bool ok) {
            if (self)
                self->onStartupRefreshed(ok);
        });
    }
}

QString AppController::serviceReach() const
{
    return m_session->reachText();
}

void AppController::setRefreshInterval(int ms)
{
    m_refreshTimer->setInterval(ms);
}

int AppController::refreshInterval() const
{
    return m_refreshTimer->interval();
}

bool AppController::refreshTimerActive() const
{
    return m_refreshTimer->isActive();
}

void AppController::setSignOutSettleTime(int ms)
{
    m_signOutSettleTimer->setInterval(ms);
}

QString AppController::phone() const
{
    return m_store->authPhone();
}

QString AppController::userId() const
{
    return m_store->authId();
}

QString AppController::userName() const
{
    return tokenClaim(QStringLiteral("fullname"));
}

QString AppController::userEmail() const
{
    return tokenClaim(QStringLiteral("email"));
}

QString AppController::userHandle() const
{
    return tokenClaim(QStringLiteral("username"));
}

QString AppController::userRole() const
{
    return tokenClaim(QStringLiteral("role"));
}

QString AppController::userAvatarUrl() const
{
    return tokenClaim(QStringLiteral("dp"));
}

QString AppController::tokenClaim(const QString &name) const
{
    return accessTokenClaim(m_store->authToken(), name);
}

QString accessTokenClaim(const QString &token, const QString &name)
{
    // The payload is read, not trusted: the signature is not checked here.
    const QList<QByteArray> parts = token.toUtf8().split('.');
    if (parts.size() < 2)
        return QString();
    QByteArray payload = parts.at(1);
    payload.replace('-', '+');
    payload.replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject())
        return QString();
    const QJsonValue v = doc.object().value(name);
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 6);
    return QString();
}

QString AppController::normalizePhone(const QString &raw) const
{
    return normalizePhoneNumber(raw);
}

void AppController::requestDial(const QString &raw)
{
    const QString number = normalizePhone(raw);
    if (number.isEmpty())
        return;
    m_pendingDialNumber = number;
    emit pendingDialNumberChanged();
    emit dialNumberRequested(number);
}

void AppController::clearPendingDial()
{
    if (m_pendingDialNumber.isEmpty())
        return;
    m_pendingDialNumber.clear();
    emit pendingDialNumberChanged();
}

void AppController::onLoggedIn()
{
    m_loggedIn = true;
    if (!m_signOutReason.isEmpty()) {
        m_signOutReason.clear();
        emit signOutReasonChanged();
    }
    m_session->open();
    emit loggedInChanged();
    m_dialerLoaded = false;
    m_store->effectiveClientId.clear();
    m_store->effectiveToken.clear();
    m_adminRegistered = false;
    if (m_availability)
        m_availability->fetch();
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
    if (m_incoming)
        m_incoming->start();
    // The agent's call data that an earlier session could not get to the
    // backend goes now.
    if (m_call)
        m_call->outbox()->openSession();
}

void AppController::onAvailabilityChanged()
{
    if (!m_availability || m_availability->loading())
        return;
    const bool mapped = !m_availability->isAdmin();
    if (mapped != m_isMappedMember) {
        m_isMappedMember = mapped;
        emit mappedChanged();
    }
    const QString adminId = m_availability->accountAdminId();
    if (mapped && !adminId.isEmpty() && !m_adminRegistered) {
        m_adminRegistered = true;
        if (m_incoming)
            m_incoming->registerForClient(adminId);
    }
    if ((m_availability->isAdmin() || m_availability->isAvailable()) && !m_dialerLoaded) {
        m_dialerLoaded = true;
        if (m_dialer)
            m_dialer->load(m_isMappedMember);
    }
}

void AppController::notifyInboundPresence()
{
    if (m_incoming)
        m_incoming->onPresenceChanged();
}

void AppController::onCallStateChanged()
{
    if (!m_availability || !m_call)
        return;
    const QString state = m_call->state();
    const bool busy = state == QLatin1String("connecting") || state == QLatin1String("ringing")
        || state == QLatin1String("in-progress");
    if (busy == m_lastBusy)
        return;
    m_lastBusy = busy;
    m_availability->setDeviceBusy(busy);
}

void AppController::onSessionExpired(const QString &reason)
{
    if (!m_loggedIn || m_signingOut)
        return;
    qInfo() << "[App] session expired — forcing re-login";
    // The sign-in screen says why: the service's words, or that it ended.
    m_signOutReason = reason.trimmed().isEmpty()
        ? tr("Your session has ended. Please sign in again.")
        : tr("Your session has ended (%1). Please sign in again.").arg(reason.trimmed());
    emit signOutReasonChanged();
    signOut();
}

void AppController::onServiceReachedAgain()
{
    if (!sessionLive())
        return;
    // Back after an outage: availability that failed meanwhile (and with it
    // the device's readiness) is fetched again, and the notification stream,
    // broken meanwhile, reconnects now rather than after its back-off. Not
    // with a token the service has refused: those wait for the session's
    // credentials to be good again.
    if (m_session->credentialsRefused())
        return;
    if (m_availability && m_availability->fetchFailed()) {
        qInfo() << "[App] the service is reached again — fetching availability";
        m_availability->fetch();
    }
    if (m_incoming)
        m_incoming->reconnectIfDown();
}

void AppController::onRefreshTick()
{
    qInfo() << "[App] refresh tick — loggedIn=" << m_loggedIn;
    QPointer<AppController> self(this);
    m_session->renew([self](bool ok) {
        if (self)
            self->onTokenRefreshed(ok);
    });
}

void AppController::onTokenRefreshed(bool ok)
{
    qInfo() << "[App] token refresh result: ok=" << ok << "loggedIn=" << m_loggedIn;
    if (!ok || !sessionLive())
        return;
    // (The stream and the kept saves follow the renewal itself.)
    if (m_availability)
        m_availability->fetch();
}

void AppController::onStartupRefreshed(bool)
{
    // The stored tokens are used even when the refresh failed; a session the
    // server has ended is being signed out instead.
    if (!sessionLive())
        return;
    // The session of the last run goes on: the call data the backend had
    // not taken (at the last run's end, or before) goes again. A failed
    // renewal holds nothing back while the stored token is taken: what the
    // service refuses for the session waits for its renewal then.
    if (m_call)
        m_call->outbox()->openSession();
    if (m_availability)
        m_availability->fetch();
    if (m_incoming)
        m_incoming->start();
}

void AppController::signOut()
{
    // One sign-out at a time.
    if (m_signingOut)
        return;
    m_signingOut = true;
    // Nothing renews the session or checks the service from here on.
    m_session->close();
    // From here the agent is signing out, whatever follows (a quit, a
    // crash): the settings file forgets the session's tokens at once, and
    // what the sign-out still sends with them takes them from memory.
    m_store->forgetStoredTokens();
    m_refreshTimer->stop();
    qInfo() << "[App] signing out — the stored session is cleared";
    // Told first: nothing the sign-out sets going (the call's end, its
    // return to idle) may be taken for the end of a call an update waits for.
    emit signingOut();
    emit signOutProgressChanged();
    // As quitting does, while the tokens and the signed-in user (whose call
    // log it is) still exist: calls routed here would ring nowhere, and the
    // call in progress is hung up and recorded.
    endWorkOnThisDevice(m_incoming, m_availability, m_call);
    // The logout ends the session's tokens at the backend: what the call
    // still has on its way there with them (its hang-up, its report, its
    // saves, a call still being created) is answered first, each for a
    // bounded time.
    if (m_call && m_call->pendingRequests() > 0)
        qInfo() << "[App] sign-out waits for" << m_call->pendingRequests() << "request(s) of the call";
    m_signOutWaitArmed = true;
    onSignOutWaitChanged();
}

void AppController::onSignOutWaitChanged()
{
    if (!m_signOutWaitArmed || m_logoutSent)
        return;
    const int pending = m_call ? m_call->pendingRequests() : 0;
    if (pending == 0) {
        logOut();
        return;
    }
    // A call still being created is waited for until the backend names it
    // or its creation fails, so that its hang-up goes with a valid session;
    // the settle time for what follows starts then.
    const bool creating = m_call->creationAwaited();
    if (creating)
        m_signOutSettleTimer->stop();
    else if (!m_signOutSettleTimer->isActive())
        m_signOutSettleTimer->start();
    const bool ending = creating || pending > m_call->pendingSaves();
    setSignOutActivity(ending ? tr("Ending the call…") : tr("Saving the wrap-up…"));
}

void AppController::setSignOutActivity(const QString &text)
{
    if (text == m_signOutActivity)
        return;
    m_signOutActivity = text;
    emit signOutProgressChanged();
}

void AppController::logOut()
{
    if (m_logoutSent)
        return;
    m_logoutSent = true;
    m_signOutSettleTimer->stop();
    setSignOutActivity(QString());
    QPointer<AppController> self(this);
    m_auth->logout([self] {
        if (self)
            self->finishSignOut();
    });
}

void AppController::closeSessionAtQuit(int graceMs)
{
    if (!m_signingOut)
        return;
    m_quitting = true;
    qInfo() << "[App] quitting during the sign-out — closing the session";
    logOut();
    if (m_signingOut) {
        QEventLoop wait;
        QTimer::singleShot(graceMs, &wait, &QEventLoop::quit);
        connect(this, &AppController::signOutProgressChanged, &wait, [this, &wait] {
            if (!m_signingOut)
                wait.quit();
        });
        wait.exec();
    }
    m_store->clearAuth();
}

void AppController::finishSignOut()
{
    m_store->clearAuth();
    if (m_quitting) {
        // The program is ending: only the session is forgotten.
        m_signingOut = false;
        m_signOutWaitArmed = false;
        m_logoutSent = false;
        emit signOutProgressChanged();
        return;
    }
    m_loggedIn = false;
    m_dialerLoaded = false;
    emit loggedInChanged();
    if (m_availability)
        m_availability->reset();
    if (m_dialer)
        m_dialer->reset();
    if (m_incoming)
        m_incoming->stop();
    if (m_call)
        m_call->resetToIdle();
    m_store->effectiveToken.clear();
    m_store->effectiveClientId.clear();
    m_adminRegistered = false;
    m_refreshTimer->stop();
    m_signingOut = false;
    m_signOutWaitArmed = false;
    m_logoutSent = false;
    m_signOutActivity.clear();
    emit signOutProgressChanged();
    emit signedOut();
}

void AppController::hardReload()
{
    if (!m_store->hasAuth())
        return;
    qInfo() << "[App] hard reload requested — re-minting tokens + reconnecting inbound";
    emit reloading();
    QPointer<AppController> self(this);
    m_session->renew([self](bool ok) {
        if (self)
            self->finishHardReload(ok);
    });
}

void AppController::finishHardReload(bool)
{
    // The stored tokens are used even when the renewal failed; what the
    // service refuses for the session is renewed again (Session).
    if (!sessionLive())
        return;
    m_dialerLoaded = false;
    m_adminRegistered = false;
    m_store->effectiveClientId.clear();
    m_store->effectiveToken.clear();
    if (m_availability)
        m_availability->fetch();
    if (m_incoming)
        m_incoming->start();
    emit reloaded();
}
