#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QVector>

class QKeyEvent;
class QMouseEvent;
class QQuickItem;
class QQuickWindow;
class QTouchEvent;
class QWindow;

// Presses meant for what was on screen a moment ago never act on what the
// window brought up by itself in its place; presses the agent aims at what
// shows act at once.
//
// The pointer. The interface arms an area when something comes up or moves
// under the pointer by itself (a call's page, the wrap-up bar, the dialer
// page after Done or after signing in, the ringing layer, the page area
// pushed down by the update banner), and the window arms itself whole when
// it is brought to the front by itself (a ring) while another program had
// it. The moment is counted from the first frame drawn after the arming:
// nobody aims at what is not on screen yet, so until that frame every press
// in the area is held. For `blindMs` after it a press in the area is held
// whatever it is: quicker than anyone aims at something new, so it is one
// already on its way. Until `holdMs` a press is held only when the pointer
// has not moved since (beyond the platform's double-click distance): the
// second half of a double-click, a click on the spot of the last one. After
// the pointer left the window, or the window came to the front, its next
// position there is a new starting point, not a move (the window came up
// under a resting pointer). A press after the pointer moved is aimed and
// acts. A held press takes its double-click and its release with it; a
// touch is a press at its point, held with the rest of its sequence.
//
// The keys. When the window gives the keys to a control by itself (land()),
// Space, Return and Enter do nothing there for `holdMs`, nor on a control
// reached from it by Tab alone in that time: a key typed on, or pressed
// twice, was meant for what was there before. A key the agent types into a
// field that holds the keys and that the field takes (a digit into the
// number field) is the agent's own work and ends the hold, as does any
// click that goes through, so the Return after a typed number acts. Typed
// where it does nothing (a letter on the call's heading, a letter the number
// field refuses) it is typed on and keeps the hold going for `holdMs` after
// it, so the Return that ends a run of typing never acts on what came up
// under it. The repeats of a key held
// down since before the landing never act.
//
// Type-ahead. Keys typed while the keys reach nothing (the window between
// two screens: the sign-in screen gone, the dialer page not yet made) are
// kept; when the window then gives a text field the keys while the agent is
// still typing (the last kept key less than `holdMs` old), they reach it
// first, in order, and the hold judges them as if typed there. Otherwise,
// or when the keys land elsewhere, they are dropped, Return with them; so is
// the rest of typing that began where the keys reached a control (its tail
// alone would be another number), until the agent pauses. A screen that has
// handed its work on and waits to give way (leaving(): the sign-in screen
// while its code is checked) counts as between screens for keys it takes
// nothing of: a character its full field refuses, the Return (it has nothing
// left to do with one), and every key of typing that goes on from those.
// Waiting for it to go is no pause of the agent's: what was kept is as fresh
// as the moment it went. If it stays after all (stayed()), what was kept
// reaches nothing, nor does the rest of that typing, its Return included,
// until the agent pauses.
//
// It sees every key and press of the program's windows as an application
// event filter. Install it after KeyActivation, so that it sees a Return
// before that turns it into a press of the focused button.
//
// The clock is monotonic (a step of the wall clock changes nothing) and read
// only at a key, a press or a frame after an arming, so nothing runs while
// nothing happens. Tests stop it (`frozenNow`) and move it on themselves.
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
    // An arming whose area is never drawn (its window hidden) ends after this.
    static constexpr int kUndrawnMs = 5000;
    // A run of typing longer than this is no number typed ahead: dropped.
    static constexpr int kTypeAheadKeys = 64;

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

    // `window` is about to be brought to the front by the program itself.
    // When another program had the keys, the window comes up under a pointer
    // that the agent left resting there: the whole window is armed, and the
    // pointer's next position over it is a new starting point.
    void raising(QWindow *window);

    // Gives `item` the keys on the window's own account, with `reason` as
    // the focus reason. False when it cannot take them (disabled, hidden,
    // inside a scope without the focus); nothing is held then.
    Q_INVOKABLE bool land(QQuickItem *item, int reason = Qt::OtherFocusReason);

    // `screen` has handed the agent's work on and waits to give way to what
    // comes next (the sign-in screen while the code is checked): keys typed
    // there that it takes nothing of are typed ahead for what comes next.
    // Until stayed(), a press that acts, or the screen goes.
    Q_INVOKABLE void leaving(QQuickItem *screen);
    // `screen` stays after all (the code was refused): what was typed ahead
    // meanwhile reaches nothing, nor does the rest of that typing.
    Q_INVOKABLE void stayed(QQuickItem *screen);

    // Forgets every armed area and the key hold (tests, between cases).
    Q_INVOKABLE void reset();

signals:
    void timingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void frameDrawn();
    void flushTypeAhead();
    void leavingGone();

private:
    struct Arming
    {
        QPointer<QQuickItem> area;
        qint64 armedAt = 0;
        qint64 at = 0; // the first frame drawn since armedAt
        bool drawn = false;
        QPointF pointerAt;
        bool pointerKnown = false;
        bool moved = false;
    };
    struct KeyHold
    {
        QPointer<QQuickWindow> window;
        QPointer<QQuickItem> item;
        qint64 at = 0; // landed, or the last key typed on since
        bool tabbed = false;
    };
    // A key typed into a text field: whether the field took it shows at the
    // next key (its text, cursor or selection changed).
    struct Typed
    {
        QPointer<QQuickItem> item;
        qint64 at = 0;
        QVariantList before;
    };
    struct AheadKey
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    struct TypeAhead
    {
        QPointer<QQuickWindow> window;
        QPointer<QQuickItem> target; // set once a field took the keys
        QVector<AheadKey> keys;
        qint64 last = 0;
        bool spoilt = false;     // began where the keys reached something
        bool swallowing = false; // its rest reaches nothing either
    };

    qint64 clock() const;
    bool filterKey(QQuickWindow *window, QKeyEvent *event);
    bool filterPress(QQuickWindow *window, QMouseEvent *event);
    bool filterTouch(QQuickWindow *window, QTouchEvent *event);
    bool holdsPressAt(QQuickWindow *window, const QPointF &position, const char *what);
    void pointerAt(QQuickWindow *window, const QPointF &position);
    void pointerLeft(QQuickWindow *window);
    void endKeyHold();
    void settleTyped();
    bool keepAhead(QQuickWindow *window, QKeyEvent *event);
    bool aheadLive(const QQuickWindow *window, qint64 now) const;
    bool typedPast(QQuickWindow *window, const QKeyEvent *event, qint64 now) const;
    void dropTypeAhead();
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
    bool m_touchHeld = false;

    KeyHold m_keyHold;
    QSet<int> m_keysDown;  // pressed, not yet released (any window)
    QSet<int> m_staleKeys; // down since before the last landing
    QSet<int> m_heldKeys;  // pressed and held: their releases go with them
    QPointer<QQuickItem> m_landed; // the last landing, while the keys stay there
    bool m_landedTyped = false;    // the agent has typed there since
    Typed m_typed;
    TypeAhead m_ahead;
    qint64 m_lastTypedAt = -1; // the last key of typing that reached a control
    QPointer<QQuickItem> m_leaving; // a screen waiting to give way
    const QObject *m_leavingObject = nullptr; // the same, to know it as it goes
    bool m_replaying = false;
};
