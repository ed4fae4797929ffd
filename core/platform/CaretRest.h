#pragma once

#include <QObject>
#include <QTimer>

// Stops the text cursor blinking after a stretch without input and starts it
// again on the next key or click, as desktops do. A blinking cursor redraws
// the window twice a second for as long as a field has focus; at rest it
// stays drawn, steady.
//
// Watches the application's input events; install one per process.
class CaretRest : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultRestMs = 10000;

    explicit CaretRest(QObject *parent = nullptr, int restMs = kDefaultRestMs);
    ~CaretRest() override;

    bool resting() const { return m_resting; }
    // The platform's blink period, put back when input comes.
    int flashTime() const { return m_flashTime; }
    int msUntilRest() const { return m_idle.remainingTime(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rest();
    void wake();
    void setFlashTime(int ms);

    QTimer m_idle;
    int m_flashTime = 0;
    bool m_resting = false;
};
