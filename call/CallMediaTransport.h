#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QNetworkAccessManager;

// A media transport other than the media WebSocket that carries one call's
// audio and control messages to the media bridge: the WebRTC transport.
// The call controller creates one per call, starts it, sends control
// messages and microphone frames through it and listens to its signals.
// Every signal is emitted on the main thread.
class CallMediaTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallMediaTransport() override = default;

    // Begins one negotiation with the bridge at offerUrl for the call; extras
    // are further offer fields ("role", "transcription_language", "agent_id").
    virtual void start(const QString &offerUrl, const QString &callId, const QVariantMap &extras) = 0;
    // Ends the current negotiation; harmless at any time and repeated.
    virtual void endSession() = 0;
    // One microphone frame of 16-bit PCM at the call's wire rate.
    virtual void sendAudio(const QByteArray &pcm16) = 0;
    // One compact JSON control message (queued until the control channel opens).
    virtual void sendControl(const QString &json) = 0;
    // A one-line summary of the call's media statistics for the log.
    virtual QString statsSummary() const = 0;
    // Asks how many bytes the transport has put on and taken off the
    // network: trafficSampled follows (soon, not necessarily before this
    // returns) with the growth since the previous sample. Transports that
    // cannot tell do nothing.
    virtual void sampleTraffic() {}

    // Optional: plays received audio out with `play` on the thread of
    // `context` instead of through this thread; audioReceived still follows
    // here for every block, for bookkeeping only. False when not supported.
    // Set before start().
    virtual bool setDirectPlayback(QObject *context, std::function<void(const QByteArray &pcm16)> play)
    {
        Q_UNUSED(context);
        Q_UNUSED(play);
        return false;
    }
    // Whether sendAudio may be called from any thread.
    virtual bool sendAudioIsThreadSafe() const { return false; }

signals:
    void connected();
    void disconnected();
    void errorOccurred(const QString &message);
    // The bridge refused the offer (e.g. "already_answered").
    void offerRejected(const QString &reason);
    // One block of received 16-bit PCM.
    void audioReceived(const QByteArray &pcm16);
    void controlMessageReceived(const QString &json);
    // Bytes sent and received on the network since the previous sample.
    void trafficSampled(qint64 sentBytes, qint64 receivedBytes);
};

// How the call controller reaches the WebRTC transport. Without a creator,
// WebRTC counts as unavailable and calls use the media WebSocket.
struct WebRtcHooks
{
    // A new transport for one call, with the controller as parent.
    std::function<CallMediaTransport *(QNetworkAccessManager *nam, QObject *parent)> create;
    // Fetches the bridge's ICE-server list ahead of a call (base: scheme, host, port).
    std::function<void(QNetworkAccessManager *nam, const QUrl &bridgeBase)> prefetchIceServers;
};

// The WebRTC transport built into the program (empty hooks while there is none).
WebRtcHooks defaultWebRtcHooks();
