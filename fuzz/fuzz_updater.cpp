// The updater: version texts compared (a strict order), the installer's file
// name, and the whole way from a manifest to a started installer with
// scripted replies: nothing is ever started but bytes whose SHA-256 the
// manifest named, downloaded from the manifest's own https host, into the
// private directory under a safe name.
#include "core/WindowsUpdater.h"
#include "fuzz/FuzzCommon.h"
#include "tests/support/ScriptedNetwork.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Serves two ends: it tells a manifest request from a download, and it is the base against which
// isAcceptedInstallerUrl() judges the installer's URL.
const QString kManifestUrl = QStringLiteral("https://app.quorbavinth.com/updates/manifest.json");
// Must equal what updater.currentVersion() reports, which is checked at the start of each run; the
// expected offers are worked out from it.
const QString kCurrent = QStringLiteral("1.4.2");

QString versionText(fuzz::Input &in)
{
    static const char *known[] = {"1.4.2", "1.4.3", "1.5", "1.4.2.0", "2.0.0-beta", "1.4.10", "01.4.2", "1.4",
                                  "99999999999.0", "1..4", "", "1.4.2-rc1", "-1.5", "1.4.2/../../x"};
    const quint8 k = in.byte();
    if (k & 0x80)
        return QString::fromUtf8(in.piece());
    return QString::fromLatin1(known[k % 14]);
}

void checkOrder(const QString &a, const QString &b, const QString &c)
{
    FUZZ_CHECK(!isNewerVersion(a, a), "no version is newer than itself");
    FUZZ_CHECK(!(isNewerVersion(a, b) && isNewerVersion(b, a)), "newer is asymmetric");
    if (isNewerVersion(a, b) && isNewerVersion(b, c))
        FUZZ_CHECK(isNewerVersion(a, c), "newer is transitive");
    // Equivalence (neither newer) is transitive too, so the order is strict weak.
    const bool ab = !isNewerVersion(a, b) && !isNewerVersion(b, a);
    const bool bc = !isNewerVersion(b, c) && !isNewerVersion(c, b);
    if (ab && bc)
        FUZZ_CHECK(!isNewerVersion(a, c) && !isNewerVersion(c, a), "equal versions stay equal");

    // Versions come from the manifest and become part of a file name. Dots are allowed but no
    // slash, backslash or colon, so a version like the last one in the table cannot lead out of
    // the directory.
    for (const QString &v : {a, b, c}) {
        const QString name = installerFileName(v);
        FUZZ_CHECK(name.startsWith(QLatin1String("QuorbavinthDialer-Setup-")) && name.endsWith(QLatin1String(".exe")),
                   "the installer's name has its fixed frame");
        for (const QChar ch : name) {
            const ushort u = ch.unicode();
            FUZZ_CHECK((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' || u == '-',
                       "the installer's name holds only safe characters");
        }
    }
}

// Works like versionText(), with 9 as the table's length. The entries vary the manifest's host:
// other letter case, plain http, the name as a prefix or as the user part of another host, a local
// file, no host and no URL at all.
QString urlText(fuzz::Input &in)
{
    static const char *known[] = {"https://app.quorbavinth.com/dl/setup.exe",
                                  "https://APP.quorbavinth.com/dl/setup.exe",
                                  "http://app.quorbavinth.com/dl/setup.exe",
                                  "https://evil.example/setup.exe",
                                  "https://app.quorbavinth.com.evil.example/setup.exe",
                                  "https://app.quorbavinth.com@evil.example/setup.exe",
                                  "file:///tmp/setup.exe",
                                  "https:///setup.exe",
                                  ""};
    const quint8 k = in.byte();
    if (k & 0x80)
        return QString::fromUtf8(in.piece());
    return QString::fromLatin1(known[k % 9]);
}

// Kept for the checks after the loop, which compare the path and arguments of every start with the
// updater's directory.
struct Launch
{
    QString path;
    QStringList arguments;
    QByteArray contents;
};

// What the current download was given, for the check at its launch.
struct Expected
{
    QString digest;       // the manifest's sha256 as written; "?" when unknown
    QByteArray sent;      // every byte the download delivered
    bool finishedOk = false;
};

} // namespace

// Input order: three version texts, one flags byte, then up to 16 steps. Each step either calls
// the updater or answers an open request, after which the updater's visible state is compared with
// a small model kept in local variables.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApp();
    // Downloads go under the target's private home, not /tmp.
    static const bool tmp = [] {
        // Qt takes its temporary directory from TMPDIR on Unix, so this is set before the first
        // updater exists.
        qputenv("TMPDIR", qgetenv("XDG_RUNTIME_DIR"));
        return true;
    }();
    (void)tmp;
    fuzz::Input in(data, size);
    {
        const QString a = versionText(in);
        const QString b = versionText(in);
        const QString c = versionText(in);
        checkOrder(a, b, c);
    }

    static ScriptedNetworkAccessManager *nam = new ScriptedNetworkAccessManager();
    nam->reset();
    QList<Launch> launches;
    int quits = 0;
    // Bit 0 makes the launch hook report that the installer could not be started.
    const quint8 flags = in.byte();
    WindowsUpdater::Hooks hooks;
    hooks.manifestUrl = kManifestUrl;
    hooks.firstCheckMs = -1;
    hooks.quitDelayMs = 0;
    // Declared outside the updater's block, like launches and quits, because the hooks hold
    // references to them and must not outlive them.
    Expected expected;
    // Checks at the moment of the start, when the file's bytes count. It runs from within the
    // updater, so whatever it compares with must be set before the download's reply is finished.
    hooks.launch = [&launches, &expected, flags](const QString &path, const QStringList &arguments) {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::ReadOnly), "the installer is on disk when started");
        const QByteArray contents = f.readAll();
        FUZZ_CHECK(expected.finishedOk, "only a download that ended well is started");
        FUZZ_CHECK(contents == expected.sent, "the file holds exactly the downloaded bytes");
        // Covers both a missing sha256 and one of blanks only: neither may lead to a start.
        FUZZ_CHECK(!expected.digest.trimmed().isEmpty(), "nothing is started without a digest in the manifest");
        // With "?" the manifest's digest is not known here, so only the other checks apply.
        // Otherwise blanks around the digest and its letter case are disregarded.
        if (expected.digest != QLatin1String("?"))
            FUZZ_CHECK(QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex())
                           == expected.digest.trimmed().toLower(),
                       "only bytes with the manifest's digest are started");
        launches.append({path, arguments, contents});
        return !(flags & 1);
    };
    hooks.quit = [&quits] { ++quits; };

    QString directory;
    {
        // The block destroys the updater before the last drainEvents(), so anything it leaves
        // queued is handled without it.
        WindowsUpdater updater(nam, hooks);
        FUZZ_CHECK(updater.currentVersion() == kCurrent, "the running version");
        QString version;
        QString url;
        QString digest;
        QByteArray payload; // what the download delivers, in full
        // What updateAvailable must be: set by each manifest the updater
        // accepts, kept by failures and refusals, false after a dismissal;
        // -1 where this run cannot tell (a manifest of any bytes).
        int available = 0;
        bool dismissed = false;
        bool manifestApplied = false;
        bool downloadOk = false;
        (void)version;
        (void)url;
        int steps = 0;
        while (!in.atEnd() && steps++ < 16) {
            const quint8 op = in.byte();
            // There is no break, so the last open reply in the list is taken when a check and a
            // download overlap.
            ScriptedReply *open = nullptr;
            for (const auto &r : nam->replies())
                if (r && !r->isFinished())
                    open = r;
            // A multiple of 4 calls the updater even while a reply is open, and so does any byte
            // when none is. 0x04 starts a download, 0x08 dismisses and 0x00 checks; 0x0c has both
            // bits and downloads.
            if (op % 4 == 0 || !open) {
                if (op & 4) {
                    updater.downloadAndInstall();
                } else if (op & 8) {
                    updater.dismiss();
                    // Not reset within a run: after one dismissal no later manifest may bring the
                    // offer back.
                    dismissed = true;
                    available = 0;
                } else
                    updater.checkForUpdates();
            } else if (open->url().toString() == kManifestUrl) {
                // The manifest: built from the input, or any bytes.
                version = versionText(in);
                url = urlText(in);
                const quint8 how = in.byte();
                // The download's bytes are chosen now, before any download, because the manifest
                // must already carry their digest.
                payload = in.piece();
                const QByteArray hash = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
                // The cases are: the right digest; the right one in capitals between blanks, which
                // must still match; an empty one; the digest of other bytes; and free text.
                switch (how % 5) {
                case 0: digest = QString::fromLatin1(hash); break;
                case 1: digest = QStringLiteral("  ") + QString::fromLatin1(hash.toUpper()) + QStringLiteral("\n"); break;
                case 2: digest.clear(); break;
                case 3: digest = QString::fromLatin1(QCryptographicHash::hash(payload + "x", QCryptographicHash::Sha256).toHex()); break;
                default: digest = QString::fromUtf8(in.piece()); break;
                }
                QJsonObject manifest{{QStringLiteral("version"), version}, {QStringLiteral("url"), url},
                                     {QStringLiteral("notes"), QString::fromUtf8(in.piece())}};
                // The 0x40 bit leaves the key out altogether. 0x41 is 65, and 65 % 5 chooses the
                // right digest, yet the manifest has none, so the expected digest is emptied.
                if (!(how & 0x40))
                    manifest.insert(QStringLiteral("sha256"), digest);
                else
                    digest.clear();
                open->deliver((how & 0x80) ? in.piece() : QJsonDocument(manifest).toJson());
                // The body has been delivered already, so this is a manifest that arrives but ends
                // in an error and must not be applied.
                const bool failed = how & 0x20;
                if (failed)
                    open->finish(0, QNetworkReply::HostNotFoundError);
                else
                    open->finish(200);
                fuzz::drainEvents();
                // Follows the rule given at the declaration. With an accepted or empty URL,
                // "1.4.3" offers an update and "1.4.2" does not; after a failure or a refused URL
                // the earlier value stands.
                if (how & 0x80)
                    available = -1;
                else if (!failed && (url.isEmpty() || isAcceptedInstallerUrl(url, kManifestUrl)))
                    available = !version.isEmpty() && isNewerVersion(version, kCurrent) && !dismissed;
                if ((how & 0x80) || failed)
                    digest = QStringLiteral("?"); // not a manifest this run can predict
                // A failed check leaves the expected digest as it was, so a download after it is
                // still held to the earlier one.
                if (!failed)
                    expected.digest = digest;
                // Set by any manifest reply that ended well, whatever it contained: it rules out
                // just a download with no manifest reply before it.
                manifestApplied = manifestApplied || !failed;
                if (failed)
                    FUZZ_CHECK(updater.state() == QLatin1String("error"), "an unreachable server reads as an error");
            } else {
                // The installer's bytes, in pieces; possibly cut short or broken.
                FUZZ_CHECK(manifestApplied, "nothing is downloaded before a manifest was read");
                FUZZ_CHECK(open->url() == QUrl(updater.downloadUrl()), "the download comes from the manifest's URL");
                FUZZ_CHECK(isAcceptedInstallerUrl(open->url().toString(), kManifestUrl),
                           "the download comes from the manifest's https host");
                const quint8 how = in.byte();
                // A reference into expected, so the launch hook sees the bytes of this download
                // even when it runs inside finish().
                QByteArray &sent = expected.sent;
                sent.clear();
                const int pieces = 1 + how % 3;
                // Rounded up so that the pieces cover the payload: 10 bytes in 3 pieces give 4, 4
                // and 2. mid() past the end gives empty pieces for a short payload.
                const qsizetype part = (payload.size() + pieces - 1) / pieces;
                for (int i = 0; i < pieces; ++i) {
                    const QByteArray bytes = payload.mid(i * part, part);
                    sent += bytes;
                    open->deliver(bytes, !(how & 0x10));
                }
                // Bytes beyond the payload change the digest, so a manifest that named the
                // payload's digest no longer allows a start.
                if (how & 0x20) {
                    const QByteArray extra = in.piece();
                    sent += extra;
                    open->deliver(extra);
                }
                // With 0x40 the connection breaks after the bytes were delivered, so even a
                // complete file with the right digest must not be started.
                downloadOk = !(how & 0x40);
                // Set before finish(), since the launch may follow from it at once.
                expected.finishedOk = downloadOk;
                const qsizetype launchedBefore = launches.size();
                if (downloadOk)
                    open->finish(200);
                else
                    open->finish(0, QNetworkReply::RemoteHostClosedError);
                fuzz::drainEvents();
                // A start is not demanded for a good download; what is checked is the state that
                // follows when there was one.
                if (launches.size() > launchedBefore)
                    FUZZ_CHECK(updater.state() == ((flags & 1) ? QLatin1String("error") : QLatin1String("ready")),
                               "a started installer leaves the updater ready, one that failed to start an error");
            }
            fuzz::drainEvents();

            static const QStringList states{QStringLiteral("idle"), QStringLiteral("checking"), QStringLiteral("available"),
                                            QStringLiteral("checked"), QStringLiteral("error"), QStringLiteral("downloading"),
                                            QStringLiteral("ready")};
            FUZZ_CHECK(states.contains(updater.state()), "a known state");
            if (!updater.downloadUrl().isEmpty())
                FUZZ_CHECK(isAcceptedInstallerUrl(updater.downloadUrl(), kManifestUrl), "only an accepted URL is kept");
            // After a manifest of any bytes the updater's own answer is taken over, so the steps
            // that follow can be predicted again.
            if (available < 0)
                available = updater.updateAvailable() ? 1 : 0;
            FUZZ_CHECK(updater.updateAvailable() == (available == 1),
                       "an update is offered after a manifest with a newer version, until dismissed");
            // Needed beside the check above, which after a manifest of any bytes compares the
            // updater with its own answer.
            if (dismissed)
                FUZZ_CHECK(!updater.updateAvailable(), "no offer after a dismissal");
            FUZZ_CHECK(updater.downloadPercent() >= 0 && updater.downloadPercent() <= 100, "a percentage");
            if (!updater.downloadDirectory().isEmpty()) {
                // Remembered outside the block, because the directory is removed when the updater
                // no longer exists.
                directory = updater.downloadDirectory();
                const QFileInfo dir(directory);
                FUZZ_CHECK(dir.isDir() && dir.permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                           "downloads go to a directory of the owner only");
            }
        }
        for (const Launch &l : launches) {
            FUZZ_CHECK(!updater.downloadDirectory().isEmpty(), "a launch follows a download");
            // The parent must be the directory itself, so a path into a subdirectory fails as
            // well.
            FUZZ_CHECK(QFileInfo(l.path).absolutePath() == QFileInfo(updater.downloadDirectory()).absoluteFilePath(),
                       "the installer lies in the private directory");
            FUZZ_CHECK(QFileInfo(l.path).fileName().startsWith(QLatin1String("QuorbavinthDialer-Setup-")),
                       "the installer's name is the program's own");
            FUZZ_CHECK(l.arguments == (QStringList{QStringLiteral("/SILENT"), QStringLiteral("/NORESTART")}),
                       "the installer's arguments");
        }
    }
    fuzz::drainEvents();
    // Counted after the last drainEvents(), so that a quit queued with a delay of 0 has had its
    // turn.
    FUZZ_CHECK(quits == ((flags & 1) ? 0 : int(launches.size())), "the program quits after each started installer only");
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
    return 0;
}
