#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

class QMediaDevices;
class Store;

// One audio device as the device list sees it.
struct AudioDeviceInfo
{
    QByteArray id;          // the device's identifier bytes
    QString description;
    QAudioDevice device;    // the platform device; null for devices a test made up
};

// Where the device lists come from: the platform (the program's one device
// list, AudioDeviceList) in the program, a scripted list in tests.
class AudioDeviceSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioDeviceSource() override = default;

    virtual QList<AudioDeviceInfo> inputs() const = 0;
    virtual QList<AudioDeviceInfo> outputs() const = 0;
    virtual AudioDeviceInfo defaultInput() const = 0;
    virtual AudioDeviceInfo defaultOutput() const = 0;

signals:
    // A device was added or removed in either direction.
    void devicesChanged();
};

// The computer's audio inputs and outputs, the agent's chosen microphone and
// speaker (kept in the settings store), and the devices the call engine opens.
class AudioDevices : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList inputs READ inputs NOTIFY changed)
    Q_PROPERTY(QVariantList outputs READ outputs NOTIFY changed)
    Q_PROPERTY(QString inputId READ inputId NOTIFY changed)
    Q_PROPERTY(QString outputId READ outputId NOTIFY changed)
    Q_PROPERTY(QString inputName READ inputName NOTIFY changed)
    Q_PROPERTY(QString outputName READ outputName NOTIFY changed)
    // Whether the audio server answers (AudioServer): while it does not,
    // the lists may be empty or out of date, and fill in once it answers.
    Q_PROPERTY(bool serverAnswering READ serverAnswering NOTIFY serverAnsweringChanged)
public:
    // Lists the platform's devices.
    explicit AudioDevices(Store *store, QObject *parent = nullptr);
    // Lists the devices of the given source (taken over as a child).
    AudioDevices(Store *store, AudioDeviceSource *source, QObject *parent = nullptr);

    QVariantList inputs() const;
    QVariantList outputs() const;
    QString inputId() const { return m_inputId; }
    QString outputId() const { return m_outputId; }
    QString inputName() const;
    QString outputName() const;
    bool serverAnswering() const;

    Q_INVOKABLE void setInputId(const QString &id);
    Q_INVOKABLE void setOutputId(const QString &id);
    Q_INVOKABLE void refresh();

    // The devices the call engine opens: the chosen one when present, else
    // the system default (a null device when there is none at all).
    QAudioDevice inputDevice() const;
    QAudioDevice outputDevice() const;
    // The same choice with its id and description.
    AudioDeviceInfo inputDeviceInfo() const;
    AudioDeviceInfo outputDeviceInfo() const;

    // A device id as text: its identifier bytes in lower-case hexadecimal.
    static QString idText(const QByteArray &id);
    static AudioDeviceInfo findDevice(const QList<AudioDeviceInfo> &devices, const AudioDeviceInfo &fallback,
                                      const QString &id);
    static QVariantList deviceList(const QList<AudioDeviceInfo> &devices, const AudioDeviceInfo &defaultDevice,
                                   const QString &chosenId);

signals:
    void changed();
    void serverAnsweringChanged();

private:
    Store *m_store;
    AudioDeviceSource *m_source;
    QString m_inputId;
    QString m_outputId;
};
