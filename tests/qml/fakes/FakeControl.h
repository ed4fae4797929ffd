#pragma once

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlContext>
#include <QStringList>
#include <QVariant>

class FakeObject;
class QQmlEngine;

// The `fake` context object of the QML tests: sets the fakes' properties,
// reads what the interface called, and resets everything between tests.
//
//   fake.set(call, "state", "in-progress")        // stores, emits stateChanged
//   fake.update(network, {level: "poor", bars: 2}) // several; each notify once
//   fake.setReturn(store, "darkMode", true)       // result of an invokable
//   fake.count(micCheck, "startMeter")            // calls of one invokable
//   fake.args(call, "dial")                       // arguments of the last call
//   fake.calls(call)                              // [{name, args}, ...] in order
//   fake.remove("network") / fake.reset()         // drop a context object / restore all
//
// Signals are emitted by calling them: app.dialNumberRequested("+911234567890").
class FakeControl : public QObject
{
    Q_OBJECT
public:
    FakeControl(QQmlEngine *engine, QObject *parent = nullptr);

    // Creates the sixteen fakes (and stand-ins for Main's ids `win` and
    // `deviceSettings`) as children of the engine and sets them, and this
    // object as `fake`, on the engine's root context.
    static FakeControl *install(QQmlEngine *engine);

    Q_INVOKABLE void set(QObject *target, const QString &property, const QVariant &value);
    Q_INVOKABLE void update(QObject *target, const QVariantMap &values);
    Q_INVOKABLE void setReturn(QObject *target, const QString &method, const QVariant &value);

    Q_INVOKABLE QVariantList calls(QObject *target) const;
    Q_INVOKABLE int count(QObject *target, const QString &method) const;
    Q_INVOKABLE QVariantList args(QObject *target, const QString &method) const;
    Q_INVOKABLE QVariantList allArgs(QObject *target, const QString &method) const;
    Q_INVOKABLE void clearCalls();

    // Makes a root-context object undefined, as in a program that lacks it.
    Q_INVOKABLE void remove(const QString &contextName);
    // Every fake back to its initial values, returns and calls cleared, every
    // removed context object back.
    Q_INVOKABLE void reset();

private:
    FakeObject *fakeOf(QObject *target, const char *what) const;
    void add(const QString &name, FakeObject *object);

    QPointer<QQmlEngine> m_engine;
    QList<QPair<QString, FakeObject *>> m_fakes;
};
