#include "call/audio/AudioDevices.h"
#include "call/CallController.h"
#include "call/audio/DtmfPlayer.h"
#include "call/audio/ThreadedCallAudio.h"
#include "app/AppController.h"
#include "core/AuthService.h"
#include "core/AvailabilityService.h"
#include "core/CapSolver.h"
#include "core/DesktopShell.h"
#include "core/ExtraTrust.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/PressGuard.h"
#include "core/Logging.h"
#include "core/MicCheck.h"
#include "core/NetworkMeter.h"
#include "core/NetworkQuality.h"
#include "app/QuitSequence.h"
#include "core/Session.h"
#include "core/SingleInstance.h"
#include "core/Store.h"
#include "app/SystemInfo.h"
#include "app/InputFilters.h"
#include "core/WindowsUpdater.h"
#include "core/FirstSizeFit.h"
#include "core/platform/CaretRest.h"
#include "core/platform/DrawingPath.h"
#include "core/platform/InstanceLock.h"
#include "core/platform/AudioServer.h"
#include "core/platform/PulseTeardownLock.h"
#include "core/platform/QuitSignals.h"
#include "inbound/IncomingCallService.h"
#include "services/AnalyticsService.h"
#include "services/DialerService.h"
#include "services/HistoryService.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

// The interface module is linked in statically.
Q_IMPORT_QML_PLUGIN(QuorbaDialerPlugin)

// A launch waits for a quitting instance longer than the quit can take: a
// call's creation (bounded by its create request's time-out, counted from
// the dial), then its last requests and a logout, each with its grace, and
// the teardown.
static_assert(kQuittingInstanceWaitMs
                  >= CallTimings{}.createWaitMs + kQuitPushGraceMs + kQuitLogoutGraceMs + 20000,
              "a launch must outwait a quitting instance");

namespace {
const QLatin1String kEquals("=====================================================");

void logDebugBanner()
{
    qInfo().noquote() << kEquals;
    qInfo().noquote() << " QUORBAVINTH DIALER — DEBUG MODE (QUORBAVINTH_DEBUG=1)";
    qInfo().noquote() << " Extra diagnostics ON: availability/routing decisions";
    qInfo().noquote() << " are logged verbosely. Log file: quorbadialer-debug.log";
    qInfo().noquote() << kEquals;
}

} // namespace

int main(int argc, char *argv[])
{
    if (isOpenGlProbeProcess())
        return runOpenGlProbe(argc, argv);
    qInstallMessageHandler(messageHandler);
    // The audio server connection is dropped safely at the end of the process.
    usePulseTeardownLock();
    debugMode = !qEnvironmentVariableIsEmpty("QUORBAVINTH_DEBUG");
    qInfo() << "main() start";
    if (debugMode)
        logDebugBanner();

    auto *app = new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationName));
    QApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    QApplication::setQuitOnLastWindowClosed(true);
    const QIcon icon(QStringLiteral(":/qt/qml/QuorbaDialer/assets/logo.svg"));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // A running instance takes this launch's number (or comes to the front);
    // one that is quitting is waited for, and this launch tries again after
    // it. Only the holder of the instance lock starts as the instance; it
    // holds the lock until the process ends, however it ends, so no other
    // launch starts meanwhile: they hand over to this one once it listens.
    const QString telNumber = parseTelArgument(QCoreApplication::arguments());
    InstanceLock instanceLock(instanceLockDirectory());
    switch (claimInstanceOrHandOff(telNumber, instanceLock)) {
    case LaunchRole::HandedOver:
        delete app;
        return 0;
    case LaunchRole::Instance:
        break;
    }
    instanceLock.keepUntilProcessEnds();
    // The instance listens from the moment it holds the lock: a later
    // launch reaches it at once, and what it hands over is kept until the
    // interface has loaded.
    auto *instanceOwner = new InstanceOwner(&instanceLock, QString::fromLatin1(kSingleInstanceName), app);
    instanceOwner->server()->holdMessages();
    instanceOwner->start();
    registerTelProtocol();
    startOpenGlProbe();

    trustExtraCertificateAuthorities(qEnvironmentVariable("QUORBAVINTH_CA_FILE"));

    // SIGTERM, SIGINT and SIGHUP end the run like a closed window does.
    auto *quitSignals = new QuitSignals(app);
    QObject::connect(quitSignals, &QuitSignals::quitRequested, app, [](int) { QCoreApplication::quit(); });

    // At quit, before the services' own handlers (connected as they are
    // made): the updater hears first, so that the call ended here does not
    // start a waiting installer, then the agent's work on this device ends
    // in the order a sign-out ends it.
    struct
    {
        QPointer<IncomingCallService> incoming;
        QPointer<CallController> call;
        QPointer<AvailabilityService> availability;
        QPointer<WindowsUpdater> updater;
        QPointer<QQmlApplicationEngine> engine;
        QPointer<SingleInstanceServer> instanceServer;
    } quitParts;
    // From the quit's first moment a later launch is no longer taken (it
    // tries again once this process has ended) and nothing brings the
    // window back.
    quitParts.instanceServer = instanceOwner->server();
    auto *quitStart = new QuitStart(app);
    QObject::connect(quitStart, &QuitStart::begun, app, [&quitParts] {
        if (quitParts.instanceServer)
            quitParts.instanceServer->refuseHandOffs();
        if (quitParts.engine)
            keepAwayFromFront(quitParts.engine);
    });
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [&quitParts] {
        if (quitParts.updater)
            quitParts.updater->dropInstall(WindowsUpdater::InstallDrop::Quit);
        // A field being typed in (a wrap-up's note, a call's data field)
        // hands its text over, as leaving it does, before the call is
        // finished and recorded.
        if (quitParts.engine) {
            for (QObject *root : quitParts.engine->rootObjects()) {
                auto *window = qobject_cast<QQuickWindow *>(root);
                if (QQuickItem *field = window ? window->activeFocusItem() : nullptr)
                    field->setFocus(false);
            }
        }
        // A call still being created is waited for unseen: the window
        // goes at once.
        prepareForQuit(quitParts.incoming, quitParts.call, quitParts.availability, kQuitPushGraceMs, [&quitParts] {
            if (!quitParts.engine)
                return;
            for (QObject *root : quitParts.engine->rootObjects()) {
                if (auto *window = qobject_cast<QWindow *>(root))
                    window->hide();
            }
        });
    });

    // The service objects, children of the application object, in order.
    auto *nam = new MeteredNetworkAccessManager(app);
    auto *store = new Store(app);
    auto *gql = new GraphQLClient(nam, app);
    auto *capSolver = new CapSolver(gql, app);
    auto *auth = new AuthService(gql, capSolver, store, app);
    auto *availability = new AvailabilityService(gql, store, app);
    quitParts.availability = availability;
    auto *dialer = new DialerService(gql, store, app);
    auto *call = new CallController(dialer, store, app);
    quitParts.call = call;
    auto *audioDevices = new AudioDevices(store, app);
    call->setAudioDevices(audioDevices);
    // The call audio runs on a thread of its own (devices, chains, echo canceller).
    auto *callAudio = new ThreadedCallAudio(audioDevices, app);
    call->setAudioIo(callAudio, callAudio);
    auto *systemInfo = new SystemInfo(audioDevices, app);
    const QString audioTestCallId = qEnvironmentVariable("QUORBAVINTH_AUDIO_TEST");
    // The loopback test starts 1200 ms after the event loop starts, however
    // long the interface took to load: a timer armed here would count that
    // load too and fire into the start's own work.
    if (!audioTestCallId.isEmpty())
        QTimer::singleShot(0, call, [call, audioTestCallId] {
            QTimer::singleShot(1200, call, [call, audioTestCallId] { call->startAudioLoopbackTest(audioTestCallId); });
        });
    auto *network = new NetworkQuality(app);
    QObject::connect(call, &CallController::stateChanged, network,
                     [call, network] { network->setInCall(call->state() == QLatin1String("in-progress")); });
    auto *dtmf = new DtmfPlayer(store, app);
    QObject::connect(call, &CallController::stateChanged, dtmf,
                     [call, dtmf] { dtmf->setSuppressed(call->state() != QLatin1String("idle")); });
    auto *incoming = new IncomingCallService(nam, gql, store, call, app);
    quitParts.incoming = incoming;
    auto *micCheck = new MicCheck(app);
    auto *history = new HistoryService(gql, store, app);
    auto *analytics = new AnalyticsService(gql, store, app);
    auto *appController = new AppController(store, auth, availability, dialer, call, incoming, app);
    // Development: the session is renewed every N seconds instead of every
    // five minutes (the interface tests that look at a renewal).
    bool renewalSet = false;
    const int renewalSeconds = qEnvironmentVariableIntValue("QUORBAVINTH_RENEWAL_SECONDS", &renewalSet);
    if (renewalSet && renewalSeconds > 0)
        appController->setRefreshInterval(renewalSeconds * 1000);
    // One judgement of whether the service is reached: the header's
    // connection read-out and the system check say what the session says;
    // their own probes failing only make it ask the service now.
    Session *session = appController->session();
    const auto showReach = [session, network, systemInfo] {
        network->setServiceUnreached(session->reach() == Session::Reach::Unreached);
        systemInfo->setServiceReach(session->reach());
    };
    QObject::connect(session, &Session::reachChanged, app, showReach);
    showReach();
    QObject::connect(network, &NetworkQuality::probeFailed, session, &Session::checkSoon);
    QObject::connect(systemInfo, &SystemInfo::internetProbeFailed, session, &Session::checkSoon);
    // Analytics counts the calls of the account that owns the agent's calls.
    QObject::connect(availability, &AvailabilityService::changed, app, [availability, store, analytics] {
        if (availability->loading())
            return;
        const QString adminId = availability->accountAdminId();
        analytics->clientId = !adminId.isEmpty() && adminId != store->authId() ? adminId : store->authId();
    });
    QObject::connect(auth, &AuthService::loggedIn, history, &HistoryService::reset);
    QObject::connect(appController, &AppController::signedOut, history, &HistoryService::reset);
    QObject::connect(auth, &AuthService::loggedIn, analytics, &AnalyticsService::reset);
    QObject::connect(appController, &AppController::signedOut, analytics, &AnalyticsService::reset);

    // Without a GPU, draw with Qt Quick's software renderer; let a resting
    // text cursor stop blinking.
    applyDrawingPath();
    new CaretRest(app);

    auto *engine = new QQmlApplicationEngine();
    quitParts.engine = engine;
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlContext *ctx = engine->rootContext();
    ctx->setContextProperty(QStringLiteral("app"), appController);
    ctx->setContextProperty(QStringLiteral("auth"), auth);
    ctx->setContextProperty(QStringLiteral("availability"), availability);
    ctx->setContextProperty(QStringLiteral("dialer"), dialer);
    ctx->setContextProperty(QStringLiteral("call"), call);
    ctx->setContextProperty(QStringLiteral("incoming"), incoming);
    ctx->setContextProperty(QStringLiteral("micCheck"), micCheck);
    ctx->setContextProperty(QStringLiteral("history"), history);
    ctx->setContextProperty(QStringLiteral("analytics"), analytics);
    ctx->setContextProperty(QStringLiteral("store"), store);
    ctx->setContextProperty(QStringLiteral("netMeter"), NetworkMeter::instance());
    ctx->setContextProperty(QStringLiteral("audioDevices"), audioDevices);
    ctx->setContextProperty(QStringLiteral("dtmf"), dtmf);
    ctx->setContextProperty(QStringLiteral("systemInfo"), systemInfo);
    ctx->setContextProperty(QStringLiteral("network"), network);
    auto *updater = new WindowsUpdater(nam, app);
    quitParts.updater = updater;
    // A sign-out installs nothing: the waiting install is withdrawn before
    // the sign-out ends the call.
    QObject::connect(appController, &AppController::signingOut, updater,
                     [updater] { updater->dropInstall(WindowsUpdater::InstallDrop::SignOut); });
    ctx->setContextProperty(QStringLiteral("updater"), updater);

    QObject::connect(engine, &QQmlEngine::warnings, onQmlWarnings);

    // Return and Enter press the focused button, as Space does. The press
    // guard, installed after it, sees every key and click before anything
    // acts on it: a press meant for what was on screen a moment ago never
    // reaches what the window brought up in its place. An update waits for
    // the agent's idle moment, which every key and click starts again, the
    // presses the guard holds too.
    auto *pressGuard = new PressGuard(app);
    installInputFilters(app, pressGuard, updater, call, incoming);
    ctx->setContextProperty(QStringLiteral("pressGuard"), pressGuard);

    qInfo() << "loading QML module…";
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/QuorbaDialer/Main.qml")));
    if (engine->rootObjects().isEmpty()) {
        qCritical() << "rootObjects empty — QML failed to load";
        delete engine;
        nam->clearConnectionCache();
        delete app;
        return -1;
    }
    qInfo() << "QML loaded OK, entering event loop";
    // The first size, title bar included, fits the screen's available area.
    if (auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst()))
        new FirstSizeFit(window);

    QTimer::singleShot(600, micCheck, &MicCheck::check);
    TrayIcon *tray = TrayIcon::create(engine, app);
    // A missed inbound call just logged shows in the history at once.
    QObject::connect(incoming, &IncomingCallService::missedLogged, history, &HistoryService::refresh);
    // A ringing inbound call: a tray notice, and the window comes to the front.
    QObject::connect(incoming, &IncomingCallService::ringStarted, app,
                     [engine, tray, pressGuard](const QString &number, const QString &name) {
                         if (tray)
                             tray->showRingNotice(number, name);
                         bringWindowToFront(engine, pressGuard);
                     });
    QObject::connect(appController, &AppController::dialNumberRequested, app,
                     [engine, pressGuard](const QString &) { bringWindowToFront(engine, pressGuard); });
    // Later launches hand their number (or "FOCUS") to this instance.
    SingleInstanceServer *instanceServer = instanceOwner->server();
    QObject::connect(instanceServer, &SingleInstanceServer::messageReceived, app,
                     [engine, appController, pressGuard](const QString &text) {
                         if (!text.isEmpty() && text != QLatin1String(kFocusMessage)) {
                             // Named before the request: a dialer on screen
                             // takes the number into its field at once.
                             qInfo() << "[App] a second launch handed over a number; waiting to dial:"
                                     << appController->normalizePhone(text);
                             appController->requestDial(text);
                         } else {
                             qInfo() << "[App] a second launch asked for the window";
                         }
                         bringWindowToFront(engine, pressGuard);
                     });
    if (!telNumber.isEmpty())
        appController->requestDial(telNumber);
    // Launches that came during the start, after this one's own number.
    instanceServer->deliverMessages();

    const int rc = app->exec();
    delete engine;
    // The network worker thread stops here, while the application object and
    // its event dispatcher still exist: stopped later, as the application's
    // children go, it left its requests and connections behind.
    nam->clearConnectionCache();
    delete app;
    // An audio thread left waiting on an audio server that does not answer
    // still holds the server connection's lock and condition: the audio
    // library's own teardown at the process's end would free them under it
    // and abort. Everything the program keeps is written by now (the
    // settings with the store, each log line as it came), so the process
    // ends here instead.
    if (AudioServer::threadLeft()) {
        qInfo() << "[App] ended without closing the audio server's connection: it does not answer";
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
