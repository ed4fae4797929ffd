#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantList>

// The per-user settings store: session tokens and ids, device id, appearance
// and audio choices, presence, wrap-up length, each user's last dialler
// choices, the cached dispositions catalogue and the local call log.
class Store : public QObject
{
    Q_OBJECT
public:
    explicit Store(QObject *parent = nullptr);

    static constexpr int kCallLogMax = 100;
    static constexpr int kWrapupMax = 600;

    // Invokable from the interface.
    Q_INVOKABLE QString lastCalledNumber() const;
    Q_INVOKABLE void setLastCalledNumber(const QString &number);
    Q_INVOKABLE QString lastTokenId() const;
    Q_INVOKABLE void setLastTokenId(const QString &id);
    Q_INVOKABLE QString lastAgentMode() const;
    Q_INVOKABLE void setLastAgentMode(const QString &mode);
    Q_INVOKABLE QString lastAgentId() const;
    Q_INVOKABLE void setLastAgentId(const QString &id);
    Q_INVOKABLE bool darkMode() const;
    Q_INVOKABLE void setDarkMode(bool dark);

    QString authToken() const;
    QString refreshToken() const;
    QString authId() const;
    QString authPhone() const;
    bool hasAuth() const;
    QString deviceId();

    QString presenceMode() const;
    void setPresenceMode(const QString &mode);

    void appendCallLog(const QJsonObject &entry);
    // Replaces the members of the signed-in user's entry with this id that
    // `members` names (a null value removes one); callLogEntryChanged
    // follows when that changed the entry.
    void updateCallLog(const QString &id, const QJsonObject &members);
    QVariantList callLog() const;
    // Saves of call data the backend has not answered yet ({"saves": [...]},
    // each with the id of the agent who made it; see CallDataOutbox), kept
    // across runs. An empty object removes them.
    QJsonObject unsentSaves() const;
    void setUnsentSaves(const QJsonObject &outbox);

    void saveAuth(const QString &token, const QString &refreshToken, const QString &id, const QString &phone);
    void updateTokens(const QString &token, const QString &refreshToken, const QString &id);
    void clearAuth();
    // A sign-out has begun: the session's tokens leave the settings file at
    // once (a quit or a crash from here on starts signed out), and are held
    // in memory only, for the requests that end the session, until
    // clearAuth. A renewal meanwhile is kept in memory too.
    void forgetStoredTokens();
    // The tokens are held in memory only (forgetStoredTokens ran).
    bool tokensHeldInMemory() const { return m_tokensHeld; }

    bool keypadTones() const;
    void setKeypadTones(bool on);
    QString inputDeviceId() const;
    void setInputDeviceId(const QString &id);
    QString outputDeviceId() const;
    void setOutputDeviceId(const QString &id);
    int wrapupSeconds() const;
    void setWrapupSeconds(int seconds);

    QString dispositionsCache() const;
    void setDispositionsCache(const QString &json);

    // API key of the routing service; defaults to the built-in key.
    QString pelixApiKey() const;

    QString userKey(const QString &name) const;
    QString callLogKey() const;

    QString activeClientId() const;
    QString activeToken() const;

signals:
    // An entry of the signed-in user's call log was changed in place.
    void callLogEntryChanged(const QString &id);

public:
    // Path of the backing settings file.
    QString fileName() const { return m_settings.fileName(); }

    // Run-time session state of the account that owns the agent's calls.
    QString effectiveClientId;
    QString effectiveToken;

private:
    QString userValue(const QString &name) const;
    void setUserValue(const QString &name, const QString &value);
    void removeGlobalValueOnly(const QString &name);
    // Writes pending values to disk and keeps the file private to the user.
    void syncPrivate();

    QSettings m_settings;
    bool m_tokensHeld = false;
    QString m_heldToken;
    QString m_heldRefreshToken;
};
