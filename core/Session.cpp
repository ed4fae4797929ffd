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
    // The slow-down's end is told once it has passed, not a moment before
    // (a coarse timer may run early).
    m_slowTimer->setTimerType(Qt::PreciseTimer);
    connect(m_slowTimer, &QTimer::timeout, this, [this] {
        if (const int left = slowDownRemainingMs(); left > 0) {
            m_slowTimer->start(left);
            return;
        }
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
        ++m_answersHeard;
        setReach(Reach::Reached);
    } else if (unreachedBy(info.facts) && (m_lastAnswerAt < 0 || sentAtMs >= m_lastAnswerAt)) {
        // Nothing the service said has arrived since this request left: the
        // failure may be that request's own.
        doubt();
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
            qInfo() << "[Session] the service took the session's token — its refusal was the request's own";
            m_renewalTimer->stop();
            m_renewalRetry.reset();
            restoreCredentials();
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

Session::Refusal Session::judgeRefusal(const QString &bearer, RefusalMark &mark) const
{
    if (!m_store || bearer != m_store->authToken())
        return Refusal::Replaced;
    if (mark.isSet() && quint64(mark.firstUnder) < m_renewals)
        return Refusal::Own;
    if (!mark.isSet())
        mark.firstUnder = qint64(m_renewals);
    return Refusal::AwaitCredentials;
}

void Session::restoreCredentials()
{
    if (!m_refused)
        return;
    m_refused = false;
    emit changed();
    emit credentialsRestored();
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
            const bool wasRefused = self->m_refused;
            if (forRefusal) {
                self->m_refused = false;
                self->m_tokenUnproven = true;
            }
            emit self->changed();
            emit self->renewed(forRefusal);
            if (self && wasRefused && !self->m_refused)
                emit self->credentialsRestored();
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
    QPointer<Session> self(this);
    emit reachChanged();
    if (!self)
        return;
    emit changed();
    if (self && was == Reach::Unreached && reach == Reach::Reached)
        emit reachedAgain();
}

void Session::doubt()
{
    if (m_reach == Reach::Unreached)
        return; // asked again on its own pace already
    if (!m_open || !m_client) {
        // Nothing is asked while signed out: the failure is all there is.
        setReach(Reach::Unreached);
        return;
    }
    // A check under way answers for this one too: it left after it.
    if (!m_checking)
        sendCheck();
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
    // A token the service has refused is not sent again: the check asks
    // only whether the service is there.
    const QString bearer = m_store && !m_refused ? m_store->authToken() : QString();
    const quint64 heardBefore = m_answersHeard;
    QPointer<Session> self(this);
    m_client->query(kGraphQLUrl, kCheckDoc, QJsonObject(), bearer,
                    GraphQLDetailedCallback([self, heardBefore](const QJsonObject &, const QString &,
                                                                const GraphQLReplyInfo &info) {
                        if (self)
                            self->checkAnswered(info, heardBefore);
                    }));
}

void Session::checkAnswered(const GraphQLReplyInfo &info, quint64 heardBefore)
{
    m_checking = false;
    // (What it said has been heard already.) Unanswered, with nothing the
    // service said since it left: nothing sent to the service is answered.
    if (info.answer == BackendAnswer::NoAnswer && unreachedBy(info.facts) && m_answersHeard == heardBefore && m_open)
        setReach(Reach::Unreached);
    if (m_reach == Reach::Unreached)
        scheduleCheck();
}
