#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace webrtc {
class AudioProcessing;
}

// Removes the far end's echo from the microphone with the echo canceller of
// webrtc-audio-processing. The playback path feeds what it plays as the
// reference; the capture path passes the microphone through processCapture in
// whole 20 ms frames, each run as two 10 ms pieces. At most 500 ms plus one
// frame of reference is kept. Inactive (disabled, or no library instance),
// both calls leave the audio unchanged.
class AecProcessor
{
public:
    enum Mode { ModeNone = 0, ModeWebRtcAec = 2 };

    // Backend names as shown in the end-of-call summary.
    static constexpr const char *kBackendNone = "none";
    static constexpr const char *kBackendWebRtc = "webrtc-aec";

    AecProcessor();
    ~AecProcessor();
    AecProcessor(const AecProcessor &) = delete;
    AecProcessor &operator=(const AecProcessor &) = delete;

    // Stops any running instance, then starts the canceller at `sampleRate`
    // unless QUORBAVINTH_AEC disables it or the library yields no instance.
    bool init(int sampleRate);
    // Builds and configures the library instance at the stored rate.
    bool createWebRtcAec();
    // Cancels echo in place: `pcm` (16-bit little-endian) is replaced by the
    // whole frames processed so far; a remainder waits for the next call.
    void processCapture(QByteArray &pcm);
    // Appends far-end samples (16-bit little-endian).
    void feedReference(const QByteArray &pcm);
    // Deletes the instance and clears the buffers; the end of a call.
    void shutdown();

    bool isActive() const { return m_active; }
    int mode() const { return m_mode; }
    QString backendName() const { return m_backendName; }
    int sampleRate() const { return m_sampleRate; }
    int frameSamples() const { return m_frameSamples; }
    int capturedFrames() const { return m_capturedFrames; }
    // Microphone frames that found less than one frame of reference once
    // the far end's audio had begun (since the instance started). Before
    // that, while a call rings, nothing plays that could echo: the
    // microphone is rightly compared with silence, and nothing is counted.
    int underruns() const { return m_underruns; }
    int referenceFrames() const { return m_referenceFrames; }
    qsizetype farEndSamples() const { return qsizetype(m_farEnd.size() - m_farRead); }
    qsizetype pendingNearBytes() const { return m_pendingNear.size(); }

    // Time from feeding a reference block to capturing its echo: the playback
    // queue at the time of the feed plus the capture buffering. Before every
    // capture piece the library is told this delay less the time the piece's
    // reference waited in the far-end buffer. The library refines the delay
    // itself, but starts far better from a close value, above all once the
    // delay exceeds about 130 ms at 16 kHz and above.
    static constexpr int kDefaultEchoPathDelayMs = 100; // 60 ms pre-roll + 40 ms capture buffer
    void setEchoPathDelayMs(int ms) { m_echoPathDelayMs = qBound(0, ms, 1000); }
    int echoPathDelayMs() const { return m_echoPathDelayMs; }
    // The delay told to the library for the last capture piece.
    int reportedStreamDelayMs() const { return m_reportedDelayMs; }

    // Test seam: skip telling the library the stream delay (it then refuses to
    // process and the audio passes through).
    void setSkipStreamDelayForTesting(bool skip) { m_skipStreamDelay = skip; }
    // Non-zero library return codes seen since the instance started.
    int libraryErrors() const { return m_libraryErrors; }

    // Rate at which to cancel: the device rate when microphone and speaker run
    // at the same rate that the library handles natively (8, 16, 32 or 48 kHz),
    // else the wire rate. Logs the choice.
    static int chooseRate(int captureRate, int sinkRate, int wireRate);

private:
    void stop();
    void reportError(const char *call, int code);

    webrtc::AudioProcessing *m_apm = nullptr;
    int m_mode = ModeNone;
    QString m_backendName = QString::fromLatin1(kBackendNone);
    bool m_active = false;
    int m_sampleRate = 0;
    int m_frameSamples = 0;
    int m_halfSamples = 0;

    std::vector<qint16> m_farEnd; // oldest first, from m_farRead on
    size_t m_farRead = 0;
    QByteArray m_pendingNear;

    int m_capturedFrames = 0;
    int m_underruns = 0;
    bool m_farEndStarted = false;
    int m_referenceFrames = 0;

    int m_echoPathDelayMs = kDefaultEchoPathDelayMs;
    int m_reportedDelayMs = 0;
    bool m_skipStreamDelay = false;
    int m_libraryErrors = 0;
    bool m_errorLogged = false; // one library error line per call

    std::vector<float> m_nearBuf;
    std::vector<float> m_farBuf;
};

// Watches the reference for a sustained starvation (a second with at least 5
// frames that found no reference, two seconds running) and asks for a rebuild
// of the canceller once the reference recovers (a second with at most 1).
class AecStarvationCheck
{
public:
    void reset() { *this = AecStarvationCheck(); }

    // One second of the call: `underruns` is the canceller's running count.
    // Returns true when the canceller must be rebuilt now; the count the next
    // check compares against is then 0 (a rebuilt canceller starts from 0).
    bool check(int underruns, int durationSec);

    int lastUnderruns() const { return m_lastUnderruns; }
    int starvedSeconds() const { return m_starvedSeconds; }
    bool starved() const { return m_starved; }
    int echoResets() const { return m_echoResets; }

private:
    int m_lastUnderruns = 0;
    int m_starvedSeconds = 0;
    bool m_starved = false;
    int m_echoResets = 0;
};
