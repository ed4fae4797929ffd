#include "call/CallDataOutbox.h"

#include "core/Store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <cmath>
#include <utility>

namespace {

const QString kSaves = QStringLiteral("saves");
const QString kUser = QStringLiteral("user");
const QString kId = QStringLiteral("id");
const QString kCallId = QStringLiteral("callId");
const QString kItems = QStringLiteral("items");
const QString kAt = QStringLiteral("at");
const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");
const QString kUnsent = QStringLiteral("unsent");
const QString kNotSaved = QStringLiteral("notSaved");

QVariantList itemsFromJson(const QJsonArray &items)
{
    QVariantList out;
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        out.append(QVariantMap{{kKey, o.value(kKey).toString()}, {kValue, o.value(kValue).toString()}});
    }
    return out;
}

// A save's time as kept: milliseconds since the epoch. A value that is not a
// number, or too large to be a time, cannot be read and counts as the
// epoch (far past any age bound).
qint64 timeOf(const QJsonValue &at)
{
    constexpr double kLargest = 9007199254740992.0; // 2^53
    const double ms = at.toDouble(0.0);
    if (!std::isfinite(ms) || ms < -kLargest || ms > kLargest)
        return 0;
    return qint64(ms);
}

QSet<QString> keysOf(const QJsonArray &items)
{
    QSet<QString> keys;
    for (const QJsonValue &v : items)
        keys.insert(v.toObject().value(kKey).toString());
    return keys;
}

} // namespace

QJsonArray CallDataOutbox::itemsToJson(const QVariantList &items)
{
    QJsonArray out;
    for (const QVariant &v : items) {
        const QVariantMap pair = v.toMap();
        out.append(QJsonObject{{kKey, pair.value(kKey).toString()}, {kValue, pair.value(kValue).toString()}});
    }
    return out;
}

CallDataOutbox::CallDataOutbox(Store *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setObjectName(QStringLiteral("saveRetry"));
    connect(m_retryTimer, &QTimer::timeout, this, &CallDataOutbox::sendKept);
    // What an earlier run kept never got its answer there.
    refreshUnsent();
}

void CallDataOutbox::setSession(Session *session)
{
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (!m_session)
        return;
    // What came due while the session held the saves back goes once it
    // lets them: its credentials good again, its slow-down passed.
    connect(m_session, &Session::credentialsRestored, this, &CallDataOutbox::sendDue);
    connect(m_session, &Session::slowDownEnded, this, &CallDataOutbox::sendDue);
}

bool CallDataOutbox::awaitingRenewal() const
{
    return m_session && m_session->credentialsRefused();
}

bool CallDataOutbox::slowedDown() const
{
    return m_session && m_session->slowDownRemainingMs() > 0;
}

bool CallDataOutbox::heldBySession() const
{
    return awaitingRenewal() || slowedDown();
}

void CallDataOutbox::setRetryTimes(int firstMs, int maxMs)
{
    m_firstRetryMs = firstMs;
    m_maxRetryMs = maxMs;
    m_nextRetryMs = firstMs;
}

qint64 CallDataOutbox::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QList<CallDataOutbox::Save> CallDataOutbox::load() const
{
    QList<Save> saves;
    if (!m_store)
        return saves;
    const QJsonObject outbox = m_store->unsentSaves();
    // An earlier version kept one agent's saves under a "user" of the whole.
    const QString everyone = outbox.value(kUser).toString();
    QSet<QString> ids;
    for (const QJsonValue &v : outbox.value(kSaves).toArray()) {
        const QJsonObject o = v.toObject();
        Save save;
        save.id = o.value(kId).toString();
        save.user = o.value(kUser).toString(everyone);
        save.callId = o.value(kCallId).toString();
        save.items = o.value(kItems).toArray();
        save.at = timeOf(o.value(kAt));
        if (save.id.isEmpty() || save.user.isEmpty() || save.callId.isEmpty() || save.items.isEmpty())
            continue;
        // A save written twice is one save, sent once.
        if (ids.contains(save.id))
            continue;
        ids.insert(save.id);
        saves.append(save);
    }
    return saves;
}

void CallDataOutbox::store(const QList<Save> &saves)
{
    if (!m_store)
        return;
    QJsonArray out;
    for (const Save &save : saves) {
        out.append(QJsonObject{{kId, save.id},
                               {kUser, save.user},
                               {kCallId, save.callId},
                               {kItems, save.items},
                               {kAt, double(save.at)}});
    }
    m_store->setUnsentSaves(out.isEmpty() ? QJsonObject() : QJsonObject{{kSaves, out}});
}

int CallDataOutbox::keptCount() const
{
    return int(load().size());
}

int CallDataOutbox::nextTryInMs() const
{
    return m_retryTimer->isActive() ? m_retryTimer->remainingTime() : -1;
}

bool CallDataOutbox::overtakable(const QString &callId, const QSet<QString> &keys) const
{
    for (auto it = m_inFlight.cbegin(); it != m_inFlight.cend(); ++it) {
        if (it->callId == callId && it->keys.intersects(keys))
            return true;
    }
    return false;
}

void CallDataOutbox::send(const QString &callId, const QVariantList &items, Answered answered)
{
    if (!m_sender || callId.isEmpty() || items.isEmpty())
        return;
    Save save;
    save.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    save.user = m_store ? m_store->authId() : QString();
    save.callId = callId;
    save.items = itemsToJson(items);
    save.at = now();
    if (save.user.isEmpty()) {
        // Nobody signed in: nobody to keep it for.
        m_sender(callId, items, std::move(answered));
        return;
    }
    // The keys this save carries are no longer the earlier saves' to send.
    const QSet<QString> keys = keysOf(save.items);
    QList<Save> kept = load();
    for (auto it = kept.begin(); it != kept.end();) {
        if (it->user == save.user && it->callId == callId) {
            QJsonArray left;
            for (const QJsonValue &v : std::as_const(it->items)) {
                if (!keys.contains(v.toObject().value(kKey).toString()))
                    left.append(v);
            }
            it->items = left;
            if (left.isEmpty()) {
                m_held.remove(it->id);
                it = kept.erase(it);
                continue;
            }
        }
        ++it;
    }
    kept.append(save);
    store(kept);
    // Saves wait (the session's credentials refused, a slow-down in force):
    // it goes with what came due meanwhile once they may.
    if (keepForLater(save.id))
        return;
    // A call whose data has not reached the backend goes on saying so while
    // this save of it is on its first way.
    if (!m_unsentCalls.contains(callId))
        m_firstTry.insert(save.id);
    refreshUnsent();
    // An earlier save of the call on its way with one of these keys could
    // be answered after this one and undo it: this one waits for its answer.
    if (overtakable(callId, keys)) {
        m_held.insert(save.id, std::move(answered));
        return;
    }
    transmit(save, std::move(answered));
}

bool CallDataOutbox::keepForLater(const QString &id)
{
    if (!m_open || !heldBySession())
        return false;
    m_due.insert(id);
    refreshUnsent();
    return true;
}

void CallDataOutbox::transmit(const Save &save, Answered answered)
{
    m_due.remove(save.id);
    m_inFlight.insert(save.id, OnItsWay{save.callId, keysOf(save.items)});
    QPointer<CallDataOutbox> self(this);
    m_sender(save.callId, itemsFromJson(save.items),
             [self, id = save.id, callId = save.callId, answered = std::move(answered)](SaveOutcome outcome) {
                 if (self)
                     self->settle(id, callId, outcome);
                 if (answered)
                     answered(outcome);
             });
}

void CallDataOutbox::settle(const QString &id, const QString &callId, const SaveOutcome &outcome)
{
    m_inFlight.remove(id);
    m_firstTry.remove(id);
    bool refusedAgain = false;
    switch (outcome.answer) {
    case BackendAnswer::NoAnswer:
        // Time may pass before it is heard again: a later refusal of the
        // session may be an ordinary expiry.
        m_refusedForSession.remove(id);
        refreshUnsent();
        releaseHeld(callId);
        scheduleRetry();
        return;
    case BackendAnswer::SessionRefused: {
        // The session has heard this refusal already; what it means for
        // the save is its judgement of the token the save carried.
        Session::RefusalMark &mark = m_refusedForSession[id];
        const Session::Refusal verdict =
            m_session ? m_session->judgeRefusal(outcome.bearer, mark) : Session::Refusal::AwaitCredentials;
        if (verdict == Session::Refusal::Own) {
            // Refused for the session once more under the session renewed
            // since: the service refuses this save, not the session.
            refusedAgain = true;
            break;
        }
        // The data was not refused.
        refreshUnsent();
        releaseHeld(callId);
        if (verdict == Session::Refusal::Replaced) {
            // The token it carried is no longer the session's: it goes
            // again with the session's now.
            goAgain(id);
        } else if (m_open && awaitingRenewal()) {
            // It goes once the session's credentials are good again.
            m_due.insert(id);
        } else {
            // The session does not hold its token refused (it was taken
            // since, or there is no session to renew): the saves' pause.
            scheduleRetry();
        }
        return;
    }
    case BackendAnswer::Data:
    case BackendAnswer::Refused:
        break;
    }
    m_refusedForSession.remove(id);
    // Taken or refused by the service: done with. (A later save of the same
    // call may have taken its keys already.)
    QList<Save> kept = load();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i).id == id) {
            kept.removeAt(i);
            store(kept);
            break;
        }
    }
    if (refusedAgain)
        qWarning() << "[Call] a save of call" << callId
                   << "was refused again under the renewed session — refused by the backend, not sent again";
    else if (outcome.answer == BackendAnswer::Refused)
        qWarning() << "[Call] a save of call" << callId << "was refused by the backend — not sent again";
    refreshUnsent();
    // The service takes saves: what waits for its next try goes now.
    releaseHeld(callId);
    wake();
}

void CallDataOutbox::releaseHeld(const QString &callId)
{
    if (m_held.isEmpty())
        return;
    const QString user = m_store ? m_store->authId() : QString();
    bool waiting = false;
    for (const Save &save : load()) {
        if (save.callId != callId || !m_held.contains(save.id) || overtakable(callId, keysOf(save.items)))
            continue;
        Answered answered = m_held.take(save.id);
        if (save.user == user && !heldBySession()) {
            transmit(save, std::move(answered));
            continue;
        }
        // It waits with the kept saves of its agent, as one that has gone
        // without being taken: for the session, when that holds it.
        m_firstTry.remove(save.id);
        if (save.user == user && m_open)
            m_due.insert(save.id);
        waiting = true;
    }
    if (waiting)
        refreshUnsent();
}

void CallDataOutbox::openSession()
{
    m_open = true;
    m_due.clear();
    m_nextRetryMs = m_firstRetryMs;
    const QString user = m_store ? m_store->authId() : QString();
    dropExpired();
    int kept = 0;
    for (const Save &save : load())
        kept += save.user == user ? 1 : 0;
    if (kept > 0) {
        if (awaitingRenewal())
            qInfo() << "[Call] kept saves of call data not yet taken by the backend:" << kept
                    << "— sending them once the session's credentials are good again";
        else
            qInfo() << "[Call] kept saves of call data not yet taken by the backend:" << kept << "— sending them";
    }
    // The agent's call-log entries say which calls have not reached the
    // backend (the entries of an earlier run's saves included).
    if (m_store && !user.isEmpty()) {
        for (const QString &callId : std::as_const(m_unsentCalls))
            m_store->updateCallLog(callId, QJsonObject{{kUnsent, true}});
    }
    sendKept();
}

void CallDataOutbox::closeSession()
{
    m_open = false;
    m_retryTimer->stop();
    m_due.clear();
}

void CallDataOutbox::wake()
{
    if (!m_open || !m_retryTimer->isActive() || heldBySession())
        return;
    m_retryTimer->stop();
    m_nextRetryMs = m_firstRetryMs;
    sendKept();
}

void CallDataOutbox::goAgain(const QString &id)
{
    if (!m_open || !m_store)
        return;
    const QString user = m_store->authId();
    for (const Save &save : load()) {
        if (save.id != id)
            continue;
        if (save.user != user || m_inFlight.contains(id) || m_held.contains(id))
            return;
        if (heldBySession()) {
            m_due.insert(id);
        } else if (overtakable(save.callId, keysOf(save.items))) {
            m_held.insert(id, {});
        } else {
            transmit(save, {});
        }
        return;
    }
}

void CallDataOutbox::sendDue()
{
    if (!m_open || heldBySession())
        return;
    // The kept saves' own pause is over and they waited only for the
    // session too: all of them go, in the order they were made.
    if (m_retryTimer->isActive() && m_pauseEnd.hasExpired()) {
        m_retryTimer->stop();
        m_due.clear();
        sendKept();
        return;
    }
    if (m_due.isEmpty())
        return;
    // In the order they were made.
    const QSet<QString> due = std::exchange(m_due, {});
    for (const Save &save : load()) {
        if (due.contains(save.id))
            goAgain(save.id);
    }
}

void CallDataOutbox::dropExpired()
{
    if (!m_store)
        return;
    const QString user = m_store->authId();
    if (user.isEmpty())
        return;
    const qint64 at = now();
    QList<Save> kept = load();
    QStringList expired;
    for (auto it = kept.begin(); it != kept.end();) {
        const qint64 age = at - it->at;
        if (it->user == user && !m_inFlight.contains(it->id) && (age > m_maxAgeMs || age < -m_maxAgeMs)) {
            qWarning() << "[Call] a save of call" << it->callId
                       << "was not taken by the backend within a day — dropped, not saved";
            expired.append(it->callId);
            m_held.remove(it->id);
            m_firstTry.remove(it->id);
            it = kept.erase(it);
            continue;
        }
        ++it;
    }
    if (expired.isEmpty())
        return;
    store(kept);
    // What the save carried never reached the backend: the call's entry says so.
    for (const QString &callId : std::as_const(expired))
        m_store->updateCallLog(callId, QJsonObject{{kNotSaved, true}});
    refreshUnsent();
}

void CallDataOutbox::sendKept()
{
    if (!m_sender || !m_store)
        return;
    dropExpired();
    const QString user = m_store->authId();
    if (!m_open || user.isEmpty())
        return;
    // (A held save goes once the save of its call on its way is answered.)
    QList<Save> due;
    for (const Save &save : load()) {
        if (save.user == user && !m_inFlight.contains(save.id) && !m_held.contains(save.id))
            due.append(save);
    }
    if (due.isEmpty())
        return;
    // Good credentials only, and not during a slow-down: they go when the
    // session lets them.
    if (heldBySession()) {
        for (const Save &save : std::as_const(due))
            m_due.insert(save.id);
        return;
    }
    for (const Save &save : std::as_const(due)) {
        // An earlier save of its call on its way with one of its keys could
        // be answered after it: it waits for that answer.
        if (overtakable(save.callId, keysOf(save.items))) {
            m_held.insert(save.id, {});
            continue;
        }
        transmit(save, {});
    }
}

void CallDataOutbox::scheduleRetry()
{
    if (!m_open)
        return;
    // The session's slow-down, within its bound: the next try is no sooner.
    const int slowDown = m_session ? qMin(m_session->slowDownRemainingMs(), kMaxRetryAfterMs) : 0;
    if (m_retryTimer->isActive()) {
        if (slowDown > m_retryTimer->remainingTime())
            m_retryTimer->start(slowDown);
        return;
    }
    m_retryTimer->start(qMax(m_nextRetryMs, slowDown));
    m_pauseEnd.setRemainingTime(m_nextRetryMs);
    m_nextRetryMs = qMin(m_nextRetryMs * 2, m_maxRetryMs);
}

void CallDataOutbox::refreshUnsent()
{
    QSet<QString> unsent;
    for (const Save &save : load()) {
        if (!m_firstTry.contains(save.id))
            unsent.insert(save.callId);
    }
    if (unsent == m_unsentCalls)
        return;
    const QString user = m_store ? m_store->authId() : QString();
    if (m_store && !user.isEmpty()) {
        // Only the signed-in agent's call log is at hand; a call-log entry
        // is found by its call id, so another agent's calls change nothing.
        for (const QString &callId : unsent - m_unsentCalls)
            m_store->updateCallLog(callId, QJsonObject{{kUnsent, true}});
        for (const QString &callId : m_unsentCalls - unsent)
            m_store->updateCallLog(callId, QJsonObject{{kUnsent, QJsonValue()}});
    }
    m_unsentCalls = unsent;
    emit unsentChanged();
}
