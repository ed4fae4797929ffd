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
//
// Quitting ends the call in progress, so the install never starts during a
// call: while the program reports call work under way (a call from its
// set-up to the end of its wrap-up, a call waiting to be answered, or the
// call's data still being saved) through setCallWorkUnderway, a verified
// installer waits and starts once that is over, and a quit already under
// way waits too. A program that quits while an install waits starts no
// installer on its way out, and a sign-out withdraws it; the update is
// offered again (dropInstall). Right before it starts, a waiting
// installer's digest is checked once more.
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
    // True while the install the agent asked for waits for the call to end:
    // its download may still run, or the verified installer waits to start.
    Q_PROPERTY(bool installWaiting READ installWaiting NOTIFY changed)
    // True while the installer has started and the program waits for a call
    // that came in meanwhile to end before it quits for it.
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    // What a waiting install waits for: "call" (the call to end), "saves"
    // (the backend to answer the call's requests) or "pause" (a pause in
    // the agent's work). See setCallWorkKind.
    Q_PROPERTY(QString installWaitsFor READ installWaitsFor NOTIFY changed)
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
    bool installWaiting() const;
    bool installing() const { return m_quitWaiting && !m_quitting; }
    QString downloadUrl() const { return m_downloadUrl; }
    // The private directory downloads go to (empty before the first download).
    QString downloadDirectory() const;

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void downloadAndInstall();
    // The agent dismissed the offer: dropInstall(InstallDrop::Dismissal).
    Q_INVOKABLE void dismiss();

    // Whether call work is under way: a call from its set-up to the end of
    // its wrap-up, a call waiting to be answered, or the call's data still
    // being saved. The install waits while it is, and goes ahead once it is
    // over after the change that ended it has run its course: a call that
    // ends as the next one starts, within one step, ends nothing.
    void setCallWorkUnderway(bool underway);
    bool callWorkUnderway() const { return m_callWorkUnderway; }

    // Which call work holds the install back, for the agent to read: a call
    // (set up, in progress, in its wrap-up, or waiting to be answered), the
    // call's requests still unanswered, or the agent's idle moment after
    // them. Call until told otherwise.
    enum class CallWork { Call, Saves, Pause };
    void setCallWorkKind(CallWork kind);
    QString installWaitsFor() const;

    // Why an install the agent asked for, and that has not started, is
    // dropped.
    enum class InstallDrop {
        // The program is ending (called before the quit sequence ends the
        // call, and at aboutToQuit): an installer waiting for the call is
        // deleted and nothing starts on the way out. Once only.
        Quit,
        // The agent signs out or the session expired (called before the
        // sign-out ends the call): the download under way or the installer
        // waiting for the call is withdrawn, its file deleted, and the
        // update offered again. Not once the installer has started, nor on
        // the way out.
        SignOut,
        // The agent dismissed the offer: it is not made again while the
        // program runs, and an installer waiting for the call goes with it.
        Dismissal,
    };
    void dropInstall(InstallDrop why);

signals:
    void changed();

private:
    void setState(const QString &state);
    void onManifestReply(QNetworkReply *reply);
    void onDownloadData();
    void onDownloadFinished(const QString &path);
    void failDownload(const QString &path, const QString &message);
    // A file whose digest is not the manifest's: deleted, and the update fails.
    void discardUnverified(const QString &path);
    void launchInstaller(const QString &path);
    void onCallOver();
    void quitForInstaller();
    void dropDownload();
    void emitIfWaitingChanged(bool before);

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
    bool m_callWorkUnderway = false;
    CallWork m_callWorkKind = CallWork::Call;
    // A verified installer that waits for the call to end.
    QString m_waitingInstaller;
    // The installer has started; the quit waits for the call to end.
    bool m_quitWaiting = false;
    bool m_quitting = false;
    // The end of the call is looked at again on the event loop.
    bool m_callOverQueued = false;
};
