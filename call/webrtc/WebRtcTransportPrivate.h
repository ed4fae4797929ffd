#pragma once

// GLib and GStreamer headers come before any Qt header: GLib uses "signals"
// as a member name, which Qt defines as a keyword macro.
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "call/webrtc/WebRtcTransport.h"

#include "call/webrtc/JitterBuffer.h"
#include "call/webrtc/WebRtcMedia.h"
#include "call/webrtc/WebRtcTraffic.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// The transport's state and the helpers its files share. Its member
// definitions are spread by concern:
//   WebRtcTransport.cpp          the public interface: start, end, settings, ICE prefetch
//   WebRtcTransportPipeline.cpp  library set-up, the pipeline, the offer and the answer
//   WebRtcTransportPeer.cpp      ICE and DTLS states, the peer's certificate check
//   WebRtcTransportChannel.cpp   the control channel, its ordered close and the pipeline's stop at teardown
//   WebRtcTransportAudio.cpp     audio in both directions: send, receive, playout
//   WebRtcTransportStats.cpp     the selected pair, the bandwidth read-out, the summary

// ---------------------------------------------------------------- private state

struct TransportGuard
{
    // Cleared by the transport's destructor (main thread) before anything goes.
    std::atomic<WebRtcTransport::Private *> priv{nullptr};
    // Held by whatever touches the transport's media state off the main
    // thread (received packets, the direct playout, sendAudio) and by the
    // main thread where it changes that state or clears priv: the jitter
    // buffer and its clock, the media counters, the session number, appsrc,
    // dtlsUp and peerRejected. Never held while waiting for the media library.
    QMutex lock;
};

// What one signal handler, probe or promise of one negotiation holds.
struct CallbackContext
{
    std::shared_ptr<TransportGuard> guard;
    quint64 session = 0;
};

// Operations of one pipeline that webrtcbin carries out on its own thread
// (creating the offer, applying a description, reading statistics), counted
// from the moment they are handed over until webrtcbin lets go of their
// promise, that is until it has carried them out or dropped them.
using OperationCount = std::shared_ptr<std::atomic<int>>;

// A promise's context: counts its operation in flight while it lives.
struct OperationContext : CallbackContext
{
    OperationContext(const CallbackContext &context, OperationCount count)
        : CallbackContext(context)
        , inFlight(std::move(count))
    {
        ++*inFlight;
    }
    ~OperationContext() { --*inFlight; }
    OperationContext(const OperationContext &) = delete;
    OperationContext &operator=(const OperationContext &) = delete;

    OperationCount inFlight;
};

struct WebRtcTransport::Private
{
    WebRtcTransport *q = nullptr;
    QPointer<QNetworkAccessManager> nam;
    QNetworkAccessManager *ownNam = nullptr;

    MediaCounters counters;
    int loggedPackets = 0;
    bool trackWarningGiven = false;
    bool sendFailureWarned = false;
    ControlQueue controlQueue;
    QStringList localCandidateTypes;
    JitterBuffer jitter{160, 3};
    QTimer *playoutTimer = nullptr;
    // Direct playout: received audio goes to the player every 20 ms on the
    // thread of directTimer instead of through this thread.
    bool directPlayback = false;
    QTimer *directTimer = nullptr; // lives on the playout thread
    bool directRunning = false;
    QElapsedTimer connectedClock;
    qint64 lastTick = 0;
    // Media on its way to this thread, under guard->lock: received packets
    // (only while a network simulation runs: it needs this thread's
    // timers) and frames already played out directly (for audioReceived).
    // Each queue wakes this thread once until it is taken, and keeps at
    // most its cap, the oldest dropped.
    struct InboundPacket
    {
        quint16 seq = 0;
        int headerLength = 0;
        QByteArray payload;
        QByteArray pcm;
    };
    static constexpr int kMaxInboundPackets = WebRtcTransport::kMaxWaitingPackets;
    static constexpr int kMaxPlayedOutFrames = 250; // 5 s of audio
    std::deque<InboundPacket> inbound;
    bool inboundWoken = false;
    QList<QByteArray> playedOut;
    bool playedOutWoken = false;
    quint64 mediaWakeUps = 0;
    int simDropped = 0;
    int simDelayed = 0;
    int simSkippedTicks = 0;
    bool windowOpenLogged = false;
    bool windowClosedLogged = false;
    QTimer *connectTimer = nullptr;
    // Runs from the start of gathering to the bound, and on to the relay
    // wait's cap when the offer waits for a relay candidate.
    QTimer *gatherTimer = nullptr;
    QElapsedTimer gatheringClock;
    bool relayExpected = false;   // the ICE agent took at least one TURN server
    bool relayGathered = false;   // a relay candidate has come for this negotiation
    bool waitingForRelay = false; // past the bound, the offer waits for one
    QElapsedTimer startClock;
    bool connectedOnce = false;
    bool offerSent = false;
    bool pairLogged = false;
    // Bytes on the network for the bandwidth read-out (sampleTraffic).
    WebRtcTrafficMeter trafficMeter;
    QString offerUrl;
    QString callId;
    QVariantMap extras;
    QList<IceServer> iceServers;

    int connectTimeoutMs = kConnectTimeoutMs;
    int gatheringBoundMs = kGatheringBoundMs;
    int relayWaitCapMs = kRelayWaitCapMs;
    int iceFetchTimeoutMs = kIceFetchTimeoutMs;
    int channelCloseGraceMs = kChannelCloseGraceMs;

    // The current negotiation. Every callback carries the session number it
    // was made for; one that arrives for an earlier session is dropped.
    std::shared_ptr<TransportGuard> guard = std::make_shared<TransportGuard>();
    quint64 session = 0;
    bool sessionOpen = false;
    GstElement *pipeline = nullptr;
    // The pipeline's operations in webrtcbin: it stops only once there are
    // none (see teardownPipeline).
    OperationCount operations;
    GstElement *webrtc = nullptr;
    GstElement *appsrc = nullptr;
    GstWebRTCDataChannel *channel = nullptr;
    GstWebRTCDTLSTransport *dtls = nullptr;
    QList<QPair<gpointer, gulong>> handlers;
    QPointer<QNetworkReply> iceReply;
    QPointer<QNetworkReply> offerReply;
    QString appliedAnswer;
    QString answerFingerprintAlgorithm;
    QByteArray answerFingerprint;
    // What this side handed to the control channel: the bytes the SCTP
    // encoder had sent on the channel's stream when it opened (the channel's
    // own open message) plus every message sent since.
    quint64 channelBaseBytes = 0;
    quint64 channelBytesSent = 0;
    bool channelBaseKnown = false;
    bool dtlsUp = false;          // DTLS connected and the peer's certificate matched the answer
    bool peerRejected = false;    // it did not match: nothing is sent or played any more
    bool failureReported = false; // "WebRTC connection failed" was emitted for this negotiation
    bool disconnectReported = false;

    bool trackOpen() const { return appsrc && dtlsUp && !peerRejected; }
    qint64 sinceStart() const { return startClock.isValid() ? startClock.elapsed() : 0; }
    QNetworkAccessManager *network();

    CallbackContext *newContext() const { return new CallbackContext{guard, session}; }
    // A promise for an operation handed to webrtcbin, counted in operations.
    GstPromise *newOperationPromise(GstPromiseChangeFunc onChange) const;
    void connectSignal(gpointer object, const char *name, GCallback cb);

    void onIceReply(QNetworkReply *reply);
    void negotiate();
    bool buildPipeline(QString *error);
    void applyIceServers();
    void onOfferCreated(GstWebRTCSessionDescription *offer);
    void sendOffer();
    void offerAtGatheringBound();
    void offerAtRelayCap();
    void onGatheringTimer();
    void onLocalCandidate(const QString &type);
    void onGatheringComplete();
    int offeredCandidates() const;
    void onAnswerReply(QNetworkReply *reply);
    void onRemoteDescriptionSet(const QString &error);
    void onConnectionState(GstWebRTCPeerConnectionState state);
    void onDtlsState(GstWebRTCDTLSTransportState state);
    bool ensurePeerVerified();
    void reportFailure();
    void reportDisconnected();
    void handleConnected(const QString &via);
    void logSelectedPair();
    void onStats(const GstStructure *stats);
    void onTrafficTotals(const WebRtcTraffic &totals);
    void onAudioPacketLocked(quint16 seq, int headerLength, const QByteArray &payload, const QByteArray &pcm);
    void onNonAudio(int payloadType);
    void takeInbound();
    void takePlayedOut();
    void playoutTick();
    QList<QByteArray> takePlayoutLocked();
    void onChannelOpen();
    void noteChannelBase();
    bool channelOpen() const;
    void sendOnChannel(const QString &json);
    void teardownPipeline();
};

// Helpers shared by the transport's files; the media library calls the
// callbacks on its own threads.
namespace webrtctransport {

using Priv = WebRtcTransport::Private;

// WebRtcTransportPipeline.cpp
void ensureGstInit();
void installDebugHookOnce();
QString sdpText(const GstWebRTCSessionDescription *desc);
void deleteContext(gpointer data, GClosure *);
void deleteContextNotify(gpointer data);
void deleteOperationContextNotify(gpointer data);
void postToQtThread(const CallbackContext *ctx, std::function<void(Priv *)> fn);
const CallbackContext *ctxOf(gpointer data);

// WebRtcTransportPeer.cpp
void onIceConnectionState(GObject *object, GParamSpec *, gpointer data);
void libOnConnectionState(GObject *object, GParamSpec *, gpointer data);
void onDtlsStateNotify(GObject *object, GParamSpec *, gpointer data);

// WebRtcTransportAudio.cpp
void addRtpProbe(GstPad *pad, const CallbackContext *ctx);
void onRtpbinPadAdded(GstElement *, GstPad *pad, gpointer data);

// WebRtcTransportChannel.cpp
void libOnChannelOpen(GstWebRTCDataChannel *, gpointer data);
void onChannelString(GstWebRTCDataChannel *, gchar *text, gpointer data);

} // namespace webrtctransport
