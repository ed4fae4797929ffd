#include "core/WindowsUpdater.h"
#include "core/platform/InstallerLauncher.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <tuple>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
const QString kManifestPath = QStringLiteral("/releases/dialer/win-version.json");
const QString kInstallerPath = QStringLiteral("/releases/dialer/setup.bin");

struct Launch
{
    QString path;
    QStringList arguments;
    QByteArray contents; // the file as it was when the launcher got it
};
} // namespace

// A reply whose progress reports the test makes itself (Qt's own come at
// most every 100 ms).
class ProgressReply : public QNetworkReply
{
public:
    ProgressReply(const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly);
    }
    void announce(qint64 length) { setHeader(QNetworkRequest::ContentLengthHeader, length); }
    void report(qint64 received, qint64 total) { emit downloadProgress(received, total); }
    void fail()
    {
        setError(QNetworkReply::RemoteHostClosedError, QStringLiteral("closed"));
        setFinished(true);
        emit finished();
    }
    void abort() override
    {
        if (!isFinished())
            fail();
    }

protected:
    qint64 readData(char *, qint64) override { return isFinished() ? -1 : 0; }
};

// An access manager that keeps the last reply it made, so a test can follow
// how much of a response has arrived; `script` may answer a request itself.
class RecordingNam : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    QPointer<QNetworkReply> last;
    QNetworkRequest lastRequest; // as the caller made it
    std::function<QNetworkReply *(const QNetworkRequest &)> script;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        lastRequest = request;
        QNetworkReply *reply = script ? script(request) : nullptr;
        if (!reply)
            reply = QNetworkAccessManager::createRequest(op, request, data);
        last = reply;
        return reply;
    }
};

// The updater against a local HTTPS update host with a certificate authority
// made for this run. The launcher and the quit are the test's: nothing runs.
class TestUpdater : public QObject
{
    Q_OBJECT

    QTemporaryDir m_certDir;
    quorbatest::TestCertificates m_certs;
    FakeHttpServer *m_server = nullptr;
    RecordingNam *m_nam = nullptr;
    QJsonObject m_manifest;
    QByteArray m_installer;
    QList<Launch> m_launches;
    int m_quits = 0;
    bool m_launchSucceeds = true;
    std::function<void()> m_onLaunch; // runs as the installer starts

    QString digestOf(const QByteArray &data) const
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    std::unique_ptr<WindowsUpdater> makeUpdater()
    {
        WindowsUpdater::Hooks hooks;
        hooks.manifestUrl = m_server->url(kManifestPath);
        hooks.firstCheckMs = -1;
        hooks.quitDelayMs = 50;
        hooks.launch = [this](const QString &path, const QStringList &args) {
            QFile f(path);
            m_launches.append({path, args, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()});
            if (m_onLaunch)
                m_onLaunch();
            return m_launchSucceeds;
        };
        hooks.quit = [this] { ++m_quits; };
        return std::make_unique<WindowsUpdater>(m_nam, hooks);
    }

    // Runs a check to its end and returns the state.
    static QString checked(WindowsUpdater &u)
    {
        u.checkForUpdates();
        if (!QTest::qWaitFor([&u] { return u.state() != QLatin1String("checking"); }, 10000))
            return QStringLiteral("<still checking>");
        return u.state();
    }

    void offer(const QString &version, const QString &sha256)
    {
        m_manifest = QJsonObject{{"version", version}, {"url", m_server->url(kInstallerPath)}, {"notes", "Better calls"}};
        if (!sha256.isNull())
            m_manifest.insert("sha256", sha256);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_certDir.isValid());
        m_certs = quorbatest::TestCertificates::make(m_certDir.path());
        QVERIFY2(m_certs.isValid(), qPrintable(m_certs.error));
        m_certs.trustInThisProcess();
    }

    void init()
    {
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->listenTls(m_certs.serverConfiguration()));
        QVERIFY(m_server->baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));
        m_nam = new RecordingNam(this);
        m_installer = QByteArray("#!/bin/sh\necho installer\n").repeated(2000);
        m_launches.clear();
        m_quits = 0;
        m_launchSucceeds = true;
        m_onLaunch = nullptr;
        offer(QStringLiteral("1.4.3"), digestOf(m_installer));
        m_server->on(kManifestPath, [this](const RecordedRequest &) { return FakeResponse::json(m_manifest); });
        m_server->on(kInstallerPath, [this](const RecordedRequest &) {
            FakeResponse r;
            r.body = m_installer;
            r.contentType = "application/octet-stream";
            return r;
        });
    }

    void cleanup()
    {
        delete m_nam;
        delete m_server;
    }

    void versions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("state");
        for (const char *v : {"1.4.2", "1.4.2.0", "1.4.2-hotfix", "1.4", "v9.9.9", "x.5", ""})
            QTest::newRow(v) << QString::fromLatin1(v) << "checked";
        for (const char *v : {"1.4.3", "1.4.10", "1.5", "2", "1.4.3-beta", "01.4.3"})
            QTest::newRow(v) << QString::fromLatin1(v) << "available";
    }
    void versions()
    {
        QFETCH(QString, version);
        QFETCH(QString, state);
        auto u = makeUpdater();
        offer(version, digestOf(m_installer));
        QCOMPARE(u->currentVersion(), QStringLiteral("1.4.2"));
        QCOMPARE(checked(*u), state);
        QCOMPARE(u->updateAvailable(), state == "available");
        QCOMPARE(u->latestVersion(), version);
        QCOMPARE(u->releaseNotes(), QStringLiteral("Better calls"));
        QCOMPARE(isNewerVersion(version, QStringLiteral("1.4.2")), state == "available");
    }

    // A fresh manifest in the access manager's cache is never used: every
    // check reads the update host.
    void manifestBypassesTheCache()
    {
        QTemporaryDir cacheDir;
        auto *cache = new QNetworkDiskCache(m_nam);
        cache->setCacheDirectory(cacheDir.path());
        m_nam->setCache(cache);
        m_server->on(kManifestPath, [this](const RecordedRequest &) {
            FakeResponse r = FakeResponse::json(m_manifest);
            r.headers = {{"Cache-Control", "public, max-age=86400"}};
            return r;
        });
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        QCOMPARE(u->latestVersion(), QStringLiteral("1.4.3"));
        QVERIFY2(cache->metaData(QUrl(m_server->url(kManifestPath))).isValid(), "the manifest was not cached");
        offer(QStringLiteral("1.4.4"), digestOf(m_installer));
        QCOMPARE(checked(*u), QStringLiteral("available"));
        QCOMPARE(u->latestVersion(), QStringLiteral("1.4.4"));
        QCOMPARE(m_server->requestsFor(kManifestPath).size(), 2);
    }

    // The periodic check runs every six hours unless told otherwise, and
    // checks on its own each time it runs out.
    void periodicCheck()
    {
        QCOMPARE(WindowsUpdater::kCheckPeriodMs, 21600000);
        {
            WindowsUpdater::Hooks hooks;
            hooks.manifestUrl = m_server->url(kManifestPath);
            hooks.firstCheckMs = -1;
            WindowsUpdater standard(m_nam, hooks);
            const QList<QTimer *> timers = standard.findChildren<QTimer *>();
            QCOMPARE(timers.size(), 1);
            QCOMPARE(timers.first()->interval(), 21600000);
            QVERIFY(timers.first()->isActive());
            QVERIFY(!timers.first()->isSingleShot());
        }
        WindowsUpdater::Hooks hooks;
        hooks.manifestUrl = m_server->url(kManifestPath);
        hooks.firstCheckMs = -1;
        hooks.checkPeriodMs = 50;
        WindowsUpdater u(m_nam, hooks);
        QCOMPARE(u.state(), QStringLiteral("idle"));
        // Checks repeat: a second one comes (on a slow machine several may
        // come between two looks, so the count is not pinned).
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsFor(kManifestPath).size() >= 2, 10000);
        QTRY_COMPARE(u.state(), QStringLiteral("available"));
    }

    // The percentage is the share of the announced length received so far,
    // from each progress report; reports without a total change nothing.
    void percentOfTheAnnouncedLength()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        QPointer<ProgressReply> reply;
        m_nam->script = [&](const QNetworkRequest &request) -> QNetworkReply * {
            if (request.url().path() != kInstallerPath)
                return nullptr;
            reply = new ProgressReply(request, m_nam);
            reply->announce(52000);
            return reply;
        };
        u->downloadAndInstall();
        QVERIFY(reply);
        QCOMPARE(u->state(), QStringLiteral("downloading"));
        QCOMPARE(u->downloadPercent(), 0);
        QSignalSpy changed(u.get(), &WindowsUpdater::changed);
        const QList<std::tuple<qint64, qint64, int>> reports{
            {13000, 52000, 25}, {13000, 52000, 25}, {26000, 52000, 50}, {39519, 52000, 75},
            {51999, 52000, 99}, {20, 0, 99},        {20, -1, 99},       {1, 3, 33},
            {2, 3, 66},         {3000000000LL, 4000000000LL, 75}};
        int notified = 0;
        int last = 0;
        for (const auto &[received, total, percent] : reports) {
            reply->report(received, total);
            QVERIFY2(u->downloadPercent() == percent,
                     qPrintable(QStringLiteral("%1 of %2: %3 %").arg(received).arg(total).arg(u->downloadPercent())));
            if (percent != last)
                ++notified;
            last = percent;
            QCOMPARE(changed.size(), notified); // only a new figure notifies
        }
        reply->fail();
        QCOMPARE(u->state(), QStringLiteral("error"));
        QVERIFY(m_launches.isEmpty());
    }

    // A manifest of 2 MiB, with and without a Content-Length: the transfer
    // is given up past 1 MiB, the check ends in the error state, and the
    // host sees its connection closed before it could send every byte.
    void oversizedManifestAborted_data()
    {
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("Content-Length") << true << false;
        QTest::newRow("chunked") << false << false;
        QTest::newRow("Content-Length, all at once") << true << true;
    }
    void oversizedManifestAborted()
    {
        QFETCH(bool, withLength);
        QFETCH(bool, atOnce);
        const QByteArray head = "{\"version\": \"9.9.9\", \"url\": \"\", \"notes\": \"";
        const QByteArray tail = "\"}";
        const qint64 total = 2 * 1024 * 1024;
        const QByteArray body = head + QByteArray(total - head.size() - tail.size(), 'x') + tail;
        QCOMPARE(body.size(), total);
        if (atOnce) {
            // A fast host: the whole body is out before the updater sees any
            // of it, so only the updater's own outcome can be checked.
            m_server->on(kManifestPath, FakeResponse::json(body));
            auto u = makeUpdater();
            QCOMPARE(checked(*u), QStringLiteral("error"));
            QCOMPARE(u->errorMessage(), QStringLiteral("Couldn't reach the update server"));
            QVERIFY(u->latestVersion().isEmpty());
            return;
        }
        int streamId = -1;
        m_server->on(kManifestPath, [&](const RecordedRequest &) {
            FakeResponse r;
            r.openStream = true;
            r.streamLength = withLength ? total : -1;
            return r;
        });
        connect(m_server, &FakeHttpServer::streamOpened, this, [&streamId](int id) { streamId = id; });
        auto u = makeUpdater();
        u->checkForUpdates();
        // With the length announced, the reply may be over by the time the
        // stream has opened here.
        QPointer<QNetworkReply> reply = m_nam->last;
        QVERIFY(reply);
        QTRY_VERIFY_WITH_TIMEOUT(streamId > 0, 10000);
        // A piece at a time, each waited for at the updater's end (the
        // updater reads the manifest only once it is complete), until the
        // connection is gone or the whole body is out.
        const qsizetype piece = 128 * 1024;
        qint64 sent = 0;
        while (sent < total) {
            if (!m_server->pushChunk(streamId, body.mid(sent, piece)))
                break;
            sent += qMin<qint64>(piece, total - sent);
            QVERIFY(QTest::qWaitFor([&] { return !reply || reply->isFinished() || reply->bytesAvailable() >= sent; },
                                    10000));
            if (!reply || reply->isFinished())
                break;
        }
        QVERIFY2(sent < total, "the whole manifest was read");
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("error"), 10000);
        QCOMPARE(u->errorMessage(), QStringLiteral("Couldn't reach the update server"));
        QVERIFY(!u->updateAvailable());
        QVERIFY(u->latestVersion().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->openStreamIds().contains(streamId), 10000);
        QVERIFY(!m_server->pushChunk(streamId, "x"));
    }

    // A manifest whose Content-Length passes 1 MiB is given up at its
    // headers: the host sees its connection closed before it has sent any
    // of the body. One of exactly 1 MiB is read.
    void manifestLengthCheckedAtItsHeaders_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("1 MiB and a byte") << qint64(1024 * 1024 + 1) << true;
        QTest::newRow("2 GiB") << qint64(2) * 1024 * 1024 * 1024 << true;
        QTest::newRow("1 MiB") << qint64(1024 * 1024) << false;
    }
    void manifestLengthCheckedAtItsHeaders()
    {
        QFETCH(qint64, length);
        QFETCH(bool, dropped);
        int streamId = -1;
        m_server->on(kManifestPath, [&](const RecordedRequest &) {
            FakeResponse r;
            r.openStream = true;
            r.streamLength = length;
            return r;
        });
        connect(m_server, &FakeHttpServer::streamOpened, this, [&streamId](int id) { streamId = id; });
        auto u = makeUpdater();
        u->checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(streamId > 0, 10000);
        if (dropped) {
            // Nothing of the body is sent: the headers alone end the check.
            QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("error"), 10000);
            QCOMPARE(u->errorMessage(), QStringLiteral("Couldn't reach the update server"));
            QVERIFY(u->latestVersion().isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(!m_server->openStreamIds().contains(streamId), 10000);
            QVERIFY(!m_server->pushChunk(streamId, "{"));
            return;
        }
        const QByteArray head = "{\"version\": \"9.9.9\", \"url\": \"\", \"notes\": \"";
        const QByteArray tail = "\"}";
        const QByteArray body = head + QByteArray(length - head.size() - tail.size(), 'x') + tail;
        QVERIFY(m_server->pushChunk(streamId, body));
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("available"), 10000);
        QCOMPARE(u->latestVersion(), QStringLiteral("9.9.9"));
        QCOMPARE(u->releaseNotes().size(), length - head.size() - tail.size());
    }

    void manifestAlwaysFromTheNetwork()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        QCOMPARE(checked(*u), QStringLiteral("available"));
        const auto reqs = m_server->requestsFor(kManifestPath);
        QCOMPARE(reqs.size(), 2);
        QCOMPARE(reqs.at(1).header("Cache-Control"), QByteArray("no-cache"));
        // Qt sends that header by itself for a request that must go to the
        // network, so the host alone cannot tell that the updater asks for
        // both: the request as the updater made it.
        const QNetworkRequest &asked = m_nam->lastRequest;
        QCOMPARE(asked.url(), QUrl(m_server->url(kManifestPath)));
        QCOMPARE(asked.rawHeader("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(asked.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
                 int(QNetworkRequest::AlwaysNetwork));
    }

    void installerUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https same host") << "https://app.quorbavinth.com/releases/x.exe" << true;
        QTest::newRow("capital host") << "https://APP.Quorbavinth.COM/releases/x.exe" << true;
        QTest::newRow("capital scheme") << "HTTPS://app.quorbavinth.com/releases/x.exe" << true;
        QTest::newRow("other port") << "https://app.quorbavinth.com:8443/x.exe" << true;
        QTest::newRow("http") << "http://app.quorbavinth.com/releases/x.exe" << false;
        QTest::newRow("other host") << "https://evil.example/x.exe" << false;
        QTest::newRow("look-alike host") << "https://app.quorbavinth.com.evil.example/x.exe" << false;
        QTest::newRow("user info trick") << "https://app.quorbavinth.com@evil.example/x.exe" << false;
        QTest::newRow("no host") << "https:///x.exe" << false;
        QTest::newRow("file") << "file:///tmp/x.exe" << false;
    }
    void installerUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptedInstallerUrl(url, QStringLiteral("https://app.quorbavinth.com/releases/dialer/win-version.json")),
                 accepted);
    }

    void offHostInstallerRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http on the manifest's host") << QStringLiteral("http://127.0.0.1:%1/setup.bin");
        QTest::newRow("https on another host") << QStringLiteral("https://127.0.0.2:%1/setup.bin");
    }
    void offHostInstallerRefused()
    {
        QFETCH(QString, url);
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available")); // an earlier good offer
        m_manifest.insert("url", url.arg(m_server->port()));
        m_manifest.insert("version", "1.9");
        QCOMPARE(checked(*u), QStringLiteral("error"));
        QCOMPARE(u->errorMessage(), QStringLiteral("Update rejected: unexpected download location"));
        QVERIFY(u->downloadUrl().isEmpty());
        QVERIFY(u->updateAvailable()); // kept from before
        QCOMPARE(u->latestVersion(), QStringLiteral("1.9"));
        u->downloadAndInstall(); // no URL: a new check, no download
        QTRY_VERIFY(u->state() != QLatin1String("checking"));
        QCOMPARE(m_server->requestsFor(kInstallerPath).size(), 0);
        QVERIFY(m_launches.isEmpty());
    }

    void verifiedInstallerIsLaunched()
    {
        auto u = makeUpdater();
        // Letter case and blanks around the digest do not matter.
        offer(QStringLiteral("1.4.3"), QStringLiteral("  ") + digestOf(m_installer).toUpper() + QStringLiteral("\n"));
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->downloadAndInstall();
        QCOMPARE(u->state(), QStringLiteral("downloading"));
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        QCOMPARE(u->state(), QStringLiteral("ready"));
        QCOMPARE(u->downloadPercent(), 100);
        const Launch l = m_launches.first();
        QCOMPARE(l.arguments, (QStringList{"/SILENT", "/NORESTART"}));
        QCOMPARE(l.contents, m_installer);
        QCOMPARE(QFileInfo(l.path).fileName(), QStringLiteral("QuorbavinthDialer-Setup-1.4.3.exe"));
        // In a private directory of its own, under the temporary directory.
        const QFileInfo dir(QFileInfo(l.path).absolutePath());
        QCOMPARE(dir.absoluteFilePath(), QFileInfo(u->downloadDirectory()).absoluteFilePath());
        QCOMPARE(dir.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QCOMPARE(dir.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        QCOMPARE(m_quits, 0);
        QTRY_COMPARE(m_quits, 1); // after the quit delay
        // The installer outlives the updater (it replaces the program).
        const QString path = l.path;
        u.reset();
        QVERIFY(QFile::exists(path));
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath());
    }

    void unverifiedInstallerIsDiscarded_data()
    {
        QTest::addColumn<QString>("sha256");
        QTest::newRow("mismatch") << QString(64, QLatin1Char('0'));
        QTest::newRow("missing") << QString();
        QTest::newRow("not a string") << QStringLiteral("<number>");
        QTest::newRow("empty") << QStringLiteral("");
    }
    void unverifiedInstallerIsDiscarded()
    {
        QFETCH(QString, sha256);
        auto u = makeUpdater();
        offer(QStringLiteral("1.4.3"), sha256 == "<number>" ? QString() : sha256);
        if (sha256 == "<number>")
            m_manifest.insert("sha256", 12345);
        QCOMPARE(checked(*u), QStringLiteral("available"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(sha256 == "mismatch" || sha256.size() == 64
                                                                  ? QStringLiteral("sha256 mismatch — discarding")
                                                                  : QStringLiteral("manifest has no sha256")));
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("error"), 10000);
        QCOMPARE(u->errorMessage(), QStringLiteral("Update failed verification and was discarded"));
        QCOMPARE(m_server->requestsFor(kInstallerPath).size(), 1);
        QVERIFY(QDir(u->downloadDirectory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_quits, 0);
    }

    void chunkedDownloadStaysAtZero()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        m_server->on(kInstallerPath, [this](const RecordedRequest &) {
            FakeResponse r;
            r.contentType = "application/octet-stream";
            const qsizetype third = m_installer.size() / 3;
            r.chunks = {{0, m_installer.left(third)}, {30, m_installer.mid(third, third)}, {30, m_installer.mid(2 * third)}};
            return r;
        });
        QList<int> seen;
        connect(u.get(), &WindowsUpdater::changed, this, [&] {
            if (u->state() == QLatin1String("downloading"))
                seen.append(u->downloadPercent());
        });
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        QVERIFY(!seen.isEmpty());
        for (int p : seen)
            QCOMPARE(p, 0);
        QCOMPARE(u->downloadPercent(), 100);
        QCOMPARE(m_launches.first().contents, m_installer);
    }

    void progressWithALength()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        QList<int> seen;
        connect(u.get(), &WindowsUpdater::changed, this, [&] { seen.append(u->downloadPercent()); });
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.last(), 100);
    }

    void versionTextStaysInsideTheDirectory()
    {
        auto u = makeUpdater();
        offer(QStringLiteral("9.0/../../x y\\z\n"), digestOf(m_installer));
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        const QFileInfo f(m_launches.first().path);
        QCOMPARE(f.fileName(), QStringLiteral("QuorbavinthDialer-Setup-9.0....xyz.exe"));
        QCOMPARE(f.absolutePath(), QFileInfo(u->downloadDirectory()).absoluteFilePath());
        QCOMPARE(installerFileName(QStringLiteral("../../etc/passwd")), QStringLiteral("QuorbavinthDialer-Setup-....etcpasswd.exe"));
    }

    void crossOriginRedirectRefused()
    {
        FakeHttpServer other;
        QVERIFY(other.listenTls(m_certs.serverConfiguration()));
        other.on(kInstallerPath, [this](const RecordedRequest &) {
            FakeResponse r;
            r.body = m_installer;
            return r;
        });
        m_server->on(kInstallerPath, [&other](const RecordedRequest &) {
            FakeResponse r;
            r.status = 302;
            r.headers = {{"Location", other.url(kInstallerPath).toUtf8()}};
            return r;
        });
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("error"), 10000);
        QCOMPARE(u->errorMessage(), QStringLiteral("Download failed — please try again"));
        QCOMPARE(other.requests().size(), 0);
        QVERIFY(m_launches.isEmpty());
    }

    void failedDownloadIsRemoved()
    {
        m_server->on(kInstallerPath, FakeResponse{404, "gone"});
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("error"), 10000);
        QCOMPARE(u->errorMessage(), QStringLiteral("Download failed — please try again"));
        QVERIFY(QDir(u->downloadDirectory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void installerThatDoesNotStartStays()
    {
        m_launchSucceeds = false;
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("error"), 10000);
        QCOMPARE(u->errorMessage(), QStringLiteral("Could not start the installer"));
        const QString path = m_launches.first().path;
        QVERIFY(QFile::exists(path));
        QCOMPARE(m_quits, 0);
        // It stays after the updater has gone (as at the end of the process).
        u.reset();
        QVERIFY(QFile::exists(path));
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath());
    }

    void unreachableManifest()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        m_server->on(kManifestPath, FakeResponse{500, "down"});
        QCOMPARE(checked(*u), QStringLiteral("error"));
        QCOMPARE(u->errorMessage(), QStringLiteral("Couldn't reach the update server"));
        QVERIFY(u->updateAvailable());
        QCOMPARE(u->latestVersion(), QStringLiteral("1.4.3"));
        // The next check starts clean.
        m_server->on(kManifestPath, [this](const RecordedRequest &) { return FakeResponse::json(m_manifest); });
        u->checkForUpdates();
        QVERIFY(u->errorMessage().isEmpty());
        QTRY_COMPARE(u->state(), QStringLiteral("available"));
    }

    void oneThingAtATime()
    {
        auto u = makeUpdater();
        u->downloadAndInstall(); // no URL yet: a check instead
        QCOMPARE(u->state(), QStringLiteral("checking"));
        u->checkForUpdates(); // already checking: nothing
        QTRY_COMPARE(u->state(), QStringLiteral("available"));
        QCOMPARE(m_server->requestsFor(kManifestPath).size(), 1);

        m_server->on(kInstallerPath, [this](const RecordedRequest &) {
            FakeResponse r;
            r.body = m_installer;
            r.delayMs = 300;
            return r;
        });
        u->downloadAndInstall();
        QCOMPARE(u->state(), QStringLiteral("downloading"));
        u->downloadAndInstall();
        u->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        QCOMPARE(m_server->requestsFor(kInstallerPath).size(), 1);
        QCOMPARE(m_server->requestsFor(kManifestPath).size(), 1);
    }

    void dismissedForTheRun()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->dismiss();
        QCOMPARE(u->state(), QStringLiteral("idle"));
        QVERIFY(!u->updateAvailable());
        offer(QStringLiteral("2.0"), digestOf(m_installer));
        QCOMPARE(checked(*u), QStringLiteral("checked"));
        QVERIFY(!u->updateAvailable());
        u->downloadAndInstall(); // the URL stays: the download still works
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
    }

    // An offer dismissed while its installer downloads is withdrawn with its
    // download: nothing it brought is started, and its file is gone. A later
    // install (the URL stays) downloads afresh and starts once.
    void dismissedWhileDownloading()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->downloadAndInstall();
        QCOMPARE(u->state(), QStringLiteral("downloading"));
        const QString path = QDir(u->downloadDirectory()).filePath(QStringLiteral("QuorbavinthDialer-Setup-1.4.3.exe"));
        u->dismiss();
        QCOMPARE(u->state(), QStringLiteral("idle"));
        QVERIFY(!QFile::exists(path));
        u->downloadAndInstall();
        QCOMPARE(u->state(), QStringLiteral("downloading"));
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        QCOMPARE(m_launches.first().contents, m_installer);
        QCoreApplication::processEvents();
        QCOMPARE(m_launches.size(), 1);
    }

    // Starting the installer quits the program, which ends the call: during a
    // call (also one that starts while the download runs) the verified
    // installer waits, nothing else replaces it, and it starts once the call
    // is over; a call over before the download ends holds nothing.
    void installWaitsForTheCall_data()
    {
        QTest::addColumn<QString>("callStarts");
        QTest::addColumn<bool>("callEndsDuringDownload");
        QTest::newRow("call before the download") << "before" << false;
        QTest::newRow("call starts while downloading") << "downloading" << false;
        QTest::newRow("call over before the download ends") << "downloading" << true;
    }
    void installWaitsForTheCall()
    {
        QFETCH(QString, callStarts);
        QFETCH(bool, callEndsDuringDownload);
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        QVERIFY(!u->installWaiting());
        if (callStarts == QLatin1String("before"))
            u->setCallWorkUnderway(true);
        QSignalSpy changed(u.get(), &WindowsUpdater::changed);
        u->downloadAndInstall(); // the download runs during the call
        QCOMPARE(u->state(), QStringLiteral("downloading"));
        if (callStarts == QLatin1String("downloading")) {
            changed.clear();
            u->setCallWorkUnderway(true);
            QCOMPARE(changed.size(), 1);
        }
        QVERIFY(u->installWaiting());
        if (callEndsDuringDownload) {
            u->setCallWorkUnderway(false);
            QVERIFY(!u->installWaiting());
            QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
            QTRY_COMPARE(m_quits, 1);
            return;
        }

        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("ready"), 10000);
        QCOMPARE(u->downloadPercent(), 100);
        QVERIFY(u->installWaiting());
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_quits, 0);
        // Neither button nor the timed check replaces the waiting installer.
        u->downloadAndInstall();
        u->checkForUpdates();
        QCOMPARE(u->state(), QStringLiteral("ready"));
        QCOMPARE(m_server->requestsFor(kInstallerPath).size(), 1);
        QCOMPARE(m_server->requestsFor(kManifestPath).size(), 1);
        QVERIFY(m_launches.isEmpty());

        changed.clear();
        u->setCallWorkUnderway(false); // the wrap-up is over
        QVERIFY(!u->installWaiting());
        QVERIFY(!changed.isEmpty());
        // Not within the change that ended the call: once it has run its course.
        QVERIFY(m_launches.isEmpty());
        QTRY_COMPARE(m_launches.size(), 1);
        QCOMPARE(m_launches.first().contents, m_installer);
        QCOMPARE(m_launches.first().arguments, (QStringList{"/SILENT", "/NORESTART"}));
        QTRY_COMPARE(m_quits, 1); // after the quit delay
        const QString path = m_launches.first().path;
        u.reset();
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath());
    }

    // A call that comes in between the installer's start and the quit is not
    // cut off: the quit waits for its end.
    void quitWaitsForACallAfterTheLaunch()
    {
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        m_onLaunch = [&u] { u->setCallWorkUnderway(true); };
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        QTRY_VERIFY(u->installWaiting()); // the quit delay is over
        QVERIFY(u->installing());
        QCOMPARE(m_quits, 0);
        u->setCallWorkUnderway(false);
        QVERIFY(!u->installWaiting());
        QTRY_COMPARE(m_quits, 1);
        QVERIFY(!u->installing());
        const QString path = m_launches.first().path;
        u.reset();
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath());
    }

    // A program that quits while the installer waits for the call, or while
    // it still downloads, or an offer dismissed while the installer waits:
    // the installer never starts and is deleted.
    void waitingInstallerGivenUp_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<bool>("whileDownloading");
        QTest::newRow("quit") << true << false;
        QTest::newRow("quit while downloading") << true << true;
        QTest::newRow("dismissed") << false << false;
    }
    void waitingInstallerGivenUp()
    {
        QFETCH(bool, quit);
        QFETCH(bool, whileDownloading);
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->setCallWorkUnderway(true);
        u->downloadAndInstall();
        const QString path = QDir(u->downloadDirectory()).filePath(QStringLiteral("QuorbavinthDialer-Setup-1.4.3.exe"));
        if (whileDownloading)
            u->dropInstall(WindowsUpdater::InstallDrop::Quit);
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("ready"), 10000);
        if (!whileDownloading) {
            QVERIFY(QFile::exists(path));
            if (quit)
                u->dropInstall(WindowsUpdater::InstallDrop::Quit);
            else
                u->dismiss();
        }
        QVERIFY(!u->installWaiting());
        QVERIFY(!QFile::exists(path));
        u->setCallWorkUnderway(false); // the quit sequence ends the call
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_quits, 0);
    }

    // A call that ends as the next one starts, within one step (a wrap-up
    // finished as a number is dialled), is no end of the call: neither the
    // waiting installer nor a quit waiting after the launch goes ahead; the
    // real end of the next call starts it.
    void anEndThatStartsTheNextCallStartsNothing_data()
    {
        QTest::addColumn<bool>("launched");
        QTest::newRow("installer waiting") << false;
        QTest::newRow("quit waiting after the launch") << true;
    }
    void anEndThatStartsTheNextCallStartsNothing()
    {
        QFETCH(bool, launched);
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        if (launched)
            m_onLaunch = [&u] { u->setCallWorkUnderway(true); };
        else
            u->setCallWorkUnderway(true);
        u->downloadAndInstall();
        if (launched)
            QTRY_VERIFY_WITH_TIMEOUT(u->installing(), 10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("ready"), 10000);
        QVERIFY(u->installWaiting());
        const int launches = m_launches.size();

        u->setCallWorkUnderway(false);
        u->setCallWorkUnderway(true);
        QCoreApplication::sendPostedEvents(u.get(), QEvent::MetaCall);
        QCOMPARE(m_launches.size(), launches);
        QCOMPARE(m_quits, 0);
        QVERIFY(u->installWaiting());

        u->setCallWorkUnderway(false);
        QCoreApplication::sendPostedEvents(u.get(), QEvent::MetaCall);
        QCOMPARE(m_launches.size(), 1);
        QTRY_COMPARE(m_quits, 1);
        const QString path = m_launches.first().path;
        u.reset();
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath());
    }

    // The installer that waited for the call is checked against the
    // manifest's digest once more right before it starts: changed or gone
    // meanwhile, it is not started, it is deleted and the refusal shows as a
    // failed verification does.
    void waitingInstallerCheckedAgainBeforeItStarts_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("untouched") << "untouched";
        QTest::newRow("changed") << "changed";
        QTest::newRow("replaced, same size") << "replaced";
        QTest::newRow("gone") << "gone";
    }
    void waitingInstallerCheckedAgainBeforeItStarts()
    {
        QFETCH(QString, meanwhile);
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        u->setCallWorkUnderway(true);
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("ready"), 10000);
        const QString path = QDir(u->downloadDirectory()).filePath(QStringLiteral("QuorbavinthDialer-Setup-1.4.3.exe"));
        QVERIFY(QFile::exists(path));
        if (meanwhile != QLatin1String("untouched")) {
            QFile f(path);
            if (meanwhile == QLatin1String("gone")) {
                QVERIFY(f.remove());
            } else {
                QVERIFY(f.open(meanwhile == QLatin1String("changed") ? QIODevice::Append : QIODevice::ReadWrite));
                QVERIFY(f.write("X") == 1);
            }
        }

        u->setCallWorkUnderway(false);
        if (meanwhile == QLatin1String("untouched")) {
            QTRY_COMPARE(m_launches.size(), 1);
            QCOMPARE(m_launches.first().contents, m_installer);
            QTRY_COMPARE(m_quits, 1);
            u.reset();
            QFile::remove(path);
            QDir().rmdir(QFileInfo(path).absolutePath());
            return;
        }
        QTRY_COMPARE(u->state(), QStringLiteral("error"));
        QCOMPARE(u->errorMessage(), QStringLiteral("Update failed verification and was discarded"));
        QVERIFY(m_launches.isEmpty());
        QVERIFY(!QFile::exists(path));
        QVERIFY(!u->installWaiting());
        QCOMPARE(m_quits, 0);
    }

    // Signing out withdraws the install the agent asked for that has not
    // started (its download, or the verified installer waiting for the
    // call), deletes the file and offers the update again: the call's end
    // starts nothing, and the offer installs when taken again. An installer
    // that has already started is not withdrawn: the quit follows the call.
    void signOutWithdrawsTheInstall_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("installer waiting") << "waiting";
        QTest::newRow("downloading") << "downloading";
        QTest::newRow("installer started") << "started";
    }
    void signOutWithdrawsTheInstall()
    {
        QFETCH(QString, when);
        auto u = makeUpdater();
        QCOMPARE(checked(*u), QStringLiteral("available"));
        if (when == QLatin1String("downloading")) {
            m_server->on(kInstallerPath, [this](const RecordedRequest &) {
                FakeResponse r;
                r.body = m_installer;
                r.neverReply = true;
                return r;
            });
        }
        if (when == QLatin1String("started"))
            m_onLaunch = [&u] { u->setCallWorkUnderway(true); };
        else
            u->setCallWorkUnderway(true);
        u->downloadAndInstall();
        const QString path = QDir(u->downloadDirectory()).filePath(QStringLiteral("QuorbavinthDialer-Setup-1.4.3.exe"));
        if (when == QLatin1String("waiting"))
            QTRY_COMPARE_WITH_TIMEOUT(u->state(), QStringLiteral("ready"), 10000);
        else if (when == QLatin1String("downloading"))
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsFor(kInstallerPath).size(), 1, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(u->installing(), 10000);
        QVERIFY(u->installWaiting());

        u->dropInstall(WindowsUpdater::InstallDrop::SignOut);
        u->setCallWorkUnderway(false); // the sign-out ends the call
        if (when == QLatin1String("started")) {
            QTRY_COMPARE(m_quits, 1);
            QCOMPARE(m_launches.size(), 1);
            u.reset();
            QFile::remove(m_launches.first().path);
            QDir().rmdir(QFileInfo(m_launches.first().path).absolutePath());
            return;
        }
        QVERIFY(!QFile::exists(path));
        QCOMPARE(u->state(), QStringLiteral("available"));
        QVERIFY(u->updateAvailable());
        QVERIFY(!u->installWaiting());
        QCOMPARE(u->downloadPercent(), 0);
        QCoreApplication::sendPostedEvents(u.get(), QEvent::MetaCall);
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_quits, 0);

        // Offered again: taken, it downloads and installs.
        m_server->on(kInstallerPath, [this](const RecordedRequest &) {
            FakeResponse r;
            r.body = m_installer;
            return r;
        });
        u->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(m_launches.size(), 1, 10000);
        QCOMPARE(m_launches.first().contents, m_installer);
        QTRY_COMPARE(m_quits, 1);
        u.reset();
        QFile::remove(m_launches.first().path);
        QDir().rmdir(QFileInfo(m_launches.first().path).absolutePath());
    }

    // The program's own launcher: the file becomes executable and starts detached.
    void platformLauncher()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("setup.exe"));
        const QString marker = dir.filePath(QStringLiteral("ran"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(marker).toUtf8());
        f.close();
        QVERIFY(!(QFileInfo(script).permissions() & QFileDevice::ExeOwner));
        QVERIFY(launchInstallerDetached(script, {QStringLiteral("/SILENT"), QStringLiteral("/NORESTART")}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && QFileInfo(marker).size() > 0, 10000);
        QFile m(marker);
        QVERIFY(m.open(QIODevice::ReadOnly));
        QCOMPARE(m.readAll(), QByteArray("/SILENT /NORESTART\n"));
        QVERIFY(!launchInstallerDetached(dir.filePath(QStringLiteral("missing.exe")), {}));
    }
};

QUORBA_TEST_MAIN(TestUpdater)
#include "tst_updater.moc"
