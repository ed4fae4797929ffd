/*
 * Loads the analytics of one account in two queries, calls first and disposition records second,
 * and publishes the figures that analytics::aggregate() makes of them. m_generation ties the steps
 * together: each refresh takes a new number, and a reply carrying an older one is dropped, so
 * overlapping requests cannot mix their results. Failed calls end the load with an error, while
 * failed dispositions only leave that part of the figures empty.
 */
#include "services/AnalyticsService.h"

#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Store.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>

namespace {

// Newest first, so when the limit cuts the list it is the oldest calls that are left out.
const QString kGetAnalyticsCallsDoc =
    QStringLiteral(R"(query GetAnalyticsCalls($client_id: uuid!, $since: timestamptz!, $limit: Int!) {
  quorbavinth_calls(where: {client_id: {_eq: $client_id}, created_at: {_gte: $since}}, order_by: {created_at: desc}, limit: $limit) {
    id
    call_status
    type
    duration
    created_at
  }
})");

// The ascending order matters: aggregate() reads the records from the end and takes the first one
// it meets for a call as the newest.
const QString kGetDispositionRecordsDoc =
    QStringLiteral(R"(query GetDispositions($client_id: uuid!, $since: timestamptz!) {
  quorbavinth_call_data(where: {key: {_eq: "disposition"}, created_at: {_gte: $since}, call: {client_id: {_eq: $client_id}}}, order_by: {created_at: asc}) {
    call_id
    value
    created_at
  }
})");

} // namespace

// The date comes from a stored function, asked again at each refresh, so a long-running process
// follows the change of day.
AnalyticsService::AnalyticsService(GraphQLClient *gql, Store *store, QObject *parent)
    : QObject(parent)
    , m_client(gql)
    , m_store(store)
    , m_today([] { return QDate::currentDate(); })
{
}

void AnalyticsService::setRange(const QString &range)
{
    if (range == m_range)
        return;
    m_range = range;
    // A reply for the previous range must not fill this range's buckets.
    ++m_generation;
    emit rangeChanged();
    refresh();
}

void AnalyticsService::refresh()
{
    // An explicitly set clientId wins over the signed-in account; with neither, no request goes
    // out.
    const QString accountId = clientId.isEmpty() ? m_store->authId() : clientId;
    if (accountId.isEmpty())
        return;
    const quint64 gen = ++m_generation;
    m_loading = true;
    m_error.clear();
    emit changed();

    // Range and date are fixed here and travel through both replies, so the buckets match the
    // period asked for even if midnight passes while waiting.
    const QString range = m_range;
    const QDate today = m_today();
    const QString since = analytics::sinceFor(range, today);
    const QJsonObject vars{{QStringLiteral("client_id"), accountId},
                           {QStringLiteral("since"), since},
                           {QStringLiteral("limit"), kCallLimit}};
    QPointer<AnalyticsService> self(this);
    m_client->query(kGraphQLUrl, kGetAnalyticsCallsDoc, vars, m_store->activeToken(),
                    [self, gen, accountId, since, range, today](const QJsonObject &data, const QString &error) {
                        // The pointer is tested first, as the service may be destroyed before the
                        // reply comes.
                        if (!self || gen != self->m_generation)
                            return;
                        if (!error.isEmpty()) {
                            self->m_loading = false;
                            // m_figures is not touched, so the figures of the last successful load
                            // remain beside the error.
                            self->m_error = error;
                            emit self->changed();
                            return;
                        }
                        const QJsonArray calls = data.value(QStringLiteral("quorbavinth_calls")).toArray();
                        self->fetchDispositions(accountId, since, range, today, calls, gen);
                    });
}

// Runs only from a current reply to the calls query and carries its rows along; m_loading stays
// true until this second reply.
void AnalyticsService::fetchDispositions(const QString &accountId, const QString &since, const QString &range,
                                         const QDate &today, const QJsonArray &calls, quint64 generation)
{
    const QJsonObject vars{{QStringLiteral("client_id"), accountId}, {QStringLiteral("since"), since}};
    QPointer<AnalyticsService> self(this);
    m_client->query(kGraphQLUrl, kGetDispositionRecordsDoc, vars, m_store->activeToken(),
                    [self, generation, range, today, calls](const QJsonObject &data, const QString &error) {
                        if (!self || generation != self->m_generation)
                            return;
                        if (!error.isEmpty()) {
                            qWarning() << "[Analytics] disposition fetch failed:" << error;
                            // With no records the call totals and the series are complete, but
                            // transferredCalls is 0 and the dispositions list is empty; m_error
                            // stays empty too.
                            self->applyFigures(calls, QJsonArray(), range, today);
                            return;
                        }
                        self->applyFigures(calls, data.value(QStringLiteral("quorbavinth_call_data")).toArray(),
                                           range, today);
                    });
}

void AnalyticsService::applyFigures(const QJsonArray &calls, const QJsonArray &dispositionRows, const QString &range,
                                    const QDate &today)
{
    m_figures = analytics::aggregate(calls, dispositionRows, range, today);
    m_loading = false;
    // Emitted last, so listeners read the new figures with loading already false.
    emit changed();
}

void AnalyticsService::reset()
{
    // Replies still under way belong to the old session and would otherwise refill the figures
    // cleared below.
    ++m_generation;
    // The account of the session that ends: the next session's is written
    // once its availability is known, and until then refresh() counts the
    // signed-in agent's own calls, never another account's.
    clientId.clear();
    m_figures = AnalyticsFigures();
    m_error.clear();
    m_loading = false;
    emit changed();
}
