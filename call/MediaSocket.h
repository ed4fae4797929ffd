#pragma once

#include "call/CallAudio.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>


class QWebSocket;

// A binary message of the media socket as the controller reads it.
struct ReceivedMediaFrame
{
    bool wellFormed = false;
    bool playback = false; // the bridge's audio for the speaker
    QByteArray pcm16;      // a playback frame's audio: whole 16-bit samples
};
ReceivedMediaFrame readMediaFrame(const QByteArray &frame);

// The call's media WebSocket. When the speaker offers a way to play blocks
// without the controller's thread (the program's call audio does: its call
// media thread, which never waits on the audio devices), the socket lives on
// that thread and the customer's audio goes from the socket straight to the
// speaker's queue, whatever the interface thread is doing meanwhile
// (building the call's page as the call starts, say) and whatever the audio
// server is doing (a server that does not answer holds the speaker, never
// the call's messages). What else the socket hears reaches the controller in
// the order it came, the audio too for its bookkeeping (answer, silence
// watch). Without such a way, the socket lives on the controller's thread
// and the controller plays what it hears.
//
// The controller calls the public functions, from its own thread.
class MediaSocket : public QObject
{
    Q_OBJECT
public:
    MediaSocket(const CallAudioSink::DirectPlayback &direct, qint64 maxMessageSize, QObject *controller);

    // Whether received audio is played here rather than by the controller.
    bool playsDirectly() const { return bool(m_direct.play); }

    void open(const QUrl &url);
    void sendText(const QString &text, bool flush);
    void sendBinary(const QByteArray &message);
    // The speaker is open: received audio plays from now on, what came
    // before it first.
    void startPlaying();
    // Plays nothing more, closes the connection with "client hangup" and
    // frees the socket deleteAfterMs later. No signal comes after this.
    void closeAndDelete(int deleteAfterMs);

    // Audio that came before the speaker was open, at most this many blocks
    // (a second of the bridge's 20 ms frames).
    static constexpr int kMaxHeldBlocks = 50;

signals:
    void connected();
    // After the bridge's "clearAudio", received audio waits for the next
    // startPlaying(): the controller calls it once it has asked the speaker
    // to drop what it holds.
    void textMessageReceived(const QString &message);
    // One binary message of `size` bytes; a playback frame's audio was
    // already handed to the speaker when `played`.
    void binaryMessageReceived(qint64 size, bool wellFormed, bool playback, const QByteArray &pcm16, bool played);
    void errorOccurred(int code, const QString &text);
    void disconnected(int closeCode, const QString &closeReason, int error, const QString &errorString);

private:
    // On the socket's own thread.
    template<typename Fn>
    void onOwnThread(Fn &&fn);
    void onBinary(const QByteArray &frame);
    void onText(const QString &message);
    void onDisconnected();

    const CallAudioSink::DirectPlayback m_direct;
    const qint64 m_maxMessageSize;
    // Owned by the socket's thread:
    QWebSocket *m_ws = nullptr;
    bool m_playing = false;
    bool m_closed = false;
    QList<QByteArray> m_held; // audio that came before the speaker was open
};
