#include "core/platform/CaretRest.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <QStyleHints>

CaretRest::CaretRest(QObject *parent, int restMs)
    : QObject(parent)
    , m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_idle.setSingleShot(true);
    m_idle.setTimerType(Qt::PreciseTimer); // a rest that comes when it is due, not up to 5 % early
    m_idle.setInterval(restMs);
    connect(&m_idle, &QTimer::timeout, this, &CaretRest::rest);
    QCoreApplication::instance()->installEventFilter(this);
    m_idle.start();
}

CaretRest::~CaretRest()
{
    if (m_resting)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CaretRest::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::InputMethod:
        // The event reaches the window first and then its items: count it once.
        if (qobject_cast<QWindow *>(watched))
            wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::rest()
{
    if (m_resting)
        return;
    m_resting = true;
    setFlashTime(0);
}

void CaretRest::wake()
{
    m_idle.start();
    if (!m_resting)
        return;
    m_resting = false;
    setFlashTime(m_flashTime);
}

void CaretRest::setFlashTime(int ms)
{
    // Text fields follow the style hint at once: a focused one shows its
    // cursor steady at 0 and blinks again with the period restored.
    QGuiApplication::styleHints()->setCursorFlashTime(ms);
}
