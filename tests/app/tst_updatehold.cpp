// An update and the call, wired as the program wires them: the real call
// controller (against the fake bridge and a scripted backend) holds a
// verified installer of the real updater (from a local HTTPS update host)
// until the call, its wrap-up and its saves are over.

#include "app/InputFilters.h"
#include "app/UpdateHold.h"
#include "core/PressGuard.h"
#include "core/WindowsUpdater.h"
#include "tests/call/CallTestKit.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {
const QString kManifestPath = QStringLiteral("/releases/dialer/win-version.json");
const QString kInstallerPath = QStringLiteral("/releases/dialer/setup.bin");
} // namespace

class TestUpdateHold : public QObject
{
    Q_OBJECT

    QTemporaryDir m_certDir;
    quorbatest::TestCertificates m_certs;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::unique_ptr<CallRig> m_rig;
    std::unique_ptr<WindowsUpdater> m_updater;
    // What happened, in order: the launch, the quit and the saves' answers.
    QStringList m_events;
    QStringList m_launched;

    // The updater, wired to the call as the program wires it; its launches
    // and quit are noted in m_events.
    void makeUpdater(int idleMs)
    {
        WindowsUpdater::Hooks hooks;
        hooks.manifestUrl = m_server->url(kManifestPath);
        hooks.firstCheckMs = -1;
        hooks.quitDelayMs = 50;
        hooks.launch = [this](const QString &path, const QStringList &) {
            m_events << QStringLiteral("launch");
            m_launched << path;
            return true;
        };
        hooks.quit = [this] { m_events << QStringLiteral("quit"); };
        m_updater = std::make_unique<WindowsUpdater>(m_nam.get(), hooks);
        holdUpdatesDuringCalls(m_updater.get(), m_rig->call.get(), nullptr, idleMs);
    }

    // The updater, wired to the call as the program wires it, with the
    // offer read and the installer downloaded and verified during the call
    // (which is live): it waits.
    void installerWaitsDuringACall(int idleMs = 50)
    {
        makeUpdater(idleMs);

        m_rig->call->setWrapupSeconds(20);
        m_rig->dialAndCreate();
        QVERIFY(m_rig->waitConnected());
        QVERIFY(m_rig->answerWithAudio());
        QVERIFY(m_updater->callWorkUnderway());
        m_updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(m_updater->state(), QStringLiteral("available"), 10000);
        m_updater->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(m_updater->state(), QStringLiteral("ready"), 10000);
        QVERIFY(m_updater->installWaiting());
        QCOMPARE(m_updater->installWaitsFor(), QStringLiteral("call"));
    }

    // Runs what the updater has queued for itself (its look at the call's
    // end once the change that ended it has run its course).
    void settle() { QCoreApplication::sendPostedEvents(m_updater.get(), QEvent::MetaCall); }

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
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listenTls(m_certs.serverConfiguration()));
        const QByteArray installer = QByteArray("#!/bin/sh\necho installer\n").repeated(200);
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
        const QJsonObject manifest{{"version", "1.4.3"}, {"url", m_server->url(kInstallerPath)}, {"sha256", digest}};
        m_server->on(kManifestPath, [manifest](const RecordedRequest &) { return FakeResponse::json(manifest); });
        m_server->on(kInstallerPath, [installer](const RecordedRequest &) {
            FakeResponse r;
            r.body = installer;
            r.contentType = "application/octet-stream";
            return r;
        });
        m_nam = std::make_unique<QNetworkAccessManager>();
        m_rig = std::make_unique<CallRig>();
        m_events.clear();
        m_launched.clear();
    }

    void cleanup()
    {
        m_updater.reset();
        m_rig.reset();
        m_nam.reset();
        m_server.reset();
        for (const QString &path : std::as_const(m_launched)) {
            QFile::remove(path);
            QDir().rmdir(QFileInfo(path).absolutePath());
        }
    }

    // Done sends the call's data and its disposition: the installer (whose
    // start quits the program) waits until the backend has answered them,
    // however late, or until they have had their time when it never does.
    void installerWaitsForTheCallsSaves_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered late") << true;
        QTest::newRow("never answered") << false;
    }
    void installerWaitsForTheCallsSaves()
    {
        QFETCH(bool, answered);
        CallTimings t = fastTimings();
        t.saveSettleMs = answered ? 600000 : 300;
        m_rig->call->setTimings(t);
        m_rig->backend.holdSaves = true;
        installerWaitsDuringACall();
        CallController *call = m_rig->call.get();

        call->hangup();
        call->setDisposition(QStringLiteral("interested"));
        call->addDataField(QStringLiteral("notes"));
        call->setDataValue(QStringLiteral("notes"), QStringLiteral("call back on Monday"));
        // Done, as the wrap-up's button does it.
        call->saveCollectedData();
        call->finishWrapup();
        QCOMPARE(call->state(), QStringLiteral("idle"));
        QCOMPARE(call->pendingSaves(), 2);
        settle();
        QVERIFY(m_events.isEmpty());
        QVERIFY(m_updater->installWaiting());
        QCOMPARE(m_updater->installWaitsFor(), QStringLiteral("saves"));

        if (answered) {
            m_rig->backend.answerHeldSaves();
            m_events << QStringLiteral("saves answered");
        }
        QTRY_COMPARE(m_events.count(QStringLiteral("quit")), 1);
        QCOMPARE(m_rig->backend.saves.size(), 2);
        QCOMPARE(m_rig->backend.saves.at(0).second.first().toMap().value(QStringLiteral("key")).toString(),
                 QStringLiteral("disposition"));
        QCOMPARE(m_rig->backend.saves.at(1).second.first().toMap().value(QStringLiteral("key")).toString(),
                 QStringLiteral("notes"));
        if (answered)
            QCOMPARE(m_events, (QStringList{"saves answered", "launch", "quit"}));
        else
            QCOMPARE(m_events, (QStringList{"launch", "quit"}));
    }

    // Dialling from the wrap-up finishes it and places the next call in one
    // go: the moment of "idle" between the two starts nothing; the end of
    // the next call does.
    void dialFromTheWrapUpStartsNothing()
    {
        installerWaitsDuringACall();
        CallController *call = m_rig->call.get();
        call->hangup();
        QCOMPARE(call->state(), QStringLiteral("completed"));

        QStringList states;
        connect(call, &CallController::stateChanged, this, [&] { states << call->state(); });
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QCOMPARE(states, (QStringList{"idle", "connecting"}));
        settle();
        QVERIFY(m_events.isEmpty());
        QVERIFY(m_updater->installWaiting());

        // Ended and Done before the backend names the call: the install
        // waits for the name (the call is then hung up and recorded).
        call->hangup();
        call->finishWrapup();
        QCOMPARE(call->state(), QStringLiteral("idle"));
        settle();
        QVERIFY(m_events.isEmpty());
        // The backend's answer is one of the call's requests: the agent's
        // idle moment has not begun.
        QVERIFY(!m_updater->findChild<QTimer *>(QStringLiteral("updateIdle"))->isActive());
        m_rig->backend.answerCreate(QStringLiteral("c2"), m_rig->outboundUrl(QStringLiteral("callId=c2")));
        QTRY_COMPARE(m_events, (QStringList{"launch", "quit"}));
        QCOMPARE(m_rig->backend.hangUps.last().callId, QStringLiteral("c2"));
    }

    // The installer waits for the agent to be idle for a settled moment
    // after the call's work is over: Done and the answers to the call's
    // requests start it, a key pressed (a number typed) or the next call
    // starts it again, and only its end starts the installer.
    void installWaitsForTheAgentsIdleMoment()
    {
        installerWaitsDuringACall(kUpdateIdleMs);
        CallController *call = m_rig->call.get();
        auto *idle = m_updater->findChild<QTimer *>(QStringLiteral("updateIdle"));
        QVERIFY(idle);
        call->hangup();
        call->setDisposition(QStringLiteral("interested"));
        call->finishWrapup();
        QTRY_COMPARE(call->pendingRequests(), 0);
        settle();
        QVERIFY(m_events.isEmpty());
        QVERIFY(m_updater->installWaiting());
        QCOMPARE(m_updater->installWaitsFor(), QStringLiteral("pause"));
        QVERIFY(idle->isActive());
        QCOMPARE(idle->interval(), kUpdateIdleMs);

        // The agent types the next number: the moment starts again.
        QTRY_VERIFY(idle->remainingTime() < kUpdateIdleMs - 200);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
        QCoreApplication::sendEvent(m_updater.get(), &key);
        QVERIFY(idle->isActive());
        QVERIFY2(idle->remainingTime() > kUpdateIdleMs - 100, qPrintable(QString::number(idle->remainingTime())));
        QCOMPARE(m_updater->installWaitsFor(), QStringLiteral("pause"));
        // And places it: no moment of idle runs while it is placed.
        call->dial(QStringLiteral("+15550002"), QStringLiteral("tok-1"), QString(), QString());
        QVERIFY(!idle->isActive());
        QCOMPARE(m_updater->installWaitsFor(), QStringLiteral("call"));
        m_rig->backend.answerCreate(QStringLiteral("c2"), m_rig->outboundUrl(QStringLiteral("callId=c2")));
        call->hangup();
        call->finishWrapup();
        QTRY_COMPARE(call->pendingRequests(), 0);
        settle();
        QVERIFY(m_events.isEmpty());
        QVERIFY(idle->isActive());

        idle->start(0); // the agent stays idle for the whole moment
        QTRY_COMPARE(m_events, (QStringList{"launch", "quit"}));
    }

    // With no call at all, the agent clicks (on "Update now", on the
    // dialer page): the install waits for a pause in the agent's work, and
    // says so, not for a call to end.
    void withNoCallAClickWaitsForAPause()
    {
        makeUpdater(kUpdateIdleMs);
        auto *idle = m_updater->findChild<QTimer *>(QStringLiteral("updateIdle"));
        QVERIFY(idle);
        QVERIFY(!m_updater->callWorkUnderway());
        m_updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(m_updater->state(), QStringLiteral("available"), 10000);

        QMouseEvent click(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_updater.get(), &click);
        QVERIFY(idle->isActive());
        m_updater->downloadAndInstall();
        QTRY_COMPARE_WITH_TIMEOUT(m_updater->state(), QStringLiteral("ready"), 10000);
        QVERIFY(m_updater->installWaiting());
        QCOMPARE(m_updater->installWaitsFor(), QStringLiteral("pause"));
        QVERIFY(m_events.isEmpty());

        idle->start(0);
        QTRY_COMPARE(m_events, (QStringList{"launch", "quit"}));
    }

    // A key or a click the press guard holds (what came up under the
    // agent's hands a moment ago) is the agent at work all the same: it
    // starts the idle moment again, with the filters installed as the
    // program installs them.
    void heldPressesStartTheIdleMomentAgain_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("a click held") << true;
        QTest::newRow("a Return held") << false;
    }
    void heldPressesStartTheIdleMomentAgain()
    {
        QFETCH(bool, click);
        WindowsUpdater::Hooks hooks;
        hooks.manifestUrl = m_server->url(kManifestPath);
        hooks.firstCheckMs = -1;
        m_updater = std::make_unique<WindowsUpdater>(m_nam.get(), hooks);
        PressGuard guard;
        installInputFilters(QCoreApplication::instance(), &guard, m_updater.get(), m_rig->call.get(), nullptr);
        auto *idle = m_updater->findChild<QTimer *>(QStringLiteral("updateIdle"));
        QVERIFY(idle);

        QQuickWindow window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The agent at work: the moment starts, and runs.
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QVERIFY(idle->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(idle->remainingTime() < kUpdateIdleMs - 1000, 5000);

        if (click) {
            guard.arm(window.contentItem());
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[Input\\] press held: ")));
            QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        } else {
            // A heading the keys land on, as the call's heading takes them.
            QQuickItem heading(window.contentItem());
            heading.setSize(QSizeF(100, 30));
            QVERIFY(guard.land(&heading));
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[Input\\] key held: ")));
            QTest::keyClick(&window, Qt::Key_Return);
        }
        QVERIFY(idle->isActive());
        QVERIFY2(idle->remainingTime() > kUpdateIdleMs - 500, qPrintable(QString::number(idle->remainingTime())));
    }
};

QUORBA_TEST_MAIN(TestUpdateHold)
#include "tst_updatehold.moc"
