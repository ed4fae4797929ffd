#include "core/platform/DrawingPath.h"

#include <QDebug>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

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
    // Mesa's llvmpipe starts a pool of rasteriser threads with its first
    // context and keeps them for the process; this context draws nothing,
    // and when llvmpipe is what answers, nothing ever draws with it.
    const bool ownThreadSetting = !qEnvironmentVariableIsSet("LP_NUM_THREADS");
    if (ownThreadSetting)
        qputenv("LP_NUM_THREADS", "0");
    struct Restore
    {
        bool own;
        ~Restore()
        {
            if (own)
                qunsetenv("LP_NUM_THREADS");
        }
    } restore{ownThreadSetting};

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

DrawingPathChoice applyDrawingPath()
{
    // An empty variable is no choice: Qt ignores it as well.
    const QString user = qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        ? QString()
        : qEnvironmentVariable("QT_QUICK_BACKEND");
    // Probing costs a context; skip it when the user already chose.
    const DrawingPathChoice c = chooseDrawingPath(user, user.isNull() ? probeOpenGlRenderer() : QString());
    if (c.software && !c.userChoice)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qInfo().noquote() << "[Display]" << c.reason;
    return c;
}
