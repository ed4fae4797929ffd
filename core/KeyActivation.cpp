/*
 * Turns Return and Enter key events that reach a Quick window into Space events for a focused push
 * button. The press picks its target from the window's active focus item and remembers it in
 * m_pressed, and the matching release goes to that remembered item. Events that do not qualify
 * pass on to the base filter unchanged.
 */
#include "core/KeyActivation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

KeyActivation::KeyActivation(QObject *parent)
    : QObject(parent)
{
}

bool KeyActivation::activatesOnReturn(const QQuickItem *item)
{
    if (!item || !item->isEnabled() || !item->isVisible())
        return false;
    // Matched by class name at run time, so no private Qt Quick header is needed; inherits() also
    // accepts subclasses.
    if (!item->inherits("QQuickAbstractButton"))
        return false;
    // Toggles answer Space only.
    if (item->property("checkable").toBool())
        return false;
    return !item->inherits("QQuickCheckBox") && !item->inherits("QQuickSwitch")
        && !item->inherits("QQuickRadioButton");
}

bool KeyActivation::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    // An application-wide filter can see the same key at the window and again at the item, so only
    // the window's turn counts.
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (!window)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return QObject::eventFilter(watched, event);
    // The numeric pad's Enter carries KeypadModifier, so that one is let through; with Ctrl, Shift
    // or Alt the key keeps its own meaning.
    if (key->modifiers() & ~(Qt::KeypadModifier))
        return QObject::eventFilter(watched, event);

    QQuickItem *target = nullptr;
    if (type == QEvent::KeyPress) {
        QQuickItem *focus = window->activeFocusItem();
        if (!activatesOnReturn(focus))
            return QObject::eventFilter(watched, event);
        target = focus;
        if (!key->isAutoRepeat())
            m_pressed = focus;
    } else {
        if (!m_pressed)
            return QObject::eventFilter(watched, event);
        target = m_pressed;
        // Auto-repeat releases leave the target in place, so the real release still finds it. The
        // QPointer turns null if the button is destroyed in between, and the release then passes
        // on.
        if (!key->isAutoRepeat())
            m_pressed.clear();
    }
    QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(target, &space);
    return true;
}
