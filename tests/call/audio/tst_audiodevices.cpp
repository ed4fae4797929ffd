/*
 * Checks how AudioDevices turns device lists, a default and a saved choice into what it lists,
 * names and marks as selected, driven by a fake source rather than real hardware. make() builds
 * the fake and the object under test around one Store; a test then edits the fake's lists through
 * source and announces the edit with plug(). init() empties both saved ids before each test, so
 * tests start on the default devices. One test builds a second AudioDevices without the fake and
 * looks at the platform's own devices.
 */
#include "call/audio/AudioDevices.h"
#include "core/AudioDeviceList.h"
#include "core/Store.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Answers queries straight from its public fields, so a test can change a list in mid-run. Nothing
// is announced until plug() is called, which lets a test separate the change of data from the
// signal.
class ScriptedDevices : public AudioDeviceSource
{
public:
    QList<AudioDeviceInfo> ins;
    QList<AudioDeviceInfo> outs;
    AudioDeviceInfo defIn;
    AudioDeviceInfo defOut;

    QList<AudioDeviceInfo> inputs() const override { return ins; }
    QList<AudioDeviceInfo> outputs() const override { return outs; }
    AudioDeviceInfo defaultInput() const override { return defIn; }
    AudioDeviceInfo defaultOutput() const override { return defOut; }
    void plug() { emit devicesChanged(); }
};

AudioDeviceInfo dev(const QByteArray &id, const QString &name)
{
    // The QAudioDevice stays null, so scripted entries differ by id and name only.
    return AudioDeviceInfo{id, name, QAudioDevice()};
}

QVariantMap entry(const QVariantList &list, int i)
{
    // The index has to be in range, since QList::at() asserts it.
    return list.at(i).toMap();
}

} // namespace

class TestAudioDevices : public QObject
{
    Q_OBJECT

    Store *store = nullptr;
    // Kept so that a test can edit the lists after devices has been built on them; only the fake
    // from the latest make() drives devices.
    ScriptedDevices *source = nullptr;
    AudioDevices *devices = nullptr;

    // May be called again inside a test: store is kept, so the new object knows only what the old
    // one saved there.
    void make()
    {
        delete devices;
        source = new ScriptedDevices;
        // The second id is raw, non-printable bytes, so its text form must be hex: 0x01 0xAB
        // becomes "01ab".
        source->ins = {dev("mic-a", "Built-in mic"), dev("\x01\xAB", "USB headset")};
        source->outs = {dev("spk-a", "Speakers"), dev("\x02\xCD", "USB headset out")};
        source->defIn = source->ins.at(0);
        source->defOut = source->outs.at(0);
        devices = new AudioDevices(store, source);
    }

private slots:
    void init()
    {
        store = new Store;
        // Cleared before make(), so that devices is constructed with no saved choice.
        store->setInputDeviceId(QString());
        store->setOutputDeviceId(QString());
        make();
    }
    void cleanup()
    {
        delete devices;
        // make() deletes devices first, so a stale pointer here would be deleted twice when the
        // next test starts.
        devices = nullptr;
        delete store;
    }

    void noChoiceSelectsTheDefault()
    {
        const QVariantList ins = devices->inputs();
        QCOMPARE(ins.size(), 2);
        QCOMPARE(entry(ins, 0).value("id").toString(), QString::fromLatin1(QByteArray("mic-a").toHex()));
        QCOMPARE(entry(ins, 0).value("name").toString(), QStringLiteral("Built-in mic"));
        QVERIFY(entry(ins, 0).value("isDefault").toBool());
        QVERIFY(entry(ins, 0).value("selected").toBool());
        QCOMPARE(entry(ins, 1).value("id").toString(), QStringLiteral("01ab"));
        QVERIFY(!entry(ins, 1).value("isDefault").toBool());
        QVERIFY(!entry(ins, 1).value("selected").toBool());
        QCOMPARE(devices->inputName(), QStringLiteral("Built-in mic"));
        QCOMPARE(devices->outputName(), QStringLiteral("Speakers"));
    }

    void choosingSavesAndSelects()
    {
        QSignalSpy changed(devices, &AudioDevices::changed);
        devices->setInputId(QStringLiteral("01ab"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(store->inputDeviceId(), QStringLiteral("01ab"));
        QCOMPARE(devices->inputName(), QStringLiteral("USB headset"));
        QCOMPARE(devices->inputDeviceInfo().id, QByteArray("\x01\xAB"));
        QVERIFY(entry(devices->inputs(), 1).value("selected").toBool());
        QVERIFY(!entry(devices->inputs(), 0).value("selected").toBool());

        devices->setInputId(QStringLiteral("01ab")); // the same id: no write, no signal
        QCOMPARE(changed.size(), 1);

        // The choice survives a restart through the store.
        make();
        QCOMPARE(devices->inputId(), QStringLiteral("01ab"));
        QCOMPARE(devices->inputName(), QStringLiteral("USB headset"));
    }

    void emptyOutputReturnsToTheDefault()
    {
        devices->setOutputId(QStringLiteral("02cd"));
        QCOMPARE(devices->outputName(), QStringLiteral("USB headset out"));
        devices->setOutputId(QString());
        QCOMPARE(store->outputDeviceId(), QString());
        QCOMPARE(devices->outputName(), QStringLiteral("Speakers"));
        QVERIFY(entry(devices->outputs(), 0).value("selected").toBool());
    }

    void unpluggedChoiceFallsBackAndReturns()
    {
        devices->setInputId(QStringLiteral("01ab"));
        QSignalSpy changed(devices, &AudioDevices::changed);
        source->ins.removeLast();
        source->plug();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(devices->inputName(), QStringLiteral("Built-in mic"));
        // The fallback gives the default's name, but no entry is marked selected, not even the
        // default, because the saved id is still set and matches nothing.
        for (const QVariant &v : devices->inputs())
            QVERIFY(!v.toMap().value("selected").toBool());
        QCOMPARE(store->inputDeviceId(), QStringLiteral("01ab")); // the saved id stays

        source->ins.append(dev("\x01\xAB", "USB headset"));
        source->plug();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(devices->inputName(), QStringLiteral("USB headset"));
    }

    void upperCaseIdMatchesNothing()
    {
        // Ids are compared as text and listed in lower-case hex, so "01AB" is treated like an
        // unplugged device although it spells the same bytes as "01ab".
        devices->setInputId(QStringLiteral("01AB"));
        QCOMPARE(devices->inputName(), QStringLiteral("Built-in mic"));
        for (const QVariant &v : devices->inputs())
            QVERIFY(!v.toMap().value("selected").toBool());
    }

    void noDevicesAtAll()
    {
        // plug() is not called here, so the empty results show that the lists are read from the
        // source at the time of the call.
        source->ins.clear();
        source->defIn = AudioDeviceInfo{};
        QVERIFY(devices->inputs().isEmpty());
        QCOMPARE(devices->inputName(), QString());
        QVERIFY(devices->inputDevice().isNull());
    }

    void platformDevicesAreListed()
    {
        // The platform's own devices (the test run's PulseAudio null sink and
        // sine source), listed away from this thread: known once the audio
        // server has answered, and told by `changed`.
        const bool knownBefore = AudioDeviceList::instance()->known();
        AudioDevices platform(store);
        QSignalSpy listed(&platform, &AudioDevices::changed);
        QTRY_VERIFY_WITH_TIMEOUT(AudioDeviceList::instance()->known(), 10000);
        if (!knownBefore)
            QTRY_VERIFY(!listed.isEmpty());
        const QVariantList ins = platform.inputs();
        const QVariantList outs = platform.outputs();
        if (ins.isEmpty() || outs.isEmpty())
            QUORBA_SKIP_OR_FAIL("no audio server with devices in this run");
        int defaults = 0;
        for (const QVariant &v : ins) {
            const QVariantMap e = v.toMap();
            QVERIFY(!e.value("name").toString().isEmpty());
            QCOMPARE(e.value("id").toString(), e.value("id").toString().toLower());
            defaults += e.value("isDefault").toBool() ? 1 : 0;
            // init() left no saved id, so the selected entry has to be the default one.
            QCOMPARE(e.value("selected").toBool(), e.value("isDefault").toBool());
        }
        QCOMPARE(defaults, 1);

        const QString chosen = ins.last().toMap().value("id").toString();
        platform.setInputId(chosen);
        QCOMPARE(AudioDevices::idText(platform.inputDevice().id()), chosen);
        QCOMPARE(platform.inputName(), platform.inputDevice().description());
        QVERIFY(!platform.outputDevice().isNull());
    }

    void refreshOnlyNotifies()
    {
        QSignalSpy changed(devices, &AudioDevices::changed);
        devices->refresh();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(devices->inputId(), QString());
    }
};

QUORBA_TEST_MAIN(TestAudioDevices)
#include "tst_audiodevices.moc"
