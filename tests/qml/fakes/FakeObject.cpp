/*
 * Keeps a fake's call log, values and defaults; define() fills both value maps, so resetFake() can
 * copy the defaults back.
 */
#include "FakeObject.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>

void FakeObject::record(const QString &name, const QVariantList &args)
{
    m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
}

void FakeObject::define(const char *name, const QVariant &initial)
{
    const QString key = QString::fromLatin1(name);
    m_values.insert(key, initial);
    m_defaults.insert(key, initial);
}

void FakeObject::resetFake()
{
    m_values = m_defaults;
    m_returns.clear();
    m_calls.clear();
    const QMetaObject *mo = metaObject();
    // The maps are restored before the first signal, so bindings read initial values; a signal
    // shared by several properties is emitted once.
    QSet<int> emitted;
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaMethod notify = mo->property(i).notifySignal();
        if (notify.isValid() && !emitted.contains(notify.methodIndex())) {
            emitted.insert(notify.methodIndex());
            notify.invoke(this, Qt::DirectConnection);
        }
    }
}
