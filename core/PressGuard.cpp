#include "core/PressGuard.h"

#include <QDebug>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTouchEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isActivation(const QKeyEvent *event)
{
    const int k = event->key();
    return (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter)
        && (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == 0;
}

bool isTab(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && others == 0;
}

// A key that only changes what the next one means.
bool isModifierOnly(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

bool isChord(const QKeyEvent *event)
{
    return event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// A key that types a character (a digit, a letter, a space).
bool typesText(const QKeyEvent *event)
{
    const QString text = event->text();
    return !isChord(event) && !text.isEmpty() && text.at(0).isPrint();
}

// A key of a run of typing: a character, Backspace, or the Return ending it.
bool typesAhead(const QKeyEvent *event)
{
    const int k = event->key();
    return typesText(event)
        || (!isChord(event) && (k == Qt::Key_Backspace || k == Qt::Key_Return || k == Qt::Key_Enter));
}

bool takesText(const QQuickItem *item)
{
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        && !item->property("readOnly").toBool();
}

// What a key typed into a text field changes when the field takes it.
QVariantList fieldState(const QQuickItem *item)
{
    return { item->property("text"), item->property("cursorPosition"), item->property("selectionStart"),
             item->property("selectionEnd") };
}

// The window is between two screens: its keys reach no control (the screen
// that had them is gone or disabled, leaving the keys with the window or the
// loader that held it; the next has not taken them). A control that has the
// keys while it fades in is not nothing: they reach it.
bool reachesNothing(const QQuickWindow *window)
{
    const QQuickItem *focus = window->activeFocusItem();
    return !focus || focus == window->contentItem() || focus->inherits("QQuickLoader");
}

// Whether `focus`, the control with the keys in a screen that waits to give
// way, does anything with this key of typing: a text field takes Backspace,
// and a character while it has room for it or a selection to put it in
// place of (a filled code cell has neither). A Return has nothing left to
// do there, nor has any key on what takes no text.
bool takesThere(const QQuickItem *focus, const QKeyEvent *event)
{
    const int k = event->key();
    if (!takesText(focus) || k == Qt::Key_Return || k == Qt::Key_Enter)
        return false;
    if (k == Qt::Key_Backspace)
        return true;
    const QVariant room = focus->property("maximumLength");
    if (!room.isValid() || focus->property("selectionStart") != focus->property("selectionEnd"))
        return true;
    return focus->property("text").toString().size() < room.toInt();
}

QString nameOf(const QQuickItem *item)
{
    if (!item)
        return QStringLiteral("-");
    return item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
}

} // namespace

PressGuard::PressGuard(QObject *parent)
    : QObject(parent)
    , m_frozenNow(std::numeric_limits<double>::quiet_NaN())
{
    m_clock.start();
}

void PressGuard::setHoldMs(int ms)
{
    if (ms == m_holdMs)
        return;
    m_holdMs = ms;
    emit timingChanged();
}

void PressGuard::setBlindMs(int ms)
{
    if (ms == m_blindMs)
        return;
    m_blindMs = ms;
    emit timingChanged();
}

void PressGuard::setFrozenNow(double ms)
{
    if (ms == m_frozenNow || (std::isnan(ms) && std::isnan(m_frozenNow)))
        return;
    m_frozenNow = ms;
    emit timingChanged();
}

qint64 PressGuard::clock() const
{
    return std::isnan(m_frozenNow) ? m_clock.elapsed() : qint64(m_frozenNow);
}

double PressGuard::now() const
{
    return double(clock());
}

void PressGuard::arm(QQuickItem *area)
{
    if (!area)
        return;
    const qint64 now = clock();
    prune(now);
    QQuickWindow *window = area->window();
    Arming arming;
    arming.area = area;
    arming.armedAt = now;
    arming.at = now;
    arming.pointerKnown = m_pointerKnown && m_pointerWindow && m_pointerWindow == window;
    arming.pointerAt = m_pointer;
    if (window) {
        // The moment starts with the first frame that shows what came up.
        connect(window, &QQuickWindow::frameSwapped, this, &PressGuard::frameDrawn, Qt::UniqueConnection);
        window->update();
    } else {
        arming.drawn = true;
    }
    for (Arming &a : m_armed) {
        if (a.area == area) {
            a = arming;
            return;
        }
    }
    m_armed.append(arming);
}

void PressGuard::frameDrawn()
{
    auto *window = qobject_cast<QQuickWindow *>(sender());
    const qint64 now = clock();
    for (Arming &a : m_armed) {
        if (!a.drawn && a.area && a.area->window() == window) {
            a.drawn = true;
            a.at = std::max(now, a.armedAt);
        }
    }
}

void PressGuard::raising(QWindow *window)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick || !quick->contentItem())
        return;
    // In front with the keys already: nothing comes up under the pointer.
    if (quick->isVisible() && quick->visibility() != QWindow::Minimized && quick->isActive())
        return;
    pointerLeft(quick);
    arm(quick->contentItem());
    qInfo().noquote() << "[Input] window brought to the front: presses held for a moment";
}

bool PressGuard::land(QQuickItem *item, int reason)
{
    if (!item)
        return false;
    // The keys are there already and the agent has typed there since they
    // landed: they are the agent's, nothing came up under their hands. The
    // key typed last is judged first (did the field take it?), not left for
    // the next key to tell: a second landing between a digit and the Return
    // after it holds nothing.
    settleTyped();
    if (item == m_landed && item->hasActiveFocus() && m_landedTyped)
        return true;
    item->forceActiveFocus(Qt::FocusReason(reason));
    if (!item->hasActiveFocus())
        return false;
    QQuickWindow *window = item->window();
    m_keyHold.window = window;
    m_keyHold.item = window && window->activeFocusItem() ? window->activeFocusItem() : item;
    m_keyHold.at = clock();
    m_keyHold.tabbed = false;
    m_staleKeys = m_keysDown;
    m_landed = item;
    m_landedTyped = false;
    m_typed = Typed();
    qInfo().noquote() << "[Input] keys landed on" << nameOf(m_keyHold.item);

    // Keys typed ahead while the window was between screens reach the field
    // now, in order, once this change has run its course; keys typed
    // meanwhile queue behind them. Keys that would reach anything else, or
    // the tail of typing that began elsewhere, reach nothing.
    if (m_ahead.keys.isEmpty() && !m_ahead.spoilt)
        return true;
    const qint64 age = m_keyHold.at - m_ahead.last;
    const bool live = m_ahead.window == window && age < m_holdMs && age >= 0;
    if (live && m_ahead.spoilt && takesText(m_keyHold.item)) {
        m_ahead.keys.clear();
        m_ahead.target = nullptr;
        m_ahead.swallowing = true;
        qInfo().noquote() << "[Input] keys typed across the change dropped: the typing began before it";
    } else if (live && !m_ahead.spoilt && takesText(m_keyHold.item)) {
        const bool queued = !m_ahead.target.isNull();
        m_ahead.target = m_keyHold.item;
        if (!queued)
            QMetaObject::invokeMethod(this, &PressGuard::flushTypeAhead, Qt::QueuedConnection);
    } else {
        // The count and why; what was typed may be a code.
        if (!m_ahead.keys.isEmpty() && m_ahead.window == window)
            qInfo().noquote() << "[Input]" << m_ahead.keys.size() << "keys typed ahead dropped:"
                              << (live ? QStringLiteral("the keys landed on %1, which takes no text").arg(nameOf(m_keyHold.item))
                                       : QStringLiteral("the agent paused %1 ms before the keys landed").arg(age));
        else
            dropTypeAhead();
        m_ahead = TypeAhead();
    }
    return true;
}

void PressGuard::leaving(QQuickItem *screen)
{
    m_leaving = screen;
    m_leavingObject = screen;
    if (!screen)
        return;
    connect(screen, &QQuickItem::visibleChanged, this, &PressGuard::leavingGone, Qt::UniqueConnection);
    connect(screen, &QObject::destroyed, this, &PressGuard::leavingGone, Qt::UniqueConnection);
}

void PressGuard::leavingGone()
{
    // Hidden or destroyed (then no longer an item).
    const QObject *screen = sender();
    const auto *item = qobject_cast<const QQuickItem *>(screen);
    if (!screen || screen != m_leavingObject || (item && item->isVisible()))
        return;
    m_leaving.clear();
    m_leavingObject = nullptr;
    // The agent was waiting for it to go, not pausing: what they typed
    // meanwhile is as fresh as this moment for the screen to come.
    if (!m_ahead.keys.isEmpty() && !m_ahead.spoilt && !m_ahead.target) {
        m_ahead.last = std::max(m_ahead.last, clock());
        qInfo().noquote() << "[Input]" << m_ahead.keys.size() << "keys typed ahead wait for the next screen";
    }
}

void PressGuard::stayed(QQuickItem *screen)
{
    if (!screen || m_leaving != screen)
        return;
    m_leaving.clear();
    m_leavingObject = nullptr;
    // What was typed ahead meanwhile was meant for what did not come: none
    // of it reaches anything, nor does the rest of that typing (its Return
    // would act on the screen that stayed) until the agent pauses.
    if (!m_ahead.target && aheadLive(m_ahead.window, clock())) {
        qInfo().noquote() << "[Input]" << m_ahead.keys.size() << "keys typed ahead dropped:" << nameOf(screen)
                          << "stays";
        m_ahead.keys.clear();
        m_ahead.swallowing = true;
    } else if (!m_ahead.target) {
        dropTypeAhead();
    }
}

void PressGuard::reset()
{
    m_armed.clear();
    m_leaving.clear();
    m_leavingObject = nullptr;
    endKeyHold();
    m_staleKeys.clear();
    m_heldKeys.clear();
    m_heldButtons = Qt::NoButton;
    m_touchHeld = false;
    m_landed.clear();
    m_landedTyped = false;
    m_typed = Typed();
    m_ahead = TypeAhead();
    m_lastTypedAt = -1;
}

void PressGuard::endKeyHold()
{
    m_keyHold.item.clear();
    m_keyHold.window.clear();
    m_keyHold.tabbed = false;
}

void PressGuard::dropTypeAhead()
{
    if (!m_ahead.keys.isEmpty())
        qInfo().noquote() << "[Input]" << m_ahead.keys.size() << "keys typed while nothing took them dropped";
    m_ahead = TypeAhead();
}

void PressGuard::flushTypeAhead()
{
    const TypeAhead ahead = std::exchange(m_ahead, TypeAhead());
    QPointer<QQuickWindow> window = ahead.window;
    QPointer<QQuickItem> target = ahead.target;
    if (!window || !target || ahead.keys.isEmpty())
        return;
    if (window->activeFocusItem() != target) {
        qInfo().noquote() << "[Input]" << ahead.keys.size() << "keys typed ahead dropped: the keys moved on";
        return;
    }
    // The count only: what was typed may be a code.
    qInfo().noquote() << "[Input]" << ahead.keys.size() << "keys typed ahead reach" << nameOf(target);
    m_replaying = true;
    for (const AheadKey &k : ahead.keys) {
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
        QCoreApplication::sendEvent(window, &press);
        if (!window)
            break;
        QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
        QCoreApplication::sendEvent(window, &release);
        // The field may pass the keys on to the next (a code cell filled);
        // a Return among them that placed a call leaves the rest nowhere
        // to go.
        if (!window || !takesText(window->activeFocusItem()))
            break;
    }
    m_replaying = false;
}

void PressGuard::prune(qint64 now)
{
    m_armed.removeIf([this, now](const Arming &a) {
        if (!a.area || now < a.armedAt)
            return true;
        return a.drawn ? now - a.at >= m_holdMs : now - a.armedAt >= kUndrawnMs;
    });
}

void PressGuard::pointerAt(QQuickWindow *window, const QPointF &position)
{
    if (window != m_pointerWindow) {
        m_pointerWindow = window;
        m_pointerKnown = false;
    }
    const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    for (Arming &a : m_armed) {
        if (a.moved || !a.area || a.area->window() != window)
            continue;
        // The first position known since the arming (the pointer had left,
        // or the window came up under it) is where it rests, not a move.
        if (!a.pointerKnown) {
            a.pointerAt = position;
            a.pointerKnown = true;
        } else if ((position - a.pointerAt).manhattanLength() > distance) {
            a.moved = true;
        }
    }
    m_pointer = position;
    m_pointerKnown = true;
}

void PressGuard::pointerLeft(QQuickWindow *window)
{
    if (m_pointerWindow == window)
        m_pointerKnown = false;
    for (Arming &a : m_armed) {
        if (!a.moved && a.area && a.area->window() == window)
            a.pointerKnown = false;
    }
}

bool PressGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            return filterKey(window, static_cast<QKeyEvent *>(event));
        break;
    case QEvent::MouseMove:
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            pointerAt(window, static_cast<QMouseEvent *>(event)->scenePosition());
        break;
    case QEvent::Enter:
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            pointerAt(window, static_cast<QEnterEvent *>(event)->scenePosition());
        break;
    case QEvent::Leave:
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            pointerLeft(window);
        break;
    case QEvent::MouseButtonPress:
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            return filterPress(window, static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        if (qobject_cast<QQuickWindow *>(watched)) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (!(m_heldButtons & mouse->button()))
                break;
            if (event->type() == QEvent::MouseButtonRelease)
                m_heldButtons &= ~mouse->button();
            return true;
        }
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            return filterTouch(window, static_cast<QTouchEvent *>(event));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool PressGuard::holdsPressAt(QQuickWindow *window, const QPointF &position, const char *what)
{
    pointerAt(window, position);
    const qint64 now = clock();
    prune(now);
    for (const Arming &a : std::as_const(m_armed)) {
        QQuickItem *area = a.area;
        // An area that is hidden, or disabled under what covers it (the
        // call under the profile page), takes no press to hold.
        if (area->window() != window || !area->isVisible() || !area->isEnabled())
            continue;
        if (!area->mapRectToScene(QRectF(0, 0, area->width(), area->height())).contains(position))
            continue;
        if (!a.drawn) {
            qInfo().noquote() << "[Input]" << what << "held:" << nameOf(area) << "came up" << now - a.armedAt
                              << "ms before and is not drawn yet";
            return true;
        }
        const qint64 age = now - a.at;
        if (age >= m_blindMs && a.moved)
            continue;
        qInfo().noquote() << "[Input]" << what << "held:" << nameOf(area) << "came up" << age << "ms before"
                          << (a.moved ? "(too soon to aim)" : "(pointer not moved since)");
        return true;
    }
    // A press that goes through is the agent's own: the keys are theirs
    // again, and what was typed before it is typed ahead of nothing.
    endKeyHold();
    m_landed.clear();
    dropTypeAhead();
    m_lastTypedAt = -1;
    m_leaving.clear();
    m_leavingObject = nullptr;
    return false;
}

bool PressGuard::filterPress(QQuickWindow *window, QMouseEvent *event)
{
    // Pressed anew: a release of an earlier held press that went to another
    // window is not coming.
    m_heldButtons &= ~event->button();
    if (!holdsPressAt(window, event->scenePosition(), "press"))
        return false;
    m_heldButtons |= event->button();
    return true;
}

bool PressGuard::filterTouch(QQuickWindow *window, QTouchEvent *event)
{
    if (event->type() != QEvent::TouchBegin) {
        if (!m_touchHeld)
            return false;
        if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel)
            m_touchHeld = false;
        event->accept();
        return true;
    }
    // Touched anew: the end of an earlier held touch is not coming.
    m_touchHeld = false;
    if (event->points().isEmpty() || !holdsPressAt(window, event->points().first().scenePosition(), "touch"))
        return false;
    m_touchHeld = true;
    event->accept();
    return true;
}

void PressGuard::settleTyped()
{
    QQuickItem *item = m_typed.item;
    if (!item) {
        m_typed = Typed();
        return;
    }
    if (fieldState(item) != m_typed.before) {
        // Taken: the agent's own work there.
        if (m_keyHold.item == item)
            endKeyHold();
        if (m_landed == item)
            m_landedTyped = true;
    } else if (m_keyHold.item == item) {
        // Refused (a letter in the number field): typed on.
        m_keyHold.at = std::max(m_keyHold.at, m_typed.at);
    }
    m_typed = Typed();
}

bool PressGuard::keepAhead(QQuickWindow *window, QKeyEvent *event)
{
    const qint64 now = clock();
    // The rest of a run of typing that began where the keys reached a
    // control and ran on across a change into a field: none of it reaches
    // the field until the agent pauses.
    if (m_ahead.swallowing) {
        if (m_ahead.window == window && typesAhead(event) && now - m_ahead.last < m_holdMs) {
            m_ahead.last = now;
            return true;
        }
        m_ahead = TypeAhead();
    }
    // Behind keys that wait to reach the field that took the keys.
    if (m_ahead.target && m_ahead.window == window) {
        m_ahead.keys.append({ event->key(), event->modifiers(), event->text() });
        m_ahead.last = now;
        return true;
    }
    if (!reachesNothing(window) && !typedPast(window, event, now)) {
        // Typing that reaches a control, up to the Return that ends it.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            m_lastTypedAt = -1;
        else if (typesAhead(event))
            m_lastTypedAt = now;
        return false;
    }
    if (!typesAhead(event)) {
        // Tab, Escape, an arrow: not typing, and the agent's own step.
        dropTypeAhead();
        return false;
    }
    if (m_ahead.window != window || m_ahead.keys.isEmpty() || now - m_ahead.last >= m_holdMs) {
        m_ahead = TypeAhead();
        m_ahead.window = window;
        // Typing that began where the keys reached something: its tail
        // alone would make another number.
        m_ahead.spoilt = m_lastTypedAt >= 0 && now - m_lastTypedAt < m_holdMs && now >= m_lastTypedAt;
    }
    if (m_ahead.keys.size() >= kTypeAheadKeys)
        m_ahead.spoilt = true;
    if (!m_ahead.spoilt)
        m_ahead.keys.append({ event->key(), event->modifiers(), event->text() });
    else
        m_ahead.keys.clear();
    m_ahead.last = now;
    return true;
}

bool PressGuard::aheadLive(const QQuickWindow *window, qint64 now) const
{
    return window && m_ahead.window == window && (!m_ahead.keys.isEmpty() || m_ahead.spoilt)
        && now - m_ahead.last < m_holdMs && now >= m_ahead.last;
}

bool PressGuard::typedPast(QQuickWindow *window, const QKeyEvent *event, qint64 now) const
{
    const QQuickItem *screen = m_leaving;
    const QQuickItem *focus = window->activeFocusItem();
    if (!screen || !focus || screen->window() != window || !typesAhead(event))
        return false;
    if (focus != screen && !screen->isAncestorOf(focus))
        return false;
    // Typing kept for what comes next goes on being kept, whatever the
    // field would do with it (a Backspace mending the number too).
    return aheadLive(window, now) || !takesThere(focus, event);
}

bool PressGuard::filterKey(QQuickWindow *window, QKeyEvent *event)
{
    const int key = event->key();
    const bool repeat = event->isAutoRepeat();

    if (event->type() == QEvent::KeyRelease) {
        if (m_replaying)
            return false;
        const bool held = m_heldKeys.contains(key);
        if (!repeat) {
            m_keysDown.remove(key);
            m_staleKeys.remove(key);
            m_heldKeys.remove(key);
        }
        return held;
    }

    if (!repeat && !m_replaying) {
        // Pressed anew: neither a key held since before nor one whose held
        // press still waits for its release (either may have gone to
        // another window).
        m_keysDown.insert(key);
        m_staleKeys.remove(key);
        m_heldKeys.remove(key);
    }
    // A press held goes on being held while the key stays down; so do the
    // repeats of Space or Return held down since before the keys landed.
    if (repeat && (m_heldKeys.contains(key) || (isActivation(event) && m_staleKeys.contains(key)))) {
        m_heldKeys.insert(key);
        return true;
    }
    if (isModifierOnly(key))
        return false;

    // Whether the field took the key typed before this one.
    settleTyped();
    if (!m_replaying && keepAhead(window, event)) {
        // Its release goes with it.
        m_heldKeys.insert(key);
        return true;
    }

    QQuickItem *focus = window->activeFocusItem();
    if (!m_keyHold.item || m_keyHold.window != window) {
        if (focus && focus == m_landed && takesText(focus))
            m_typed = { focus, clock(), fieldState(focus) };
        return false;
    }
    // The hold stays with the landing and what Tab alone reached from it;
    // the keys moved any other way (a click, the window) end it.
    if (focus != m_keyHold.item) {
        if (!m_keyHold.tabbed || !focus) {
            endKeyHold();
            return false;
        }
        m_keyHold.item = focus;
    }
    m_keyHold.tabbed = false;
    const qint64 now = clock();
    if (now - m_keyHold.at >= m_holdMs) {
        endKeyHold();
        return false;
    }
    if (isTab(event)) {
        m_keyHold.tabbed = true;
        return false;
    }
    if (isActivation(event)) {
        m_heldKeys.insert(key);
        qInfo().noquote() << "[Input] key held:" << QKeySequence(key).toString() << "on" << nameOf(focus);
        return true;
    }
    // Typed into a field the keys landed in (a digit into the number
    // field): the agent's own work there once the field took it (seen at
    // the next key), so the Return after it is theirs too. Typed where it
    // does nothing (the call's heading, Accept) it is a key typed on, as
    // the Space or Return after it may be: the hold goes on from it.
    if (takesText(focus))
        m_typed = { focus, now, fieldState(focus) };
    else if (typesText(event))
        m_keyHold.at = now;
    return false;
}
