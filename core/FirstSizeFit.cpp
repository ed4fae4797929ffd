/*
 * Shrinks and moves a newly shown window so that it fits the screen together with its frame. The
 * constructor fits it once; the event filter fits it again when a window event finds a changed
 * frame, until the first press ends this. fittedGeometry() does the arithmetic without touching a
 * window.
 */
#include "core/FirstSizeFit.h"

#include <QEvent>
#include <QScreen>
#include <QWindow>

QRect fittedGeometry(const QRect &available, const QMargins &frame, const QRect &geometry, const QSize &minimum)
{
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // The minimum is applied last and so wins over the screen. A 1100 x 720 window at (100, 100),
    // with frame margins left 8, top 31, right 8 and bottom 8, on a 1280 x 720 area at the origin
    // becomes 1100 x 681 at (100, 31).
    const int width = qMax(minimum.width(), qMin(geometry.width(), available.width() - frameWidth));
    const int height = qMax(minimum.height(), qMin(geometry.height(), available.height() - frameHeight));
    // The framed window's top-left corner, moved inside the available area
    // (its left and top edges first where it cannot fit whole).
    const int outerLeft = qMax(available.left(),
                               qMin(geometry.x() - frame.left(), available.x() + available.width() - (width + frameWidth)));
    const int outerTop = qMax(available.top(),
                              qMin(geometry.y() - frame.top(), available.y() + available.height() - (height + frameHeight)));
    return QRect(outerLeft + frame.left(), outerTop + frame.top(), width, height);
}

FirstSizeFit::FirstSizeFit(QWindow *window, FrameOf frameOf)
    : QObject(window)
    , m_window(window)
    , m_frameOf(std::move(frameOf))
{
    if (!m_frameOf)
        m_frameOf = [](const QWindow *w) { return w->frameMargins(); };
    if (!window)
        return;
    window->installEventFilter(this);
    fit();
}

bool FirstSizeFit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && !m_done) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            m_done = true;
            m_window->removeEventFilter(this);
            break;
        case QEvent::Show:
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
            fit();
            break;
        default:
            break;
        }
    }
    // The base filter lets the event through, so the first press still reaches the window.
    return QObject::eventFilter(watched, event);
}

void FirstSizeFit::fit()
{
    if (!m_window || !m_window->screen())
        return;
    // Once for each frame: the window's own moves and resizes (the
    // platform's answer to the last fit) bring nothing new.
    const QMargins frame = m_frameOf(m_window);
    // m_fitted tells a first fit apart from a frame of zero margins, which is also the initial
    // m_fittedFor.
    if (m_fitted && frame == m_fittedFor)
        return;
    // Recorded before setGeometry(), whose own move and resize events can lead back here.
    m_fitted = true;
    m_fittedFor = frame;
    const QRect now = m_window->geometry();
    const QRect fitted = fittedGeometry(m_window->screen()->availableGeometry(), frame, now, m_window->minimumSize());
    if (fitted != now)
        m_window->setGeometry(fitted);
}
