#include "call/CallDataOutbox.h"

#include "core/Store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QUuid>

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

QVariantList itemsFromJson(const QJsonArray &items)
{
    QVariantList out;
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        out.append(QVariantMap{{kKey, o.value(kKey).toString()}, {kValue, o.value(kValue).toString()}});
    }
    return out;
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
    for (const QJsonValue &v : outbox.value(kSaves).toArray()) {
        const QJsonObject o = v.toObject();
        Save save;
        save.id = o.value(kId).toString();
        save.user = o.value(kUser).toString(everyone);
        save.callId = o.value(kCallId).toString();
        save.items = o.value(kItems).toArray();
        save.at = qint64(o.value(kAt).toDouble());
        if (save.id.isEmpty() || save.user.isEmpty() || save.callId.isEmpty() || save.items.isEmpty())
            continue;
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
    QSet<QString> keys;
    for (const QJsonValue &v : std::as_const(save.items))
        keys.insert(v.toObject().value(kKey).toString());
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
                it = kept.erase(it);
                continue;
            }
        }
        ++it;
    }
    kept.append(save);
    store(kept);
    m_firstTry.insert(save.id);
    refreshUnsent();
    transmit(save, std::move(answered));
}

void CallDataOutbox::transmit(const Save &save, Answered answered)
{
    m_inFlight.insert(save.id);
    QPointer<CallDataOutbox> self(this);
    m_sender(save.callId, itemsFromJson(save.items),
             [self, id = save.id, callId = save.callId, answered = std::move(answered)](SaveOutcome outcome) {
                 if (self)
                     self->settle(id, callId, outcome);
                 if (answered)
                     answered(outcome);
             });
}

void CallDataOutbox::settle(const QString &id, const QString &callId, SaveOutcome outcome)
{
    m_inFlight.remove(id);
    m_firstTry.remove(id);
    if (outcome == SaveOutcome::Unanswered) {
        refreshUnsent();
        scheduleRetry();
        return;
    }
    // Answered, saved or refused: done with. (A later save of the same call
    // may have taken its keys already.)
    QList<Save> kept = load();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i).id == id) {
            kept.removeAt(i);
            store(kept);
            break;
        }
    }
    if (outcome == SaveOutcome::Refused)
        qWarning() << "[Call] a save of call" << callId << "was refused by the backend — not sent again";
    refreshUnsent();
    // The backend answers again: what waits for its next try goes now.
    backendAnswered();
}

void CallDataOutbox::openSession()
{
    m_open = true;
    m_nextRetryMs = m_firstRetryMs;
    const QString user = m_store ? m_store->authId() : QString();
    int kept = 0;
    for (const Save &save : load())
        kept += save.user == user ? 1 : 0;
    if (kept > 0)
        qInfo() << "[Call] kept saves of call data not yet answered by the backend:" << kept << "— sending them";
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
}

void CallDataOutbox::backendAnswered()
{
    if (!m_open || !m_retryTimer->isActive())
        return;
    m_retryTimer->stop();
    m_nextRetryMs = m_firstRetryMs;
    sendKept();
}

void CallDataOutbox::sendKept()
{
    if (!m_sender || !m_store)
        return;
    const QString user = m_store->authId();
    const qint64 at = now();
    QList<Save> kept = load();
    QList<Save> due;
    QStringList expired;
    for (auto it = kept.begin(); it != kept.end();) {
        const qint64 age = at - it->at;
        if (age > m_maxAgeMs || age < -m_maxAgeMs) {
            qWarning() << "[Call] a save of call" << it->callId << "got no answer within a day — dropped";
            expired.append(it->callId);
            it = kept.erase(it);
            continue;
        }
        if (m_open && !user.isEmpty() && it->user == user && !m_inFlight.contains(it->id))
            due.append(*it);
        ++it;
    }
    if (!expired.isEmpty())
        store(kept);
    // Each call's entry keeps saying it did not reach the backend.
    for (const QString &callId : std::as_const(expired))
        m_unsentCalls.remove(callId);
    if (!expired.isEmpty())
        refreshUnsent();
    for (const Save &save : std::as_const(due))
        transmit(save, {});
}

void CallDataOutbox::scheduleRetry()
{
    if (!m_open || m_retryTimer->isActive())
        return;
    m_retryTimer->start(m_nextRetryMs);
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
