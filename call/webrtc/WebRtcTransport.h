#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

#include "call/CallMediaTransport.h"
#include "call/webrtc/WebRtcIce.h"

class QNetworkAccessManager;

// Carries one call's media between this computer and the media bridge over
// WebRTC: one G.711 mu-law audio track and one "control" data channel. The
// ICE-server list comes from the process-wide cache or from the bridge; the
// complete offer (every candidate gathered) is posted to the bridge once and
// its answer applied. Received audio is reordered by a jitter buffer and
// played out every 20 ms through audioReceived.
//
// Every signal is emitted on the thread the transport lives on (the main
// thread). The media library calls back on its own threads; those callbacks
// only parse and decode there and hop here through a guarded weak reference,
// so a callback that arrives after the transport is gone does nothing. With
// direct playback, received packets go into the jitter buffer there instead
// and are played out on the player's thread (the call's media thread, which
// never waits on the audio devices) without waiting for this one.
class WebRtcTransport : public CallMediaTransport
{
    Q_OBJECT
public:
    // nam is not owned; every HTTP request of the transport goes through it.
    explicit WebRtcTransport(QNetworkAccessManager *nam, QObject *parent = nullptr);
    ~WebRtcTransport() override;

    // Begins one negotiation (ends the previous one first).
    void start(const QString &offerUrl, const QString &callId, const QVariantMap &extras = QVariantMap()) override;
    // Ends the current negotiation; harmless at any time and repeated.
    void endSession() override;

    // "sent … | recv … | played … | concealed … | reordered … | late … | dup … | cap-discarded …"
    QString statsSummary() const override;
    // Reads the media library's RTP statistics; trafficSampled follows
    // with the bytes moved since the previous sample of this negotiation
    // (nothing before the media is set up).
    void sampleTraffic() override;

    // Received audio is taken from the jitter buffer every 20 ms on the
    // thread of `context` and handed to `play` there; packets reach the
    // jitter buffer from the media library's thread. audioReceived follows on
    // this thread. Set before the first start().
    bool setDirectPlayback(QObject *context, std::function<void(const QByteArray &pcm16)> play) override;
    // sendAudio may be called from any thread.
    bool sendAudioIsThreadSafe() const override;

    // Whether the media library and the elements it needs are installed.
    static bool isAvailable();

    // Fills the process-wide ICE-server cache from the bridge of mediaUrl,
    // unless it is fresh or a prefetch is already under way.
    static void prefetchIceServers(QNetworkAccessManager *nam, const QString &mediaUrl);
    static bool parseIceServers(const QByteArray &body, QList<IceServer> *servers, qint64 *ttlSeconds = nullptr);
    static bool isUsableIceUrl(const QString &url);
    static bool isPrivateAddress(const QString &host);
    static QString pruneAnswerCandidates(const QString &sdp);
    static QString candidateType(const QString &line);

    // Durations a test can shorten; the defaults are the production values.
    static constexpr int kConnectTimeoutMs = 20000;
    static constexpr int kIceFetchTimeoutMs = 3000;
    static constexpr int kPlayoutIntervalMs = 20;
    // How long an ended session keeps its media up at most so that control
    // messages already sent (the agent's hang-up among them) reach the
    // bridge and what the media library is still doing for it finishes.
    static constexpr int kChannelCloseGraceMs = 1000;
    // How long the offer waits for candidate gathering to complete. A
    // STUN or TURN server that never answers holds gathering for seconds
    // (the ICE agent's own timeout); at this bound the offer goes with the
    // candidates gathered so far, which is everything a STUN server that
    // answers at all has answered by then (a relay may take longer: below).
    static constexpr int kGatheringBoundMs = 1000;
    // With TURN servers configured and no relay candidate at the gathering
    // bound, the offer waits on for the first relay candidate or the end of
    // gathering, until this long after gathering began at most: a relay
    // allocation takes several round trips (more over TCP or TLS), and an
    // offer without a relay candidate leaves an agent whose firewall lets
    // only relayed media through with a call that carries no audio.
    static constexpr int kRelayWaitCapMs = 5000;
    void setConnectTimeoutMs(int ms);
    void setGatheringBoundMs(int ms);
    void setRelayWaitCapMs(int ms);
    void setIceFetchTimeoutMs(int ms);
    void setChannelCloseGraceMs(int ms);

    // Tests only: host addresses the ICE agent gathers from instead of the
    // machine's interfaces (the agent skips loopback addresses otherwise).
    static void setLocalAddressesForTesting(const QStringList &addresses);
    // Tests only: while on, every operation handed to the media library
    // from then on stays pending, as if the library were still carrying it
    // out, until releaseHeldOperationsForTesting() lets them go, the oldest
    // first: `count` of them, or all with a negative count. Returns how many
    // it let go.
    static void holdOperationsForTesting(bool hold);
    static int releaseHeldOperationsForTesting(int count = -1);
    // How many media pipelines, of every transport in the process, exist:
    // built and not yet freed by the media library.
    static int livePipelines();

    // While a network simulation runs, received packets wait for this
    // transport's thread; at most this many (a second of audio), the oldest
    // dropped beyond.
    static constexpr int kMaxWaitingPackets = 50;
    // How many times received media woke this transport's thread: once per
    // batch of played-out frames or simulated-network packets that waited
    // for it, never once per packet.
    quint64 mediaWakeUps() const;

public Q_SLOTS:
    // One 20 ms frame: 320 bytes of mono 16-bit PCM at 8000 Hz.
    void sendAudio(const QByteArray &pcm16) override;
    // One control message (compact JSON) on the "control" data channel;
    // queued (up to 32) until the channel opens.
    void sendControl(const QString &json) override;

    // The signals (connected, disconnected, errorOccurred, offerRejected,
    // audioReceived, controlMessageReceived) are CallMediaTransport's.

public:
    struct Private;

private:
    std::unique_ptr<Private> d;
};
