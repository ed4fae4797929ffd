#include "core/platform/DrawingPath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDebug>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QWindow>

#include <cstdio>

bool isSoftwareOpenGlRenderer(const QString &renderer)
{
    static const char *const kSoftware[] = {
        "llvmpipe", // Mesa, LLVM-compiled rasteriser
        "softpipe", // Mesa, reference rasteriser
        "swrast", // Mesa, classic software rasteriser
        "software rasterizer", // how some drivers name the same
        "gdi generic", // Windows without a driver
        "basic render driver", // Microsoft WARP (Windows, WSL)
    };
    for (const char *name : kSoftware) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

DrawingPathChoice chooseDrawingPath(const QString &userBackend, const QString &renderer)
{
    DrawingPathChoice c;
    if (!userBackend.isNull()) {
        c.userChoice = true;
        c.software = userBackend.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0;
        c.reason = QStringLiteral("QT_QUICK_BACKEND=%1 is set: left to it").arg(userBackend);
        return c;
    }
    if (renderer.isNull()) {
        c.software = true;
        c.reason = QStringLiteral("no OpenGL available: software renderer");
    } else if (isSoftwareOpenGlRenderer(renderer)) {
        c.software = true;
        c.reason = QStringLiteral("OpenGL renderer \"%1\" draws on the CPU: software renderer").arg(renderer);
    } else {
        c.reason = QStringLiteral("OpenGL renderer \"%1\": accelerated renderer").arg(renderer);
    }
    return c;
}

QString probeOpenGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QStringLiteral("unknown");
    context.doneCurrent();
    return renderer;
}

namespace {
const char kProbeVariable[] = "QUORBAVINTH_OPENGL_PROBE";
// The exit status of a probe that could make no context.
constexpr int kNoOpenGl = 3;
constexpr int kProbeWaitMs = 5000;

QProcess *&probeProcess()
{
    static QProcess *process = nullptr;
    return process;
}

bool userChoseBackend()
{
    // An empty variable is no choice: Qt ignores it as well.
    return !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND");
}
} // namespace

bool isOpenGlProbeProcess()
{
    return qEnvironmentVariableIsSet(kProbeVariable);
}

int runOpenGlProbe(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString renderer = probeOpenGlRenderer();
    if (renderer.isNull())
        return kNoOpenGl;
    // The answer is one whole line, out at once: the program reads it as
    // soon as it comes and does not wait for this process to end (an
    // OpenGL driver's teardown can take long, and a failing one may abort).
    std::fputs(renderer.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

namespace {
// The probe's answer, given as soon as its line is whole: the renderer's
// name, or a null string when it could make no context, failed, or said
// nothing within waitMs.
QString readProbeAnswer(QProcess *p, int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    QByteArray out;
    while (!out.contains('\n')) {
        const qint64 left = waitMs - waited.elapsed();
        if (left <= 0)
            break;
        if (!p->waitForReadyRead(int(left))) {
            // Ended (or out of time): whatever it wrote before is read.
            out += p->readAllStandardOutput();
            break;
        }
        out += p->readAllStandardOutput();
    }
    const qsizetype end = out.indexOf('\n');
    if (end <= 0)
        return {};
    return QString::fromUtf8(out.left(end)).trimmed();
}
} // namespace

void startOpenGlProbe()
{
    if (userChoseBackend() || probeProcess())
        return;
    auto *p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
    p->setProcessEnvironment(env);
    p->setProgram(QCoreApplication::applicationFilePath());
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start();
    probeProcess() = p;
}

DrawingPathChoice applyDrawingPath()
{
    const QString user = userChoseBackend() ? qEnvironmentVariable("QT_QUICK_BACKEND") : QString();
    QString renderer;
    if (user.isNull()) {
        // The OpenGL driver is loaded in a child process only: loaded
        // here, it would stay for the whole run (tens of MB of a software
        // rasteriser and its compiler) even when nothing draws with it.
        startOpenGlProbe();
        QProcess *p = probeProcess();
        probeProcess() = nullptr;
        renderer = readProbeAnswer(p, kProbeWaitMs);
        if (renderer.isEmpty())
            renderer = QString(); // no context, a failed probe or none in time: no usable OpenGL
        p->kill();
        p->waitForFinished(1000);
        delete p;
    }
    const DrawingPathChoice c = chooseDrawingPath(user, renderer);
    if (c.software && !c.userChoice)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qInfo().noquote() << "[Display]" << c.reason;
    reportWindowDrawingPath();
    return c;
}

namespace {
QString graphicsApiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return QStringLiteral("Qt Quick's software renderer");
    case QSGRendererInterface::OpenGL:
        return QStringLiteral("OpenGL");
    case QSGRendererInterface::Vulkan:
        return QStringLiteral("Vulkan");
    case QSGRendererInterface::Direct3D11:
        return QStringLiteral("Direct3D 11");
    case QSGRendererInterface::Metal:
        return QStringLiteral("Metal");
    case QSGRendererInterface::OpenVG:
        return QStringLiteral("OpenVG");
    case QSGRendererInterface::Null:
        return QStringLiteral("nothing (null renderer)");
    default:
        return QStringLiteral("graphics API %1").arg(int(api));
    }
}
} // namespace

void reportWindowDrawingPath()
{
    // The windows of the interface exist once the event loop starts (the
    // engine loads them before it runs); each says what it draws with after
    // its first frame.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *w : windows) {
            auto *window = qobject_cast<QQuickWindow *>(w);
            if (!window)
                continue;
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [window] {
                    const QSGRendererInterface *ri = window->rendererInterface();
                    qInfo().noquote() << "[Display] the window draws with"
                                      << (ri ? graphicsApiName(ri->graphicsApi()) : QStringLiteral("nothing yet"));
                },
                Qt::SingleShotConnection);
        }
    });
}
