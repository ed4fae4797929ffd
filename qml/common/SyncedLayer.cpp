#include "SyncedLayer.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSGNode>
#include <QSGRendererInterface>
#include <QSGTextureProvider>

namespace {

// Beneath a layer's effect item: draws nothing. Each update marks its node
// changed, which a layer around the effect item takes for a change of its
// own content: it paints its picture again, with the effect item's new copy.
class LayerMark : public QQuickItem
{
public:
    explicit LayerMark(QQuickItem *effectSource)
        : QQuickItem(effectSource)
    {
        setFlag(ItemHasContents);
    }

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override
    {
        if (!node)
            return new QSGNode; // its addition is the first mark
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }
};

} // namespace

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

// The layer went on or off, or the item moved to another window: a layer
// that is on gets a new effect item each time it goes on.
void SyncedLayer::layerToggled()
{
    if (m_textureHook)
        disconnect(m_textureHook);
    m_provider = nullptr;
    m_source = nullptr;
    m_wantHook = m_layer && m_layer->property("enabled").toBool();
    watchWindow(m_wantHook ? m_item->window() : nullptr);
}

void SyncedLayer::watchWindow(QQuickWindow *window)
{
    if (m_syncHook)
        disconnect(m_syncHook);
    if (!window || window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        return;
    // The texture is reached on the thread that draws, while the items are
    // held still: just before a frame's synchronisation.
    m_syncHook = connect(window, &QQuickWindow::beforeSynchronizing, this, &SyncedLayer::hookTexture,
                         Qt::DirectConnection);
}

// On the drawing thread, the items held still.
void SyncedLayer::hookTexture()
{
    if (!m_wantHook || !m_item->parentItem() || !m_item->isTextureProvider())
        return;
    QSGTextureProvider *provider = m_item->textureProvider();
    if (!provider)
        return;
    m_wantHook = false;
    disconnect(m_syncHook);
    m_provider = provider;
    // Queued: the request comes after the frame in which the texture's
    // picture is painted.
    m_textureHook = connect(provider, &QSGTextureProvider::textureChanged, this, &SyncedLayer::refresh,
                            Qt::QueuedConnection);
}

void SyncedLayer::refresh()
{
    QQuickItem *source = effectSource();
    if (!source)
        return;
    source->update();
    if (m_mark)
        m_mark->update();
    else
        m_mark = new LayerMark(source);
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
