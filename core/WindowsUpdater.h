#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;
class QTimer;

// True when version text `a` is newer than `b`: dot-separated parts compared
// as numbers (the text before a "-"; not a number counts 0; missing parts 0).
bool isNewerVersion(const QString &a, const QString &b);

// The file name of the installer for `version`: only 0-9, A-Z, a-z, "." and
// "-" of the version are kept, so the name never leaves its directory.
QString installerFileName(const QString &version);

// True when an installer at `url` may be downloaded for the manifest at
// `manifestUrl`: https, on the manifest's own host (letter case ignored).
bool isAcceptedInstallerUrl(const QString &url, const QString &manifestUrl);

// Keeps the application current: reads the update manifest shortly after
// start and every six hours, offers a newer version, and at the agent's
// request downloads the installer into a private directory, verifies its
// SHA-256 digest, starts it and quits.
class WindowsUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY changed)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(int downloadPercent READ downloadPercent NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    static constexpr int kFirstCheckMs = 8000;
    static constexpr int kCheckPeriodMs = 21600000;
    static constexpr int kQuitDelayMs = 1200;

    // What the updater does with the outside world; tests replace them so no
    // installer ever runs and the process does not quit.
    struct Hooks
    {
        QString manifestUrl;                 // empty: the update manifest of the endpoints
        int firstCheckMs = kFirstCheckMs;    // below 0: no check after start
        int checkPeriodMs = kCheckPeriodMs;
        int quitDelayMs = kQuitDelayMs;
        // Starts the installer detached; true when it started.
        std::function<bool(const QString &path, const QStringList &arguments)> launch;
        // Ends the application.
        std::function<void()> quit;
    };

    explicit WindowsUpdater(QNetworkAccessManager *nam, QObject *parent = nullptr);
    WindowsUpdater(QNetworkAccessManager *nam, Hooks hooks, QObject *parent = nullptr);
    ~WindowsUpdater() override;

    QString currentVersion() const { return m_currentVersion; }
    QString latestVersion() const { return m_latestVersion; }
    bool updateAvailable() const { return m_updateAvailable; }
    QString releaseNotes() const { return m_releaseNotes; }
    QString state() const { return m_state; }
    int downloadPercent() const { return m_downloadPercent; }
    QString errorMessage() const { return m_errorMessage; }
    QString downloadUrl() const { return m_downloadUrl; }
    // The private directory downloads go to (empty before the first download).
    QString downloadDirectory() const;

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void downloadAndInstall();
    Q_INVOKABLE void dismiss();

signals:
    void changed();

private:
    void setState(const QString &state);
    void onManifestReply(QNetworkReply *reply);
    void onDownloadData();
    void onDownloadFinished(const QString &path);
    void failDownload(const QString &path, const QString &message);
    void launchInstaller(const QString &path);

    QNetworkAccessManager *m_nam;
    Hooks m_hooks;
    QTimer *m_periodicTimer;
    QPointer<QNetworkReply> m_downloadReply;
    QFile *m_downloadFile = nullptr;
    std::unique_ptr<QTemporaryDir> m_downloadDir;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    bool m_writeFailed = false;
    QString m_currentVersion = QStringLiteral("1.4.2");
    QString m_latestVersion;
    QString m_releaseNotes;
    QString m_downloadUrl;
    QString m_expectedDigest;
    QString m_state = QStringLiteral("idle");
    QString m_errorMessage;
    int m_downloadPercent = 0;
    bool m_updateAvailable = false;
    bool m_dismissed = false;
};
