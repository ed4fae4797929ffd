#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class ClipPlayer;
class Store;

// Keypad tones: a short dual-tone sound on the system's default output for
// each key of the dialer's keypad. Local feedback only; off when the agent
// turned keypad tones off, and silent while a call is under way. The tone
// plays on the interface sounds' thread (ClipPlayer): a key press never
// waits on the audio server.
class DtmfPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    explicit DtmfPlayer(Store *store, QObject *parent = nullptr);
    ~DtmfPlayer() override;

    static constexpr int kToneMs = 70;
    static constexpr int kRampMs = 5;

    bool enabled() const;
    void setEnabled(bool on);

    Q_INVOKABLE void play(const QString &digit);

    // True while a call is active: no tone plays, and turning it on ends the
    // tone that is playing.
    void setSuppressed(bool suppressed);
    bool suppressed() const { return m_suppressed; }

    // Ends the current tone, if any.
    void stop();

    // The key's tone at the cache rate, from the cache or newly made; empty
    // for a text that is not a keypad key.
    QByteArray toneFor(const QString &key);
    // Makes the cache follow `rate`: a different rate drops every cached tone.
    void useRate(int rate);
    int cacheRate() const { return m_cacheRate; }
    int cachedTones() const { return int(m_cache.size()); }

    // A key's tone at `rate`: 70 ms of the two frequencies with 5 ms ramps,
    // mono signed 16-bit little-endian.
    static QByteArray makeTone(const QString &key, int rate);
    // The output format: 8000 Hz mono signed 16-bit when the device takes it,
    // else the device's preferred rate as mono signed 16-bit.
    static QAudioFormat toneFormat(const QAudioFormat &preferred,
                                   const std::function<bool(const QAudioFormat &)> &isSupported);

    // What plays the tones (for tests).
    const ClipPlayer &clips() const { return *m_clips; }

signals:
    void enabledChanged();

private:
    Store *m_store;
    ClipPlayer *m_clips;
    QHash<QString, QByteArray> m_cache;
    int m_cacheRate = 0;
    bool m_suppressed = false;
};
