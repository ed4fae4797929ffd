#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QVector>

class QKeyEvent;
class QMouseEvent;
class QQuickItem;
class QQuickWindow;

// Presses meant for what was on screen a moment ago never act on what the
// window brought up by itself in its place; presses the agent aims at what
// shows act at once.
//
// The pointer. The interface arms an area when something comes up or moves
// under the pointer by itself (a call's page, the wrap-up bar, the dialer
// page after Done or after signing in, the ringing layer, the page area
// pushed down by the update banner). For `blindMs` after that moment a press
// in the area is held whatever it is: quicker than anyone aims at something
// new, so it is one already on its way. Until `holdMs` a press is held only
// when the pointer has not moved since (beyond the platform's double-click
// distance): the second half of a double-click, a click on the spot of the
// last one. A press after the pointer moved is aimed and acts. A held press
// takes its double-click and its release with it.
//
// The keys. When the window gives the keys to a control by itself (land()),
// Space, Return and Enter do nothing there for `holdMs`, nor on a control
// reached from it by Tab alone in that time: a key typed on, or pressed
// twice, was meant for what was there before. A key the agent types into a
// field that holds the keys (a digit into the number field), and any click
// that goes through, is the agent's own work and ends the hold, so the
// Return after a typed number acts; typed where it does nothing (a letter on
// the call's heading) it is typed on and ends nothing. The repeats of a key
// held down since before the landing never act.
//
// It sees every key and press of the program's windows as an application
// event filter. Install it after KeyActivation, so that it sees a Return
// before that turns it into a press of the focused button.
//
// The clock is monotonic (a step of the wall clock changes nothing) and read
// only at a key or press, so nothing runs while nothing happens. Tests stop
// it (`frozenNow`) and move it on themselves.
class PressGuard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int holdMs READ holdMs WRITE setHoldMs NOTIFY timingChanged)
    Q_PROPERTY(int blindMs READ blindMs WRITE setBlindMs NOTIFY timingChanged)
    // Milliseconds; NaN (the default) reads the monotonic clock.
    Q_PROPERTY(double frozenNow READ frozenNow WRITE setFrozenNow NOTIFY timingChanged)

public:
    static constexpr int kDefaultHoldMs = 1000;
    static constexpr int kDefaultBlindMs = 300;

    explicit PressGuard(QObject *parent = nullptr);

    int holdMs() const { return m_holdMs; }
    void setHoldMs(int ms);
    int blindMs() const { return m_blindMs; }
    void setBlindMs(int ms);
    double frozenNow() const { return m_frozenNow; }
    void setFrozenNow(double ms);

    // Milliseconds on the guard's clock.
    Q_INVOKABLE double now() const;

    // Something came up or moved under the pointer by itself in `area`.
    Q_INVOKABLE void arm(QQuickItem *area);

    // Gives `item` the keys on the window's own account, with `reason` as
    // the focus reason. False when it cannot take them (disabled, hidden,
    // inside a scope without the focus); nothing is held then.
    Q_INVOKABLE bool land(QQuickItem *item, int reason = Qt::OtherFocusReason);

    // Forgets every armed area and the key hold (tests, between cases).
    Q_INVOKABLE void reset();

signals:
    void timingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Arming
    {
        QPointer<QQuickItem> area;
        qint64 at = 0;
        QPointF pointerAt;
        bool pointerKnown = false;
        bool moved = false;
    };
    struct KeyHold
    {
        QPointer<QQuickWindow> window;
        QPointer<QQuickItem> item;
        qint64 at = 0;
        bool tabbed = false;
    };

    qint64 clock() const;
    bool filterKey(QQuickWindow *window, QKeyEvent *event);
    bool filterPress(QQuickWindow *window, QMouseEvent *event);
    void pointerAt(QQuickWindow *window, const QPointF &position);
    void endKeyHold();
    void prune(qint64 now);

    int m_holdMs = kDefaultHoldMs;
    int m_blindMs = kDefaultBlindMs;
    double m_frozenNow;
    QElapsedTimer m_clock;

    QVector<Arming> m_armed;
    QPointer<QQuickWindow> m_pointerWindow;
    QPointF m_pointer;
    bool m_pointerKnown = false;
    Qt::MouseButtons m_heldButtons;

    KeyHold m_keyHold;
    QSet<int> m_keysDown;  // pressed, not yet released (any window)
    QSet<int> m_staleKeys; // down since before the last landing
    QSet<int> m_heldKeys;  // pressed and held: their releases go with them
};
