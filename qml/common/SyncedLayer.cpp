#include "SyncedLayer.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSGNode>
#include <QSGRendererInterface>
#include <QSGTextureProvider>
#include <QThread>

// Beneath a layer's effect item: draws nothing. Marking its node changed is,
// to a layer around the effect item, a change of its own content: it paints
// its picture again, with the effect item's new copy of the inner picture.
class LayerMark : public QQuickItem
{
    Q_OBJECT
public:
    explicit LayerMark(QQuickItem *effectSource)
        : QQuickItem(effectSource)
    {
        setFlag(ItemHasContents);
    }

    // During a synchronisation, the items held still.
    void mark()
    {
        if (m_node)
            m_node->markDirty(QSGNode::DirtyMaterial);
    }

public Q_SLOTS:
    // The scene graph's nodes go (Qt calls this by name on the drawing thread).
    void invalidateSceneGraph() { m_node = nullptr; }

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override
    {
        if (!node)
            node = new QSGNode;
        m_node = node;
        return node;
    }

    // Out of the window: its node goes with the window's next clean-up.
    void releaseResources() override { m_node = nullptr; }

private:
    QSGNode *m_node = nullptr;
};

SyncedLayer::SyncedLayer(QObject *parent)
    : QObject(parent)
    , m_item(qobject_cast<QQuickItem *>(parent))
{
    if (!m_item) {
        qmlWarning(parent) << "SyncedLayer works on an Item only";
        return;
    }
    // The item's layer settings (Qt's own object behind `layer.*`).
    m_layer = m_item->property("layer").value<QObject *>();
    if (m_layer)
        connect(m_layer, SIGNAL(enabledChanged(bool)), this, SLOT(layerToggled()));
    connect(m_item, &QQuickItem::windowChanged, this, &SyncedLayer::layerToggled);
}

SyncedLayer::~SyncedLayer() = default;

SyncedLayer *SyncedLayer::qmlAttachedProperties(QObject *object)
{
    return new SyncedLayer(object);
}

void SyncedLayer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    // Qt makes the layer when the item is complete, if it is on by then.
    if (m_layer)
        m_layer->setProperty("enabled", on);
    emit enabledChanged();
}

// The layer went on or off, or the item moved to another window. A layer
// gets a new effect item, and a new texture, each time it goes on.
void SyncedLayer::layerToggled()
{
    if (m_syncHook)
        disconnect(m_syncHook);
    if (m_markHook)
        disconnect(m_markHook);
    if (m_textureHook)
        disconnect(m_textureHook);
    m_source = nullptr;
    m_changed = false;
    m_markNow = false;
    if (!m_item || !m_layer || !m_layer->property("enabled").toBool())
        return;
    QQuickWindow *window = m_item->window();
    if (!window || window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        return;
    m_syncHook = connect(window, &QQuickWindow::beforeSynchronizing, this, &SyncedLayer::beforeSynchronizing,
                         Qt::DirectConnection);
    m_markHook = connect(window, &QQuickWindow::afterSynchronizing, this, &SyncedLayer::afterSynchronizing,
                         Qt::DirectConnection);
}

// On the drawing thread, the items held still, before any item of the frame
// is synchronised: an item asked to update now is synchronised in this frame,
// first.
void SyncedLayer::beforeSynchronizing()
{
    if (!m_textureHook)
        hookTexture(m_item->window());
    if (!m_changed.exchange(false))
        return;
    QQuickItem *source = effectSource();
    if (!source)
        return;
    source->update();
    m_markNow = true;
}

// After the frame's synchronisation, before it is drawn: the effect item has
// its new copy. A layer around it learns of it only now, so that the change
// reported to it asks for the next frame's synchronisation, not this one's.
void SyncedLayer::afterSynchronizing()
{
    if (!m_markNow)
        return;
    m_markNow = false;
    if (m_mark)
        m_mark->mark();
}

void SyncedLayer::hookTexture(QQuickWindow *window)
{
    // The texture exists once Qt has made the layer's effect item.
    if (!window || !m_item->parentItem() || !m_item->isTextureProvider())
        return;
    QSGTextureProvider *provider = m_item->textureProvider();
    if (!provider)
        return;
    // Reported where the texture is told of a change, before its new picture
    // is painted: the next frame is asked for at once, so that no frame comes
    // between without the synchronisation above.
    m_textureHook = connect(
        provider, &QSGTextureProvider::textureChanged, this,
        [this, window] {
            m_changed = true;
            window->update();
        },
        Qt::DirectConnection);
    QQuickItem *source = effectSource();
    if (source && !m_mark) {
        // An item is made on the thread of its parent.
        if (QThread::currentThread() == thread())
            m_mark = new LayerMark(source);
        else
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (QQuickItem *s = effectSource(); s && !m_mark)
                        m_mark = new LayerMark(s);
                },
                Qt::QueuedConnection);
    }
}

// The effect item Qt made for the layer: beside the item, drawing it.
QQuickItem *SyncedLayer::effectSource()
{
    if (m_source && m_source->property("sourceItem").value<QQuickItem *>() == m_item)
        return m_source;
    m_source = nullptr;
    QQuickItem *parent = m_item->parentItem();
    if (!parent || !m_layer || !m_layer->property("enabled").toBool())
        return nullptr;
    const QList<QQuickItem *> siblings = parent->childItems();
    for (QQuickItem *child : siblings) {
        if (child->inherits("QQuickShaderEffectSource")
            && child->property("sourceItem").value<QQuickItem *>() == m_item) {
            m_source = child;
            break;
        }
    }
    return m_source;
}

#include "SyncedLayer.moc"
