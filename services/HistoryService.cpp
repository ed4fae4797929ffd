/*
 * Merges two sources of calls into one list, the store's local call log and rows paged in over
 * GraphQL, and keeps the details of one opened call beside it. A page reply is turned into rows,
 * merged with the local log, announced with callsChanged, and then followed by a second request
 * for names the rows lack. Opening a call takes its details from the local log when the call is
 * there and from the backend otherwise, with a prospect lookup running on its own beside it. List
 * and detail each have a generation number: a request captures the current one, and its reply is
 * dropped once that number has moved on.
 */
#include "services/HistoryService.h"

#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Store.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The id is a tie-break: with created_at alone, calls of the same moment could change places
// between two requests, and offset paging would then skip or repeat them.
const QString kGetCallsDoc =
    QStringLiteral(R"(query GetCalls($client_id: uuid!, $limit: Int!, $offset: Int!) {
  quorbavinth_calls(where: {client_id: {_eq: $client_id}}, order_by: [{created_at: desc}, {id: desc}], limit: $limit, offset: $offset) {
    id
    phone_from
    phone_to
    call_status
    type
    duration
    created_at
    agent_id
    client_id
    recording_url
    call_billing
    pulse_bill_duration
    hang_up_source
    agent {
      name
    }
    prospect {
      name
      phone
      data
      prospect_group {
        name
      }
    }
  }
})");

// The phones are matched as exact text, so the caller has to list each written form of a number
// that may be stored.
const QString kGetProspectNamesDoc =
    QStringLiteral(R"(query GetProspectNames($client_id: uuid!, $phones: [String!]!) {
  quorbavinth_prospects(where: {client_id: {_eq: $client_id}, phone: {_in: $phones}}) {
    name
    phone
  }
})");

// One request brings both halves of the detail view, each oldest first. Of the collected data,
// just the rows of type "external" are asked for.
const QString kGetCallDetailDoc = QStringLiteral(R"(query GetCallDetail($call_id: uuid!) {
  quorbavinth_call_message(where: {call_id: {_eq: $call_id}}, order_by: {created_at: asc}) {
    content
    role
    created_at
  }
  quorbavinth_call_data(where: {call_id: {_eq: $call_id}, type: {_eq: "external"}}, order_by: {created_at: asc}) {
    key
    value
    created_at
  }
})");

// Several prospects may share a phone; the newest one is taken.
const QString kGetProspectDoc = QStringLiteral(R"(query GetProspect($client_id: uuid!, $phone: String!) {
  quorbavinth_prospects(where: {client_id: {_eq: $client_id}, phone: {_eq: $phone}}, order_by: {created_at: desc}, limit: 1) {
    id
    name
    phone
    data
    prospect_group {
      name
    }
  }
})");

// Row keys that are both written and read back here. Backend fields spelled differently, such as
// created_at, are read by their own literals.
const QString kId = QStringLiteral("id");
const QString kNumber = QStringLiteral("number");
const QString kProspect = QStringLiteral("prospect");
const QString kProspectName = QStringLiteral("prospectName");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kName = QStringLiteral("name");
const QString kData = QStringLiteral("data");
const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");

QString textOf(const QJsonObject &obj, QLatin1String key)
{
    // A null, missing or non-text member reads as empty, so callers test for emptiness and need no
    // separate null check.
    const QJsonValue v = obj.value(key);
    return v.isString() ? v.toString() : QString();
}

// Seconds from a number (12, 12.7) or the text of one ("12"); anything else 0.
double secondsOf(const QJsonValue &v)
{
    if (v.isDouble())
        return std::isfinite(v.toDouble()) ? v.toDouble() : 0.0;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        // Qt also parses texts such as "inf" and "nan" successfully, so ok alone would let a
        // non-finite duration through.
        return ok && std::isfinite(d) ? d : 0.0;
    }
    return 0.0;
}

// A number as JavaScript writes it: plain digits in the usual range
// (1200000, 0.25), the exponent form only for the very large or small.
QString numberText(double d)
{
    const double a = std::fabs(d);
    // Zero is tested by itself because it lies below the lower bound and would otherwise take the
    // exponent branch. The 'f' format keeps 1200000 from being written as 1.2e+06.
    if (d == 0.0 || (a >= 1e-7 && a < 1e21))
        return QString::number(d, 'f', QLocale::FloatingPointShortest);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// A prospect attribute's element as text: strings as they are, numbers and
// booleans written out, anything else empty.
QString scalarText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return numberText(v.toDouble());
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString();
    }
}

QVariantMap dataPair(const QString &key, const QString &value)
{
    return QVariantMap{{kKey, key}, {kValue, value}};
}

// A stored call-log entry as a list row.
QVariantMap localRow(const QVariantMap &entry)
{
    // Starts from the whole entry, so whatever else the log stored stays readable in the row; the
    // inserts below overwrite keys of the same name.
    QVariantMap row = entry;
    const QString number = entry.value(kNumber).toString();
    const bool outbound = entry.value(QStringLiteral("type")).toString() == QLatin1String("outbound");
    row.insert(QStringLiteral("outbound"), outbound);
    row.insert(QStringLiteral("local"), true);
    // A log entry is read for one number, the other party's. It goes to the side that party was on
    // and the opposite side stays empty: outbound to 123 gives phoneTo "123" and phoneFrom "". A
    // type other than "outbound" counts as incoming.
    row.insert(QStringLiteral("phoneFrom"), outbound ? QString() : number);
    row.insert(QStringLiteral("phoneTo"), outbound ? number : QString());
    // An entry without its own prospectName borrows the name from its nested prospect map, if that
    // has one.
    QString name = entry.value(kProspectName).toString();
    if (name.isEmpty())
        name = entry.value(kProspect).toMap().value(kName).toString();
    row.insert(kProspectName, name);
    return row;
}

} // namespace

HistoryService::HistoryService(GraphQLClient *gql, Store *store, QObject *parent)
    : QObject(parent)
    , m_client(gql)
    , m_store(store)
{
    // A shown call of the call log changed (its wrap-up chosen later, its
    // data reaching the backend): the list shows it as it stands now.
    if (m_store) {
        // An id that is not in the shown list changes nothing; a new entry therefore appears at
        // the next rebuild, not through this signal.
        connect(m_store, &Store::callLogEntryChanged, this, [this](const QString &id) {
            for (const QVariant &v : std::as_const(m_calls)) {
                if (v.toMap().value(kId).toString() != id)
                    continue;
                // This replaces m_calls while the outer loop is still walking it, so v and the
                // loop's iterators must not be used afterwards. Both paths from here return for
                // that reason.
                rebuildCalls();
                if (id != m_openCallId)
                    return;
                // m_currentCall is a copy of a row and has to be looked up again in the rebuilt
                // list. The messages and collected data stay as they were loaded.
                for (const QVariant &w : std::as_const(m_calls)) {
                    if (w.toMap().value(kId).toString() == id) {
                        m_currentCall = w.toMap();
                        emit detailChanged();
                        break;
                    }
                }
                return;
            }
        });
    }
}

// ---- list -------------------------------------------------------------------

void HistoryService::refresh()
{
    // Raised before anything is cleared, so a page or a name lookup still on its way cannot add to
    // the new list. m_calls is left alone, which keeps the old list on screen until the first page
    // is in.
    ++m_listGeneration;
    m_serverRows.clear();
    m_serverIds.clear();
    m_offsetSkew = 0;
    m_hasMore = true;
    fetchCalls(false);
}

void HistoryService::loadMore()
{
    // One page request at a time: the held rows and m_offsetSkew move on when a page lands, and a
    // second request sent before that would start from the same place. The first page also has to
    // land before a further one is asked for.
    if (!m_hasMore || m_loadingCalls || m_loadingMore)
        return;
    fetchCalls(true);
}

void HistoryService::fetchCalls(bool append)
{
    // Tested before the flags are set: without a signed-in user no request goes out, so no reply
    // would come to end the loading state.
    if (m_store->authId().isEmpty())
        return;
    if (append) {
        m_loadingMore = true;
    } else {
        m_loadingCalls = true;
        m_callsError.clear();
    }
    // Sent before the request so that the view can show the loading state; the rows themselves
    // have not changed yet.
    emit callsChanged();

    const QJsonObject vars{{QStringLiteral("client_id"), m_store->activeClientId()},
                           {QStringLiteral("limit"), kPageSize},
                           {QStringLiteral("offset"), nextOffset()}};
    // loadMore does not raise the generation, so pages of one list share a number, while refresh()
    // and reset() make it stale. The QPointer covers a reply that arrives after the service has
    // been destroyed.
    const quint64 gen = m_listGeneration;
    QPointer<HistoryService> self(this);
    m_client->query(kGraphQLUrl, kGetCallsDoc, vars, m_store->activeToken(),
                    [self, gen, append](const QJsonObject &data, const QString &error) {
                        // The null test has to come first, since the generation is read through
                        // self.
                        if (!self || gen != self->m_listGeneration)
                            return;
                        self->onCallsPage(append, data, error);
                    });
}

void HistoryService::onCallsPage(bool append, const QJsonObject &data, const QString &error)
{
    // Both flags are cleared whichever kind of page this is: a refresh may have overtaken a
    // loadMore whose own reply is dropped and so never clears m_loadingMore.
    m_loadingCalls = false;
    m_loadingMore = false;
    if (error.isEmpty()) {
        const QJsonArray page = data.value(QStringLiteral("quorbavinth_calls")).toArray();
        int added = 0;
        for (const QJsonValue &v : page) {
            ServerRow row = serverRowFromJson(v.toObject());
            // A call the backend hands out twice (its list moved on between
            // pages) is held once and counts once into the offset.
            if (!row.id.isEmpty()) {
                if (m_serverIds.contains(row.id))
                    continue;
                m_serverIds.insert(row.id);
            }
            m_serverRows.append(std::move(row));
            ++added;
        }
        // A full page of calls already held still moves the offset on, so
        // paging never asks for the same rows again and again.
        if (added == 0 && page.size() == kPageSize)
            m_offsetSkew += kPageSize;
        // A full page means there may be more. When the total is an exact multiple, say two full
        // pages, a third request returns no rows and ends the paging.
        m_hasMore = page.size() == kPageSize;
    } else {
        // Local calls and pages already held stay visible. The error is kept for the view when the
        // first page fails; a failed further page is just logged.
        qWarning() << "[History] GetCalls FAILED (showing local only):" << error;
        if (!append)
            m_callsError = error;
        // Stops loadMore from repeating a failing request; refresh() or reset() allows paging
        // again.
        m_hasMore = false;
    }
    // The list is shown at once, with names still missing, and is rebuilt when the name lookup
    // finds some. This also runs after a failure, so that the local calls appear.
    rebuildCalls();
    resolveMissingNames();
}

QVariantList HistoryService::mergeRows(const QVariantList &localLog, const QList<ServerRow> &serverRows)
{
    // Keeps the sort key beside the row, so that comparing two calls needs no map lookup.
    struct Entry
    {
        QString createdAt;
        QVariant row;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(localLog.size() + serverRows.size()));
    QSet<QString> ids;
    ids.reserve(localLog.size() + serverRows.size());

    // Local entries go in first, so for a call known to both sides the local row is shown and the
    // backend's copy is skipped below.
    for (const QVariant &v : localLog) {
        const QVariantMap row = localRow(v.toMap());
        ids.insert(row.value(kId).toString());
        entries.push_back({row.value(kCreatedAt).toString(), row});
    }
    for (const ServerRow &r : serverRows) {
        if (ids.contains(r.id))
            continue;
        ids.insert(r.id);
        entries.push_back({r.createdAt, r.row});
    }

    // Newest first, comparing the creation times as text.
    std::vector<const Entry *> order;
    // Sorting pointers avoids moving whole rows about. They stay valid because entries does not
    // grow after this point.
    order.reserve(entries.size());
    for (const Entry &e : entries)
        order.push_back(&e);
    // Text order equals time order as long as the times share one format and zone: "09:59" sorts
    // before "10:00". An empty time ends up last, and calls with equal times come in no fixed
    // order.
    std::sort(order.begin(), order.end(), [](const Entry *a, const Entry *b) { return b->createdAt < a->createdAt; });

    QVariantList out;
    out.reserve(qsizetype(order.size()));
    for (const Entry *e : order)
        out.append(e->row);
    return out;
}

void HistoryService::rebuildCalls()
{
    // The log is read afresh on each rebuild, so changes made to it since the last one are picked
    // up. The signal below also announces the loading flags that onCallsPage has just cleared.
    const QVariantList local = m_store->callLog();
    m_calls = mergeRows(local, m_serverRows);
    qInfo() << "[History] showing" << m_calls.size() << "calls (" << local.size() << "local +"
            << m_serverRows.size() << "server)";
    emit callsChanged();
}

void HistoryService::resolveMissingNames()
{
    QSet<QString> seen;
    QStringList phones;
    // Goes through all the held rows, not just the new page, so a number that stayed nameless is
    // asked for again after the next page.
    for (const ServerRow &r : std::as_const(m_serverRows)) {
        if (!r.row.value(kProspectName).toString().isEmpty())
            continue;
        const QString key = phoneKey(r.row.value(kNumber).toString());
        // Numbers with fewer than ten digits, such as short codes, are left out, and a number that
        // occurs in several calls is asked for once.
        if (key.size() != 10 || seen.contains(key))
            continue;
        seen.insert(key);
        // Both stored forms are asked for, since the query compares exact text: "01234567890" has
        // the key "1234567890" and is sent as "+911234567890" and "911234567890".
        phones.append(QStringLiteral("+91") + key);
        phones.append(QStringLiteral("91") + key);
    }
    if (phones.isEmpty())
        return;

    const QJsonObject vars{{QStringLiteral("client_id"), m_store->activeClientId()},
                           {QStringLiteral("phones"), QJsonArray::fromStringList(phones)}};
    const quint64 gen = m_listGeneration;
    QPointer<HistoryService> self(this);
    m_client->query(kGraphQLUrl, kGetProspectNamesDoc, vars, m_store->activeToken(),
                    [self, gen](const QJsonObject &data, const QString &error) {
                        // A failed lookup is dropped silently; the rows simply remain without a
                        // name.
                        if (!self || gen != self->m_listGeneration || !error.isEmpty())
                            return;
                        QHash<QString, QString> names;
                        const QJsonArray rows = data.value(QStringLiteral("quorbavinth_prospects")).toArray();
                        for (const QJsonValue &v : rows) {
                            const QJsonObject p = v.toObject();
                            const QString name = textOf(p, QLatin1String("name"));
                            if (name.isEmpty())
                                continue;
                            // Reduced to the same key as the rows' numbers, so both stored forms
                            // meet in one entry. If several prospects share a number, the first
                            // one returned gives the name.
                            const QString key = phoneKey(textOf(p, QLatin1String("phone")));
                            if (!key.isEmpty() && !names.contains(key))
                                names.insert(key, name);
                        }
                        if (names.isEmpty())
                            return;
                        bool changed = false;
                        // Covers the rows held now, including a page that arrived after the lookup
                        // was sent. The name is written to m_serverRows and not to m_calls,
                        // because the next rebuild would discard it there.
                        for (ServerRow &r : self->m_serverRows) {
                            if (!r.row.value(kProspectName).toString().isEmpty())
                                continue;
                            const auto it = names.constFind(phoneKey(r.row.value(kNumber).toString()));
                            if (it == names.cend())
                                continue;
                            r.row.insert(kProspectName, *it);
                            changed = true;
                        }
                        if (changed)
                            self->rebuildCalls();
                    });
}

void HistoryService::reset()
{
    // Raising both numbers cuts off all replies still under way, for pages and names as well as
    // for details and prospects.
    ++m_listGeneration;
    ++m_detailGeneration;
    m_calls.clear();
    m_serverRows.clear();
    m_serverIds.clear();
    m_offsetSkew = 0;
    m_callsError.clear();
    // The dropped replies will not clear the loading flags, so it has to happen here; a flag left
    // set would block loadMore.
    m_loadingCalls = false;
    m_loadingMore = false;
    m_hasMore = true;
    m_openCallId.clear();
    m_messages.clear();
    m_collectedData.clear();
    m_prospect = QVariantMap();
    m_currentCall = QVariantMap();
    m_loadingDetail = false;
    // Both signals wait until everything is cleared, so a listener never sees one user's list
    // beside another's details.
    emit callsChanged();
    emit detailChanged();
}

// ---- rows -------------------------------------------------------------------

HistoryService::ServerRow HistoryService::serverRowFromJson(const QJsonObject &call)
{
    const QString type = textOf(call, QLatin1String("type"));
    const bool outbound = type == QLatin1String("outbound");
    const QString from = textOf(call, QLatin1String("phone_from"));
    const QString to = textOf(call, QLatin1String("phone_to"));
    // The number shown is the other party's: the dialled one for an outbound call, the calling one
    // otherwise. If that side is empty the opposite side stands in, so an incoming call without
    // phone_from shows phone_to.
    QString number = outbound ? to : from;
    if (number.isEmpty())
        number = outbound ? from : to;
    // hasBilling tells a charge of zero from no charge at all, as both give a billing of 0. A
    // charge sent as text counts as none.
    const QJsonValue billing = call.value(QLatin1String("call_billing"));
    // A call without a prospect gives a map of empty values. The empty name then puts the call
    // into resolveMissingNames, and the empty pair list makes openCall look the prospect up by
    // phone.
    const QVariantMap prospect = parseProspect(call.value(QLatin1String("prospect")).toObject());

    ServerRow r;
    r.id = textOf(call, QLatin1String("id"));
    // Held outside the row as well, because mergeRows sorts by it.
    r.createdAt = textOf(call, QLatin1String("created_at"));
    r.row = QVariantMap{
        {kId, r.id},
        {kNumber, number},
        {QStringLiteral("phoneFrom"), from},
        {QStringLiteral("phoneTo"), to},
        {QStringLiteral("status"), textOf(call, QLatin1String("call_status"))},
        {QStringLiteral("type"), type},
        {QStringLiteral("outbound"), outbound},
        {QStringLiteral("duration"), secondsOf(call.value(QLatin1String("duration")))},
        {QStringLiteral("billDuration"), secondsOf(call.value(QLatin1String("pulse_bill_duration")))},
        {QStringLiteral("billing"), billing.isDouble() ? billing.toDouble() : 0.0},
        {QStringLiteral("hasBilling"), billing.isDouble()},
        {QStringLiteral("hangUpSource"), textOf(call, QLatin1String("hang_up_source"))},
        {QStringLiteral("recordingUrl"), textOf(call, QLatin1String("recording_url"))},
        {kCreatedAt, r.createdAt},
        {QStringLiteral("agentName"), textOf(call.value(QLatin1String("agent")).toObject(), QLatin1String("name"))},
        {kProspect, prospect},
        {kProspectName, prospect.value(kName)},
    };
    return r;
}

QVariantMap HistoryService::parseProspect(const QJsonObject &prospect)
{
    // The attributes arrive either as an object or as the text of one. Text that does not parse
    // gives an empty object, and so no pairs.
    QJsonObject attributes;
    const QJsonValue data = prospect.value(QLatin1String("data"));
    if (data.isString())
        attributes = QJsonDocument::fromJson(data.toString().toUtf8()).object();
    else
        attributes = data.toObject();

    QVariantList pairs;
    // QJsonObject iterates in key order, so the pairs come out sorted by key.
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        QString text;
        // An array becomes one line: ["a", 2, true] gives "a, 2, true". An element that is null or
        // nested leaves an empty place, so ["a", null, 2] gives "a, , 2".
        if (it.value().isArray()) {
            QStringList parts;
            for (const QJsonValue &e : it.value().toArray())
                parts.append(scalarText(e));
            text = parts.join(QStringLiteral(", "));
        } else {
            text = scalarText(it.value());
        }
        // Blank, null and nested-object values are dropped, so an empty list means there is
        // nothing to show; openCall relies on that count.
        if (text.trimmed().isEmpty())
            continue;
        pairs.append(dataPair(it.key(), text));
    }
    return QVariantMap{
        {kName, textOf(prospect, QLatin1String("name"))},
        {QStringLiteral("phone"), textOf(prospect, QLatin1String("phone"))},
        {QStringLiteral("group"), textOf(prospect.value(QLatin1String("prospect_group")).toObject(),
                                         QLatin1String("name"))},
        {kData, pairs},
    };
}

QString HistoryService::phoneKey(const QString &number)
{
    // Comparing the last ten digits makes different spellings equal: "+91 12345-67890" and
    // "01234567890" both give "1234567890". A shorter number returns all its digits, and text
    // without digits returns an empty key.
    QString digits;
    digits.reserve(number.size());
    for (const QChar c : number) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits.right(10);
}

// ---- detail -----------------------------------------------------------------

void HistoryService::openCall(const QString &callId)
{
    if (callId.isEmpty())
        return;
    // Opening a call makes the replies for the one before it stale, even when the same call is
    // opened again.
    const quint64 gen = ++m_detailGeneration;
    m_openCallId = callId;
    m_messages.clear();
    m_collectedData.clear();
    m_prospect = QVariantMap();
    m_currentCall = QVariantMap();

    // Stays empty when the call is not in the list, and fetchProspectFor then sends nothing.
    QString phone;
    for (const QVariant &v : std::as_const(m_calls)) {
        const QVariantMap row = v.toMap();
        if (row.value(kId).toString() == callId) {
            m_currentCall = row;
            phone = row.value(kNumber).toString();
            break;
        }
    }
    m_prospect = m_currentCall.value(kProspect).toMap();
    const int embeddedPairs = int(m_prospect.value(kData).toList().size());
    qInfo() << "[History] openCall" << callId << "embedded prospect pairs=" << embeddedPairs;
    // Runs for local and backend calls alike, independently of the detail request. The two replies
    // may come in either order, since they fill different members.
    if (embeddedPairs == 0)
        fetchProspectFor(callId, phone);

    // A call in the local log carries its transcript and data with it, so no detail request is
    // made for it.
    const QVariantList log = m_store->callLog();
    for (const QVariant &v : log) {
        const QVariantMap entry = v.toMap();
        if (entry.value(kId).toString() != callId)
            continue;
        for (const QVariant &t : entry.value(QStringLiteral("transcript")).toList()) {
            const QVariantMap m = t.toMap();
            m_messages.append(QVariantMap{{QStringLiteral("content"), m.value(QStringLiteral("content")).toString()},
                                          {QStringLiteral("agent"), m.value(QStringLiteral("agent")).toBool()}});
        }
        for (const QVariant &d : entry.value(kData).toList()) {
            const QVariantMap m = d.toMap();
            m_collectedData.append(dataPair(m.value(kKey).toString(), m.value(kValue).toString()));
        }
        // A backend call opened earlier may have left this set, and its reply is now dropped, so
        // it must be cleared here.
        m_loadingDetail = false;
        emit detailChanged();
        return;
    }

    m_loadingDetail = true;
    // Shows the emptied messages and the known row at once, so the previous call's transcript does
    // not linger while the request runs.
    emit detailChanged();
    const QJsonObject vars{{QStringLiteral("call_id"), callId}};
    QPointer<HistoryService> self(this);
    m_client->query(kGraphQLUrl, kGetCallDetailDoc, vars, m_store->activeToken(),
                    [self, gen, callId](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_detailGeneration || self->m_openCallId != callId)
                            return;
                        self->onCallDetail(callId, data, error);
                    });
}

void HistoryService::onCallDetail(const QString &callId, const QJsonObject &data, const QString &error)
{
    m_loadingDetail = false;
    // After a failure the row and prospect stay visible, and messages and data stay empty from
    // openCall.
    if (!error.isEmpty()) {
        emit detailChanged();
        return;
    }
    m_messages.clear();
    for (const QJsonValue &v : data.value(QStringLiteral("quorbavinth_call_message")).toArray()) {
        const QJsonObject m = v.toObject();
        const QString role = textOf(m, QLatin1String("role"));
        // Both user roles are the caller's side; any other role, including a missing one, counts
        // as the agent. Messages from the local log store this flag directly and carry no role.
        const bool caller = role == QLatin1String("user") || role == QLatin1String("user_1");
        m_messages.append(QVariantMap{{QStringLiteral("content"), textOf(m, QLatin1String("content"))},
                                      {QStringLiteral("agent"), !caller},
                                      {QStringLiteral("role"), role}});
    }
    m_collectedData.clear();
    for (const QJsonValue &v : data.value(QStringLiteral("quorbavinth_call_data")).toArray()) {
        const QJsonObject d = v.toObject();
        m_collectedData.append(dataPair(textOf(d, QLatin1String("key")), textOf(d, QLatin1String("value"))));
    }
    qInfo() << "[History] call detail" << callId << "messages=" << m_messages.size()
            << "collectedData=" << m_collectedData.size()
            << "prospectPairs=" << m_prospect.value(kData).toList().size();
    emit detailChanged();
}

void HistoryService::fetchProspectFor(const QString &callId, const QString &phone)
{
    // Without a usable number there is nothing to match, and the prospect taken from the row stays
    // in place.
    if (phone.isEmpty())
        return;
    const QString key = phoneKey(phone);
    if (key.isEmpty())
        return;
    // The query compares exact text, so the number is rebuilt as "91" plus its key: "01234567890"
    // is looked up as "911234567890".
    const QJsonObject vars{{QStringLiteral("client_id"), m_store->activeClientId()},
                           {QStringLiteral("phone"), QStringLiteral("91") + key}};
    const quint64 gen = m_detailGeneration;
    QPointer<HistoryService> self(this);
    m_client->query(kGraphQLUrl, kGetProspectDoc, vars, m_store->activeToken(),
                    [self, gen, callId](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_detailGeneration || self->m_openCallId != callId
                            || !error.isEmpty())
                            return;
                        const QJsonArray rows = data.value(QStringLiteral("quorbavinth_prospects")).toArray();
                        // With no match, the row's own prospect is kept, which may still hold a
                        // name or group without attributes.
                        if (rows.isEmpty())
                            return;
                        // Replaces the detail's prospect as a whole. The row in the list and
                        // m_currentCall keep the one they had.
                        self->m_prospect = parseProspect(rows.first().toObject());
                        qInfo() << "[History] prospect (phone fallback) pairs="
                                << self->m_prospect.value(kData).toList().size();
                        emit self->detailChanged();
                    });
}
