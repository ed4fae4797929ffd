#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

class QQuickItem;
class QQuickWindow;
class QSGTextureProvider;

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
// picture while the frame is drawn, but the window shows a copy of that
// picture, and the copy is taken only when the layer's effect item is next
// synchronised. Qt asks for that synchronisation when the change comes in;
// when the effect item was already waiting for the same synchronisation (it
// was asked for by a change or a first picture of the frame before, and the
// items that changed since are synchronised before it), the request is lost:
// the copy is taken before the new picture is painted, and the window shows
// the picture from before the change until the next change inside the item
// (the recent calls' "No recent calls" after a start, while the rows were
// there). The same copy also never reaches a layer around this one, whose own
// picture is painted from it (the dialer page's layer while the page
// scrolls, the settings' layer around the inbound numbers).
//
// So, on the software path, whenever the layer's texture reports a change
// (a new picture follows in that frame), the effect item is asked again once
// the frame is over: the next frame takes the copy of the new picture, and a
// mark beneath the effect item changes with it, which makes a layer around it
// paint its picture again. A change that Qt's own request already covers
// adds no frame; nothing changes, nothing is drawn. The accelerated path draws
// a layer's texture itself and needs none of it.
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
    void watchWindow(QQuickWindow *window);
    void hookTexture();
    void refresh();
    QQuickItem *effectSource();

    QQuickItem *m_item = nullptr;
    QPointer<QObject> m_layer;
    QMetaObject::Connection m_syncHook;
    QPointer<QSGTextureProvider> m_provider;
    QMetaObject::Connection m_textureHook;
    QPointer<QQuickItem> m_source;
    QPointer<QQuickItem> m_mark;
    bool m_enabled = false;
    bool m_wantHook = false;
};
