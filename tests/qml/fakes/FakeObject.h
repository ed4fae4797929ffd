#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Base of the QML test fakes of the root-context objects. A fake keeps its
// property values in a map, records every call of an invokable as
// {name, args}, and returns configurable values from invokables that have a
// result. Tests reach all of this through the `fake` context object
// (FakeControl); the fakes themselves expose only the real objects' members.
class FakeObject : public QObject
{
    Q_OBJECT
public:
    explicit FakeObject(QObject *parent = nullptr) : QObject(parent) {}

    QVariant fakeValue(const char *name) const { return m_values.value(QString::fromLatin1(name)); }
    void storeValue(const QString &name, const QVariant &value) { m_values.insert(name, value); }

    void record(const QString &name, const QVariantList &args = {});
    QVariantList recorded() const { return m_calls; }
    void clearRecorded() { m_calls.clear(); }

    QVariant returnFor(const QString &method, const QVariant &fallback) const
    {
        return m_returns.contains(method) ? m_returns.value(method) : fallback;
    }
    void setReturn(const QString &method, const QVariant &value) { m_returns.insert(method, value); }

    // Back to the values the fake was created with; every notify signal is
    // emitted so bindings follow.
    void resetFake();

protected:
    // Declares the initial value of a property (also its value after reset).
    void define(const char *name, const QVariant &initial);

private:
    QVariantMap m_values;
    QVariantMap m_defaults;
    QVariantMap m_returns;
    QVariantList m_calls;
};

// A read-only property stored in the fake's value map. The type and the
// notify signal are the real object's.
#define FAKE_PROPERTY(Type, name, notifySignal)              \
    Q_PROPERTY(Type name READ name NOTIFY notifySignal)      \
public:                                                      \
    Type name() const { return fakeValue(#name).value<Type>(); } \
                                                             \
private:

// A property the interface may write (as on the real object). A write is
// stored, recorded as "write:<name>" and notified, like the real ones, also
// when the value does not change.
#define FAKE_WRITABLE(Type, name, setter, notifySignal)                  \
    Q_PROPERTY(Type name READ name WRITE setter NOTIFY notifySignal)     \
public:                                                                  \
    Type name() const { return fakeValue(#name).value<Type>(); }         \
    void setter(const Type &value)                                       \
    {                                                                    \
        record(QStringLiteral("write:" #name), {QVariant::fromValue(value)}); \
        storeValue(QStringLiteral(#name), QVariant::fromValue(value));   \
        Q_EMIT notifySignal();                                           \
    }                                                                    \
                                                                         \
private:
