#pragma once

#include <QByteArray>

#include <functional>

// The audio path of a call as the call controller drives it. The controller
// starts both sides when the media transport connects, hands every received
// block to the sink, sends every frame the source delivers, and stops both in
// the media teardown. Implementations must outlive the controller or be its
// children; everything runs on the main thread.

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
    virtual void stopPlayback() = 0;
};
