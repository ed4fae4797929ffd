/*
 * Offers an update from a local HTTPS sandbox and checks it twice, once through a WindowsUpdater
 * inside the test process and once through the real program. initTestCase has to make the
 * certificates before it starts the sandbox, which gets their paths as arguments. Both slots then
 * share that one running sandbox and its authority, and reach the manifest through its
 * environment.
 */
#include "core/WindowsUpdater.h"
#include "tests/e2e/E2eKit.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestMain.h"

#include <QNetworkAccessManager>

// The stand-in backend's update host over HTTPS (as scripts/demo runs it):
// its manifest and installer pass the updater's checks, and the real program
// finds the offered version when it trusts the backend's authority.
class TestE2eUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    quorbatest::TestCertificates m_certs;
    // Members are destroyed in reverse order, so the sandbox goes before the directory that holds
    // its files.
    e2e::Sandbox m_sandbox;

private slots:
    void initTestCase()
    {
        QDir().mkpath(m_root.path() + "/tls");
        m_certs = quorbatest::TestCertificates::make(m_root.path() + "/tls");
        QVERIFY2(m_certs.isValid(), qPrintable(m_certs.error));
        QString error;
        QVERIFY2(m_sandbox.start(m_root.path() + "/sandbox",
                                 {"--update-cert", m_root.path() + "/tls/server.pem", "--update-key",
                                  m_root.path() + "/tls/server.key"},
                                 &error),
                 qPrintable(error));
        QVERIFY(m_sandbox.env().value("QUORBAVINTH_UPDATE_MANIFEST").startsWith("https://127.0.0.1:"));
    }

    void downloadsAndVerifiesTheBackendsInstaller()
    {
        m_certs.trustInThisProcess();
        QNetworkAccessManager nam;
        QStringList launched;
        WindowsUpdater::Hooks hooks;
        hooks.manifestUrl = m_sandbox.env().value("QUORBAVINTH_UPDATE_MANIFEST");
        hooks.firstCheckMs = -1;
        // Records the path followed by its arguments instead of running anything, and reports
        // success to the updater.
        hooks.launch = [&launched](const QString &path, const QStringList &args) {
            launched = QStringList{path} + args;
            return true;
        };
        // An empty quit keeps the test process alive for the checks that follow.
        hooks.quit = [] {};
        WindowsUpdater u(&nam, hooks);
        u.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(u.state(), QStringLiteral("available"), e2e::deadline(15000));
        QCOMPARE(u.latestVersion(), QStringLiteral("1.4.3"));
        QVERIFY(!u.releaseNotes().isEmpty());
        u.downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(u.state(), QStringLiteral("ready"), e2e::deadline(15000));
        // Index 0 is the installer's path, so mid(1) leaves just the arguments.
        QCOMPARE(launched.mid(1), (QStringList{"/SILENT", "/NORESTART"}));
        QVERIFY(launched.first().endsWith("/QuorbavinthDialer-Setup-1.4.3.exe"));
    }

    void programFindsTheOfferedVersion()
    {
        e2e::Program program(m_root.path() + "/program");
        QProcessEnvironment extra;
        // Trust set inside the test process does not reach a child process, so the authority goes
        // by file path.
        extra.insert(QStringLiteral("QUORBAVINTH_CA_FILE"), m_root.path() + "/tls/ca.pem");
        QVERIFY(program.start(m_sandbox.env(), extra));
        // The first check runs eight seconds after start.
        QTRY_VERIFY_WITH_TIMEOUT(program.logHas("[Updater] current="), e2e::deadline(30000));
        const QString log = program.log();
        QVERIFY2(log.contains("[Updater] current= \"1.4.2\" latest= \"1.4.3\" updateAvailable= true"), qPrintable(log));
        QVERIFY(log.contains("from QUORBAVINTH_CA_FILE"));
        QVERIFY2(!log.contains("[CRIT]"), qPrintable(log));
    }
};

QUORBA_TEST_MAIN(TestE2eUpdate)
#include "tst_e2e_update.moc"
