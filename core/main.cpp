/*
 * Starts the program: builds the application object, makes the service objects and hands them to
 * one another, exposes them to the QML interface by name, loads that interface and runs the event
 * loop until quit. Ending the run through the event loop, by a closed window or a signal, raises
 * aboutToQuit, which hangs up and reports the device as busy while the services still exist. Only
 * after the loop has returned are the engine and then the application object deleted. Setup
 * follows a fixed order, since later objects take earlier ones in their constructors and the QML
 * reads the names set before it loads.
 */
#include "call/audio/AudioDevices.h"
#include "call/CallController.h"
#include "call/audio/ThreadedCallAudio.h"
#include "core/AppController.h"
#include "core/AuthService.h"
#include "core/AvailabilityService.h"
#include "core/CapSolver.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Logging.h"
#include "core/NetworkMeter.h"
#include "core/Store.h"
#include "core/platform/PulseTeardownLock.h"
#include "core/platform/QuitSignals.h"
#include "inbound/IncomingCallService.h"
#include "services/DialerService.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {
const QLatin1String kEquals("=====================================================");

void logDebugBanner()
{
    // noquote() keeps QDebug from putting quotation marks around the line of equals signs.
    qInfo().noquote() << kEquals;
    qInfo().noquote() << " QUORBAVINTH DIALER — DEBUG MODE (QUORBAVINTH_DEBUG=1)";
    qInfo().noquote() << " Extra diagnostics ON: availability/routing decisions";
    qInfo().noquote() << " are logged verbosely. Log file: quorbadialer-debug.log";
    qInfo().noquote() << kEquals;
}

// How long the "not ready" push may hold up the exit.
constexpr int kQuitPushGraceMs = 1500;

// At quit: hang up, then tell the routing service this device takes no more
// calls, and give that push a moment to be delivered before the process goes.
void onAboutToQuit(CallController *call, AvailabilityService *availability)
{
    qInfo() << "[App] shutting down — marking this device unavailable";
    // Hanging up comes first, so the call's own end is started before the push below is waited
    // for.
    call->hangup();
    availability->setDeviceBusy(true);
    if (availability->pendingReadinessPushes() == 0)
        return;
    // The main loop is already ending here, so a local one keeps network replies arriving. It is
    // entered only with a push pending: with none, no finishing signal would come and the exit
    // would stall for the full 1500 ms.
    QEventLoop wait;
    QTimer::singleShot(kQuitPushGraceMs, &wait, &QEventLoop::quit);
    // The count is read again at each signal: with two pushes pending, the first to finish leaves
    // one and the wait goes on. Using the loop as the receiver drops this connection and the timer
    // when the function returns.
    QObject::connect(availability, &AvailabilityService::readinessPushFinished, &wait, [&wait, availability] {
        if (availability->pendingReadinessPushes() == 0)
            wait.quit();
    });
    wait.exec();
}

// Brings the interface's main window to the front, restoring it when hidden
// or minimised.
void bringWindowToFront(QQmlApplicationEngine *engine)
{
    const QList<QObject *> roots = engine->rootObjects();
    // Stays null when nothing is loaded or the first root object is not a window.
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QWindow *>(roots.first());
    if (!window)
        return;
    // Other states are left alone, because showNormal() would shrink a maximised or full-screen
    // window.
    if (window->visibility() == QWindow::Hidden || window->visibility() == QWindow::Minimized)
        window->showNormal();
    window->raise();
    window->requestActivate();
    window->requestUpdate();
}
} // namespace

int main(int argc, char *argv[])
{
    // Installed before the first log line, so the start-up messages pass through it too.
    qInstallMessageHandler(messageHandler);
    // The audio server connection is dropped safely at the end of the process.
    usePulseTeardownLock();
    // Any non-empty value turns this on, "0" included.
    debugMode = !qEnvironmentVariableIsEmpty("QUORBAVINTH_DEBUG");
    qInfo() << "main() start";
    if (debugMode)
        logDebugBanner();

    // On the heap, so that its deletion can be placed after the engine's at the end of the run.
    auto *app = new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationName));
    QApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    QApplication::setQuitOnLastWindowClosed(true);
    const QIcon icon(QStringLiteral(":/qt/qml/QuorbaDialer/assets/logo.svg"));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    // Qt Quick Controls takes its style when the controls are first loaded, so this has to precede
    // the engine's load().
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // SIGTERM, SIGINT and SIGHUP end the run like a closed window does.
    auto *quitSignals = new QuitSignals(app);
    QObject::connect(quitSignals, &QuitSignals::quitRequested, app, [](int) { QCoreApplication::quit(); });

    // The service objects, children of the application object, in order.
    auto *nam = new MeteredNetworkAccessManager(app);
    // Each of the following objects is handed only objects created above it; moving a line up can
    // pass an uninitialised pointer.
    auto *store = new Store(app);
    auto *gql = new GraphQLClient(nam, app);
    auto *capSolver = new CapSolver(gql, app);
    auto *auth = new AuthService(gql, capSolver, store, app);
    auto *availability = new AvailabilityService(gql, store, app);
    auto *dialer = new DialerService(gql, store, app);
    auto *call = new CallController(dialer, store, app);
    auto *audioDevices = new AudioDevices(store, app);
    call->setAudioDevices(audioDevices);
    // The call audio runs on a thread of its own (devices, chains, echo canceller).
    auto *callAudio = new ThreadedCallAudio(audioDevices, app);
    call->setAudioIo(callAudio, callAudio);
    // The variable's text is used as the call id of the loopback test. The timer can fire only
    // once an event loop runs.
    const QString audioTestCallId = qEnvironmentVariable("QUORBAVINTH_AUDIO_TEST");
    if (!audioTestCallId.isEmpty())
        QTimer::singleShot(1200, call, [call, audioTestCallId] { call->startAudioLoopbackTest(audioTestCallId); });
    auto *incoming = new IncomingCallService(nam, gql, store, call, app);
    QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                     [call, availability] { onAboutToQuit(call, availability); });
    auto *appController = new AppController(store, auth, availability, dialer, call, incoming, app);

    // Has no parent, so it can be deleted ahead of the services its QML objects refer to.
    auto *engine = new QQmlApplicationEngine();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlContext *ctx = engine->rootContext();
    ctx->setContextProperty(QStringLiteral("app"), appController);
    ctx->setContextProperty(QStringLiteral("auth"), auth);
    ctx->setContextProperty(QStringLiteral("availability"), availability);
    ctx->setContextProperty(QStringLiteral("dialer"), dialer);
    ctx->setContextProperty(QStringLiteral("call"), call);
    ctx->setContextProperty(QStringLiteral("incoming"), incoming);
    ctx->setContextProperty(QStringLiteral("store"), store);
    ctx->setContextProperty(QStringLiteral("netMeter"), NetworkMeter::instance());
    ctx->setContextProperty(QStringLiteral("audioDevices"), audioDevices);

    // Connected before the load, so that warnings raised while the QML is being loaded are
    // reported as well.
    QObject::connect(engine, &QQmlEngine::warnings, onQmlWarnings);

    qInfo() << "loading QML module…";
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/QuorbaDialer/Main.qml")));
    // A qrc address loads synchronously, so an empty list here already means failure. The event
    // loop never ran, so onAboutToQuit() is not called on this path.
    if (engine->rootObjects().isEmpty()) {
        qCritical() << "rootObjects empty — QML failed to load";
        delete engine;
        delete app;
        return -1;
    }
    qInfo() << "QML loaded OK, entering event loop";

    // A ringing inbound call brings the window to the front.
    QObject::connect(incoming, &IncomingCallService::ringStarted, app,
                     [engine](const QString &, const QString &) { bringWindowToFront(engine); });

    const int rc = app->exec();
    // The interface goes first: its bindings use the services, which are deleted with the
    // application object.
    delete engine;
    delete app;
    return rc;
}
