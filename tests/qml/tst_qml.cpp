// The QML test runner: every tests/qml/**/tst_*.qml, each against a fresh
// engine whose root context holds fakes of the sixteen service objects (see
// fakes/FakeControl.h). Every warning fails: a QML error fails the running
// test, any other warning fails the ctest that printed it.

#include "fakes/FakeControl.h"
#include "core/KeyActivation.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QQmlContext>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(QuorbaDialerPlugin)

namespace {
QtMessageHandler previousHandler = nullptr;
QStringList strayWarnings;

// Before the test logger starts (while the first test file loads), warnings
// are collected here; the run fails at its end if there were any. Once it has
// started, the logger prints each warning as a "QWARN" line, which fails the
// ctest (FAIL_REGULAR_EXPRESSION, see CMakeLists.txt).
void collectEarlyWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    if (type != QtDebugMsg && type != QtInfoMsg)
        strayWarnings.append(message);
}

// A QML error (binding, type or reference error, a component's warning) fails
// the running test function in the test log itself.
void failOnQmlErrors(const QList<QQmlError> &errors)
{
    for (const QQmlError &error : errors) {
        if (!QTest::currentTestFunction()) {
            strayWarnings.append(error.toString());
            continue;
        }
        const QByteArray text = "QML warning: " + error.toString().toLocal8Bit();
        QTest::qFail(text.constData(), __FILE__, __LINE__);
    }
}
} // namespace

// The threads of Qt's thread pools ("Thread (pooled)"): Qt's raster paint
// engine, which the software renderer draws with, hands a fill of 96 rows or
// more to such threads in slices and waits for them. A test takes a snapshot,
// lets the window draw, and counts how often those threads woke meanwhile (a
// thread started since counts one more than it woke), a count that does not
// depend on how busy the machine is. Published as `pooledThreads`.
class PooledThreads : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Wake-ups so far per pooled thread, keyed by thread id.
    Q_INVOKABLE QVariantMap snapshot() const
    {
        QVariantMap out;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("Thread (pooled)"))
                continue;
            QFile status(tasks.filePath(tid + QStringLiteral("/status")));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("voluntary_ctxt_switches:"))
                    out.insert(tid, line.mid(line.indexOf(':') + 1).trimmed().toLongLong());
            }
        }
        return out;
    }

    Q_INVOKABLE qint64 wakeupsSince(const QVariantMap &before) const
    {
        qint64 n = 0;
        const QVariantMap now = snapshot();
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            n += it.value().toLongLong() - before.value(it.key(), -1).toLongLong();
        return n;
    }
};

// What a window shows: the picture its own frames left on the (offscreen)
// screen, read back from the window's backing store. A test's grabImage()
// draws a frame of its own for the grab, synchronised first, and so can show
// what the window has not drawn. Published as `shownPicture`; read it before
// any grabImage() of the same window, which draws into the same store.
class ShownPicture : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The colour shown at (x, y) of item.
    Q_INVOKABLE QColor pixel(QQuickItem *item, qreal x, qreal y) const
    {
        QQuickWindow *window = item ? item->window() : nullptr;
        if (!window || !window->screen())
            return {};
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
        const QPointF at = item->mapToScene(QPointF(x, y)) * shown.devicePixelRatio();
        if (!shown.rect().contains(at.toPoint()))
            return {};
        return shown.pixelColor(at.toPoint());
    }
};

class QmlTestSetup : public QObject
{
    Q_OBJECT
public:
    ~QmlTestSetup() override
    {
        if (strayWarnings.isEmpty())
            return;
        std::fprintf(stderr, "FAIL: %d warning(s) outside any test function:\n", int(strayWarnings.size()));
        for (const QString &w : std::as_const(strayWarnings))
            std::fprintf(stderr, "  %s\n", qPrintable(w));
        std::fflush(stderr);
        std::_Exit(1);
    }

public slots:
    // The program's own style (see app/main.cpp): the controls under test have
    // the paddings and sizes the agent sees, not those of the platform's
    // default style.
    //
    // Return and Enter press a focused button as in the program, so the
    // tests press the keys the agent presses.
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // The runner's application is a QGuiApplication: qApp, the widgets
        // application's macro here, would cast it to what it is not.
        QCoreApplication *app = QCoreApplication::instance();
        app->installEventFilter(new KeyActivation(app));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        static bool installed = false;
        if (!installed) {
            installed = true;
            previousHandler = qInstallMessageHandler(collectEarlyWarnings);
        }
        QObject::connect(engine, &QQmlEngine::warnings, engine, failOnQmlErrors);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        FakeControl::install(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("pooledThreads"), new PooledThreads(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("shownPicture"), new ShownPicture(engine));
        // The brand description the module was built from, for the branding tests.
        QFile brand(QStringLiteral(QUORBA_BRAND_JSON));
        brand.open(QIODevice::ReadOnly);
        engine->rootContext()->setContextProperty(QStringLiteral("testBrand"),
                                                  QJsonDocument::fromJson(brand.readAll()).toVariant());
        engine->rootContext()->setContextProperty(QStringLiteral("testBrandName"),
                                                  QFileInfo(brand.fileName()).completeBaseName());
    }
};

QUICK_TEST_MAIN_WITH_SETUP(quorba_qml, QmlTestSetup)

#include "tst_qml.moc"
