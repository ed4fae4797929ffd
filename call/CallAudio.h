#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

// The audio path of a call as the call controller drives it. The controller
// starts both sides when the media transport connects, hands every received
// block to the sink, sends every frame the source delivers, and stops both in
// the media teardown. Implementations must outlive the controller or be its
// children. The controller calls them on its own thread, and every handler
// below except `sendNow` is called back on that thread; an implementation may
// do its device work on a thread of its own.

// The microphone side: opens the chosen input and delivers whole wire frames.
class CallAudioSource
{
public:
    struct Handlers
    {
        // One frame: frameSamples signed 16-bit little-endian samples at wireRate.
        std::function<void(const QByteArray &pcm16)> frame;
        // A captured block carried speech while not muted.
        std::function<void()> speech;
        // Optional: sends a frame at once from whatever thread the audio
        // runs on (it must be thread-safe); true when it went out. A frame
        // sent this way reaches `sent` afterwards instead of `frame`.
        std::function<bool(const QByteArray &pcm16)> sendNow;
        std::function<void(const QByteArray &pcm16)> sent;
    };

    virtual ~CallAudioSource() = default;

    virtual void startCapture(int wireRate, int frameSamples, Handlers handlers) = 0;
    // Closes the microphone and forgets any partial frame.
    virtual void stopCapture() = 0;
    // While muted no frame is delivered and no speech is reported.
    virtual void setMuted(bool muted) = 0;
};

// The speaker side: plays received audio.
class CallAudioSink
{
public:
    virtual ~CallAudioSink() = default;

    virtual void startPlayback(int wireRate) = 0;
    // One received block of 16-bit PCM at the wire rate (the controller has
    // already counted it, marked the answer and set the speaker indicator).
    virtual void playBlock(const QByteArray &pcm16) = 0;
    // The bridge asked to drop what is queued ("clearAudio").
    virtual void clearQueue() = 0;
    // Stops topping the device queue up with silence; the media teardown
    // does this before it closes the received-audio dump and the sink.
    virtual void stopSilencePump() {}
    virtual void stopPlayback() = 0;

    // A way to play received blocks without the controller's thread:
    // `context` is an object of the sink's on a thread that never waits on
    // the audio devices or their server, where a transport may read its
    // network and pace its playout; `play` hands a block to the speaker
    // without waiting, from that thread (or any other). Empty when the sink
    // has none; playBlock then carries every block.
    struct DirectPlayback
    {
        QObject *context = nullptr;
        std::function<void(const QByteArray &pcm16)> play;
    };
    virtual DirectPlayback directPlayback() { return {}; }
};

// Counters of a call's device audio, for the controller's logs.
struct CallAudioCounters
{
    bool echoCancellerActive = false;
    QString echoBackend = QStringLiteral("none");
    int capturedFrames = 0;  // microphone frames through the echo canceller since it started
    int referenceFrames = 0; // far-end frames fed to it since it started
    int underruns = 0;       // microphone frames that found no far end
    int droppedBlocks = 0;   // received blocks dropped for a full device queue (this call)
    int sinkRestarts = 0;    // speaker restarts for an over-full queue (this call)
};

// The part of a device audio path between its two sides: the echo canceller
// and the playback counters. A sink that also implements this interface is
// read by the controller's one-second tick, mute log and end-of-call summary.
class CallAudioMonitor
{
public:
    virtual ~CallAudioMonitor() = default;

    virtual CallAudioCounters audioCounters() const = 0;
    // Zeroes the call's dropped-block and sink-restart counts (a new call).
    virtual void resetCallCounters() = 0;
    // Seconds since the answer, for the device path's own log lines.
    virtual void setCallSeconds(int seconds) = 0;
    // Starts the echo canceller afresh at its current rate (after the far
    // end recovered from a sustained starvation).
    virtual void rebuildEchoCanceller() = 0;
    // Stops the echo canceller; the first step of the media teardown.
    virtual void shutdownEchoCanceller() = 0;
};
