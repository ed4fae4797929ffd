#pragma once

#include <QObject>
#include <QPointer>

class QQuickItem;

// Return and Enter press a focused push button the way Space does, so a
// keyboard user can activate any button of the interface with either key.
// Qt Quick's buttons take Space only on this platform. Check boxes, switches
// and radio buttons keep Space alone (Space toggles; Return belongs to the
// form around them). Install it on the application object.
class KeyActivation : public QObject
{
    Q_OBJECT
public:
    explicit KeyActivation(QObject *parent = nullptr);

    // Whether Return/Enter on this item is turned into a Space press.
    static bool activatesOnReturn(const QQuickItem *item);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The button a Return press went to: its release goes there too, even
    // if the focus moved in between.
    QPointer<QQuickItem> m_pressed;
};
