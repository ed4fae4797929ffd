/*
 * Keeps all values in one QSettings store, under three kinds of key: plain names shared by
 * everyone who signs in, names suffixed with the signed-in user's id, and an auth group for the
 * session. The stored auth/id selects whose suffixed values are seen, so per-user reads come back
 * empty and per-user writes are dropped until saveAuth or updateTokens has stored an id. The call
 * log and the unsent saves are JSON text under a single key, so a change parses and rewrites the
 * whole value. At sign-out forgetStoredTokens moves the tokens from the file into memory, and
 * clearAuth later ends the session.
 */
#include "core/Store.h"

#include "core/Endpoints.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {
// The shared auth/ prefix matters: clearAuth removes these four by dropping the whole group.
const QString kAuthToken = QStringLiteral("auth/auth_token");
const QString kRefreshToken = QStringLiteral("auth/refresh_token");
const QString kAuthId = QStringLiteral("auth/id");
const QString kAuthPhone = QStringLiteral("auth/phone");
} // namespace

// Organization and application are passed explicitly, so the storage location doesn't depend on
// names set on QCoreApplication.
Store::Store(QObject *parent)
    : QObject(parent)
    , m_settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kOrganizationName),
                 QString::fromLatin1(kSettingsApplication))
{
    // Legacy single global values. Only the global value goes: the per-user
    // values stored beneath the same name stay.
    if (m_settings.contains(QStringLiteral("call_log"))) {
        removeGlobalValueOnly(QStringLiteral("call_log"));
        syncPrivate();
    }
    removeGlobalValueOnly(QStringLiteral("last_token_id"));
    removeGlobalValueOnly(QStringLiteral("last_called_number"));
    // The file holds tokens: keep it private even if an older build left it open.
    const QString path = m_settings.fileName();
    // With NativeFormat on Windows fileName() is a registry path, so the check finds no file and
    // no permissions are set.
    if (QFile::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Deletes the value stored at the bare name and puts back what lies beneath it: with "call_log"
// and "call_log/42" stored, only the second remains. When there is no bare value, nothing is
// touched.
void Store::removeGlobalValueOnly(const QString &name)
{
    if (!m_settings.contains(name))
        return;
    // QSettings::remove() also drops every "name/..." key, so keep them aside.
    QList<QPair<QString, QVariant>> keep;
    // Inside the group keys are relative ("42", not "call_log/42"), which is why the name is
    // prefixed again when they are written back.
    m_settings.beginGroup(name);
    const QStringList children = m_settings.allKeys();
    for (const QString &k : children)
        keep.append({k, m_settings.value(k)});
    // The group must be closed before the removal, or the name would be resolved beneath itself.
    m_settings.endGroup();
    m_settings.remove(name);
    for (const auto &kv : keep)
        m_settings.setValue(name + QLatin1Char('/') + kv.first, kv.second);
}

void Store::syncPrivate()
{
    // The sync comes first because it may create the file, and permissions can only be set on a
    // file that exists.
    m_settings.sync();
    const QString path = m_settings.fileName();
    if (QFile::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// For name "call_log" and id "42" this gives "call_log/42". Without a stored id it gives an empty
// string, which callers must check before using it as a key.
QString Store::userKey(const QString &name) const
{
    const QString id = authId();
    if (id.isEmpty())
        return {};
    return name + QLatin1Char('/') + id;
}

QString Store::callLogKey() const
{
    return userKey(QStringLiteral("call_log"));
}

QString Store::userValue(const QString &name) const
{
    const QString key = userKey(name);
    if (key.isEmpty())
        return {};
    return m_settings.value(key).toString();
}

// Doesn't sync, so QSettings writes the value out in its own time; setters that need it on disk at
// once call syncPrivate themselves.
void Store::setUserValue(const QString &name, const QString &value)
{
    const QString key = userKey(name);
    if (key.isEmpty())
        return;
    m_settings.setValue(key, value);
}

QString Store::lastCalledNumber() const { return userValue(QStringLiteral("last_called_number")); }
void Store::setLastCalledNumber(const QString &number) { setUserValue(QStringLiteral("last_called_number"), number); }
QString Store::lastTokenId() const { return userValue(QStringLiteral("last_token_id")); }
void Store::setLastTokenId(const QString &id) { setUserValue(QStringLiteral("last_token_id"), id); }
QString Store::lastAgentMode() const { return userValue(QStringLiteral("last_agent_mode")); }
void Store::setLastAgentMode(const QString &mode) { setUserValue(QStringLiteral("last_agent_mode"), mode); }
QString Store::lastAgentId() const { return userValue(QStringLiteral("last_agent_id")); }
void Store::setLastAgentId(const QString &id) { setUserValue(QStringLiteral("last_agent_id"), id); }

bool Store::darkMode() const
{
    return m_settings.value(QStringLiteral("dark_mode"), false).toBool();
}

void Store::setDarkMode(bool dark)
{
    m_settings.setValue(QStringLiteral("dark_mode"), dark);
}

// While tokens are held, the memory copy answers even if it is empty; the settings are not
// consulted.
QString Store::authToken() const
{
    return m_tokensHeld ? m_heldToken : m_settings.value(kAuthToken).toString();
}

QString Store::refreshToken() const
{
    return m_tokensHeld ? m_heldRefreshToken : m_settings.value(kRefreshToken).toString();
}
QString Store::authId() const { return m_settings.value(kAuthId).toString(); }
QString Store::authPhone() const { return m_settings.value(kAuthPhone).toString(); }

// Stays true after forgetStoredTokens, since the token then comes from memory and auth/id is still
// stored. A new process finds no token and gets false.
bool Store::hasAuth() const
{
    return !authToken().isEmpty() && !authId().isEmpty();
}

QString Store::deviceId()
{
    QString id = m_settings.value(QStringLiteral("device_id")).toString();
    if (id.isEmpty()) {
        // Created on first use and synced straight away, so later runs return the same id.
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        m_settings.setValue(QStringLiteral("device_id"), id);
        syncPrivate();
    }
    return id;
}

// Only "available", "away" or "dnd" is ever returned. Three other stored names are translated on
// reading, for example "offline" to "dnd", and the stored value is left as it was.
QString Store::presenceMode() const
{
    const QString v = m_settings.value(QStringLiteral("presence_mode"), QStringLiteral("away")).toString();
    if (v == QLatin1String("nearby"))
        return QStringLiteral("available");
    if (v == QLatin1String("system"))
        return QStringLiteral("away");
    if (v == QLatin1String("offline"))
        return QStringLiteral("dnd");
    if (v == QLatin1String("available") || v == QLatin1String("away") || v == QLatin1String("dnd"))
        return v;
    return QStringLiteral("away");
}

void Store::setPresenceMode(const QString &mode)
{
    QString v = QStringLiteral("away");
    if (mode == QLatin1String("available") || mode == QLatin1String("dnd"))
        v = mode;
    m_settings.setValue(QStringLiteral("presence_mode"), v);
    syncPrivate();
}

// Puts the entry first, so the log runs from newest to oldest. Stored text that isn't a JSON array
// is replaced by a fresh log. callLogEntryChanged is not emitted here.
void Store::appendCallLog(const QJsonObject &entry)
{
    const QString key = callLogKey();
    if (key.isEmpty())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(m_settings.value(key).toString().toUtf8());
    QJsonArray arr = doc.isArray() ? doc.array() : QJsonArray();
    arr.prepend(entry);
    // With 100 entries stored, the new one makes 101 and the oldest, at the end, is dropped.
    while (arr.size() > kCallLogMax)
        arr.removeLast();
    m_settings.setValue(key, QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
    syncPrivate();
}

void Store::updateCallLog(const QString &id, const QJsonObject &members)
{
    const QString key = callLogKey();
    if (key.isEmpty() || id.isEmpty())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(m_settings.value(key).toString().toUtf8());
    QJsonArray arr = doc.isArray() ? doc.array() : QJsonArray();
    for (qsizetype i = 0; i < arr.size(); ++i) {
        QJsonObject entry = arr.at(i).toObject();
        // A JSON number reads as an empty string here, so only entries whose id is stored as text
        // can match. The first match ends the search, so of duplicates only the newest is changed.
        if (entry.value(QStringLiteral("id")).toString() != id)
            continue;
        const QJsonObject before = entry;
        // An entry {id: "7", note: "a"} with members {note: null, tag: "x"} becomes {id: "7", tag:
        // "x"}; members not named keep their values.
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it.value().isNull())
                entry.remove(it.key());
            else
                entry.insert(it.key(), it.value());
        }
        // Without a real difference there is no disk write and no signal.
        if (entry == before)
            return;
        arr.replace(i, entry);
        m_settings.setValue(key, QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
        syncPrivate();
        emit callLogEntryChanged(id);
        return;
    }
}

QVariantList Store::callLog() const
{
    const QString key = callLogKey();
    if (key.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(m_settings.value(key).toString().toUtf8());
    if (!doc.isArray())
        return {};
    return doc.array().toVariantList();
}

// Stored under a plain name, so the saves of different users share one object and clearAuth leaves
// them in place. Missing or unreadable text gives an empty object.
QJsonObject Store::unsentSaves() const
{
    return QJsonDocument::fromJson(m_settings.value(QStringLiteral("unsent_saves")).toString().toUtf8()).object();
}

void Store::setUnsentSaves(const QJsonObject &outbox)
{
    if (outbox.isEmpty()) {
        // Clearing what is already absent returns early and spares the sync.
        if (!m_settings.contains(QStringLiteral("unsent_saves")))
            return;
        m_settings.remove(QStringLiteral("unsent_saves"));
    } else {
        m_settings.setValue(QStringLiteral("unsent_saves"),
                            QString::fromUtf8(QJsonDocument(outbox).toJson(QJsonDocument::Compact)));
    }
    syncPrivate();
}

void Store::saveAuth(const QString &token, const QString &refreshToken, const QString &id, const QString &phone)
{
    // Held mode has to end here, or authToken and refreshToken would keep answering from memory
    // instead of with the values stored below.
    m_tokensHeld = false;
    m_heldToken.clear();
    m_heldRefreshToken.clear();
    m_settings.setValue(kAuthToken, token);
    m_settings.setValue(kRefreshToken, refreshToken);
    m_settings.setValue(kAuthId, id);
    m_settings.setValue(kAuthPhone, phone);
    syncPrivate();
}

void Store::updateTokens(const QString &token, const QString &refreshToken, const QString &id)
{
    // Writing to the settings while tokens are held would put them back in the file after
    // forgetStoredTokens took them out.
    if (m_tokensHeld) {
        m_heldToken = token;
        m_heldRefreshToken = refreshToken;
    } else {
        m_settings.setValue(kAuthToken, token);
        m_settings.setValue(kRefreshToken, refreshToken);
    }
    const QString stored = authId();
    // An empty id keeps the stored one. A different id also switches which per-user values are
    // seen; those under the old id remain stored.
    if (!id.isEmpty() && id != stored) {
        qWarning() << "[Store] auth/id corrected on refresh:" << stored << "->" << id;
        m_settings.setValue(kAuthId, id);
    }
    syncPrivate();
}

void Store::clearAuth()
{
    m_tokensHeld = false;
    m_heldToken.clear();
    m_heldRefreshToken.clear();
    // Removing the group takes the tokens, id and phone together. Per-user values lie outside it
    // and are found again when the same id signs in.
    m_settings.remove(QStringLiteral("auth"));
    syncPrivate();
}

void Store::forgetStoredTokens()
{
    if (m_tokensHeld)
        return;
    // Both copies must be taken before the flag is set: after that the getters return the held
    // strings, and the tokens would be lost with the removal below.
    m_heldToken = authToken();
    m_heldRefreshToken = refreshToken();
    m_tokensHeld = true;
    m_settings.remove(kAuthToken);
    m_settings.remove(kRefreshToken);
    syncPrivate();
}

bool Store::keypadTones() const
{
    return m_settings.value(QStringLiteral("keypad_tones"), true).toBool();
}

void Store::setKeypadTones(bool on)
{
    m_settings.setValue(QStringLiteral("keypad_tones"), on);
    syncPrivate();
}

QString Store::inputDeviceId() const { return m_settings.value(QStringLiteral("input_device_id")).toString(); }

void Store::setInputDeviceId(const QString &id)
{
    m_settings.setValue(QStringLiteral("input_device_id"), id);
    syncPrivate();
}

QString Store::outputDeviceId() const { return m_settings.value(QStringLiteral("output_device_id")).toString(); }

void Store::setOutputDeviceId(const QString &id)
{
    m_settings.setValue(QStringLiteral("output_device_id"), id);
    syncPrivate();
}

// Gives 20 when nothing is stored. The range is enforced only on writing, so a value edited in the
// file is returned as it stands.
int Store::wrapupSeconds() const
{
    return m_settings.value(QStringLiteral("wrapup_seconds"), 20).toInt();
}

void Store::setWrapupSeconds(int seconds)
{
    // Limits the value to 0 through 600: 900 is stored as 600 and -5 as 0.
    m_settings.setValue(QStringLiteral("wrapup_seconds"), qBound(0, seconds, kWrapupMax));
    syncPrivate();
}

QString Store::dispositionsCache() const { return userValue(QStringLiteral("dispositions_cache")); }

// Builds the key itself rather than using setUserValue, so that it syncs only when something was
// written.
void Store::setDispositionsCache(const QString &json)
{
    const QString key = userKey(QStringLiteral("dispositions_cache"));
    if (key.isEmpty())
        return;
    m_settings.setValue(key, json);
    syncPrivate();
}

QString Store::pelixApiKey() const
{
    return m_settings.value(QStringLiteral("pelix_api_key"), kPelixApiKey).toString();
}

// Falls back independently of activeToken, so effectiveClientId and effectiveToken must be set or
// cleared together; with only one set, the id and token would come from different sources.
QString Store::activeClientId() const
{
    return effectiveClientId.isEmpty() ? authId() : effectiveClientId;
}

QString Store::activeToken() const
{
    return effectiveToken.isEmpty() ? authToken() : effectiveToken;
}
