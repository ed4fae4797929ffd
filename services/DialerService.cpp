/*
 * Serves a dialer's data and call commands over GraphQL and REST, and publishes lists of caller
 * lines, AI agents, dispositions, contacts and inbound numbers as variant maps. A list request
 * raises that list's generation counter, and its reply is applied only while the counter still has
 * the captured value, so a newer request or a reset makes an older reply harmless. One-off
 * operations answer through a callback instead. Inbound numbers are looked up by the ids of the
 * loaded caller lines, so the lines must have arrived first. Credentials come from the store
 * unless a method is handed the id or token of another account.
 */
#include "services/DialerService.h"

#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/JsonNumbers.h"
#include "core/Store.h"

#include <QDebug>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <QHash>
#include <QStringList>

#include <utility>

namespace {

// ---- GraphQL documents -----------------------------------------------------

const QString kGetTokensDoc = QStringLiteral(R"(query GetTokens($client_id: uuid!) {
  quorbavinth_client_tokens(where: {client_id: {_eq: $client_id}, is_active: {_eq: true}}, order_by: {service: asc, name: asc}) {
    id
    name
    service
  }
  quorbavinth_phone_numbers(where: {assigned_to: {_eq: $client_id}}) {
    client_token_id
    is_spam
  }
})");

// Takes no variables: the request is told apart by its bearer token alone. The reply nests the
// list as rbac_client_tokens.tokens, whereas the REST fallback has tokens at the top level.
const QString kRbacClientTokensDoc = QStringLiteral(R"(query RbacClientTokens {
  rbac_client_tokens {
    tokens
  }
})");

// Newest agents come first, so when there are more than the limit it is the oldest that are cut
// off. fetchAgents asks for offset 0 only and never pages on.
const QString kGetAgentsDoc = QStringLiteral(R"(query GetAgents($client_id: uuid!, $limit: Int!, $offset: Int!) {
  quorbavinth_agent(where: {_and: [{client_id: {_eq: $client_id}}, {active: {_eq: true}}]}, order_by: {created_at: desc}, limit: $limit, offset: $offset) {
    id
    name
    purpose
  }
})");

// data_collection may come back as an object or as the text of one, so the reply goes through
// objectOrObjectText.
const QString kAgentSchemaDoc = QStringLiteral(R"(query AgentSchema($agent_id: uuid!) {
  quorbavinth_agent_by_pk(id: $agent_id) {
    data_collection
  }
})");

// Only top-level entries outside any campaign are selected, and their children come nested one
// level deep. The children are asked for without is_default, so they parse as not default.
const QString kGetDispositionsDoc = QStringLiteral(R"(query GetDispositions($client_id: uuid!) {
  quorbavinth_dispositions(where: {client_id: {_eq: $client_id}, campaign_id: {_is_null: true}, deleted: {_eq: false}, parent_id: {_is_null: true}}, order_by: {sort_order: asc}) {
    key
    label
    color
    icon
    is_default
    children(where: {deleted: {_eq: false}}, order_by: {sort_order: asc}) {
      key
      label
      color
      icon
    }
  }
})");

// Used when no agent takes part. It has the same result fields as the agent variant below, so
// createDirectCall reads both replies with one handler.
const QString kMakeDirectCallDoc = QStringLiteral(R"(query MakeDirectCall($number: String!, $client_token_id: uuid!) {
  QuorbavinthCreateDirectCall(request: {number: $number, client_token_id: $client_token_id}) {
    status
    call_id
    message
    websocket
  }
})");

// A document of its own because agent_id is declared as a required uuid: a call without an agent
// has no value that could be sent for it.
const QString kMakeDirectCallAgentDoc = QStringLiteral(R"(query MakeDirectCall($number: String!, $client_token_id: uuid!, $agent_id: uuid!) {
  QuorbavinthCreateDirectCall(request: {number: $number, client_token_id: $client_token_id, agent_id: $agent_id}) {
    status
    call_id
    message
    websocket
  }
})");

// affected_rows tells whether the hang-up reached a call. A reply without an error can still
// report 0 rows, which hangUpCall treats as failure.
const QString kHangUpCallDoc = QStringLiteral(R"(mutation HangUpCall($call_id: uuid = "", $client_id: uuid = "") {
  quorbavinthCallHangUp(request: {call_id: $call_id, client_id: $client_id}) {
    affected_rows
    call_id
  }
})");

// Selects by filter rather than by primary key, so an unknown call gives an empty list and not a
// null object. fetchCallStatus relies on that to report "no such row" without an error.
const QString kCallStatusDoc = QStringLiteral(R"(query CallStatus($call_id: uuid!) {
  quorbavinth_calls(where: {id: {_eq: $call_id}}) {
    call_status
  }
})");

// Several prospects of one client may share a phone number. Ordering by creation time with a limit
// of 1 makes the most recently created one win.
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

// Both ends of the call are fetched together with its type, because the type decides which end is
// the customer.
const QString kCallCustomerDoc = QStringLiteral(R"(query CallCustomer($id: uuid!) {
  quorbavinth_calls_by_pk(id: $id) {
    phone_from
    phone_to
    type
  }
})");

// The _set clause replaces the whole data column; it does not merge into it. Whoever saves must
// therefore send the complete set of pairs, or the pairs left out are lost.
const QString kUpdateProspectDataDoc = QStringLiteral(R"(mutation UpdateProspectData($id: uuid!, $data: jsonb!) {
  update_quorbavinth_prospects_by_pk(pk_columns: {id: $id}, _set: {data: $data}) {
    id
  }
})");

const QString kSaveCallDataDoc = QStringLiteral(R"(mutation SaveCallData($call_id: uuid!, $data: jsonb!) {
  quorbavinth_save_call_data(args: {p_call_id: $call_id, p_data: $data}) {
    id
    key
    value
  }
})");

const QString kSearchContactsDoc = QStringLiteral(R"(query SearchContacts($client_id: uuid = "", $search_term: String = "") {
  SearchContact(client_id: $client_id, search_term: $search_term) {
    results
  }
})");

// Returns every number attached to the given lines, whoever it is assigned to. loadInboundNumbers
// then keeps the rows whose assigned_to is the signed-in user.
const QString kInboundNumbersDoc = QStringLiteral(R"(query InboundNumbers($ids: [uuid!]!) {
  quorbavinth_phone_numbers(where: {client_token_id: {_in: $ids}}, order_by: {did: asc}) {
    id
    did
    need_incoming
    client_token_id
    incoming_agent_id
    assigned_to
  }
})");

// Besides turning incoming calls on, this sets the routing mode and clears the AI agent.
// setInbound mirrors that last effect in the local list, so the two must be changed together.
const QString kEnableInboundDoc = QStringLiteral(R"(mutation EnableInbound($id: uuid!) {
  update_quorbavinth_phone_numbers(where: {id: {_eq: $id}}, _set: {need_incoming: true, incoming_routing_mode: "dashboard", incoming_agent_id: null}) {
    affected_rows
  }
})");

// Leaves incoming_agent_id and the routing mode as they are, so after a disable the local hasAgent
// flag needs no change.
const QString kDisableInboundDoc = QStringLiteral(R"(mutation DisableInbound($id: uuid!) {
  update_quorbavinth_phone_numbers(where: {id: {_eq: $id}}, _set: {need_incoming: false}) {
    affected_rows
  }
})");

// Removes the agent and sets the routing mode but does not touch need_incoming: a number that took
// incoming calls before still does afterwards.
const QString kUnassignInboundDoc = QStringLiteral(R"(mutation UnassignInbound($id: uuid!) {
  update_quorbavinth_phone_numbers(where: {id: {_eq: $id}}, _set: {incoming_agent_id: null, incoming_routing_mode: "dashboard"}) {
    affected_rows
  }
})");

// ---- JSON helpers ----------------------------------------------------------

QString textOf(const QJsonObject &obj, const QString &key)
{
    // Anything but a JSON string, including null, a number or a missing member, reads as empty
    // text. Fields that may hold a number must go through scalarText instead, or their value is
    // lost.
    const QJsonValue v = obj.value(key);
    return v.isString() ? v.toString() : QString();
}

QString textOf(const QJsonObject &obj, const char *key)
{
    return textOf(obj, QString::fromLatin1(key));
}

// Strict on purpose of type: only a JSON true counts. The number 1, the text "true", null and a
// missing member all read as false.
bool trueOf(const QJsonObject &obj, const char *key)
{
    const QJsonValue v = obj.value(QString::fromLatin1(key));
    return v.isBool() && v.toBool();
}

QString compact(const QJsonObject &obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

QString compact(const QJsonArray &arr)
{
    return QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact));
}

// A JSON value that is either an object or the text of one.
QJsonObject objectOrObjectText(const QJsonValue &v)
{
    // A JSON column can arrive already parsed or as encoded text. Text that does not parse, or
    // that holds an array, gives an empty object, and so does null, so callers can iterate the
    // result without checking it.
    if (v.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        return doc.isObject() ? doc.object() : QJsonObject();
    }
    return v.toObject();
}

// affected_rows of a mutation reply; `absent` when missing or not a number.
int rowsOf(const QJsonObject &obj, int absent)
{
    // The caller chooses what a missing count means. hangUpCall passes -1, so no count is still a
    // success; the inbound updates pass 0, so no count is a failure.
    const QJsonValue v = obj.value(QStringLiteral("affected_rows"));
    if (!v.isDouble())
        return absent;
    return jsonnum::truncatedInt(v.toDouble());
}

// A scalar JSON value as plain text: numbers in their shortest decimal form.
QString scalarText(const QJsonValue &v)
{
    // Gives display text for a value of unknown type: 12.5 becomes "12.5", 3.0 becomes "3", true
    // becomes "true", and an object or array becomes its compact JSON. Null and undefined fall to
    // the default and give empty text.
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return compact(v.toObject());
    case QJsonValue::Array:
        return compact(v.toArray());
    default:
        return QString();
    }
}

TokenEntry tokenEntry(const QString &id, const QString &name, const QString &service, bool isSpam)
{
    // Both ways of loading lines build their entries here, so the map keys stay the same.
    // loadInboundNumbers later reads "id" and "name" back from these maps, so renaming a key here
    // breaks it without a compile error.
    return TokenEntry{{QStringLiteral("id"), id},
                      {QStringLiteral("name"), name},
                      {QStringLiteral("service"), service},
                      {QStringLiteral("is_spam"), isSpam}};
}

// The {key, value} items with a key that is not blank, keys trimmed, in order.
QList<std::pair<QString, QString>> keyedValues(const QVariantList &items)
{
    // Only keys are trimmed; values are kept as typed, even when empty. Repeated keys survive, so
    // {" age ", "30"} and {"age", "31"} both come out under "age". What happens then depends on
    // the caller: a JSON object keeps the last one, an array keeps both.
    QList<std::pair<QString, QString>> out;
    for (const QVariant &v : items) {
        const QVariantMap item = v.toMap();
        const QString key = item.value(QStringLiteral("key")).toString().trimmed();
        if (!key.isEmpty())
            out.append({key, item.value(QStringLiteral("value")).toString()});
    }
    return out;
}

QString withoutLeadingZeros(const QString &text)
{
    // Stops at the first character that is not '0', so "00123" gives "123" and "+0123" is
    // unchanged. Text made only of zeros gives an empty string, since the index then reaches the
    // end.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    return text.mid(i);
}

QVariantMap notFound()
{
    // Carries nothing but the "found" flag, the same key that prospectFromRow sets to true, so a
    // receiver must test it before reading the other fields.
    return QVariantMap{{QStringLiteral("found"), false}};
}

} // namespace

// Sends no request; the lists stay as they are initialised until load is called.
DialerService::DialerService(GraphQLClient *gql, Store *store, QObject *parent)
    : QObject(parent)
    , m_client(gql)
    , m_store(store)
{
}

// ---- Caller lines and AI agents ---------------------------------------------

void DialerService::load(bool useRolePath)
{
    // Both flags go up before the first signal, so a handler of either signal sees the whole
    // service as loading. The old lists stay in place until their replies arrive. The role path
    // changes only how the caller lines are fetched; agents and dispositions load the same way in
    // both cases.
    m_loadingTokens = true;
    m_loadingAgents = true;
    emit tokensChanged();
    emit agentsChanged();
    if (useRolePath)
        fetchTokensRbac();
    else
        fetchTokensDirect();
    fetchAgents();
    fetchDispositions();
}

void DialerService::fetchTokensDirect()
{
    // The counter is shared with fetchTokensRbac, so switching from one path to the other also
    // supersedes the earlier request. If this load takes number 5 and another starts before the
    // reply, the counter is 6 and the reply carrying 5 is dropped.
    const quint64 gen = ++m_tokensGen;
    const QJsonObject vars{{QStringLiteral("client_id"), m_store->authId()}};
    // The reply may come after the service is destroyed. The guarded pointer is then null, and it
    // has to be tested before the generation, which is read through it.
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kGetTokensDoc, vars, m_store->authToken(),
                    [self, gen](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_tokensGen)
                            return; // an earlier load's or sign-in's reply
                        // Lowered before any signal goes out, so handlers read the finished state.
                        // On an error the previous list is kept, and tokensChanged is still
                        // emitted because the loading flag changed.
                        self->m_loadingTokens = false;
                        if (!error.isEmpty()) {
                            emit self->loadError(error);
                            emit self->tokensChanged();
                            return;
                        }
                        // The spam flag sits on the phone number, not on the line, so the flags
                        // are first gathered by line id and then joined to the lines below. A line
                        // with no phone number row counts as not spam.
                        QHash<QString, bool> spam;
                        const QJsonArray numbers = data.value(QStringLiteral("quorbavinth_phone_numbers")).toArray();
                        for (const QJsonValue &v : numbers) {
                            const QJsonObject row = v.toObject();
                            const QString lineId = textOf(row, "client_token_id");
                            if (!lineId.isEmpty())
                                spam.insert(lineId, trueOf(row, "is_spam"));
                        }
                        QVariantList list;
                        const QJsonArray rows = data.value(QStringLiteral("quorbavinth_client_tokens")).toArray();
                        for (const QJsonValue &v : rows) {
                            const QJsonObject row = v.toObject();
                            const QString id = textOf(row, "id");
                            list.append(tokenEntry(id, textOf(row, "name"), textOf(row, "service"),
                                                   spam.value(id, false)));
                        }
                        self->m_tokens = list;
                        emit self->tokensChanged();
                    });
}

void DialerService::fetchTokensRbac()
{
    const quint64 gen = ++m_tokensGen;
    // Kept in the handler so that the fallback uses the same credentials as this attempt, even if
    // the store's active token changes while the request is under way.
    const QString token = m_store->activeToken();
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kRbacClientTokensDoc, QJsonObject(), token,
                    [self, gen, token](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_tokensGen)
                            return;
                        if (!error.isEmpty()) {
                            qWarning() << "[Dialer] rbac_client_tokens action failed —"
                                       << "falling back to the REST endpoint. err=" << error;
                            // The fallback continues the same load: it gets this generation rather
                            // than a new one, and the loading flag stays up until its reply. No
                            // loadError is emitted yet, since the REST endpoint may still deliver
                            // the list.
                            self->postRbacTokensFallback(token, gen);
                            return;
                        }
                        self->m_loadingTokens = false;
                        self->applyRbacTokens(data.value(QStringLiteral("rbac_client_tokens"))
                                                  .toObject()
                                                  .value(QStringLiteral("tokens"))
                                                  .toArray());
                        emit self->tokensChanged();
                    });
}

void DialerService::postRbacTokensFallback(const QString &token, quint64 gen)
{
    // Last step of the role path. A failure here is the one reported through loadError; the
    // previous list then stays, and tokensChanged is emitted either way because loading has ended.
    QPointer<DialerService> self(this);
    m_client->postJson(kRbacTokensUrl, QJsonObject(), token,
                       [self, gen](const QJsonObject &data, const QString &error) {
                           if (!self || gen != self->m_tokensGen)
                               return;
                           self->m_loadingTokens = false;
                           if (!error.isEmpty()) {
                               qWarning() << "[Dialer] rbac tokens REST fallback FAILED:" << error;
                               emit self->loadError(error);
                           } else {
                               self->applyRbacTokens(data.value(QStringLiteral("tokens")).toArray());
                           }
                           emit self->tokensChanged();
                       });
}

void DialerService::applyRbacTokens(const QJsonArray &tokens)
{
    // Replaces the list but emits nothing: both callers lower the loading flag first and emit
    // tokensChanged afterwards. Here the spam flag comes with the element itself, so no join with
    // phone numbers is needed.
    QVariantList list;
    for (const QJsonValue &v : tokens) {
        const QJsonObject t = v.toObject();
        list.append(tokenEntry(textOf(t, "id"), textOf(t, "name"), textOf(t, "service"), trueOf(t, "is_spam")));
    }
    m_tokens = list;
    if (!tokens.isEmpty()) {
        // Member names only: the element may carry a token value.
        qInfo() << "[Dialer] rbac token fields:" << tokens.first().toObject().keys().join(QStringLiteral(", "));
    }
    qInfo() << "[Dialer] rbac tokens loaded:" << tokens.size();
}

void DialerService::fetchAgents()
{
    // Agents have a counter of their own, so a newer request for caller lines does not discard an
    // agents reply, and the other way round.
    const quint64 gen = ++m_agentsGen;
    // Asks for the first page alone; kAgentsPageSize is therefore also the largest number of
    // agents that can be listed.
    const QJsonObject vars{{QStringLiteral("client_id"), m_store->authId()},
                           {QStringLiteral("limit"), kAgentsPageSize},
                           {QStringLiteral("offset"), 0}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kGetAgentsDoc, vars, m_store->authToken(),
                    [self, gen](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_agentsGen)
                            return;
                        self->m_loadingAgents = false;
                        if (!error.isEmpty()) {
                            emit self->loadError(error);
                            emit self->agentsChanged();
                            return;
                        }
                        QVariantList list;
                        const QJsonArray rows = data.value(QStringLiteral("quorbavinth_agent")).toArray();
                        for (const QJsonValue &v : rows) {
                            const QJsonObject row = v.toObject();
                            list.append(AgentEntry{{QStringLiteral("id"), textOf(row, "id")},
                                                   {QStringLiteral("name"), textOf(row, "name")},
                                                   {QStringLiteral("purpose"), textOf(row, "purpose")}});
                        }
                        self->m_agents = list;
                        emit self->agentsChanged();
                    });
}

void DialerService::fetchAgentSchema(const QString &agentId, AgentSchemaCallback callback)
{
    // An empty id is answered at once, before this method returns, with no fields and no error.
    // Otherwise the callback runs later, from the reply, so a caller must cope with both orders.
    // It does not run at all if the service is destroyed first.
    if (agentId.isEmpty()) {
        if (callback)
            callback(QVariantList(), QString());
        return;
    }
    const QJsonObject vars{{QStringLiteral("agent_id"), agentId}};
    // No generation is taken here: the result goes to the callback and not into shared state, so
    // overlapping requests each answer their own caller, and reset does not cancel them.
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kAgentSchemaDoc, vars, m_store->authToken(),
                    [self, cb = std::move(callback)](const QJsonObject &data, const QString &error) {
                        if (!self || !cb)
                            return;
                        if (!error.isEmpty()) {
                            cb(QVariantList(), error);
                            return;
                        }
                        const QJsonObject collection = objectOrObjectText(
                            data.value(QStringLiteral("quorbavinth_agent_by_pk"))
                                .toObject()
                                .value(QStringLiteral("data_collection")));
                        // required_values maps a field's name to its description. If it is missing
                        // or not an object, the list stays empty and is still reported as a
                        // success, meaning the agent collects nothing.
                        const QJsonValue required = collection.value(QStringLiteral("required_values"));
                        QVariantList fields;
                        if (required.isObject()) {
                            const QJsonObject members = required.toObject();
                            // QJsonObject iterates in ascending order of member name.
                            for (auto it = members.begin(); it != members.end(); ++it) {
                                // A member that is not an object still yields a field with its
                                // key, only with an empty type and description.
                                const QJsonObject f = it.value().toObject();
                                fields.append(QVariantMap{{QStringLiteral("key"), it.key()},
                                                          {QStringLiteral("type"), textOf(f, "type")},
                                                          {QStringLiteral("description"), textOf(f, "description")}});
                            }
                        }
                        qInfo() << "[Dialer] agent schema fields:" << fields.size();
                        cb(fields, QString());
                    });
}

// Empties the per-user lists and cancels the replies that would refill them. It sends no request,
// so load has to follow for the next user. The counters are raised before the signals, so a
// request started by a signal handler gets a fresh number and is not cancelled here.
void DialerService::reset()
{
    // Replies still on their way belong to the previous user: drop them.
    ++m_sessionGen;
    // The counters from here on belong to one list each and are also raised by every new fetch of
    // that list. m_sessionGen, in contrast, is not raised by the inbound updates, which only need
    // to know whether a reset came between.
    ++m_tokensGen;
    ++m_agentsGen;
    ++m_dispositionsGen;
    ++m_contactsGen;
    ++m_inboundGen;

    // The dispositions are not cleared here; fetchDispositions replaces them with the cached
    // catalogue or the built-ins as soon as the next load starts.
    m_tokens.clear();
    m_agents.clear();
    m_contacts.clear();
    m_inboundNumbers.clear();
    // Nothing has been loaded for the next user, so lines and agents count as loading rather than
    // as empty.
    m_loadingTokens = true;
    m_loadingAgents = true;
    // The dropped reply can no longer lower this flag, so it has to be lowered here or it would
    // stay up until the next inbound load finished.
    m_loadingInbound = false;
    emit tokensChanged();
    emit agentsChanged();
    emit contactsChanged();
    emit inboundNumbersChanged();
}

// ---- Dispositions -----------------------------------------------------------

DispositionOption DialerService::dispositionFromJson(const QJsonObject &row)
{
    // Children are parsed by the same function. The recursion ends at a row without a "children"
    // array, because a missing member reads as an empty one. Rows from the backend and rows from
    // the cache have the same shape, so this parser serves both.
    QVariantList children;
    const QJsonArray kids = row.value(QStringLiteral("children")).toArray();
    for (const QJsonValue &v : kids)
        children.append(dispositionFromJson(v.toObject()));
    return DispositionOption{{QStringLiteral("key"), textOf(row, "key")},
                             {QStringLiteral("label"), textOf(row, "label")},
                             {QStringLiteral("color"), textOf(row, "color")},
                             {QStringLiteral("icon"), textOf(row, "icon")},
                             {QStringLiteral("isDefault"), trueOf(row, "is_default")},
                             {QStringLiteral("children"), children}};
}

QVariantList DialerService::defaultDispositions()
{
    // The label is a QString because it is the result of tr at the time of the call; the other
    // members can stay literals. The list is built anew on each call, so it follows the
    // translation then in force.
    struct Builtin
    {
        const char *key;
        QString label;
        const char *color;
        const char *icon;
    };
    const Builtin builtins[] = {
        {"interested", tr("Interested"), "#22c55e", "check"},
        {"not_interested", tr("Not interested"), "#ef4444", "x"},
        {"callback", tr("Callback later"), "#f59e0b", "clock"},
        {"no_answer", tr("No answer"), "#94a3b8", "phone-off"},
        {"wrong_number", tr("Wrong number"), "#94a3b8", "phone-off"},
        {"follow_up", tr("Needs follow-up"), "#a78bfa", "arrow-up-right"},
        {"transferred", tr("Transferred"), "#60a5fa", "shuffle"},
        {"do_not_call", tr("Do not call"), "#ef4444", "phone-off"},
    };
    QVariantList list;
    for (const Builtin &b : builtins) {
        list.append(DispositionOption{{QStringLiteral("key"), QString::fromLatin1(b.key)},
                                      {QStringLiteral("label"), b.label},
                                      {QStringLiteral("color"), QString::fromLatin1(b.color)},
                                      {QStringLiteral("icon"), QString::fromLatin1(b.icon)},
                                      {QStringLiteral("isDefault"), false},
                                      {QStringLiteral("children"), QVariantList()}});
    }
    return list;
}

QString DialerService::defaultDispositionKey() const
{
    // Looks at top-level entries only, in list order, and the first one marked wins. Empty text
    // means that no entry is marked as the default.
    for (const QVariant &v : m_dispositions) {
        const QVariantMap opt = v.toMap();
        if (opt.value(QStringLiteral("isDefault")).toBool())
            return opt.value(QStringLiteral("key")).toString();
    }
    return QString();
}

void DialerService::fetchDispositions()
{
    // Works in two steps: something usable is shown at once, from the cache or the built-ins, and
    // the backend's catalogue replaces it when the reply comes. The counter is raised first, so
    // even a call that stops early for lack of a client id drops an older reply.
    const quint64 gen = ++m_dispositionsGen;

    QVariantList cached;
    const QString cacheText = m_store->dispositionsCache();
    if (!cacheText.isEmpty()) {
        // Cache text that does not parse or is not an array gives no rows, and is then handled
        // just like a missing cache.
        const QJsonDocument doc = QJsonDocument::fromJson(cacheText.toUtf8());
        const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray();
        for (const QJsonValue &v : rows)
            cached.append(dispositionFromJson(v.toObject()));
    }
    if (!cached.isEmpty()) {
        m_dispositions = cached;
        emit dispositionsChanged();
    } else {
        // This user has no catalogue of their own yet: the built-ins, never
        // what an earlier user's load left on screen.
        const QVariantList builtins = defaultDispositions();
        // Compared first, so views are not told to rebuild when the built-ins are already showing.
        if (m_dispositions != builtins) {
            m_dispositions = builtins;
            emit dispositionsChanged();
        }
    }

    // Without an active account there is no catalogue to ask for, so the list set above stands.
    const QString clientId = m_store->activeClientId();
    if (clientId.isEmpty())
        return;
    const QJsonObject vars{{QStringLiteral("client_id"), clientId}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kGetDispositionsDoc, vars, m_store->activeToken(),
                    [self, gen](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_dispositionsGen)
                            return;
                        if (!error.isEmpty()) {
                            qWarning() << "[Dialer] disposition catalog fetch failed, keeping"
                                       << self->m_dispositions.size() << "cached/default entries:" << error;
                            return;
                        }
                        const QJsonArray rows = data.value(QStringLiteral("quorbavinth_dispositions")).toArray();
                        // An empty reply is an answer, not a failure: the account has no
                        // catalogue, so the built-ins replace whatever the cache had shown. An
                        // error, handled above, keeps the shown list instead.
                        if (rows.isEmpty()) {
                            qInfo() << "[Dialer] no disposition catalog configured — using defaults";
                            self->m_dispositions = defaultDispositions();
                            emit self->dispositionsChanged();
                            return;
                        }
                        QVariantList list;
                        for (const QJsonValue &v : rows)
                            list.append(dispositionFromJson(v.toObject()));
                        self->m_dispositions = list;
                        // The raw rows are cached, not the parsed list. The parser reads
                        // "is_default" while parsed entries carry "isDefault", so caching the
                        // parsed form would lose the default mark on the next load.
                        self->m_store->setDispositionsCache(compact(rows));
                        qInfo() << "[Dialer] disposition catalog loaded:" << list.size() << "entries";
                        emit self->dispositionsChanged();
                    });
}

// ---- Call operations --------------------------------------------------------

void DialerService::createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                                     CreateCallCallback callback)
{
    // The callback gets call id, media URL and error text; an empty error means the call was
    // started. The phone number is passed on as given, with no normalisation here.
    QJsonObject vars{{QStringLiteral("number"), number}, {QStringLiteral("client_token_id"), tokenId}};
    const bool withAgent = !agentId.isEmpty();
    // This flag picks both the variables and the document, so agent_id is sent exactly when the
    // document declares it.
    if (withAgent)
        vars.insert(QStringLiteral("agent_id"), agentId);
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, withAgent ? kMakeDirectCallAgentDoc : kMakeDirectCallDoc, vars,
                    m_store->authToken(),
                    GraphQLDetailedCallback([self, cb = std::move(callback)](const QJsonObject &data,
                                                                             const QString &error,
                                                                             const GraphQLReplyInfo &info) {
                        if (!self || !cb)
                            return;
                        if (!error.isEmpty()) {
                            qWarning() << "[Dialer] createDirectCall FAILED:" << error;
                            // The agent reads why: the service's own words, or
                            // that it did not answer (a refused connection or a
                            // time-out says nothing of the call).
                            cb(QString(), QString(),
                               info.answer == BackendAnswer::NoAnswer ? tr("The service did not answer") : error);
                            return;
                        }
                        const QJsonObject result = data.value(QStringLiteral("QuorbavinthCreateDirectCall")).toObject();
                        const QString media = textOf(result, "websocket");
                        const QString callId = textOf(result, "call_id");
                        // The media URL decides success: without it the call cannot be used here,
                        // even if the backend returned a call id. The reply carries no GraphQL
                        // error in that case, so the text comes from its message field, or from a
                        // fixed sentence when that is empty.
                        if (media.isEmpty()) {
                            QString message = textOf(result, "message");
                            if (message.isEmpty())
                                message = tr("Failed to start call");
                            if (!callId.isEmpty())
                                qWarning() << "[Dialer] createDirectCall: backend created call" << callId
                                           << "without a media URL:" << message;
                            else
                                qWarning() << "[Dialer] createDirectCall FAILED:" << message;
                            cb(QString(), QString(), message);
                            return;
                        }
                        cb(callId, media, QString());
                    }));
}

void DialerService::hangUpCall(const QString &callId, const QString &clientId, const QString &token,
                               std::function<void(bool ok)> done)
{
    // Without a call id nothing is sent, and done hears false before this method returns.
    if (callId.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    const QString ownToken = m_store->authToken();
    // The other account's id and token are used only as a pair, and only if the token differs from
    // the agent's own. With a client id but an empty token, for example, both values fall back to
    // the agent's own, so id and token never come from different accounts.
    const bool ownerScoped = !clientId.isEmpty() && !token.isEmpty() && token != ownToken;
    const QJsonObject vars{{QStringLiteral("call_id"), callId},
                           {QStringLiteral("client_id"), ownerScoped ? clientId : m_store->authId()}};
    // The handler captures no pointer to the service and uses only its own copies, so done is
    // still told the result if the service is destroyed while the hang-up is under way.
    m_client->query(kGraphQLUrl, kHangUpCallDoc, vars, ownerScoped ? token : ownToken,
                    [callId, ownerScoped, done = std::move(done)](const QJsonObject &data, const QString &error) {
                        if (!error.isEmpty()) {
                            qWarning() << "[Dialer] hangUpCall FAILED:" << error;
                            if (done)
                                done(false);
                            return;
                        }
                        // Only a count of exactly 0 is a failure. With affected_rows 1 the result
                        // is true, and with the count missing it is -1 and also true; with 0 the
                        // request went through but ended no call, so done gets false.
                        const int rows =
                            rowsOf(data.value(QStringLiteral("quorbavinthCallHangUp")).toObject(), -1);
                        if (rows != 0) {
                            qInfo() << "[Dialer] hangUpCall OK for" << callId << compact(data);
                        } else {
                            qWarning() << "[Dialer] hangUpCall affected 0 rows for" << callId
                                       << (ownerScoped ? "(owner-scoped)" : "(own tenant)")
                                       << "— the carrier leg was NOT ended:" << compact(data);
                        }
                        if (done)
                            done(rows != 0);
                    });
}

void DialerService::fetchCallStatus(const QString &callId, CallStatusCallback callback, const QString &token)
{
    // The callback gets status and error. An empty id gives an error at once; an unknown call
    // gives both values empty, so an empty status alone does not mean that the request failed.
    if (callId.isEmpty()) {
        if (callback)
            callback(QString(), QStringLiteral("no call id"));
        return;
    }
    const QJsonObject vars{{QStringLiteral("call_id"), callId}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kCallStatusDoc, vars, token.isEmpty() ? m_store->authToken() : token,
                    [self, cb = std::move(callback)](const QJsonObject &data, const QString &error) {
                        if (!self || !cb)
                            return;
                        if (!error.isEmpty()) {
                            cb(QString(), error);
                            return;
                        }
                        const QJsonArray rows = data.value(QStringLiteral("quorbavinth_calls")).toArray();
                        if (rows.isEmpty()) {
                            cb(QString(), QString());
                            return;
                        }
                        // scalarText keeps a status that comes as a number. A null status turns
                        // into empty text and looks the same to the caller as a call that was not
                        // found.
                        cb(scalarText(rows.first().toObject().value(QStringLiteral("call_status"))), QString());
                    });
}

void DialerService::mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                                  MergeCallback callback)
{
    // The merge can fail in two ways, and the callback hears of both as false with a text: the
    // request itself fails, or the reply arrives but carries a refusal in its "error" member.
    const QJsonObject body{{QStringLiteral("call_id"), callId},
                           {QStringLiteral("number"), number},
                           {QStringLiteral("client_token_id"), tokenId}};
    qInfo() << "[Dialer] mergeIntoCall: adding" << number << "to call" << callId;
    QPointer<DialerService> self(this);
    m_client->postJson(kMergeIntoCallUrl, body, m_store->authToken(),
                       [self, callId, number, cb = std::move(callback)](const QJsonObject &data,
                                                                        const QString &error) {
                           if (!self)
                               return;
                           if (!error.isEmpty()) {
                               qWarning() << "[Dialer] mergeIntoCall FAILED:" << error;
                               if (cb)
                                   cb(false, error);
                               return;
                           }
                           // Only non-empty text counts as a refusal. The success reported further
                           // down means that the service accepted the request, not that the added
                           // party has answered.
                           const QString rejected = textOf(data, "error");
                           if (!rejected.isEmpty()) {
                               qWarning() << "[Dialer] mergeIntoCall rejected:" << rejected;
                               if (cb)
                                   cb(false, rejected);
                               return;
                           }
                           qInfo() << "[Dialer] mergeIntoCall OK —" << number << "dialling into" << callId;
                           if (cb)
                               cb(true, QString());
                       });
}

void DialerService::reportCallUpdate(const QJsonObject &report, std::function<void(bool ok)> done)
{
    // The endpoint takes the report wrapped as input.request. The envelope is built once and sent
    // again unchanged on every retry, starting with attempt 0.
    const QJsonObject envelope{
        {QStringLiteral("input"), QJsonObject{{QStringLiteral("request"), report}}}};
    postCallReport(envelope, 0, std::move(done));
}

void DialerService::postCallReport(const QJsonObject &envelope, int attempt, std::function<void(bool ok)> done)
{
    QPointer<DialerService> self(this);
    m_client->postJson(kCallWebhookUrl, envelope, QString(),
                       [self, envelope, attempt, done = std::move(done)](const QJsonObject &, const QString &error) {
                           // Ends the chain on success, on the last permitted attempt, or when the
                           // service is gone and cannot send again. Attempts count from 0, so with
                           // a limit of 3 there would be four posts in all. done gets true only if
                           // this last post succeeded.
                           if (error.isEmpty() || !self || attempt >= kReportMaxAttempt) {
                               if (done)
                                   done(error.isEmpty());
                               return;
                           }
                           // The wait grows by one step each time: with a step of 1000 ms the
                           // pauses are 1000, 2000 and 3000 ms. The service is the timer's
                           // context, so a pause that is pending when the service is destroyed
                           // ends without another post.
                           QTimer::singleShot((attempt + 1) * self->m_reportRetryStepMs, self.data(),
                                              [self, envelope, attempt, done]() {
                                                  if (self)
                                                      self->postCallReport(envelope, attempt + 1, done);
                                              });
                       });
}

// ---- Prospects and collected data -------------------------------------------

QVariantList DialerService::dataPairsFromJson(const QJsonValue &data)
{
    // Accepts an object or its text and lists the members in ascending order of key. Anything else
    // gives an empty list.
    const QJsonObject obj = objectOrObjectText(data);
    QVariantList pairs;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const QJsonValue v = it.value();
        QString value;
        if (v.isArray()) {
            // Arrays are flattened for display: ["a", 2, true] becomes "a, 2, true". An object
            // inside an array appears as compact JSON, and a null leaves an empty piece between
            // the commas.
            QStringList parts;
            const QJsonArray arr = v.toArray();
            for (const QJsonValue &e : arr)
                parts.append(scalarText(e));
            value = parts.join(QStringLiteral(", "));
        } else {
            value = scalarText(v);
        }
        pairs.append(DataPair{{QStringLiteral("key"), it.key()}, {QStringLiteral("value"), value}});
    }
    return pairs;
}

ProspectInfo DialerService::prospectFromRow(const QJsonObject &row)
{
    // Uses scalarText, so a numeric id or phone is kept as text. A prospect without a group has a
    // null there, which reads as an empty object and gives an empty group name.
    return ProspectInfo{
        {QStringLiteral("found"), true},
        {QStringLiteral("id"), scalarText(row.value(QStringLiteral("id")))},
        {QStringLiteral("name"), scalarText(row.value(QStringLiteral("name")))},
        {QStringLiteral("phone"), scalarText(row.value(QStringLiteral("phone")))},
        {QStringLiteral("group"),
         scalarText(row.value(QStringLiteral("prospect_group")).toObject().value(QStringLiteral("name")))},
        {QStringLiteral("data"), dataPairsFromJson(row.value(QStringLiteral("data")))}};
}

void DialerService::fetchProspect(const QString &callId, const QString &phone, ProspectCallback callback,
                                  const QString &ownerClientId, const QString &ownerToken)
{
    // The callback is the only result of this lookup, so without one no request is made.
    if (!callback)
        return;
    // Drops everything that is not a digit, then keeps the last ten and puts 91 in front. "+91
    // 55555 01234" and "055555 01234" both become "915555501234", so different spellings find the
    // same prospect. A shorter input is used whole: "123" becomes "91123".
    QString digits;
    for (const QChar c : phone) {
        if (c.isDigit())
            digits.append(c);
    }
    const QString key = digits.right(10);
    qInfo() << "[Dialer] fetchProspect input phone=" << phone << "-> 91" << key;
    // With no digits the query would search for the bare prefix, so the lookup ends here with "not
    // found".
    if (key.isEmpty()) {
        qWarning() << "[Dialer] fetchProspect: no phone digits — cannot look up prospect";
        callback(notFound());
        return;
    }
    // Id and token fall back separately, each to the store's active value. A caller looking into
    // another account should therefore pass both.
    const QString clientId = ownerClientId.isEmpty() ? m_store->activeClientId() : ownerClientId;
    const QString bearer = ownerToken.isEmpty() ? m_store->activeToken() : ownerToken;
    qInfo() << "[Dialer] fetchProspect call=" << callId << "phone=91" << key << "owner=" << clientId
            << "scoped=" << !ownerToken.isEmpty();
    const QJsonObject vars{{QStringLiteral("client_id"), clientId},
                           {QStringLiteral("phone"), QStringLiteral("91") + key}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kGetProspectDoc, vars, bearer,
                    [self, key, cb = std::move(callback)](const QJsonObject &data, const QString &error) {
                        if (!self)
                            return;
                        // A failed request and a missing prospect give the same "not found"
                        // result; only the log tells them apart.
                        if (!error.isEmpty()) {
                            qWarning() << "[Dialer] fetchProspect FAILED:" << error;
                            cb(notFound());
                            return;
                        }
                        const QJsonArray rows = data.value(QStringLiteral("quorbavinth_prospects")).toArray();
                        if (rows.isEmpty()) {
                            qInfo() << "[Dialer] no prospect for 91" << key;
                            cb(notFound());
                            return;
                        }
                        const ProspectInfo info = prospectFromRow(rows.first().toObject());
                        qInfo() << "[Dialer] prospect matched:" << info.value(QStringLiteral("name")).toString();
                        cb(info);
                    });
}

void DialerService::resolveCustomerNumber(const QString &callId, const QString &token,
                                          CustomerNumberCallback callback)
{
    // As in fetchProspect, no callback means no request. Failures of every kind are reported as an
    // empty number, so the caller has one case to handle.
    if (!callback)
        return;
    if (callId.isEmpty()) {
        callback(QString());
        return;
    }
    const QJsonObject vars{{QStringLiteral("id"), callId}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kCallCustomerDoc, vars, token.isEmpty() ? m_store->activeToken() : token,
                    [self, cb = std::move(callback)](const QJsonObject &data, const QString &error) {
                        if (!self)
                            return;
                        if (!error.isEmpty()) {
                            qWarning() << "[Dialer] resolveCustomerNumber FAILED:" << error;
                            cb(QString());
                            return;
                        }
                        // An outbound call was placed to the customer, so phone_to is taken; any
                        // other type, even a missing one, takes phone_from. An unknown call is
                        // null in the reply, reads as an empty object and ends as an empty number.
                        // Leading zeros go: "0123" becomes "123".
                        const QJsonObject call = data.value(QStringLiteral("quorbavinth_calls_by_pk")).toObject();
                        const bool outbound = textOf(call, "type") == QLatin1String("outbound");
                        cb(withoutLeadingZeros(textOf(call, outbound ? "phone_to" : "phone_from")));
                    });
}

void DialerService::updateProspectData(const QString &prospectId, const QVariantList &items,
                                       UpdateProspectCallback callback, const QString &token)
{
    if (prospectId.isEmpty()) {
        if (callback)
            callback(false);
        return;
    }
    // This object replaces everything stored for the prospect, so an empty or all-blank item list
    // stores an empty object. Values are written as JSON strings, and if a key occurs twice the
    // later value wins.
    QJsonObject obj;
    for (const auto &[key, value] : keyedValues(items))
        obj.insert(key, value);
    const QJsonObject vars{{QStringLiteral("id"), prospectId}, {QStringLiteral("data"), obj}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kUpdateProspectDataDoc, vars, token.isEmpty() ? m_store->activeToken() : token,
                    [self, cb = std::move(callback)](const QJsonObject &data, const QString &error) {
                        if (!self)
                            return;
                        // An update by primary key that matches no row returns null without an
                        // error. Success therefore needs the id in the reply as well as the
                        // absence of an error.
                        const QString id = textOf(
                            data.value(QStringLiteral("update_quorbavinth_prospects_by_pk")).toObject(), "id");
                        const bool ok = error.isEmpty() && !id.isEmpty();
                        if (!ok)
                            qWarning() << "[Dialer] updateProspectData FAILED:" << error;
                        else
                            qInfo() << "[Dialer] prospect data saved to quorbavinth_prospects" << id;
                        if (cb)
                            cb(ok);
                    });
}

void DialerService::saveCollectedData(const QString &callId, const QVariantList &items,
                                      std::function<void(SaveOutcome)> done)
{
    // Stays empty both when there is no call id and when no item has a usable key, so one check
    // below covers the two. Unlike the prospect update, repeated keys are all sent, in their
    // order.
    QJsonArray arr;
    if (!callId.isEmpty()) {
        for (const auto &[key, value] : keyedValues(items)) {
            arr.append(QJsonObject{{QStringLiteral("key"), key},
                                   {QStringLiteral("value"), value},
                                   {QStringLiteral("type"), QStringLiteral("external")}});
        }
    }
    if (arr.isEmpty()) {
        if (done)
            done(BackendAnswer::Refused);
        return;
    }
    const QJsonObject vars{{QStringLiteral("call_id"), callId}, {QStringLiteral("data"), arr}};
    // Always the agent's own token, whichever account the call belonged to.
    const QString bearer = m_store->authToken();
    // The service itself is not captured, so done hears the outcome even if the service has been
    // destroyed. The token travels along because the store may hold another one by the time of the
    // reply, and the outcome must name the one this save was sent with.
    m_client->query(kGraphQLUrl, kSaveCallDataDoc, vars, bearer,
                    GraphQLDetailedCallback([done = std::move(done), bearer](const QJsonObject &, const QString &error,
                                                                             const GraphQLReplyInfo &info) {
                        const SaveOutcome outcome(info.answer, info.slowDown, info.retryAfterMs, bearer);
                        // The switch only chooses the log line. In each case done gets the full
                        // outcome, including the wait the backend asked for, and decides what
                        // happens next.
                        switch (outcome.answer) {
                        case BackendAnswer::Data:
                            qInfo() << "[Dialer] save_call_data backend OK";
                            break;
                        case BackendAnswer::Refused:
                            qWarning() << "[Dialer] save_call_data refused by the backend:" << error;
                            break;
                        case BackendAnswer::SessionRefused:
                            qWarning() << "[Dialer] save_call_data: the session's credentials were refused (kept "
                                          "for a renewed session):"
                                       << error;
                            break;
                        case BackendAnswer::NoAnswer:
                            qWarning() << "[Dialer] save_call_data got no answer from the backend (kept to send again):"
                                       << error;
                            break;
                        }
                        if (done)
                            done(outcome);
                    }));
}

// ---- Contacts and inbound numbers -------------------------------------------

void DialerService::searchContacts(const QString &term)
{
    // Raised before the length check, so a term that has become too short also cancels the search
    // in flight. If "an" is being searched and the user deletes a letter, the list is emptied and
    // the late reply for "an" cannot fill it again.
    const quint64 gen = ++m_contactsGen;
    const QString trimmed = term.trimmed();
    if (trimmed.size() < 2) {
        m_contacts.clear();
        emit contactsChanged();
        return;
    }
    const QJsonObject vars{{QStringLiteral("client_id"), m_store->authId()},
                           {QStringLiteral("search_term"), trimmed}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kSearchContactsDoc, vars, m_store->authToken(),
                    [self, gen](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_contactsGen)
                            return; // a newer search (or a sign-out) decides the list
                        // Emptied before the error check, so a failed search shows no contacts
                        // rather than those of an earlier term. The error itself is neither logged
                        // nor signalled.
                        self->m_contacts.clear();
                        if (error.isEmpty()) {
                            const QJsonArray results = data.value(QStringLiteral("SearchContact"))
                                                           .toObject()
                                                           .value(QStringLiteral("results"))
                                                           .toArray();
                            for (int i = 0; i < results.size() && i < kMaxContacts; ++i) {
                                const QJsonObject r = results.at(i).toObject();
                                // Results name their fields differently, so the first non-empty
                                // one counts: name, then full_name, then a translated placeholder.
                                // The phone below is sought in the same way but may stay empty.
                                QString name = textOf(r, "name");
                                if (name.isEmpty())
                                    name = textOf(r, "full_name");
                                if (name.isEmpty())
                                    name = tr("Unknown");
                                QString phone = textOf(r, "phone");
                                if (phone.isEmpty())
                                    phone = textOf(r, "phone_number");
                                if (phone.isEmpty())
                                    phone = textOf(r, "mobile");
                                self->m_contacts.append(
                                    ContactEntry{{QStringLiteral("name"), name}, {QStringLiteral("phone"), phone}});
                            }
                        }
                        emit self->contactsChanged();
                    });
}

void DialerService::loadInboundNumbers()
{
    // Needs the caller lines, so it must be called after they have loaded. Raising the counter
    // first means that a call with no lines still stops an older reply from filling the list.
    const quint64 gen = ++m_inboundGen;
    if (m_tokens.isEmpty()) {
        m_inboundNumbers.clear();
        emit inboundNumbersChanged();
        return;
    }
    QJsonArray ids;
    // Line names are captured with the request, so the reply is matched with the lines it was
    // asked for, even if m_tokens has been replaced by then.
    QHash<QString, QString> lineNames;
    for (const QVariant &v : std::as_const(m_tokens)) {
        const QVariantMap t = v.toMap();
        const QString id = t.value(QStringLiteral("id")).toString();
        // The query takes a list of uuids, and an empty text is not one; a single such id could
        // make the whole request fail.
        if (id.isEmpty())
            continue;
        ids.append(id);
        lineNames.insert(id, t.value(QStringLiteral("name")).toString());
    }
    m_loadingInbound = true;
    emit inboundNumbersChanged();
    const QJsonObject vars{{QStringLiteral("ids"), ids}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kInboundNumbersDoc, vars, m_store->authToken(),
                    [self, gen, lineNames](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_inboundGen)
                            return;
                        // Flag and list are reset for success and failure alike, so after an error
                        // the list is empty and no longer loading.
                        self->m_loadingInbound = false;
                        self->m_inboundNumbers.clear();
                        if (!error.isEmpty()) {
                            qWarning() << "[Dialer] loadInboundNumbers FAILED:" << error;
                        } else {
                            const QString me = self->m_store->authId();
                            const QJsonArray rows = data.value(QStringLiteral("quorbavinth_phone_numbers")).toArray();
                            for (const QJsonValue &v : rows) {
                                const QJsonObject row = v.toObject();
                                if (textOf(row, "assigned_to") != me)
                                    continue;
                                // The line's name is what is shown as the number. Only a line
                                // without a name falls back to the did, with a plus added if it
                                // has none: "15550100" becomes "+15550100".
                                QString number = lineNames.value(textOf(row, "client_token_id"));
                                if (number.isEmpty()) {
                                    number = textOf(row, "did");
                                    if (!number.startsWith(QLatin1Char('+')))
                                        number.prepend(QLatin1Char('+'));
                                }
                                self->m_inboundNumbers.append(InboundNumberEntry{
                                    {QStringLiteral("id"), textOf(row, "id")},
                                    {QStringLiteral("number"), number},
                                    {QStringLiteral("enabled"), trueOf(row, "need_incoming")},
                                    {QStringLiteral("hasAgent"), !textOf(row, "incoming_agent_id").isEmpty()},
                                    {QStringLiteral("mine"), true}});
                            }
                            qInfo() << "[Dialer] inbound numbers:" << self->m_inboundNumbers.size();
                        }
                        emit self->inboundNumbersChanged();
                    });
}

void DialerService::setInbound(const QString &phoneNumberId, bool enabled)
{
    if (phoneNumberId.isEmpty())
        return;
    // The switch is shown in its new position before the backend has confirmed it. If the update
    // fails, the list is reloaded rather than switched back by hand, which also picks up other
    // changes.
    for (QVariant &v : m_inboundNumbers) {
        QVariantMap entry = v.toMap();
        if (entry.value(QStringLiteral("id")).toString() == phoneNumberId) {
            entry.insert(QStringLiteral("enabled"), enabled);
            // toMap returned a copy, so the changed entry has to be stored back into the list.
            v = entry;
            break;
        }
    }
    emit inboundNumbersChanged();

    // The session counter is read, not raised: switching two numbers in quick succession must not
    // make the first reply look outdated. Only a reset between request and reply does.
    const quint64 gen = m_sessionGen;
    const QJsonObject vars{{QStringLiteral("id"), phoneNumberId}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, enabled ? kEnableInboundDoc : kDisableInboundDoc, vars, m_store->authToken(),
                    [self, gen, enabled, phoneNumberId](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_sessionGen)
                            return; // signed out since: nothing of that user's list is left
                        const int rows =
                            rowsOf(data.value(QStringLiteral("update_quorbavinth_phone_numbers")).toObject(), 0);
                        // No error but 0 rows means that the update matched no number this user
                        // may change, so it counts as a failure. A missing count is read as 0 as
                        // well.
                        if (!error.isEmpty() || rows == 0) {
                            qWarning() << "[Dialer] setInbound" << enabled << "FAILED rows=" << rows
                                       << "err=" << error;
                            self->loadInboundNumbers();
                            return;
                        }
                        qInfo() << "[Dialer] setInbound OK enabled=" << enabled << "rows=" << rows;
                        if (!enabled)
                            return;
                        // Enabling also removed the number's AI agent on the backend.
                        for (QVariant &v : self->m_inboundNumbers) {
                            QVariantMap entry = v.toMap();
                            if (entry.value(QStringLiteral("id")).toString() != phoneNumberId)
                                continue;
                            // The signal is sent only if there was an agent to remove; otherwise
                            // the list already matches the backend.
                            if (entry.value(QStringLiteral("hasAgent")).toBool()) {
                                entry.insert(QStringLiteral("hasAgent"), false);
                                v = entry;
                                emit self->inboundNumbersChanged();
                            }
                            break;
                        }
                    });
}

void DialerService::unassignInbound(const QString &phoneNumberId)
{
    if (phoneNumberId.isEmpty())
        return;
    // Unlike setInbound, nothing is changed locally in advance; the list keeps showing the agent
    // until the reload after the reply. The session counter again drops replies that arrive after
    // a reset.
    const quint64 gen = m_sessionGen;
    const QJsonObject vars{{QStringLiteral("id"), phoneNumberId}};
    QPointer<DialerService> self(this);
    m_client->query(kGraphQLUrl, kUnassignInboundDoc, vars, m_store->authToken(),
                    [self, gen](const QJsonObject &data, const QString &error) {
                        if (!self || gen != self->m_sessionGen)
                            return;
                        const int rows =
                            rowsOf(data.value(QStringLiteral("update_quorbavinth_phone_numbers")).toObject(), 0);
                        if (!error.isEmpty() || rows == 0)
                            qWarning() << "[Dialer] unassignInbound FAILED rows=" << rows << "err=" << error;
                        else
                            qInfo() << "[Dialer] unassignInbound OK rows=" << rows;
                        // Reloads after success and failure alike, so the list shows the backend's
                        // state in both cases.
                        self->loadInboundNumbers();
                    });
}
