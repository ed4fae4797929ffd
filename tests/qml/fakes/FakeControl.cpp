/*
 * Connects QML test code to the fake context objects. install() creates them as children of the
 * engine, and add() puts each on the root context and keeps it in m_fakes. From then on a test
 * changes a fake through update(), which stores values first and emits notify signals afterwards,
 * and reads what the interface called through calls() and the helpers built on it. reset() and
 * clearCalls() walk m_fakes, so a fake has to go through add() to take part in them.
 */
#include "FakeControl.h"

#include "FakeImageHost.h"
#include "Fakes.h"
#include "core/PressGuard.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSet>

FakeControl::FakeControl(QQmlEngine *engine, QObject *parent) : QObject(parent), m_engine(engine) {}

FakeControl *FakeControl::install(QQmlEngine *engine)
{
    // The engine is the parent of the control and the fakes, since setting a context property
    // takes no ownership.
    auto *control = new FakeControl(engine, engine);
    // Pictures the interface fetches come from the fake host, never the network.
    static FakeImageHost imageHost;
    engine->setNetworkAccessManagerFactory(&imageHost);
    control->add(QStringLiteral("app"), new FakeApp(engine));
    control->add(QStringLiteral("auth"), new FakeAuth(engine));
    control->add(QStringLiteral("availability"), new FakeAvailability(engine));
    control->add(QStringLiteral("dialer"), new FakeDialer(engine));
    control->add(QStringLiteral("call"), new FakeCall(engine));
    control->add(QStringLiteral("incoming"), new FakeIncoming(engine));
    control->add(QStringLiteral("micCheck"), new FakeMicCheck(engine));
    control->add(QStringLiteral("history"), new FakeHistory(engine));
    control->add(QStringLiteral("analytics"), new FakeAnalytics(engine));
    control->add(QStringLiteral("store"), new FakeStore(engine));
    control->add(QStringLiteral("netMeter"), new FakeNetMeter(engine));
    control->add(QStringLiteral("audioDevices"), new FakeAudioDevices(engine));
    control->add(QStringLiteral("dtmf"), new FakeDtmf(engine));
    control->add(QStringLiteral("systemInfo"), new FakeSystemInfo(engine));
    control->add(QStringLiteral("network"), new FakeNetwork(engine));
    control->add(QStringLiteral("updater"), new FakeUpdater(engine));
    // Ids of Main that pages and the header reach, for tests without Main.
    control->add(QStringLiteral("win"), new FakeWindow(engine));
    control->add(QStringLiteral("deviceSettings"), new FakeDeviceSettings(engine));
    // Not through add(): the control is no FakeObject, and reset() and clearCalls() must not walk
    // over it.
    engine->rootContext()->setContextProperty(QStringLiteral("fake"), control);
    // Not a fake: the program's own press guard, one for the process, which
    // sees every key and click before the Return that presses a button is
    // turned into Space (it is installed after that filter).
    static PressGuard *guard = [] {
        auto *g = new PressGuard(QCoreApplication::instance());
        // Qt runs the filter installed last first, so install() has to run after the
        // Return-to-Space filter is in place.
        QCoreApplication::instance()->installEventFilter(g);
        return g;
    }();
    engine->rootContext()->setContextProperty(QStringLiteral("pressGuard"), guard);
    return control;
}

void FakeControl::add(const QString &name, FakeObject *object)
{
    object->setObjectName(name);
    m_fakes.append({name, object});
    m_engine->rootContext()->setContextProperty(name, object);
}

FakeObject *FakeControl::fakeOf(QObject *target, const char *what) const
{
    // The cast gives null for a null target as well as for a foreign object, so callers need one
    // check for both.
    auto *fake = qobject_cast<FakeObject *>(target);
    if (!fake)
        qWarning("fake.%s: not a fake root-context object", what);
    return fake;
}

static QVariant plain(const QVariant &value)
{
    // A JavaScript array or object can arrive wrapped in a QJSValue; unwrapped, it becomes the
    // list or map that convert() and the getters can handle.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant();
    return value;
}

void FakeControl::update(QObject *target, const QVariantMap &values)
{
    FakeObject *fake = fakeOf(target, "update");
    if (!fake)
        return;
    const QMetaObject *mo = fake->metaObject();
    QList<QMetaMethod> toEmit;
    QSet<int> seen;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int index = mo->indexOfProperty(it.key().toLatin1().constData());
        // Below the offset lie both -1, for an unknown name, and inherited properties such as
        // objectName.
        if (index < mo->propertyOffset()) {
            qWarning("fake.set: %s has no property %s", qPrintable(fake->objectName()), qPrintable(it.key()));
            continue;
        }
        const QMetaProperty property = mo->property(index);
        if (property.isConstant()) {
            qWarning("fake.set: %s.%s is constant", qPrintable(fake->objectName()), qPrintable(it.key()));
            continue;
        }
        QVariant value = plain(it.value());
        // Stored in the declared type, so a JavaScript number given for bars is kept as an int. A
        // value that cannot be converted is skipped; the others in the map still apply.
        if (!value.convert(property.metaType())) {
            qWarning("fake.set: %s.%s cannot take that value", qPrintable(fake->objectName()), qPrintable(it.key()));
            continue;
        }
        // Goes straight into the map, which works for read-only properties too and leaves no
        // "write:" record.
        fake->storeValue(it.key(), value);
        const QMetaMethod notify = property.notifySignal();
        if (notify.isValid() && !seen.contains(notify.methodIndex())) {
            seen.insert(notify.methodIndex());
            toEmit.append(notify);
        }
    }
    // A handler of the first signal already sees all the new values. When level and bars change
    // together, their shared signal is emitted once.
    for (const QMetaMethod &notify : toEmit)
        notify.invoke(fake, Qt::DirectConnection);
}

void FakeControl::set(QObject *target, const QString &property, const QVariant &value)
{
    update(target, QVariantMap{{property, value}});
}

void FakeControl::setReturn(QObject *target, const QString &method, const QVariant &value)
{
    if (FakeObject *fake = fakeOf(target, "setReturn"))
        fake->setReturn(method, plain(value));
}

QVariantList FakeControl::calls(QObject *target) const
{
    FakeObject *fake = fakeOf(target, "calls");
    return fake ? fake->recorded() : QVariantList();
}

QVariantList FakeControl::allArgs(QObject *target, const QString &method) const
{
    QVariantList out;
    for (const QVariant &entry : calls(target)) {
        const QVariantMap call = entry.toMap();
        // The QVariant around the arguments keeps one entry per call. A bare list would be spliced
        // in, and one dial() with four arguments would count as four calls.
        if (call.value(QStringLiteral("name")).toString() == method)
            out.append(QVariant(call.value(QStringLiteral("args")).toList()));
    }
    return out;
}

int FakeControl::count(QObject *target, const QString &method) const
{
    return int(allArgs(target, method).size());
}

QVariantList FakeControl::args(QObject *target, const QString &method) const
{
    const QVariantList all = allArgs(target, method);
    // Empty both when there was no call and when the last call had no arguments; count() tells the
    // two apart.
    return all.isEmpty() ? QVariantList() : all.constLast().toList();
}

void FakeControl::clearCalls()
{
    // Values and configured returns stay as they are.
    for (const auto &entry : std::as_const(m_fakes))
        entry.second->clearRecorded();
}

void FakeControl::remove(const QString &contextName)
{
    // An invalid QVariant reads as undefined in QML. The fake stays in m_fakes, which lets reset()
    // put it back.
    if (m_engine)
        m_engine->rootContext()->setContextProperty(contextName, QVariant());
}

void FakeControl::reset()
{
    for (const auto &entry : std::as_const(m_fakes)) {
        // Only a removed or replaced object is set again, and before resetFake(), so that the
        // signals emitted there reach the bindings on it.
        if (m_engine && m_engine->rootContext()->contextProperty(entry.first).value<QObject *>() != entry.second)
            m_engine->rootContext()->setContextProperty(entry.first, entry.second);
        entry.second->resetFake();
    }
}
