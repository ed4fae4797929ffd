#include "core/AudioDeviceList.h"

#include "core/InterfaceSounds.h"
#include "core/platform/AudioServer.h"

#include <QCoreApplication>
#include <QMediaDevices>
#include <QMutex>
#include <QThread>

// Lists the devices on the sounds' thread, where Qt's device object (whose
// first use connects to the server) lives, and again at each change it
// reports; each listing goes to the list on the application's thread.
class AudioDeviceList::Lister : public QObject
{
public:
    explicit Lister(AudioDeviceList *list)
        : m_list(list)
    {
    }

    void start()
    {
        {
            AudioServer::Call call(QStringLiteral("listing the audio devices"));
            m_media = new QMediaDevices(this);
        }
        connect(m_media, &QMediaDevices::audioInputsChanged, this, &Lister::list);
        connect(m_media, &QMediaDevices::audioOutputsChanged, this, &Lister::list);
        list();
    }

private:
    void list()
    {
        Listing listing;
        {
            AudioServer::Call call(QStringLiteral("listing the audio devices"));
            listing.inputs = QMediaDevices::audioInputs();
            listing.outputs = QMediaDevices::audioOutputs();
            listing.defaultInput = QMediaDevices::defaultAudioInput();
            listing.defaultOutput = QMediaDevices::defaultAudioOutput();
        }
        // The list is never destroyed.
        AudioDeviceList *list = m_list;
        QMetaObject::invokeMethod(list, [list, listing] { list->take(listing); }, Qt::QueuedConnection);
    }

    AudioDeviceList *m_list;
    QMediaDevices *m_media = nullptr;
};

AudioDeviceList *AudioDeviceList::instance()
{
    // Never deleted: a listing may still be on its way at the program's end.
    static AudioDeviceList *list = new AudioDeviceList;
    return list;
}

AudioDeviceList::AudioDeviceList()
    : m_lock(new QMutex)
{
    if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() != thread())
        moveToThread(app->thread());
    QObject *sounds = InterfaceSounds::context();
    if (!sounds)
        return;
    auto *lister = new Lister(this);
    lister->moveToThread(sounds->thread());
    // Goes with the sounds' thread at its end.
    QMetaObject::invokeMethod(
        sounds,
        [lister, sounds] {
            lister->setParent(sounds);
            lister->start();
        },
        Qt::QueuedConnection);
}

void AudioDeviceList::take(const Listing &listing)
{
    {
        QMutexLocker locker(m_lock);
        m_known = true;
        m_listing = listing;
    }
    emit changed();
}

bool AudioDeviceList::known() const
{
    QMutexLocker locker(m_lock);
    return m_known;
}

QList<QAudioDevice> AudioDeviceList::inputs() const
{
    QMutexLocker locker(m_lock);
    return m_listing.inputs;
}

QList<QAudioDevice> AudioDeviceList::outputs() const
{
    QMutexLocker locker(m_lock);
    return m_listing.outputs;
}

QAudioDevice AudioDeviceList::defaultInput() const
{
    QMutexLocker locker(m_lock);
    return m_listing.defaultInput;
}

QAudioDevice AudioDeviceList::defaultOutput() const
{
    QMutexLocker locker(m_lock);
    return m_listing.defaultOutput;
}
