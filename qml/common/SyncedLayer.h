#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include <atomic>

class QQuickItem;
class QQuickWindow;
class LayerMark;

// An item's layer (`layer.enabled`) whose picture on the window follows what
// the item holds, on every drawing path:
//
//     SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible
//
// turns the item's layer on and off as `layer.enabled` would; the other
// `layer.*` settings stay where they are.
//
// Why: on Qt Quick's software path (Qt 6.4) a layer's picture reaches the
// window in two steps. A change inside the item is painted into the layer's
// picture while a frame is drawn, but the window shows a copy of that
// picture, and the copy is taken only when the layer's effect item is
// synchronised, which Qt asks for when the change comes in. Two things lose
// the new picture:
//  - when the effect item already waited for that synchronisation (asked for
//    by the frame before: the layer's first picture, or a change), and items
//    that changed since are synchronised before it, the request is dropped
//    and the copy is taken before the new picture is painted;
//  - a frame drawn between the new picture and the next synchronisation of
//    the effect item (another animation's, a grab's) forgets that the copy
//    is out of date.
// Either way, left to Qt, the window shows the picture from before the change
// until the next change inside the item (the recent calls' "No recent calls"
// after a start, while the rows are there). A layer around this one (the
// dialer page's while the page scrolls, the settings' around the inbound
// numbers) paints its own picture from that copy and never sees a newer one.
//
// So, on the software path, when the layer's texture reports a change, the
// next frame's synchronisation begins with the effect item, before any other
// frame can be drawn (the window is asked for that frame): it takes the copy
// of the picture painted meanwhile. Once that frame is synchronised, a mark
// beneath the effect item changes, which makes a layer around it paint its
// picture again, from the new copy, and report a change of its own for the
// frame after. Qt's own request, where it was not lost, covers the same
// frame: no frame is added for it, and a window at rest draws nothing. The
// accelerated path draws a layer's texture itself and needs none of it.
class SyncedLayer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(SyncedLayer)
    QML_UNCREATABLE("SyncedLayer is an attached property of an Item")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged FINAL)

public:
    explicit SyncedLayer(QObject *parent = nullptr);
    ~SyncedLayer() override;

    static SyncedLayer *qmlAttachedProperties(QObject *object);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);

signals:
    void enabledChanged();

private Q_SLOTS:
    void layerToggled();

private:
    void beforeSynchronizing();
    void afterSynchronizing();
    void hookTexture(QQuickWindow *window);
    QQuickItem *effectSource();

    QQuickItem *m_item = nullptr;
    QPointer<QObject> m_layer;
    QMetaObject::Connection m_syncHook;
    QMetaObject::Connection m_markHook;
    QMetaObject::Connection m_textureHook;
    QPointer<QQuickItem> m_source;
    QPointer<LayerMark> m_mark;
    std::atomic_bool m_changed{false};
    bool m_markNow = false;
    bool m_enabled = false;
};
