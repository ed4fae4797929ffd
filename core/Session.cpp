#include "core/Session.h"

#include "core/AuthService.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Store.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace {
// The lightest question every GraphQL service answers.
const QString kCheckDoc = QStringLiteral("query ServiceCheck { __typename }");

QTimer *singleShotTimer(QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    return timer;
}
} // namespace

Session::Session(Store *store, AuthService *auth, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_auth(auth)
    , m_renewalTimer(singleShotTimer(this))
    , m_checkTimer(singleShotTimer(this))
    , m_slowTimer(singleShotTimer(this))
{
    if (m_auth) {
        m_renewer = [auth = m_auth](std::function<void(bool)> done) { auth->refresh(std::move(done)); };
        connect(m_auth, &AuthService::sessionExpired, this, [this](const QString &reason) {
            if (m_open)
                emit ended(reason);
        });
    }
    connect(m_renewalTimer, &QTimer::timeout, this, &Session::renewForRefusal);
    connect(m_checkTimer, &QTimer::timeout, this, &Session::sendCheck);
    connect(m_slowTimer, &QTimer::timeout, this, [this] {
        emit changed();
        emit slowDownEnded();
    });
}

qint64 Session::nowMs() const
{
    return m_clock ? m_clock() : QDeadlineTimer::current().deadline();
}

void Session::observe(GraphQLClient *client)
{
    if (m_client)
        disconnect(m_client, nullptr, this, nullptr);
    m_client = client;
    if (m_client)
        connect(m_client, &GraphQLClient::answerHeard, this, &Session::noteAnswer);
}

void Session::open()
{
    m_open = true;
    m_refused = false;
    m_tokenUnproven = false;
    m_renewalRetry.reset();
    m_uncuredRenewal.reset();
    m_recheck.reset();
    if (m_reach == Reach::Unreached)
        scheduleCheck();
    emit changed();
}

void Session::close()
{
    m_open = false;
    m_refused = false;
    m_tokenUnproven = false;
    m_renewalTimer->stop();
    m_checkTimer->stop();
    emit changed();
}

QString Session::reachText() const
{
    switch (m_reach) {
    case Reach::Reached:
        return QStringLiteral("reached");
    case Reach::Unreached:
        return QStringLiteral("unreached");
    case Reach::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

void Session::setRenewalRetryTimes(int firstMs, int maxMs)
{
    m_renewalRetry.set(firstMs, maxMs);
}

void Session::setUncuredRenewalTimes(int firstMs, int maxMs)
{
    m_uncuredRenewal.set(firstMs, maxMs);
}

void Session::setRecheckTimes(int firstMs, int maxMs)
{
    m_recheck.set(firstMs, maxMs);
}

int Session::nextRenewalInMs() const
{
    return m_renewalTimer->isActive() ? m_renewalTimer->remainingTime() : -1;
}

int Session::nextCheckInMs() const
{
    return m_checkTimer->isActive() ? m_checkTimer->remainingTime() : -1;
}

int Session::slowDownRemainingMs() const
{
    const qint64 left = m_slowUntil - nowMs();
    return left > 0 ? int(qMin<qint64>(left, kMaxRetryAfterMs)) : 0;
}

void Session::noteAnswer(const QString &bearer, const GraphQLReplyInfo &info, qint64 sentAtMs)
{
    // Reach: the service's word, or a reply that never came from it.
    if (info.answer != BackendAnswer::NoAnswer) {
        m_lastAnswerAt = nowMs();
        setReach(Reach::Reached);
    } else if (unreachedBy(info.facts) && (m_lastAnswerAt < 0 || sentAtMs >= m_lastAnswerAt)) {
        // Nothing the service said has arrived since this request left.
        setReach(Reach::Unreached);
    }

    if (info.slowDown) {
        const int holdMs = info.retryAfterMs >= 0 ? qMin(info.retryAfterMs, kMaxRetryAfterMs) : kDefaultSlowDownMs;
        const qint64 until = nowMs() + holdMs;
        if (until > m_slowUntil) {
            m_slowUntil = until;
            m_slowTimer->start(holdMs);
            qInfo() << "[Session] the service asked to be left alone for" << holdMs << "ms";
            emit changed();
        }
    }

    // Credentials: only what the service said of the token the session holds.
    if (!m_open || bearer.isEmpty() || !m_store || bearer != m_store->authToken())
        return;
    if (info.answer == BackendAnswer::Data) {
        m_tokenUnproven = false;
        m_uncuredRenewal.reset();
        if (m_refused) {
            // The token was refused for one request and taken for another:
            // it is good; that refusal was the request's own.
            m_refused = false;
            m_renewalTimer->stop();
            m_renewalRetry.reset();
            emit changed();
        }
    } else if (info.answer == BackendAnswer::SessionRefused) {
        refuse();
    }
}

void Session::noteCredentialsRefused(const QString &token)
{
    if (!m_open || token.isEmpty() || !m_store || token != m_store->authToken())
        return;
    refuse();
}

void Session::refuse()
{
    if (m_refused)
        return;
    m_refused = true;
    emit changed();
    if (renewing()) {
        qInfo() << "[Session] the service refused the session's token — the renewal under way answers for it";
        m_renewal->forRefusal = true;
        return;
    }
    if (m_tokenUnproven) {
        const int delay = m_uncuredRenewal.take();
        qWarning() << "[Session] the service refused the token the last renewal brought before taking anything with "
                      "it — renewing again in"
                   << delay << "ms";
        scheduleRenewal(delay);
        return;
    }
    qInfo() << "[Session] the service refused the session's token — renewing the session";
    scheduleRenewal(0);
}

void Session::scheduleRenewal(int ms)
{
    if (ms <= 0) {
        m_renewalTimer->stop();
        renewForRefusal();
        return;
    }
    m_renewalTimer->start(ms);
}

void Session::renewForRefusal()
{
    if (!m_open || !m_refused)
        return;
    renew({});
    if (m_renewal)
        m_renewal->forRefusal = true;
}

void Session::renew(std::function<void(bool)> then)
{
    // One renewal of a session's tokens at a time: a second one sent with
    // the same refresh token could be answered first, and refused.
    if (renewing() && m_renewal->refreshToken == (m_store ? m_store->refreshToken() : QString())) {
        if (then)
            m_renewal->waiters.append(std::move(then));
        return;
    }
    if (!m_renewer) {
        if (then)
            then(false);
        return;
    }
    auto renewal = std::make_shared<Renewal>();
    renewal->refreshToken = m_store ? m_store->refreshToken() : QString();
    if (then)
        renewal->waiters.append(std::move(then));
    m_renewal = renewal;
    m_renewalTimer->stop();
    QPointer<Session> self(this);
    m_renewer([self, renewal](bool ok) {
        if (!self) {
            for (const auto &then : std::as_const(renewal->waiters))
                then(ok);
            return;
        }
        if (self->m_renewal == renewal)
            self->m_renewal.reset();
        // Asked for by a refusal (which a request taken since may have taken
        // back: the renewal's follow-ups are owed all the same).
        const bool forRefusal = (renewal->forRefusal || self->m_refused) && self->m_open;
        if (ok) {
            ++self->m_renewals;
            self->m_renewalRetry.reset();
            if (forRefusal) {
                self->m_refused = false;
                self->m_tokenUnproven = true;
            }
            emit self->changed();
            emit self->renewed(forRefusal);
        } else if (self->m_refused && self->m_open && !self->m_renewalTimer->isActive()) {
            // Not renewed, and the session did not end: soon again.
            const int delay = self->m_renewalRetry.take();
            qInfo() << "[Session] the renewal did not succeed — trying again in" << delay << "ms";
            self->m_renewalTimer->start(delay);
        }
        for (const auto &then : std::as_const(renewal->waiters))
            then(ok);
    });
}

void Session::setReach(Reach reach)
{
    if (reach == m_reach)
        return;
    const Reach was = m_reach;
    m_reach = reach;
    if (reach == Reach::Unreached) {
        qWarning() << "[Session] the service cannot be reached — checking again";
        m_recheck.reset();
        scheduleCheck();
    } else if (reach == Reach::Reached) {
        m_checkTimer->stop();
        m_recheck.reset();
        if (was == Reach::Unreached)
            qInfo() << "[Session] the service is reached again";
    }
    emit reachChanged();
    emit changed();
}

void Session::checkSoon()
{
    if (!m_open || !m_client || m_checking)
        return;
    if (m_reach == Reach::Reached && m_lastAnswerAt >= 0 && nowMs() - m_lastAnswerAt < kFreshAnswerMs)
        return;
    sendCheck();
}

void Session::scheduleCheck()
{
    if (!m_open || !m_client || m_checking || m_checkTimer->isActive())
        return;
    m_checkTimer->start(m_recheck.take());
}

void Session::sendCheck()
{
    if (!m_open || !m_client || m_checking)
        return;
    m_checking = true;
    m_checkTimer->stop();
    QPointer<Session> self(this);
    m_client->query(kGraphQLUrl, kCheckDoc, QJsonObject(), m_store ? m_store->authToken() : QString(),
                    [self](const QJsonObject &, const QString &) {
                        if (!self)
                            return;
                        self->m_checking = false;
                        // (What it said has been heard already.)
                        if (self->m_reach == Reach::Unreached)
                            self->scheduleCheck();
                    });
}
