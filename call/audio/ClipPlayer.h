#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>

#include <functional>

class QAudioSink;

// Short sounds of the interface (the keypad's tones, the ringtone) played on
// the interface sounds' thread (InterfaceSounds), shared by every player of
// the process: opening a stream waits for the audio server's answer, and a
// server that does not answer must not freeze the window (nor the call
// controller, which lives on the same thread). The interface's thread hands
// each clip over and goes on.
// One clip at a time per player: a new one cuts off the one still playing.
class ClipPlayer : public QObject
{
    Q_OBJECT
public:
    explicit ClipPlayer(QObject *parent = nullptr);
    // Stops the clip (on the sounds' thread).
    ~ClipPlayer() override;

    // Plays `pcm` (in `format`) once on `device`, its stream buffer
    // `bufferBytes` long.
    void play(const QAudioDevice &device, const QAudioFormat &format, const QByteArray &pcm, qsizetype bufferBytes);
    void stop();
    // Whether a clip was handed over and not stopped since (it may have
    // played to its end).
    bool isPlaying() const { return m_playing; }

    // For tests: runs fn on the sounds' thread with the stream of the clip
    // now playing (null: none) and waits for it.
    void inspect(const std::function<void(QAudioSink *sink)> &fn) const;
private:
    class Stream;
    Stream *m_stream = nullptr; // lives on the sounds' thread
    bool m_playing = false;
};
