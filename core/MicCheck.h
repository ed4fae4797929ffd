#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "core/OwnerRoute.h"
#include "core/platform/MicrophonePermission.h"

class QTimer;

// Whether the agent's microphone can be used: asks for permission, opens the
// system's default input and measures it. A self-test listens for two
// seconds and ends "ok" or "silent"; a level meter runs until stopped.
// The device is opened and read on the interface sounds' thread: opening it
// waits for the audio server's answer, and a server that does not answer
// must not freeze the window (nor a call that comes meanwhile); what it
// reads is measured here. A self-test that waits on a server that does not
// answer (AudioServer) reads "noserver" until the server answers, then goes
// on checking.
class MicCheck : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool ok READ ok NOTIFY stateChanged)
    Q_PROPERTY(bool metering READ metering NOTIFY meteringChanged)
public:
    // The self-test listens to this much of the device's own audio, counted
    // from its first samples: an audio server can take seconds to hand over
    // the first (the test server's sine source does), and the wait before
    // them says nothing of the microphone.
    static constexpr int kSelfTestMs = 2000;
    // How much longer it waits for the first samples before it ends on what
    // it has (nothing: "silent").
    static constexpr int kFirstSamplesWaitMs = 3000;
    static constexpr double kSignalPeak = 0.01;

    explicit MicCheck(QObject *parent = nullptr);
    // With the given permission layer (taken over as a child; the platform's
    // when null) and self-test length (tests shorten it).
    MicCheck(MicrophonePermission *permission, QObject *parent = nullptr, int selfTestMs = kSelfTestMs);
    ~MicCheck() override;

    QString state() const { return m_state; }
    double level() const { return m_level; }
    bool ok() const { return m_state == QLatin1String("ok"); }
    bool metering() const { return m_metering; }
    double peak() const { return m_peak; }
    // A self-test asked for and not ended (its device, or the device list,
    // may still be on its way).
    bool selfTestRunning() const { return m_selfTesting || m_listSelfTest; }

    Q_INVOKABLE void check();
    Q_INVOKABLE void startMeter();
    Q_INVOKABLE void stopMeter();

    // Where the input device comes from (default: the system's default input
    // as the program's device list knows it, AudioDeviceList).
    void setInputDeviceSource(std::function<QAudioDevice()> source);

    // Measures one chunk of captured bytes in `format` (level and peak).
    void processChunk(const QByteArray &bytes, const QAudioFormat &format);

signals:
    void stateChanged();
    void levelChanged();
    void meteringChanged();

private:
    void startInput(bool selfTest);
    void stopInput();
    void setState(const QString &state);
    void onInputOpened(quint64 generation, bool opened);
    void onInputChunk(quint64 generation, const QByteArray &bytes);
    void onSelfTestDone();
    void onPermissionResult(MicrophonePermission::Status status);
    void onDeviceListChanged();
    void sayServerState();

    QString m_state = QStringLiteral("unknown");
    double m_level = 0.0;
    bool m_metering = false;
    double m_peak = 0.0;
    class Input;
    using Link = OwnerRoute<MicCheck>;
    std::shared_ptr<Link> m_link; // how the input reaches this check, cleared when it goes
    Input *m_input = nullptr;     // lives on the interface sounds' thread
    bool m_inputActive = false;   // an input asked for and not stopped since
    quint64 m_generation = 0;     // what the input says of an earlier one is dropped
    QAudioFormat m_format;        // of the input asked for
    bool m_selfTesting = false;
    QTimer *m_selfTestTimer;
    int m_selfTestMs;
    bool m_samplesCame = false; // the self-test's input has delivered its first samples
    MicrophonePermission *m_permission;
    std::function<QAudioDevice()> m_inputSource; // none: the device list's default input
    bool m_listWatched = false;
    bool m_waitingForList = false; // an input asked for before the device list was known
    bool m_listSelfTest = false;   // ... with the self-test
    bool m_opening = false;        // the input asked for has not answered its open yet
};
