#include "core/WindowsUpdater.h"

#include "core/Endpoints.h"
#include "core/platform/InstallerLauncher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {
// A manifest is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxManifestBytes = 1 << 20;
constexpr int kTransferTimeoutMs = 30000;

int versionPart(const QString &part)
{
    bool ok = false;
    const int v = part.section(QLatin1Char('-'), 0, 0).toInt(&ok, 10);
    return ok ? v : 0;
}

QString jsonText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}
} // namespace

bool isNewerVersion(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    const qsizetype n = qMax(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = i < pa.size() ? versionPart(pa.at(i)) : 0;
        const int y = i < pb.size() ? versionPart(pb.at(i)) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

QString installerFileName(const QString &version)
{
    QString safe;
    for (const QChar c : version) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' || u == '-')
            safe += c;
    }
    return QStringLiteral("QuorbavinthDialer-Setup-%1.exe").arg(safe);
}

bool isAcceptedInstallerUrl(const QString &url, const QString &manifestUrl)
{
    const QUrl u(url);
    const QUrl m(manifestUrl);
    return u.isValid() && u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !u.host().isEmpty()
           && u.host(QUrl::FullyDecoded).compare(m.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0;
}

WindowsUpdater::WindowsUpdater(QNetworkAccessManager *nam, QObject *parent)
    : WindowsUpdater(nam, Hooks{}, parent)
{
}

WindowsUpdater::WindowsUpdater(QNetworkAccessManager *nam, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_nam(nam)
    , m_hooks(std::move(hooks))
    , m_periodicTimer(new QTimer(this))
{
    if (m_hooks.manifestUrl.isEmpty())
        m_hooks.manifestUrl = kUpdateManifestUrl;
    if (!m_hooks.launch)
        m_hooks.launch = &launchInstallerDetached;
    if (!m_hooks.quit)
        m_hooks.quit = [] { QCoreApplication::quit(); };
    if (m_hooks.firstCheckMs >= 0)
        QTimer::singleShot(m_hooks.firstCheckMs, this, &WindowsUpdater::checkForUpdates);
    m_periodicTimer->setInterval(m_hooks.checkPeriodMs);
    connect(m_periodicTimer, &QTimer::timeout, this, &WindowsUpdater::checkForUpdates);
    m_periodicTimer->start();
    // Nothing is installed on the way out.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { dropInstall(InstallDrop::Quit); });
}

WindowsUpdater::~WindowsUpdater()
{
    dropDownload();
}

QString WindowsUpdater::downloadDirectory() const
{
    return m_downloadDir ? m_downloadDir->path() : QString();
}

bool WindowsUpdater::installWaiting() const
{
    return m_callWorkUnderway && !m_quitting
           && (m_state == QLatin1String("downloading") || !m_waitingInstaller.isEmpty() || m_quitWaiting);
}

void WindowsUpdater::emitIfWaitingChanged(bool before)
{
    if (installWaiting() != before)
        emit changed();
}

void WindowsUpdater::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

void WindowsUpdater::checkForUpdates()
{
    if (m_state == QLatin1String("checking") || m_state == QLatin1String("downloading"))
        return;
    // An install under way (waiting for the call, or quitting) is not
    // replaced by a new offer.
    if (!m_waitingInstaller.isEmpty() || m_quitWaiting)
        return;
    setState(QStringLiteral("checking"));
    m_errorMessage.clear();
    QNetworkRequest request{QUrl(m_hooks.manifestUrl)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = m_nam->get(request);
    // A reply that announces more than the cap is given up at its headers,
    // one that brings more as soon as it has. (Progress reports come at most
    // every 100 ms, so they cannot be the measure: a fast host would have
    // sent everything before the next one.)
    const auto giveUpWhenTooLarge = [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((length.isValid() && length.toLongLong() > kMaxManifestBytes) || reply->bytesAvailable() > kMaxManifestBytes)
            reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, giveUpWhenTooLarge);
    connect(reply, &QNetworkReply::readyRead, reply, giveUpWhenTooLarge);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onManifestReply(reply); });
}

void WindowsUpdater::onManifestReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qInfo() << "[Updater] check failed:" << reply->errorString();
        m_errorMessage = tr("Couldn't reach the update server");
        setState(QStringLiteral("error"));
        emit changed();
        return;
    }
    const QJsonObject manifest = QJsonDocument::fromJson(reply->read(kMaxManifestBytes)).object();
    m_latestVersion = jsonText(manifest, "version");
    m_downloadUrl = jsonText(manifest, "url");
    m_releaseNotes = jsonText(manifest, "notes");
    m_expectedDigest = jsonText(manifest, "sha256").trimmed().toLower();

    if (!m_downloadUrl.isEmpty() && !isAcceptedInstallerUrl(m_downloadUrl, m_hooks.manifestUrl)) {
        qWarning() << "[Updater] refusing off-host installer:" << m_downloadUrl;
        m_downloadUrl.clear();
        m_errorMessage = tr("Update rejected: unexpected download location");
        setState(QStringLiteral("error"));
        emit changed();
        return;
    }

    m_updateAvailable = !m_latestVersion.isEmpty() && isNewerVersion(m_latestVersion, m_currentVersion)
                        && !m_dismissed;
    qInfo() << "[Updater] current=" << m_currentVersion << "latest=" << m_latestVersion
            << "updateAvailable=" << m_updateAvailable;
    setState(m_updateAvailable ? QStringLiteral("available") : QStringLiteral("checked"));
    emit changed();
}

void WindowsUpdater::downloadAndInstall()
{
    // Already verified and waiting for the call, or already started.
    if (!m_waitingInstaller.isEmpty() || m_quitWaiting)
        return;
    if (m_downloadUrl.isEmpty()) {
        checkForUpdates();
        return;
    }
    if (m_state == QLatin1String("downloading"))
        return;

    // A private directory (owner only) of this run, made on the first download.
    if (!m_downloadDir) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/QuorbavinthDialer-update-XXXXXX"));
        if (dir->isValid())
            m_downloadDir = std::move(dir);
    }
    if (!m_downloadDir) {
        m_errorMessage = tr("Could not write the update file");
        setState(QStringLiteral("error"));
        emit changed();
        return;
    }
    const QString path = m_downloadDir->filePath(installerFileName(m_latestVersion));

    m_downloadFile = new QFile(path, this);
    if (!m_downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_errorMessage = tr("Could not write the update file");
        delete m_downloadFile;
        m_downloadFile = nullptr;
        setState(QStringLiteral("error"));
        emit changed();
        return;
    }
    m_hash.reset();
    m_writeFailed = false;
    m_downloadPercent = 0;
    setState(QStringLiteral("downloading"));

    QNetworkRequest request{QUrl(m_downloadUrl)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = m_nam->get(request);
    m_downloadReply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // Without an announced length there is no percentage (Qt reports the
        // received size as the total once such a download ends).
        if (reply != m_downloadReply || total <= 0 || !reply->header(QNetworkRequest::ContentLengthHeader).isValid())
            return;
        const int percent = int(received * 100 / total);
        if (percent != m_downloadPercent) {
            m_downloadPercent = percent;
            emit changed();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_downloadReply)
            onDownloadData();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
        if (reply == m_downloadReply)
            onDownloadFinished(path);
    });
}

void WindowsUpdater::onDownloadData()
{
    const QByteArray data = m_downloadReply->readAll();
    if (data.isEmpty() || !m_downloadFile)
        return;
    // The digest is taken from exactly the bytes written to the file.
    m_hash.addData(data);
    if (m_downloadFile->write(data) != data.size())
        m_writeFailed = true;
}

void WindowsUpdater::failDownload(const QString &path, const QString &message)
{
    QFile::remove(path);
    m_errorMessage = message;
    setState(QStringLiteral("error"));
    emit changed();
}

void WindowsUpdater::discardUnverified(const QString &path)
{
    qWarning() << "[Updater] sha256 mismatch — discarding" << path;
    failDownload(path, tr("Update failed verification and was discarded"));
}

void WindowsUpdater::onDownloadFinished(const QString &path)
{
    QNetworkReply *reply = m_downloadReply;
    onDownloadData();
    m_downloadReply = nullptr;
    reply->deleteLater();
    if (m_downloadFile) {
        if (!m_downloadFile->flush())
            m_writeFailed = true;
        m_downloadFile->close();
        delete m_downloadFile;
        m_downloadFile = nullptr;
    }

    if (reply->error() != QNetworkReply::NoError) {
        failDownload(path, tr("Download failed — please try again"));
        return;
    }
    if (m_writeFailed) {
        failDownload(path, tr("Could not write the update file"));
        return;
    }
    // Nothing is started that the manifest did not vouch for.
    if (m_expectedDigest.isEmpty()) {
        qWarning() << "[Updater] manifest has no sha256 — installer not verified, discarding" << path;
        failDownload(path, tr("Update failed verification and was discarded"));
        return;
    }
    if (QString::fromLatin1(m_hash.result().toHex()) != m_expectedDigest) {
        discardUnverified(path);
        return;
    }
    m_downloadPercent = 100;
    setState(QStringLiteral("ready"));
    emit changed();
    if (m_quitting) {
        QFile::remove(path);
        return;
    }
    // Starting the installer quits the program, which would end the call:
    // it waits until the call is over.
    if (m_callWorkUnderway) {
        qInfo() << "[Updater] installer verified — it starts when the call has ended";
        m_waitingInstaller = path;
        emit changed();
        return;
    }
    launchInstaller(path);
}

void WindowsUpdater::launchInstaller(const QString &path)
{
    qInfo() << "[Updater] launching installer:" << path;
    if (!m_hooks.launch(path, {QStringLiteral("/SILENT"), QStringLiteral("/NORESTART")})) {
        // The installer stays where it is, also after this process ends.
        m_downloadDir->setAutoRemove(false);
        m_errorMessage = tr("Could not start the installer");
        setState(QStringLiteral("error"));
        emit changed();
        return;
    }
    // The installer outlives this process: its directory stays.
    m_downloadDir->setAutoRemove(false);
    QTimer::singleShot(m_hooks.quitDelayMs, this, &WindowsUpdater::quitForInstaller);
}

void WindowsUpdater::quitForInstaller()
{
    if (m_quitting)
        return;
    // A call that came in since the installer started is not cut off.
    if (m_callWorkUnderway) {
        qInfo() << "[Updater] a call is active — quitting for the installer once it has ended";
        m_quitWaiting = true;
        emit changed();
        return;
    }
    m_quitWaiting = false;
    m_hooks.quit();
}

void WindowsUpdater::setCallWorkUnderway(bool underway)
{
    if (underway == m_callWorkUnderway)
        return;
    const bool before = installWaiting();
    m_callWorkUnderway = underway;
    // Not at once: the change that ended the call may go on to start the
    // next one (a wrap-up finished as a number is dialled).
    if (!underway && !m_callOverQueued) {
        m_callOverQueued = true;
        QMetaObject::invokeMethod(this, &WindowsUpdater::onCallOver, Qt::QueuedConnection);
    }
    emitIfWaitingChanged(before);
}

void WindowsUpdater::setCallWorkKind(CallWork kind)
{
    if (kind == m_callWorkKind)
        return;
    m_callWorkKind = kind;
    if (installWaiting())
        emit changed();
}

QString WindowsUpdater::installWaitsFor() const
{
    switch (m_callWorkKind) {
    case CallWork::Saves:
        return QStringLiteral("saves");
    case CallWork::Pause:
        return QStringLiteral("pause");
    case CallWork::Call:
        break;
    }
    return QStringLiteral("call");
}

void WindowsUpdater::onCallOver()
{
    m_callOverQueued = false;
    if (m_callWorkUnderway || m_quitting)
        return;
    if (!m_waitingInstaller.isEmpty()) {
        const QString path = m_waitingInstaller;
        m_waitingInstaller.clear();
        // What starts is what the manifest vouched for, also when the file
        // has waited hours for the call to end.
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const bool readBack = file.open(QIODevice::ReadOnly) && hash.addData(&file);
        file.close();
        if (!readBack || QString::fromLatin1(hash.result().toHex()) != m_expectedDigest) {
            discardUnverified(path);
            return;
        }
        qInfo() << "[Updater] the call has ended — starting the installer";
        launchInstaller(path);
        emit changed();
    } else if (m_quitWaiting) {
        quitForInstaller();
    }
}

// A download under way is given up and its file deleted.
void WindowsUpdater::dropDownload()
{
    if (QNetworkReply *reply = m_downloadReply) {
        m_downloadReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_downloadFile) {
        m_downloadFile->close();
        m_downloadFile->remove();
        delete m_downloadFile;
        m_downloadFile = nullptr;
    }
}

void WindowsUpdater::dropInstall(InstallDrop why)
{
    // Nothing is dropped twice on the way out, and an installer that has
    // started is not withdrawn.
    if (m_quitting && why != InstallDrop::Dismissal)
        return;
    if (why == InstallDrop::SignOut && m_quitWaiting)
        return;
    if (why == InstallDrop::Quit)
        m_quitting = true;

    // A download under way goes at a sign-out and with a dismissed offer; on
    // the way out it ends with the process (its file is deleted if it
    // finishes first).
    const bool download = why != InstallDrop::Quit && (m_downloadReply || m_downloadFile);
    const bool installer = !m_waitingInstaller.isEmpty();
    if (download)
        dropDownload();
    if (installer) {
        QFile::remove(m_waitingInstaller);
        m_waitingInstaller.clear();
    }

    switch (why) {
    case InstallDrop::Quit:
        if (installer)
            qInfo() << "[Updater] quitting while the installer waits for the call — not installed this time";
        return;
    case InstallDrop::SignOut:
        if (!download && !installer)
            return;
        qInfo() << "[Updater] signing out before the update installed — not installed; it is offered again";
        m_downloadPercent = 0;
        setState(m_updateAvailable ? QStringLiteral("available") : QStringLiteral("checked"));
        break;
    case InstallDrop::Dismissal:
        m_updateAvailable = false;
        m_dismissed = true;
        setState(QStringLiteral("idle"));
        break;
    }
    emit changed();
}

void WindowsUpdater::dismiss()
{
    dropInstall(InstallDrop::Dismissal);
}
