#pragma once

#include <QAudioDevice>
#include <QList>
#include <QObject>

// The computer's audio devices as the audio server lists them, for the
// whole program. The list is made on the interface sounds' thread (the
// first listing connects to the server and waits for its answer, without a
// bound of Qt's own) and kept here: reading it never waits, from any thread
// of the program. Until the server has answered, nothing is known and the
// lists are empty; `changed` says when a listing arrives (the first, and
// each after the server reports a device added or removed).
class AudioDeviceList : public QObject
{
    Q_OBJECT
public:
    // The one list, living on the application's thread (made and first
    // listed on first use).
    static AudioDeviceList *instance();

    // Whether a listing has arrived.
    bool known() const;
    QList<QAudioDevice> inputs() const;
    QList<QAudioDevice> outputs() const;
    // Null while unknown, or when the server names none.
    QAudioDevice defaultInput() const;
    QAudioDevice defaultOutput() const;

signals:
    void changed();

private:
    struct Listing
    {
        QList<QAudioDevice> inputs;
        QList<QAudioDevice> outputs;
        QAudioDevice defaultInput;
        QAudioDevice defaultOutput;
    };
    class Lister;
    AudioDeviceList();
    void take(const Listing &listing);

    mutable class QMutex *m_lock;
    bool m_known = false;
    Listing m_listing;
};
