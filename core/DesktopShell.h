#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class PressGuard;
class QMenu;
class QQmlApplicationEngine;
class QSystemTrayIcon;
class QWindow;

// The program's presence on the desktop around its window: bringing the
// window to the front, the tray icon with its menu, and the tray notices.

// Brings the interface's main window (the engine's first root object) to the
// front: shown normally when hidden or minimised, then raised and activated.
// Nothing happens when there is no root window. With a press guard, a window
// that comes up in front of another program by the program's own doing (a
// ring, a number handed over) comes up under a pointer the agent left
// resting there for that program: the guard holds the click meant for it.
// A window kept away (keepAwayFromFront) is left as it is.
void bringWindowToFront(QQmlApplicationEngine *engine, PressGuard *guard = nullptr);
void bringWindowToFront(QWindow *window, PressGuard *guard = nullptr);

// The window of a program that has begun to quit never comes back: from now
// on bringWindowToFront leaves the engine's main window as it is, whoever
// asks (a launch, a ring, a dial request, the tray). There is no way back.
void keepAwayFromFront(QQmlApplicationEngine *engine);

// The ring notice's text: the number alone when the name is empty or equal to
// it, else the name, a line break and the number.
QString ringNoticeText(const QString &number, const QString &name);

// A 64 x 64 icon: a blue rounded square with the product's initial in white.
QIcon makeFallbackTrayIcon();

// The tray icon, its menu ("Open Dialer", "Quit") and its notices. Built only
// when the system has a tray (see create()).
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStillRunningMs = 6000;
    static constexpr int kRingNoticeMs = 30000;

    // A tray icon for the engine's main window, child of `parent`; null when
    // the system has no tray.
    static TrayIcon *create(QQmlApplicationEngine *engine, QObject *parent);

    // Shows the incoming-call balloon.
    void showRingNotice(const QString &number, const QString &name);

    QSystemTrayIcon *systemTrayIcon() const { return m_icon; }

private:
    TrayIcon(QQmlApplicationEngine *engine, QObject *parent);

    QQmlApplicationEngine *m_engine;
    QSystemTrayIcon *m_icon;
    QMenu *m_menu;
    bool m_hideNoticeShown = false;
};
