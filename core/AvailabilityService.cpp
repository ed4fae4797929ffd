/*
 * Finds out whether the signed-in user is mapped to an account admin, keeps the user's presence
 * mode, and tells the routing service whether this device takes calls. A fetch asks for
 * permissions first, moves on to the mapping tables when the schema rejects a query, and on
 * success ends in applyMapping, which fills the store's effective client id and token and pushes
 * readiness. Two counters guard late answers: m_fetchGen for the steps of a fetch, m_sessionGen
 * for toggles and availability writes. Readiness pushes are tracked by serial until they are
 * answered, so that the last word can be repeated when an older push might have landed after it.
 */
#include "core/AvailabilityService.h"

#include "core/BackendAnswer.h"
#include "core/GraphQLClient.h"
#include "core/Logging.h"
#include "core/Session.h"
#include "core/Store.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace {
const QString kPermissionsDoc = QStringLiteral(
    "query RbacMePermissions { rbac_me_permissions { member_user_id account_admin_id } }");

const QString kMyAvailabilityDoc = QStringLiteral(
    "query RbacMyAvailability { rbac_my_availability { mapping_id is_available has_mapping } }");

const QString kMyMappingDoc = QStringLiteral(
    "query GetMyMapping($member_user_id: uuid!) { "
    "quorbavinth_rbac_user_mapping(where: { member_user_id: { _eq: $member_user_id } }) "
    "{ id is_available account_admin_id } }");

// Same filter and fields as the query above, but on the unprefixed table and sent to the legacy
// URL. The reply's root key differs too, so each reader has to look up the name that belongs to
// its own query.
const QString kMyMappingLegacyDoc = QStringLiteral(
    "query GetMyMappingLegacy($member_user_id: uuid!) { "
    "rbac_user_mapping(where: { member_user_id: { _eq: $member_user_id } }) "
    "{ id is_available account_admin_id } }");

// mapped_id takes the account admin's id and user_id the signed-in user's. Of the fields returned,
// applyMapping reads just auth_token.
const QString kSignedAuthDoc = QStringLiteral(
    "mutation GetSignedAuth($mapped_id: uuid = \"\", $user_id: uuid = \"\") { "
    "getSignedAuth_v3(request: { mapped_id: $mapped_id, user_id: $user_id }) "
    "{ auth_token id refresh_token status } }");

const QString kSetMyAvailabilityDoc = QStringLiteral(
    "mutation RbacSetMyAvailability($is_available: Boolean!) { "
    "rbac_set_my_availability(is_available: $is_available) { is_available } }");

const QString kUpdateAvailabilityDoc = QStringLiteral(
    "mutation UpdateMyAvailability($member_user_id: uuid!, $is_available: Boolean!) { "
    "update_quorbavinth_rbac_user_mapping(where: { member_user_id: { _eq: $member_user_id } }, "
    "_set: { is_available: $is_available }) { affected_rows returning { id is_available } } }");

const QString kUpdateAvailabilityLegacyDoc = QStringLiteral(
    "mutation UpdateMyAvailabilityLegacy($member_user_id: uuid!, $is_available: Boolean!) { "
    "update_rbac_user_mapping(where: { member_user_id: { _eq: $member_user_id } }, "
    "_set: { is_available: $is_available }) { affected_rows returning { id is_available } } }");

// The three modes setMode accepts; it turns any other text into away.
const QString kAvailable = QStringLiteral("available");
const QString kAway = QStringLiteral("away");
const QString kDnd = QStringLiteral("dnd");

// A missing, null or non-string field gives an empty string, which callers treat as "not there".
QString textOf(const QJsonObject &obj, const char *name)
{
    return obj.value(QLatin1String(name)).toString();
}

// A field that is missing or not a JSON boolean reads as false, so the string "true" counts as
// false as well.
bool flagOf(const QJsonObject &obj, const char *name)
{
    return obj.value(QLatin1String(name)).toBool(false);
}

} // namespace

// A value in the user's own settings wins over the built-in one. The built-in key is used when the
// entry does not exist; an entry that exists but is empty is returned empty.
QString pelixApiKey()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kOrganizationName),
                             QString::fromLatin1(kSettingsApplication));
    return settings.value(QStringLiteral("pelix_api_key"), kPelixApiKey).toString();
}

QString pelixHeartbeatAckUrl()
{
    return kPelixHeartbeatAckUrl;
}

// The store is read during construction, so it must be a valid pointer here. No request is sent
// until fetch or another call asks for one.
AvailabilityService::AvailabilityService(GraphQLClient *gql, Store *store, QObject *parent)
    : QObject(parent)
    , m_gql(gql)
    , m_store(store)
    , m_mode(store->presenceMode())
{
}

// Recognises a rejected schema by the wording of the error, since this is what separates "try the
// next source" from "report and retry". The message is lowered first, so the phrases compared here
// must stay in lower case: "Unknown Field x" matches "unknown field".
bool AvailabilityService::isSchemaError(const QString &message)
{
    const QString m = message.toLower();
    return m.contains(QLatin1String("not found in type")) || m.contains(QLatin1String("unknown field"))
        || m.contains(QLatin1String("no such table")) || m.contains(QLatin1String("validation-failed"));
}

// Away still counts as ready; dnd or a call in progress does not. Withdrawal is not part of this
// answer: pushPelixAvailability and setDeviceBusy check m_withdrawn themselves.
bool AvailabilityService::readyForCalls() const
{
    return m_mode != kDnd && !m_deviceBusy;
}

// Starts the chain again from the permissions query. The retry count is left alone, because the
// retries of handleFetchError come through here and would otherwise never run out.
void AvailabilityService::fetch()
{
    ++m_fetchGen; // whatever an earlier fetch still has in flight is dropped
    m_loading = true;
    m_fetchFailed = false;
    m_awaitingCredentials = false;
    emit changed();
    sendPermissions();
}

// First step of a fetch. An answer leads to applyMapping, directly or after a second query for the
// availability; a schema error leads to the table lookup, and any other error to handleFetchError.
void AvailabilityService::sendPermissions()
{
    const quint64 gen = m_fetchGen;
    QPointer<AvailabilityService> self(this);
    // Kept beside the request so that a refusal can be judged against the token it really carried,
    // even if the store holds a newer one by then.
    const QString bearer = m_store->authToken();
    m_gql->query(
        kGraphQLUrl, kPermissionsDoc, QJsonObject(), bearer,
        GraphQLDetailedCallback([self, gen, bearer](const QJsonObject &data, const QString &err,
                                                    const GraphQLReplyInfo &info) {
            // The pointer has to be tested before the counter, which is read through it. A
            // different counter means that a later fetch or a reset has taken over.
            if (!self || gen != self->m_fetchGen)
                return;
            if (!err.isEmpty()) {
                if (isSchemaError(err)) {
                    qWarning() << "[Availability] rbac_me_permissions unavailable —"
                               << "falling back to the direct table query. err=" << err;
                    self->fetchMappingViaTable();
                } else {
                    self->handleFetchError(err, info.answer, bearer);
                }
                return;
            }
            const QString adminId =
                textOf(data.value(QStringLiteral("rbac_me_permissions")).toObject(), "account_admin_id");
            self->m_retryCount = 0;
            // An admin id equal to the user's own id means the same as none: the user owns the
            // account and is applied as unmapped.
            if (adminId.isEmpty() || adminId == self->m_store->authId()) {
                qInfo() << "[Availability] rbac_me_permissions: no mapping — admin/standalone";
                self->applyMapping(false, QString(), true, QString(), false);
                return;
            }
            qInfo() << "[Availability] rbac_me_permissions: mapped to admin" << adminId;
            self->m_gql->query(
                kGraphQLUrl, kMyAvailabilityDoc, QJsonObject(), self->m_store->authToken(),
                [self, gen, adminId](const QJsonObject &data, const QString &err) {
                    if (!self || gen != self->m_fetchGen)
                        return;
                    if (!err.isEmpty()) {
                        qWarning() << "[Availability] rbac_my_availability failed, assuming available:" << err;
                        // The mapping itself is known at this point, so a failure here does not
                        // fail the fetch: the user is applied as mapped and available, with a
                        // placeholder mapping id.
                        self->applyMapping(true, QStringLiteral("rbac"), true, adminId, false);
                        return;
                    }
                    const QJsonObject mine = data.value(QStringLiteral("rbac_my_availability")).toObject();
                    QString mappingId = textOf(mine, "mapping_id");
                    // The mapping id must not stay empty for a mapped user: toggle does nothing
                    // without one, and writeDbAvailability would not fall back to the direct
                    // mutation.
                    if (mappingId.isEmpty())
                        mappingId = QStringLiteral("rbac");
                    self->applyMapping(true, mappingId, flagOf(mine, "is_available"), adminId, false);
                });
        }));
}

// Second source, used when the permissions query does not exist in the schema. Both a schema error
// and an empty result pass on to the legacy table; other errors go to handleFetchError.
void AvailabilityService::fetchMappingViaTable()
{
    const quint64 gen = m_fetchGen;
    QJsonObject vars;
    vars.insert(QStringLiteral("member_user_id"), m_store->authId());
    QPointer<AvailabilityService> self(this);
    const QString bearer = m_store->authToken();
    m_gql->query(
        kGraphQLUrl, kMyMappingDoc, vars, bearer,
        GraphQLDetailedCallback([self, gen, bearer](const QJsonObject &data, const QString &err,
                                                    const GraphQLReplyInfo &info) {
            if (!self || gen != self->m_fetchGen)
                return;
            if (!err.isEmpty()) {
                if (isSchemaError(err)) {
                    qWarning() << "[Availability] primary mapping query rejected by schema —"
                               << "falling through to legacy. err=" << err;
                    self->fetchLegacyMapping();
                } else {
                    self->handleFetchError(err, info.answer, bearer);
                }
                return;
            }
            const QJsonArray rows = data.value(QStringLiteral("quorbavinth_rbac_user_mapping")).toArray();
            // No row here is not yet proof of being unmapped, since the mapping may still be in
            // the legacy table.
            if (rows.isEmpty()) {
                self->fetchLegacyMapping();
                return;
            }
            self->m_retryCount = 0;
            const QJsonObject row = rows.first().toObject();
            self->applyMapping(true, textOf(row, "id"), flagOf(row, "is_available"), textOf(row, "account_admin_id"),
                               false);
        }));
}

// Last source in the chain. A missing table and an empty result both settle the fetch as "no
// mapping", so the user is treated as an admin; there is nothing further to ask.
void AvailabilityService::fetchLegacyMapping()
{
    const quint64 gen = m_fetchGen;
    QJsonObject vars;
    vars.insert(QStringLiteral("member_user_id"), m_store->authId());
    QPointer<AvailabilityService> self(this);
    const QString bearer = m_store->authToken();
    m_gql->query(
        kLegacyGraphQLUrl, kMyMappingLegacyDoc, vars, bearer,
        GraphQLDetailedCallback([self, gen, bearer](const QJsonObject &data, const QString &err,
                                                    const GraphQLReplyInfo &info) {
            if (!self || gen != self->m_fetchGen)
                return;
            if (!err.isEmpty()) {
                if (isSchemaError(err)) {
                    qWarning() << "[Availability] legacy mapping table is gone —"
                               << "treating as no legacy mapping. err=" << err;
                    self->m_retryCount = 0;
                    self->applyMapping(false, QString(), true, QString(), false);
                } else {
                    self->handleFetchError(err, info.answer, bearer);
                }
                return;
            }
            self->m_retryCount = 0;
            const QJsonArray rows = data.value(QStringLiteral("rbac_user_mapping")).toArray();
            if (rows.isEmpty()) {
                self->applyMapping(false, QString(), true, QString(), false);
                return;
            }
            qInfo() << "[Availability] mapping found in LEGACY undervale table for member" << self->m_store->authId();
            const QJsonObject row = rows.first().toObject();
            self->applyMapping(true, textOf(row, "id"), flagOf(row, "is_available"), textOf(row, "account_admin_id"),
                               true);
        }));
}

// Where each successful path of a fetch ends. With mapped false the other arguments are ignored
// and the user becomes an available admin. With mapped true they are taken over, and legacy
// decides which URL and table later writes use.
void AvailabilityService::applyMapping(bool mapped, const QString &mappingId, bool available, const QString &adminId,
                                       bool legacy)
{
    m_loading = false;
    m_refusal = {};
    if (mapped) {
        m_isAdmin = false;
        m_mappingId = mappingId;
        m_isAvailable = available;
        m_accountAdminId = adminId;
        m_legacy = legacy;
    } else {
        m_isAdmin = true;
        m_isAvailable = true;
        m_mappingId.clear();
        m_accountAdminId.clear();
        m_legacy = false;
    }
    qInfo() << "[Availability] fetch OK: isAdmin=" << m_isAdmin << "isAvailable=" << m_isAvailable
            << "canDial=" << canDial() << "mappingId=" << m_mappingId << "adminId=" << m_accountAdminId
            << "legacy=" << m_legacy;

    // The id to act under: user U mapped to admin A gives A, while an unmapped user, or a mapping
    // without an admin id, gives U.
    m_store->effectiveClientId = (!m_isAdmin && !m_accountAdminId.isEmpty()) ? m_accountAdminId : m_store->authId();

    if (m_isAdmin || m_accountAdminId.isEmpty()) {
        m_store->effectiveToken.clear();
        emit changed();
    } else {
        // For a mapped user changed() waits for the token request to end, well or badly, so that
        // listeners woken by it can find the new token in the store. An answer dropped as outdated
        // emits nothing; the newer fetch does its own telling.
        const quint64 gen = m_fetchGen;
        const QString ownerId = m_accountAdminId;
        QJsonObject vars;
        vars.insert(QStringLiteral("mapped_id"), ownerId);
        vars.insert(QStringLiteral("user_id"), m_store->authId());
        QPointer<AvailabilityService> self(this);
        m_gql->query(kLegacyGraphQLUrl, kSignedAuthDoc, vars, m_store->authToken(),
                     [self, gen, ownerId](const QJsonObject &data, const QString &err) {
                         // A token minted for an earlier fetch or user is never stored.
                         if (!self || gen != self->m_fetchGen)
                             return;
                         // A failed token request leaves the mapping in place and is not repeated
                         // here; the next fetch that finds a mapping asks for a token again.
                         if (!err.isEmpty()) {
                             qWarning() << "[Availability] getSignedAuth_v3 FAILED:" << err;
                             emit self->changed();
                             return;
                         }
                         const QString token =
                             textOf(data.value(QStringLiteral("getSignedAuth_v3")).toObject(), "auth_token");
                         if (token.isEmpty()) {
                             qWarning() << "[Availability] getSignedAuth_v3 returned no token";
                             emit self->changed();
                             return;
                         }
                         self->m_store->effectiveToken = token;
                         qInfo() << "[Availability] effective token minted for owner tenant" << ownerId;
                         emit self->changed();
                     });
    }

    // Sent without waiting for the token request above. It repeats the current readiness after
    // each successful fetch, and sends nothing if the device was withdrawn and the word would be
    // "ready".
    pushPelixAvailability(readyForCalls());
}

void AvailabilityService::setSession(Session *session)
{
    // Drops the old session's connections, so that a replaced session cannot start a fetch and
    // setting the same one twice does not connect twice.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (!m_session)
        return;
    // A fetch refused for the session goes again once its credentials are
    // good again (renewed, or the token taken by the service).
    connect(m_session, &Session::credentialsRestored, this, [this] {
        // A fetch begun in the meantime clears both conditions, so the signal does not start
        // another on top of it.
        if (m_awaitingCredentials && fetchFailed()) {
            qInfo() << "[Availability] the session's credentials are good again — fetching again";
            fetch();
        }
    });
}

// Reports the failure, then decides when the fetch goes again: at once with a newer token, when
// the credentials are restored, or after a growing delay. Listeners hear of each failed attempt,
// including those that will be retried.
void AvailabilityService::handleFetchError(const QString &message, BackendAnswer answer, const QString &bearer)
{
    m_loading = false;
    m_fetchFailed = true;
    qWarning() << "[Availability] fetch FAILED:" << message << "userId=" << m_store->authId();
    emit error(message);
    emit changed();

    // Refused for the session: nothing is decided here about the session
    // (Session renews it); what the refusal means for the fetch is the
    // session's judgement of the token it carried.
    if (answer == BackendAnswer::SessionRefused) {
        // With no session set, a refusal is treated as one to wait out. m_refusal outlives the
        // single fetch and is cleared by applyMapping and reset, so it can link one refusal with
        // the next.
        switch (m_session ? m_session->judgeRefusal(bearer, m_refusal) : Session::Refusal::AwaitCredentials) {
        case Session::Refusal::Replaced: {
            // The session holds a newer token than the one refused: the
            // fetch goes again with it now.
            qInfo() << "[Availability] refused for a token the session has replaced since — fetching again";
            const quint64 gen = m_fetchGen;
            // Goes through the event loop so that the new fetch does not start inside the reply
            // handler of the old one. If another fetch or a reset comes first, the counter differs
            // and this one is dropped. It does not use up a retry.
            QTimer::singleShot(0, this, [this, gen] {
                if (gen == m_fetchGen)
                    fetch();
            });
            return;
        }
        case Session::Refusal::AwaitCredentials:
            // Fetched again once the session's credentials are good again.
            if (!m_session || m_session->credentialsRefused()) {
                // No timer is started: the connection made in setSession picks this up when the
                // credentials are restored.
                m_awaitingCredentials = true;
                return;
            }
            break; // taken back already: retried as any other failure
        case Session::Refusal::Own:
            // Refused so again under a renewed session: the refusal is this
            // request's own, retried as any other.
            break;
        }
    }
    // The delay grows by one base step for each retry, and a slow-down can lengthen it. With a
    // base of 2000 ms and 5000 ms of slow-down left, the first retry waits max(2000, 5000) = 5000
    // ms; a third with no slow-down waits 6000 ms. The count returns to zero when a query of the
    // chain succeeds, not when a new fetch starts.
    if (m_retryCount < kMaxRetries) {
        // A slow-down the service asked for is waited out first.
        const int slowDown = m_session ? m_session->slowDownRemainingMs() : 0;
        const int delay = qMax((m_retryCount + 1) * m_retryBaseMs, slowDown);
        ++m_retryCount;
        const quint64 gen = m_fetchGen;
        QTimer::singleShot(delay, this, [this, gen] {
            if (gen == m_fetchGen)
                fetch();
        });
    }
}

// Saves the mode, writes the availability to the database and pushes readiness. Setting the
// current mode again does none of this.
void AvailabilityService::setMode(const QString &mode)
{
    const QString normalized = (mode == kAvailable || mode == kAway || mode == kDnd) ? mode : kAway;
    if (normalized == m_mode)
        return;
    m_mode = normalized;
    m_store->setPresenceMode(m_mode);
    // Availability has two values and the mode three: away is stored as available, and dnd alone
    // as unavailable.
    m_isAvailable = m_mode != kDnd;
    qInfo() << "[Availability] presence status ->" << m_mode << "available=" << m_isAvailable;

    // Outside the legacy table the mutation is sent even without a mapping id. The legacy path
    // updates a table row directly, so it needs a mapping first.
    if (!m_legacy)
        writeDbAvailability(m_isAvailable);
    else if (!m_mappingId.isEmpty())
        writeDbAvailabilityDirect(m_isAvailable);

    // Goes through readyForCalls rather than m_isAvailable: leaving dnd during a call still pushes
    // ready=false, and the end of the call brings the ready push.
    pushPelixAvailability(readyForCalls());
    emit changed();
}

// Guarded by the session counter and not the fetch counter, so a fetch started meanwhile does not
// cancel the fallback. Success needs no handling, as setMode has already set m_isAvailable; a
// failure does not set it back.
void AvailabilityService::writeDbAvailability(bool available)
{
    const quint64 gen = m_sessionGen;
    QJsonObject vars;
    vars.insert(QStringLiteral("is_available"), available);
    QPointer<AvailabilityService> self(this);
    m_gql->query(kGraphQLUrl, kSetMyAvailabilityDoc, vars, m_store->authToken(),
                 [self, gen, available](const QJsonObject &, const QString &err) {
                     if (!self || gen != self->m_sessionGen || err.isEmpty())
                         return;
                     if (isSchemaError(err) && !self->m_mappingId.isEmpty()) {
                         qWarning() << "[Availability] rbac_set_my_availability unavailable — using direct mutation";
                         self->writeDbAvailabilityDirect(available);
                     } else {
                         qWarning() << "[Availability] writeDbAvailability FAILED:" << err;
                     }
                 });
}

// m_legacy picks the URL and the mutation together, because each table is reached through its own
// endpoint. The callback captures nothing, so it needs no check that the service still exists.
void AvailabilityService::writeDbAvailabilityDirect(bool available)
{
    QJsonObject vars;
    vars.insert(QStringLiteral("member_user_id"), m_store->authId());
    vars.insert(QStringLiteral("is_available"), available);
    m_gql->query(m_legacy ? kLegacyGraphQLUrl : kGraphQLUrl,
                 m_legacy ? kUpdateAvailabilityLegacyDoc : kUpdateAvailabilityDoc, vars, m_store->authToken(),
                 [](const QJsonObject &, const QString &err) {
                     if (!err.isEmpty())
                         qWarning() << "[Availability] writeDbAvailabilityDirect FAILED:" << err;
                 });
}

// Flips the availability on the server first and takes over the value the server returns. One
// toggle runs at a time, and without a mapping id there is no row to change.
void AvailabilityService::toggle()
{
    if (m_updating || m_mappingId.isEmpty())
        return;
    m_updating = true;
    emit changed();

    const quint64 gen = m_sessionGen;
    // Remembered for the reply: a fetch may change m_legacy while the request is out, and the root
    // key must match the mutation that was sent.
    const bool legacy = m_legacy;
    QJsonObject vars;
    vars.insert(QStringLiteral("member_user_id"), m_store->authId());
    vars.insert(QStringLiteral("is_available"), !m_isAvailable);
    QPointer<AvailabilityService> self(this);
    m_gql->query(legacy ? kLegacyGraphQLUrl : kGraphQLUrl,
                 legacy ? kUpdateAvailabilityLegacyDoc : kUpdateAvailabilityDoc, vars, m_store->authToken(),
                 [self, gen, legacy](const QJsonObject &data, const QString &err) {
                     // After a sign-out the answer belongs to nobody.
                     if (!self || gen != self->m_sessionGen)
                         return;
                     // Cleared after the session check on purpose: reset has already cleared it,
                     // and a late answer must not release a toggle started by the next session.
                     self->m_updating = false;
                     if (!err.isEmpty()) {
                         qWarning() << "[Availability] toggle FAILED:" << err;
                         emit self->error(err);
                         emit self->changed();
                         return;
                     }
                     const QString root = legacy ? QStringLiteral("update_rbac_user_mapping")
                                                 : QStringLiteral("update_quorbavinth_rbac_user_mapping");
                     const QJsonArray returning =
                         data.value(root).toObject().value(QStringLiteral("returning")).toArray();
                     // An empty list means that no row was updated, so the value held so far
                     // stays.
                     if (!returning.isEmpty())
                         self->m_isAvailable = flagOf(returning.first().toObject(), "is_available");
                     emit self->changed();
                 });
}

// Moving both counters on makes outstanding fetch, toggle and availability answers from the old
// session harmless. The records of readiness pushes are kept, since those pushes can still reach
// the routing service and the next session has to know about them.
void AvailabilityService::reset()
{
    ++m_sessionGen;
    ++m_fetchGen;
    m_loading = true;
    m_fetchFailed = false;
    m_refusal = {};
    m_awaitingCredentials = false;
    m_updating = false;
    m_isAvailable = false;
    m_isAdmin = false;
    m_mappingId.clear();
    m_accountAdminId.clear();
    // A new session may report the device ready again.
    m_withdrawn = false;
    emit changed();
}

// The flag is stored before any early return, so a later setMode or fetch pushes the right word.
// In dnd the readiness is false whether busy or not, so there is nothing to push.
void AvailabilityService::setDeviceBusy(bool busy)
{
    m_deviceBusy = busy;
    // A withdrawn device is not offered calls again when a call ends.
    if (m_mode == kDnd || (m_withdrawn && readyForCalls()))
        return;
    pushPelixAvailability(readyForCalls());
    qInfo() << "[Availability] device busy=" << busy << "(pelix ready=" << !busy << ")";
    if (debugMode && busy) {
        qInfo().noquote() << "[DEBUG] set ready=false while busy — Pelix will NOT route a second call to this "
                             "device until the current call ends. A waiting-call queue is impossible unless this "
                             "is changed.";
    }
}

// The flag comes first, so that "ready" is held back from here on even when the push below is
// skipped. It stays set until reset.
void AvailabilityService::withdrawDevice()
{
    m_withdrawn = true;
    if (m_mode == kDnd)
        return;
    const QString userId = m_store->authId();
    const QString deviceId = m_store->deviceId();
    if (userId.isEmpty() || deviceId.isEmpty())
        return;
    qInfo() << "[Availability] device withdrawn (pelix ready=" << false << ")";
    // Pushes in flight may reach the routing service after this one: once
    // they are answered, the last word is said again, unless none of them
    // says anything else.
    const bool earlierSayOtherwise = otherWordInFlight(userId, deviceId, false);
    const quint64 serial = sendReadiness(userId, deviceId, false, m_sessionGen);
    if (earlierSayOtherwise)
        sayAgainAfter(serial, userId, deviceId);
}

// Withdrawal blocks the word "ready" but lets "not ready" through. Without both ids the routing
// service could not be told whom the word is about, so nothing is sent.
void AvailabilityService::pushPelixAvailability(bool ready)
{
    if (ready && m_withdrawn)
        return;
    const QString userId = m_store->authId();
    const QString deviceId = m_store->deviceId();
    if (userId.isEmpty() || deviceId.isEmpty())
        return;
    sendReadiness(userId, deviceId, ready, m_sessionGen);
}

namespace {
// The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" would give the same
// key if simply joined.
QString identityKey(const QString &userId, const QString &deviceId)
{
    return userId + QChar(u'\n') + deviceId;
}
} // namespace

// Looks for pushes strictly older than the serial, so the push that carries the serial does not
// hold up its own repeat. Other users and devices do not count.
bool AvailabilityService::pushInFlightBelow(quint64 serial, const QString &userId, const QString &deviceId) const
{
    for (auto it = m_pushesInFlight.cbegin(); it != m_pushesInFlight.cend(); ++it) {
        if (it.key() < serial && it->userId == userId && it->deviceId == deviceId)
            return true;
    }
    return false;
}

// Finds an unanswered push with the opposite word from a session numbered strictly below the
// limit. With a limit of 3, pushes from sessions 0 to 2 count. One carrying the same word is
// ignored, as its late arrival would change nothing.
bool AvailabilityService::otherWordInFlight(const QString &userId, const QString &deviceId, bool ready,
                                            quint64 olderThanSession) const
{
    for (auto it = m_pushesInFlight.cbegin(); it != m_pushesInFlight.cend(); ++it) {
        if (it->ready != ready && it->session < olderThanSession && it->userId == userId && it->deviceId == deviceId)
            return true;
    }
    return false;
}

// Sends one push, records it as in flight and as the last word for this user and device, and
// returns its serial. The session is a parameter because a repeat goes out under the session that
// first said the word, which may no longer be the current one.
quint64 AvailabilityService::sendReadiness(const QString &userId, const QString &deviceId, bool ready, quint64 session)
{
    QUrl url(kPelixSetAvailabilityUrl, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), userId);
    query.addQueryItem(QStringLiteral("device_id"), deviceId);
    query.addQueryItem(QStringLiteral("ready"), ready ? QStringLiteral("true") : QStringLiteral("false"));
    url.setQuery(query);
    // An earlier session's pushes for the same user and device, still
    // unanswered, could reach the routing service after this one: this
    // session's word is said again once they are answered, when any of them
    // says otherwise.
    const bool earlierSessionSaysOtherwise = otherWordInFlight(userId, deviceId, ready, session);
    // Serials rise for the life of the object and are not restarted by reset, so a lower serial
    // means an earlier push, across sessions too.
    const quint64 serial = ++m_pushSerial;
    m_pushesInFlight.insert(serial, Push{session, userId, deviceId, ready});
    m_lastWord.insert(identityKey(userId, deviceId), Word{ready, session});
    if (earlierSessionSaysOtherwise)
        sayAgainAfter(serial, userId, deviceId);
    QPointer<AvailabilityService> self(this);
    m_gql->postWithApiKey(url.toString(QUrl::FullyEncoded), m_store->pelixApiKey(),
                          [self, serial, ready, userId, deviceId](const QJsonObject &, const QString &err) {
                              if (!self)
                                  return;
                              // Has to happen before sayAgainWhenDue, or this push would still
                              // count as in flight and hold back the repeat that waits for it. A
                              // failed push is removed as well and is not retried.
                              self->m_pushesInFlight.remove(serial);
                              if (!err.isEmpty()) {
                                  qWarning() << "[Availability] Pelix set_availability(ready=" << ready
                                             << ") FAILED for clientId=" << userId << "deviceId=" << deviceId << ":"
                                             << err;
                              } else {
                                  qInfo() << "[Availability] Pelix set_availability ready=" << ready
                                          << "OK for clientId=" << userId << "deviceId=" << deviceId;
                              }
                              // Sent before the news goes out, so that whoever waits
                              // for the pushes to end waits for this one too.
                              self->sayAgainWhenDue();
                              emit self->readinessPushFinished(ready, err.isEmpty());
                          });
    return serial;
}

// Keeps one entry for each user and device. A second request moves the limit up instead of adding
// a repeat: an entry waiting on serial 5 that is asked for 8 then waits for the pushes below 8.
void AvailabilityService::sayAgainAfter(quint64 serial, const QString &userId, const QString &deviceId)
{
    for (SayAgain &r : m_sayAgain) {
        if (r.userId == userId && r.deviceId == deviceId) {
            r.after = std::max(r.after, serial);
            return;
        }
    }
    m_sayAgain.append(SayAgain{serial, userId, deviceId});
}

// Push 4 says ready and is unanswered when push 5 says not ready, so an entry waits with limit 5.
// If 5 is answered first, 4 still holds it back; once 4 is answered too, the word goes out again
// as push 6.
void AvailabilityService::sayAgainWhenDue()
{
    QList<SayAgain> due;
    // Due entries are moved out before anything is sent, because sendReadiness may add to
    // m_sayAgain. The index stands still after a removal, as the next entry has moved into its
    // place.
    for (qsizetype i = 0; i < m_sayAgain.size();) {
        const SayAgain &r = m_sayAgain.at(i);
        if (pushInFlightBelow(r.after, r.userId, r.deviceId))
            ++i;
        else
            due.append(m_sayAgain.takeAt(i));
    }
    for (const SayAgain &r : std::as_const(due)) {
        // Looked up now and not when the entry was made, so a word spoken in between is the one
        // repeated.
        const Word word = m_lastWord.value(identityKey(r.userId, r.deviceId));
        sendReadiness(r.userId, r.deviceId, word.ready, word.session);
    }
}
