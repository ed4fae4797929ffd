/*
 * Turns the agent's saved microphone and speaker ids into devices that are present now, and builds
 * the lists the interface shows. Devices come from a source object, either the platform list
 * wrapped here or one passed in, and the choices are read from the store once at construction.
 * Only the chosen ids are kept: each query asks the source again, so a chosen device that
 * disappears gives way to the default and is used again when it returns.
 */
#include "call/audio/AudioDevices.h"

#include "core/AudioDeviceList.h"
#include "core/Store.h"
#include "core/platform/AudioServer.h"

#include <QVariantMap>

namespace {

AudioDeviceInfo infoOf(const QAudioDevice &device)
{
    return AudioDeviceInfo{device.id(), device.description(), device};
}

QList<AudioDeviceInfo> infosOf(const QList<QAudioDevice> &devices)
{
    QList<AudioDeviceInfo> out;
    out.reserve(devices.size());
    for (const QAudioDevice &d : devices)
        out.append(infoOf(d));
    return out;
}

// The platform's devices, as the program's one device list last heard them
// from the audio server (reading it never waits for the server).
class PlatformAudioDeviceSource : public AudioDeviceSource
{
public:
    explicit PlatformAudioDeviceSource(QObject *parent)
        : AudioDeviceSource(parent)
        , m_list(AudioDeviceList::instance())
    {
        // Passes the list's signal on as the source's own, so AudioDevices needs to know only the
        // AudioDeviceSource interface.
        connect(m_list, &AudioDeviceList::changed, this, &AudioDeviceSource::devicesChanged);
    }

    QList<AudioDeviceInfo> inputs() const override { return infosOf(m_list->inputs()); }
    QList<AudioDeviceInfo> outputs() const override { return infosOf(m_list->outputs()); }
    AudioDeviceInfo defaultInput() const override { return infoOf(m_list->defaultInput()); }
    AudioDeviceInfo defaultOutput() const override { return infoOf(m_list->defaultOutput()); }

private:
    AudioDeviceList *m_list;
};

} // namespace

AudioDevices::AudioDevices(Store *store, QObject *parent)
    : AudioDevices(store, nullptr, parent)
{
}

AudioDevices::AudioDevices(Store *store, AudioDeviceSource *source, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_source(source ? source : new PlatformAudioDeviceSource(this))
{
    // Makes a source passed in by the caller a child too, so it is deleted along with this object.
    m_source->setParent(this);
    // Without a store the ids start empty, which means the system default, and later choices last
    // only as long as this object.
    if (m_store) {
        m_inputId = m_store->inputDeviceId();
        m_outputId = m_store->outputDeviceId();
    }
    connect(m_source, &AudioDeviceSource::devicesChanged, this, &AudioDevices::changed);
    connect(AudioServer::watch(), &AudioServer::Watch::answeringChanged, this,
            &AudioDevices::serverAnsweringChanged);
}

bool AudioDevices::serverAnswering() const
{
    return AudioServer::watch()->isAnswering();
}

QString AudioDevices::idText(const QByteArray &id)
{
    // Hexadecimal lets any identifier bytes travel as plain text: the bytes "hw" become "6877".
    return QString::fromLatin1(id.toHex());
}

AudioDeviceInfo AudioDevices::findDevice(const QList<AudioDeviceInfo> &devices, const AudioDeviceInfo &fallback,
                                         const QString &id)
{
    // An empty id means that no device was chosen, so the default is followed even when it
    // changes.
    if (id.isEmpty())
        return fallback;
    for (const AudioDeviceInfo &d : devices) {
        if (idText(d.id) == id)
            return d;
    }
    // The chosen device is not present. The stored id stays as it is, so the device is picked up
    // again once it is listed.
    return fallback;
}

QVariantList AudioDevices::deviceList(const QList<AudioDeviceInfo> &devices, const AudioDeviceInfo &defaultDevice,
                                      const QString &chosenId)
{
    QVariantList list;
    list.reserve(devices.size());
    for (const AudioDeviceInfo &d : devices) {
        const QString id = idText(d.id);
        const bool isDefault = d.id == defaultDevice.id;
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), id);
        entry.insert(QStringLiteral("name"), d.description);
        entry.insert(QStringLiteral("isDefault"), isDefault);
        // With no choice made, the mark follows the default device; an explicit choice marks only
        // the entry with that id.
        entry.insert(QStringLiteral("selected"), chosenId.isEmpty() ? isDefault : id == chosenId);
        list.append(entry);
    }
    return list;
}

QVariantList AudioDevices::inputs() const
{
    return deviceList(m_source->inputs(), m_source->defaultInput(), m_inputId);
}

QVariantList AudioDevices::outputs() const
{
    return deviceList(m_source->outputs(), m_source->defaultOutput(), m_outputId);
}

AudioDeviceInfo AudioDevices::inputDeviceInfo() const
{
    return findDevice(m_source->inputs(), m_source->defaultInput(), m_inputId);
}

AudioDeviceInfo AudioDevices::outputDeviceInfo() const
{
    return findDevice(m_source->outputs(), m_source->defaultOutput(), m_outputId);
}

QAudioDevice AudioDevices::inputDevice() const
{
    // Resolved anew on each call, so the result can differ between calls when devices come or go.
    return inputDeviceInfo().device;
}

QAudioDevice AudioDevices::outputDevice() const
{
    return outputDeviceInfo().device;
}

QString AudioDevices::inputName() const
{
    return inputDeviceInfo().description;
}

QString AudioDevices::outputName() const
{
    return outputDeviceInfo().description;
}

void AudioDevices::setInputId(const QString &id)
{
    // Setting the same id again neither writes to the store nor makes the interface reload its
    // lists.
    if (id == m_inputId)
        return;
    // The id is not checked against the present devices; an empty one goes back to the default. It
    // is stored before the signal, so listeners read the new choice.
    m_inputId = id;
    if (m_store)
        m_store->setInputDeviceId(id);
    emit changed();
}

void AudioDevices::setOutputId(const QString &id)
{
    if (id == m_outputId)
        return;
    m_outputId = id;
    if (m_store)
        m_store->setOutputDeviceId(id);
    emit changed();
}

void AudioDevices::refresh()
{
    // Makes bound views read the lists again; the source itself is not asked to rescan.
    emit changed();
}
