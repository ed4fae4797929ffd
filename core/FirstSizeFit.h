#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>

class QWindow;

// The window's first size fits the screen's available area (the screen less
// its panels) together with the frame the window manager puts around it
// (title bar, borders), so that a window made 1100 x 720 on a screen of 720
// rows keeps its bottom rows in sight. `geometry` is the window's own area
// (without the frame); the result is the same area shrunk (never below
// `minimum`) and moved just enough for the framed window to lie inside
// `available`. A window that fits is left as it is.
QRect fittedGeometry(const QRect &available, const QMargins &frame, const QRect &geometry, const QSize &minimum);

// Keeps a newly shown window fitted while the window manager frames it. The
// frame is known only once the window manager has framed the window, after it
// is shown: the window is fitted at once with the frame known then, and once
// more for each other frame it turns out to have, until the agent first
// presses a key or a button in it (from then on the size is the agent's).
// Tests hand in the frame themselves.
class FirstSizeFit : public QObject
{
    Q_OBJECT

public:
    using FrameOf = std::function<QMargins(const QWindow *)>;

    explicit FirstSizeFit(QWindow *window, FrameOf frameOf = {});

    // Whether the agent has taken over (a key or a button pressed).
    bool done() const { return m_done; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();

    QPointer<QWindow> m_window;
    FrameOf m_frameOf;
    bool m_done = false;
    bool m_fitted = false;
    QMargins m_fittedFor; // the frame of the last fit
};
