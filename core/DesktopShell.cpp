/*
 * Brings the main window forward and keeps a tray icon whose clicks, menu and notices lead back to
 * it. The engine-based calls look the window up afresh, so they act on whichever root object comes
 * first at that moment. The kept-away state is a property on the window itself, so the raise
 * honours it whichever caller asks. The tray handlers pass no press guard, since there the agent's
 * own click asks for the window.
 */
#include "core/DesktopShell.h"

#include "core/Endpoints.h"
#include "core/PressGuard.h"

#include <QAction>
#include <QCoreApplication>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {
// Set on a window that bringWindowToFront leaves as it is.
constexpr const char *kKeptAway = "quorbaKeptAwayFromFront";

// Null when nothing is loaded yet or the first root object is not a window; callers rely on that
// null instead of checking the engine themselves.
QWindow *mainWindowOf(QQmlApplicationEngine *engine)
{
    if (!engine)
        return nullptr;
    const QList<QObject *> roots = engine->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow *>(roots.first());
}
} // namespace

void bringWindowToFront(QWindow *window, PressGuard *guard)
{
    if (!window || window->property(kKeptAway).toBool())
        return;
    // The guard hears of the raise before the window changes, while its old visibility can still
    // be read.
    if (guard)
        guard->raising(window);
    // Other states are left alone, so a maximised window stays maximised.
    if (window->visibility() == QWindow::Hidden || window->visibility() == QWindow::Minimized)
        window->showNormal();
    window->raise();
    window->requestActivate();
    window->requestUpdate();
}

void bringWindowToFront(QQmlApplicationEngine *engine, PressGuard *guard)
{
    bringWindowToFront(mainWindowOf(engine), guard);
}

void keepAwayFromFront(QQmlApplicationEngine *engine)
{
    if (QWindow *window = mainWindowOf(engine))
        window->setProperty(kKeptAway, true);
}

QString ringNoticeText(const QString &number, const QString &name)
{
    if (name.isEmpty() || name == number)
        return number;
    return name + QLatin1Char('\n') + number;
}

QIcon makeFallbackTrayIcon()
{
    QPixmap pix(64, 64);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(37, 99, 235));
    // 2 + 60 + 2 makes up the 64 pixels, which leaves a clear margin of two pixels on every side.
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 16, 16, Qt::AbsoluteSize);
    QFont font = p.font();
    font.setPixelSize(38);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, QString(QString::fromUtf8(kApplicationName).at(0).toUpper()));
    // Painting must end before the pixmap is copied into the icon.
    p.end();
    return QIcon(pix);
}

TrayIcon *TrayIcon::create(QQmlApplicationEngine *engine, QObject *parent)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return new TrayIcon(engine, parent);
}

// The engine is not owned and must outlive this object. The menu gets no parent because a QMenu is
// a widget and cannot be the child of a plain QObject.
TrayIcon::TrayIcon(QQmlApplicationEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_icon(new QSystemTrayIcon(this))
    , m_menu(new QMenu()) // lives until the process ends
{
    QIcon icon(QStringLiteral(":/qt/qml/QuorbaDialer/assets/logo.svg"));
    if (icon.isNull())
        icon = makeFallbackTrayIcon();
    m_icon->setIcon(icon);
    m_icon->setToolTip(QString::fromUtf8(kApplicationName));

    QAction *open = m_menu->addAction(tr("Open Dialer"));
    connect(open, &QAction::triggered, this, [this] { bringWindowToFront(m_engine); });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(tr("Quit"));
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    m_icon->setContextMenu(m_menu);
    m_icon->show();

    connect(m_icon, &QSystemTrayIcon::messageClicked, this, [this] { bringWindowToFront(m_engine); });
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bringWindowToFront(m_engine);
    });

    // The window is looked up once here, so the notice works only if the interface is loaded
    // before the tray icon is made.
    if (QWindow *window = mainWindowOf(engine)) {
        connect(window, &QWindow::visibilityChanged, this, [this](QWindow::Visibility v) {
            // Only the first hide brings the notice; later ones stay silent for the life of this
            // object.
            if (v != QWindow::Hidden || m_hideNoticeShown)
                return;
            m_hideNoticeShown = true;
            m_icon->showMessage(tr("Quorbavinth Dialer is still running"),
                                tr("You'll be alerted here when a call comes in. Right-click the tray icon to Quit."),
                                QSystemTrayIcon::Information, kStillRunningMs);
        });
    }
}

void TrayIcon::showRingNotice(const QString &number, const QString &name)
{
    m_icon->showMessage(tr("📞 Incoming Call"), ringNoticeText(number, name), QSystemTrayIcon::Information,
                        kRingNoticeMs);
}
