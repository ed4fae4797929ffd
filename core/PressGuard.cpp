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

bool takesText(const QQuickItem *item)
{
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        && !item->property("readOnly").toBool();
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
    Arming arming;
    arming.area = area;
    arming.at = now;
    arming.pointerKnown = m_pointerKnown && m_pointerWindow && m_pointerWindow == area->window();
    arming.pointerAt = m_pointer;
    for (Arming &a : m_armed) {
        if (a.area == area) {
            a = arming;
            return;
        }
    }
    m_armed.append(arming);
}

bool PressGuard::land(QQuickItem *item, int reason)
{
    if (!item)
        return false;
    item->forceActiveFocus(Qt::FocusReason(reason));
    if (!item->hasActiveFocus())
        return false;
    QQuickWindow *window = item->window();
    m_keyHold.window = window;
    m_keyHold.item = window && window->activeFocusItem() ? window->activeFocusItem() : item;
    m_keyHold.at = clock();
    m_keyHold.tabbed = false;
    m_staleKeys = m_keysDown;
    return true;
}

void PressGuard::reset()
{
    m_armed.clear();
    endKeyHold();
    m_staleKeys.clear();
    m_heldKeys.clear();
    m_heldButtons = Qt::NoButton;
}

void PressGuard::endKeyHold()
{
    m_keyHold.item.clear();
    m_keyHold.window.clear();
    m_keyHold.tabbed = false;
}

void PressGuard::prune(qint64 now)
{
    m_armed.removeIf([this, now](const Arming &a) { return !a.area || now - a.at >= m_holdMs || now < a.at; });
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
        if (!a.pointerKnown || (position - a.pointerAt).manhattanLength() > distance)
            a.moved = true;
    }
    m_pointer = position;
    m_pointerKnown = true;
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
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool PressGuard::filterPress(QQuickWindow *window, QMouseEvent *event)
{
    const QPointF position = event->scenePosition();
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
        const qint64 age = now - a.at;
        if (age >= m_blindMs && a.moved)
            continue;
        m_heldButtons |= event->button();
        qInfo().noquote() << "[Input] press held:" << nameOf(area) << "came up" << age << "ms before"
                          << (a.moved ? "(too soon to aim)" : "(pointer not moved since)");
        return true;
    }
    // A click that goes through is the agent's own: the keys are theirs again.
    endKeyHold();
    return false;
}

bool PressGuard::filterKey(QQuickWindow *window, QKeyEvent *event)
{
    const int key = event->key();
    const bool repeat = event->isAutoRepeat();

    if (event->type() == QEvent::KeyRelease) {
        const bool held = m_heldKeys.contains(key);
        if (!repeat) {
            m_keysDown.remove(key);
            m_staleKeys.remove(key);
            m_heldKeys.remove(key);
        }
        return held;
    }

    if (!repeat) {
        // Pressed anew: not a key held since before (its release may have
        // gone to another window).
        m_keysDown.insert(key);
        m_staleKeys.remove(key);
    }
    // A press held goes on being held while the key stays down; so do the
    // repeats of Space or Return held down since before the keys landed.
    if (repeat && (m_heldKeys.contains(key) || (isActivation(event) && m_staleKeys.contains(key)))) {
        m_heldKeys.insert(key);
        return true;
    }

    if (!m_keyHold.item || m_keyHold.window != window || isModifierOnly(key))
        return false;
    // The hold stays with the landing and what Tab alone reached from it;
    // the keys moved any other way (a click, the window) end it.
    QQuickItem *focus = window->activeFocusItem();
    if (focus != m_keyHold.item) {
        if (!m_keyHold.tabbed || !focus) {
            endKeyHold();
            return false;
        }
        m_keyHold.item = focus;
    }
    m_keyHold.tabbed = false;
    if (clock() - m_keyHold.at >= m_holdMs) {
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
    // field): the agent's own work there, so the Return after it is theirs
    // too. Typed where it does nothing (the call's heading, Accept) it is a
    // key typed on, as the Space or Return after it may be.
    if (takesText(focus))
        endKeyHold();
    return false;
}
