// Renders the scenes of Scenes.qml (interface components and pages against the
// QML test fakes) in light and dark mode, at 1280 × 800, 1000 × 800 and at a compact
// 760 × 800, into <out>/<scene>-<light|dark>-<wide|mid|compact>.png. Run by
// scripts/screenshots under Xvfb; for looking at, never compared.
//
//   quorba_screens --out DIR [REGEX]   only the scenes whose name matches REGEX

#include "fakes/FakeControl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// With a statically linked QML module nothing else refers to the plugin class, so this reference
// keeps it in the executable and registers it.
Q_IMPORT_QML_PLUGIN(QuorbaDialerPlugin)

// `screen` in the scenes' context: pointer actions a scene's ready() may take.
class ScreenActions : public QObject
{
    Q_OBJECT
public:
    // Not owned. main() points it at the window of the current shot, and while it is null both
    // actions return without doing anything.
    QQuickWindow *window = nullptr;

    Q_INVOKABLE void hover(QQuickItem *item, qreal x, qreal y)
    {
        if (!window || !item)
            return;
        // Enter from outside, as a pointer does; a move to where the pointer
        // already is would be dropped.
        const QPoint target = item->mapToScene(QPointF(x, y)).toPoint();
        // The bottom right corner is the last pixel inside the window: 759, 799 at compact size.
        QTest::mouseMove(window, QPoint(window->width() - 1, window->height() - 1));
        QTest::mouseMove(window, target);
    }
    Q_INVOKABLE void click(QQuickItem *item, qreal x, qreal y)
    {
        // Item coordinates become scene coordinates, which are the window's own, rounded to whole
        // pixels.
        if (window && item)
            QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(x, y)).toPoint());
    }
};

namespace {
// Spins a nested event loop in slices of 20 ms and asks for a new frame before each, so timers,
// animations and rendering go on while the caller waits. 150 ms takes about eight rounds.
void settle(QQuickWindow *window, int ms)
{
    // Lets layouts, pending frames and the short fades of the scene finish.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        window->requestUpdate();
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void callIfFunction(const QVariant &value, const QJSValueList &args = {})
{
    // A property that is missing or holds no function converts to a value that isn't callable, so
    // a scene may leave out prepare or ready.
    QJSValue f = value.value<QJSValue>();
    if (f.isCallable()) {
        // A script exception comes back as an error value instead of being thrown in C++. It is
        // printed and the run goes on.
        const QJSValue result = f.call(args);
        if (result.isError())
            std::fprintf(stderr, "scene error: %s\n", qPrintable(result.toString()));
    }
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Has to be set before any QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QString outDir;
    QRegularExpression filter;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--out") && i + 1 < args.size())
            outDir = args.at(++i);
        else
            filter = QRegularExpression(args.at(i));
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "usage: quorba_screens --out DIR [REGEX]\n");
        return 2;
    }
    QDir().mkpath(outDir);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    FakeControl *control = FakeControl::install(&engine);
    ScreenActions actions;
    engine.rootContext()->setContextProperty(QStringLiteral("screen"), &actions);
    // Connected before the scenes are loaded, so warnings from loading them are printed as well.
    QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError> &errors) {
        for (const QQmlError &e : errors)
            std::fprintf(stderr, "QML warning: %s\n", qPrintable(e.toString()));
    });

    QQmlComponent scenesComponent(&engine, QUrl::fromLocalFile(QStringLiteral(QUORBA_SCENES_QML)));
    QObject *scenes = scenesComponent.create();
    if (!scenes) {
        std::fprintf(stderr, "%s\n", qPrintable(scenesComponent.errorString()));
        return 1;
    }

    struct Size { const char *name; int w; int h; };
    const Size sizes[] = {{"wide", 1280, 800}, {"mid", 1000, 800}, {"compact", 760, 800}};
    QQmlListReference list(scenes, "resources");
    int written = 0;
    for (qsizetype i = 0; i < list.count(); ++i) {
        QObject *scene = list.at(i);
        // The resources list can hold helper objects too; only those with a view property count as
        // scenes.
        if (scene->metaObject()->indexOfProperty("view") < 0)
            continue;
        const QString name = scene->property("name").toString();
        // The match is unanchored: "call" would select any scene with "call" in its name. Without
        // a filter the pattern is empty and every scene passes.
        if (!filter.pattern().isEmpty() && !filter.match(name).hasMatch())
            continue;
        auto *view = qvariant_cast<QQmlComponent *>(scene->property("view"));
        if (!view) {
            std::fprintf(stderr, "scene %s has no view\n", qPrintable(name));
            continue;
        }
        for (const bool dark : {false, true}) {
            for (const Size &size : sizes) {
                // Each shot starts from reset fakes, then sets the theme, then runs prepare, all
                // before the view exists, so its first bindings already see that state.
                control->reset();
                // An untyped parameter of a QML function is a QVariant to the meta-object system,
                // so the bool has to be wrapped for the call to match.
                QMetaObject::invokeMethod(scenes, "setDark", Q_ARG(QVariant, QVariant(dark)));
                callIfFunction(scene->property("prepare"));

                QQuickWindow window;
                actions.window = &window;
                window.setColor(dark ? QColor(0x08, 0x09, 0x0A) : QColor(0xF7, 0xF8, 0xFA));
                window.resize(size.w, size.h);
                // Creation is split in two so that the item has its parent and size before
                // completeCreate() runs the Component.onCompleted handlers. The scene's own
                // context lets the view resolve the ids visible there.
                QObject *object = view->beginCreate(qmlContext(scene));
                auto *item = qobject_cast<QQuickItem *>(object);
                if (!item) {
                    std::fprintf(stderr, "scene %s: %s\n", qPrintable(name), qPrintable(view->errorString()));
                    delete object;
                    continue;
                }
                item->setParentItem(window.contentItem());
                item->setSize(QSizeF(size.w, size.h));
                view->completeCreate();
                window.show();
                QTest::qWaitForWindowExposed(&window);
                settle(&window, 150);
                // newQObject() would otherwise hand this parentless item to the JavaScript garbage
                // collector, which could delete it before or in addition to the delete below.
                QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
                callIfFunction(scene->property("ready"), {engine.newQObject(item)});
                // Longer than the first wait, as ready() may have started hover effects, popups or
                // transitions that should be over before the grab.
                settle(&window, 400);

                // The multi-argument arg() replaces all markers in one pass, so a "%1" inside the
                // directory or scene name stays as it is.
                const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                         .arg(outDir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                              QString::fromLatin1(size.name));
                if (!window.grabWindow().save(file))
                    std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                else
                    ++written;
                actions.window = nullptr;
                // setParentItem() sets only the visual parent, not the owner, so the window would
                // not delete the item.
                delete item;
            }
        }
    }
    // A scene that succeeds throughout adds six to the count, two themes times three sizes.
    // Failures of single shots only lower it; the exit code stays 0.
    std::printf("%d screenshots in %s\n", written, qPrintable(outDir));
    return 0;
}

#include "screens.moc"
