#pragma once

#include "call/CallDataOutbox.h"
#include "call/audio/AecProcessor.h"
#include "call/audio/AudioDevices.h"
#include "call/audio/AudioDsp.h"
#include "call/CallMediaTransport.h"
#include "call/MediaSocket.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

struct AudioSendRoute;
class CallAudioMonitor;
class CallAudioSink;
class CallAudioSource;
class CallBackend;
class DialerService;
class QNetworkAccessManager;
class QSslSocket;
class QTimer;
class Store;

// Durations of the call controller. The defaults are the program's; tests
// shorten them so a whole call runs in a fraction of a second.
struct CallTimings
{
    int statusPollMs = 4000;      // backend status poll while the media is up
    int mediaSilenceMs = 6000;    // no audio or control event after the answer
    int noAnswerMs = 35000;       // nobody answered
    int errorReturnMs = 2000;     // "error" shows this long before "idle"
    int finishDelayMs = 1200;     // end to finish when there is no wrap-up countdown
    int wrapupStepMs = 1000;      // one wrap-up countdown step
    int durationTickMs = 1000;    // duration refresh after the answer
    int bandwidthTickMs = 1000;   // bandwidth figures window
    int answerGraceMs = 3000;     // a transcript of any speaker answers after this long connected
    int languageConfirmMs = 6000; // a transcription language switch the bridge has not confirmed is reverted
    int speakerAgentMs = 700;     // speaker indicator after received audio
    int speakerUserMs = 400;      // speaker indicator after local speech
    int socketDeleteDelayMs = 2500; // a closed media socket is deleted this much later
    int holdConfirmMs = 4000;     // a hold or resume the bridge has not confirmed by then failed
    int saveSettleMs = 15000;     // a save of the call's data, a hang-up or a report not answered by then is not waited for any longer
    // At the session's end, a call still being created is waited for until
    // the backend names it or its create request fails (its own transfer
    // time-out, 30 s, counted from the dial, ends it first); this only
    // bounds a backend that never calls back.
    int createWaitMs = 30000;
};

// Runs the agent's one call at a time: outbound calls, inbound calls handed
// over by the inbound-call service and the developer loopback test. It keeps
// the call's state machine and the properties the interface reads, opens the
// media path to the media bridge (WebRTC, else the media WebSocket), speaks
// the bridge's control protocol, supervises the call (watchdogs and status
// polling), reports it, and runs the wrap-up that follows every call.
class CallController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString backendStatus READ backendStatus NOTIFY backendStatusChanged)
    Q_PROPERTY(QString endReason READ endReason NOTIFY endReasonChanged)
    Q_PROPERTY(int durationSec READ durationSec NOTIFY tick)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    Q_PROPERTY(bool othersHeld READ othersHeld NOTIFY conferenceChanged)
    Q_PROPERTY(bool merging READ merging NOTIFY conferenceChanged)
    Q_PROPERTY(bool holdPending READ holdPending NOTIFY conferenceChanged)
    Q_PROPERTY(QString speaker READ speaker NOTIFY speakerChanged)
    Q_PROPERTY(QString number READ number NOTIFY infoChanged)
    Q_PROPERTY(QString agentName READ agentName NOTIFY infoChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(double upKbps READ upKbps NOTIFY bandwidthChanged)
    Q_PROPERTY(double downKbps READ downKbps NOTIFY bandwidthChanged)
    Q_PROPERTY(double totalKbps READ totalKbps NOTIFY bandwidthChanged)
    Q_PROPERTY(double legacyKbps READ legacyKbps NOTIFY bandwidthChanged)
    Q_PROPERTY(int savedPercent READ savedPercent NOTIFY bandwidthChanged)
    Q_PROPERTY(QString wireFormat READ wireFormat NOTIFY bandwidthChanged)
    Q_PROPERTY(QVariantList transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString transcriptionLanguage READ transcriptionLanguage NOTIFY transcriptionLanguageChanged)
    Q_PROPERTY(bool switchingLanguage READ switchingLanguage NOTIFY transcriptionLanguageChanged)
    Q_PROPERTY(QVariantList transcriptionLanguages READ transcriptionLanguages CONSTANT)
    Q_PROPERTY(QVariantList dataFields READ dataFields NOTIFY dataFieldsChanged)
    Q_PROPERTY(bool dataSaved READ dataSaved NOTIFY dataFieldsChanged)
    // The call's data (its disposition, note or fields) went unanswered by
    // the backend and is kept to be sent again: it has not reached it yet.
    Q_PROPERTY(bool dataUnsent READ dataUnsent NOTIFY dataUnsentChanged)
    Q_PROPERTY(QString disposition READ disposition NOTIFY dispositionChanged)
    Q_PROPERTY(QString dispositionSub READ dispositionSub NOTIFY dispositionChanged)
    Q_PROPERTY(QString dispositionNote READ dispositionNote NOTIFY dispositionChanged)
    Q_PROPERTY(int wrapupSeconds READ wrapupSeconds WRITE setWrapupSeconds NOTIFY wrapupChanged)
    Q_PROPERTY(int wrapupRemaining READ wrapupRemaining NOTIFY wrapupChanged)
    Q_PROPERTY(QString prospectName READ prospectName NOTIFY prospectChanged)
    Q_PROPERTY(QString prospectPhone READ prospectPhone NOTIFY prospectChanged)
    Q_PROPERTY(QString prospectGroup READ prospectGroup NOTIFY prospectChanged)
    Q_PROPERTY(QString prospectId READ prospectId NOTIFY prospectChanged)
    Q_PROPERTY(QVariantList prospectData READ prospectData NOTIFY prospectChanged)
    Q_PROPERTY(bool hasProspect READ hasProspect NOTIFY prospectChanged)
    Q_PROPERTY(QString prospectSaveStatus READ prospectSaveStatus NOTIFY prospectChanged)
    Q_PROPERTY(bool wrapupHeld READ wrapupHeld NOTIFY wrapupChanged)

public:
    CallController(DialerService *dialer, Store *store, QObject *parent = nullptr);
    ~CallController() override;

    // --- properties ---
    QString state() const { return m_state; }
    QString backendStatus() const { return m_backendStatus; }
    QString endReason() const;
    int durationSec() const { return m_durationSec; }
    bool muted() const { return m_muted; }
    bool othersHeld() const { return m_othersHeld; }
    bool merging() const { return m_merging; }
    bool holdPending() const { return m_holdPending; }
    QString speaker() const { return m_speaker; }
    QString number() const { return m_number; }
    QString agentName() const { return m_agentName; }
    QString errorMessage() const { return m_errorMessage; }
    double upKbps() const { return m_upKbps; }
    double downKbps() const { return m_downKbps; }
    double totalKbps() const { return m_upKbps + m_downKbps; }
    double legacyKbps() const { return m_legacyKbps; }
    int savedPercent() const;
    QString wireFormat() const;
    QVariantList transcript() const;
    QString transcriptionLanguage() const { return m_transcriptionLanguage; }
    bool switchingLanguage() const { return m_switchingLanguage; }
    QVariantList transcriptionLanguages() const;
    QVariantList dataFields() const { return m_dataFields; }
    bool dataSaved() const { return m_dataSaved; }
    bool dataUnsent() const;
    QString disposition() const { return m_disposition; }
    QString dispositionSub() const { return m_dispositionSub; }
    QString dispositionNote() const { return m_dispositionNote; }
    int wrapupSeconds() const;
    void setWrapupSeconds(int seconds);
    int wrapupRemaining() const { return m_wrapupRemaining; }
    QString prospectName() const { return m_prospectName; }
    QString prospectPhone() const { return m_prospectPhone; }
    QString prospectGroup() const { return m_prospectGroup; }
    QString prospectId() const { return m_prospectId; }
    QVariantList prospectData() const { return m_prospectData; }
    bool hasProspect() const { return m_hasProspect; }
    QString prospectSaveStatus() const { return m_prospectSaveStatus; }
    bool wrapupHeld() const { return m_wrapupHeld; }

    // --- operations for the program's own code ---
    // The inbound-call service drops a pre-warmed media socket of a queued call
    // that went away; the controller opens no media before an answer.
    void cancelPrewarm(const QString &callId);
    // Drops the warm-up connection of warmUp, when there is one.
    void abortWarmUp();
    // Prefetches the bridge's ICE servers and pre-connects to the bridge host.
    void warmUp();
    // The agent's session ends (the program quits, or the agent signs out or
    // the session expired): a call being set up or live is hung up as End
    // does (the bridge's hang-up, HangUpCall, the end report), and the call,
    // live or in its wrap-up, is finished as Done finishes it (the chosen
    // disposition or the default one, with the note, and the call's data
    // saved) and written to the call log now, while the store and the
    // signed-in user are still there. No wrap-up follows: its countdown
    // stops and nothing finishes the call again. A call still being created
    // is waited for (createWaitMs at most): once the backend names it, it is
    // hung up and recorded the same way. From here until resetToIdle no new
    // call starts.
    void closeCallForSessionEnd();
    // The end of a sign-out: drops whatever is left of the call (after
    // closeCallForSessionEnd) and returns to "idle" without a backend
    // hang-up, report or call-log entry of its own.
    void resetToIdle();
    // Saves of the call's data to the backend (collected data, disposition,
    // prospect data) that have not been answered yet. A save counts until its
    // answer or failure comes, or for saveSettleMs at most.
    int pendingSaves() const { return int(m_pendingSaves.size()); }
    // What the backend has still to answer about the calls: the saves, the
    // hang-ups and the call reports (each for saveSettleMs at most), and a
    // call still being created when the session ended (createWaitMs at most).
    // The session's end at the backend waits for them: a request that comes
    // after it would be refused.
    int pendingRequests() const { return int(m_pendingSaves.size() + m_pendingOther.size()); }
    // The saves of the calls' data on their way to the backend, kept until
    // it answers them (see CallDataOutbox for what becomes of them). The
    // session's start opens it, its end closes it.
    CallDataOutbox *outbox() const { return m_outbox; }
    // The session ended while the call was being created, and the backend
    // has not named the call (or failed its creation) yet. Counted in
    // pendingRequests; its end emits pendingRequestsChanged.
    bool creationAwaited() const;
    // Called once at start-up; the audio path opens the devices it chooses.
    void setAudioDevices(AudioDevices *devices);
    AudioDevices *audioDevices() const { return m_audioDevices; }

    // The call's audio path (not owned). Without one, calls run without audio.
    // A sink that is also a CallAudioMonitor feeds the audio logs and the
    // echo canceller's starvation check.
    void setAudioIo(CallAudioSource *source, CallAudioSink *sink);
    CallAudioMonitor *audioMonitor() const { return m_audioMonitor; }
    int echoResets() const { return m_starvation.echoResets(); }
    // The backend the call operations go to (not owned); replaces the
    // dialler service's. Null leaves the controller without backend.
    void setBackend(CallBackend *backend);
    // The WebRTC transport to use (tests script one).
    void setWebRtcHooks(const WebRtcHooks &hooks);
    void setTimings(const CallTimings &timings);
    const CallTimings &timings() const { return m_timings; }
    // Wall-clock milliseconds since the epoch (tests move time).
    void setClock(std::function<qint64()> clock);
    // Tests only: the controller's one-off waits (error return, finish delay,
    // hold and language confirmation) go to this hook, named, instead of to a
    // timer; the test runs each when it chooses. The controller's repeating
    // and restartable timers are its children named by what they time
    // ("duration", "speaker", "statusPoll", "mediaSilence", "noAnswer",
    // "wrapup", "bandwidth").
    using DeferHook = std::function<void(const char *what, int ms, std::function<void()> run)>;
    void setDeferHookForTesting(DeferHook hook) { m_deferHook = std::move(hook); }

    // Per-call values, read by the neighbouring services and by tests.
    QString callId() const { return m_callId; }
    QString direction() const { return m_direction; }
    QString endStatus() const { return m_endStatus; }
    int wireRate() const { return m_wireRate; }
    int frameSamples() const { return audio::frameSamplesForWireRate(m_wireRate); }
    bool binaryWire() const { return m_binaryWire; }
    bool muLawWire() const { return m_muLawWire; }
    bool webRtcLive() const { return m_webRtcLive; }
    QString mediaUrl() const { return m_mediaUrl; }

    // --- media URLs ---
    // The media URL of an outbound call as the bridge is to receive it.
    static QString normalizeMediaUrl(const QString &url, bool hasAgent);
    // The media URL with binary mu-law frames requested.
    static QString addWireParams(const QString &url);
    // The wire rate an outbound media URL asks for.
    static int wireRateFromUrl(const QString &url);
    static QString inboundMediaUrl(const QString &callId, const QString &lang);
    static QString loopbackMediaUrl(const QString &callId);

    // --- supervision ---
    static bool isTerminalStatus(const QString &status);
    static bool isTerminalEvent(const QString &event);
    static QString endReasonFor(const QString &status);

    // Appends one line to the call trace when CCDBG is set.
    static void debugTrace(const QString &message);
    static QString debugTracePath();

    // Sends one control message over the live transport; false when none is live.
    bool sendControl(const QString &json);
    // One microphone frame of 16-bit PCM at the wire rate, sent on the active route.
    void sendAudioFrame(const QByteArray &pcm16);
    // One received block of 16-bit PCM at the wire rate.
    void playAudio(const QByteArray &block);

signals:
    void answeredElsewhere();
    void bandwidthChanged();
    void stateChanged();
    void backendStatusChanged();
    void endReasonChanged();
    void conferenceChanged();
    void mergeFailed(const QString &message);
    void holdFailed(const QString &message);
    void tick();
    void mutedChanged();
    void speakerChanged();
    void infoChanged();
    void errorMessageChanged();
    void transcriptChanged();
    void transcriptionLanguageChanged();
    void dataFieldsChanged();
    void dispositionChanged();
    void wrapupChanged();
    void prospectChanged();
    void pendingSavesChanged();
    void pendingRequestsChanged();
    void dataUnsentChanged();
    // A call could not be placed, and `reason` says why (the service's own
    // text, or that it did not answer): its creation failed, or a call ended
    // before the backend named it, its wrap-up already finished (or another
    // call had started), could not be placed after all. There is nothing to
    // record.
    void callNotPlaced(const QString &number, const QString &reason);

public slots:
    void onWsConnected();
    void onWsTextMessage(const QString &message);
    void onWsBinaryMessage(const QByteArray &frame);
    void onWsDisconnected();

public:
    Q_INVOKABLE void startAudioLoopbackTest(const QString &callId);
    Q_INVOKABLE void setTranscriptionLanguage(const QString &lang);
    Q_INVOKABLE void dial(const QString &number, const QString &tokenId, const QString &agentId,
                          const QString &agentName);
    Q_INVOKABLE bool answerInbound(const QString &callId, const QString &lang, const QString &callerNumber,
                                   const QString &agentName, const QString &agentId, const QString &ownerClientId,
                                   const QString &ownerToken);
    Q_INVOKABLE bool answerInbound(const QString &callId, const QString &lang, const QString &callerNumber,
                                   const QString &agentName, const QString &agentId, const QString &ownerClientId);
    Q_INVOKABLE bool answerInbound(const QString &callId, const QString &lang, const QString &callerNumber,
                                   const QString &agentName, const QString &agentId);
    Q_INVOKABLE void hangup();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void mergeParticipant(const QString &number);
    Q_INVOKABLE void setOthersOnHold(bool held);
    Q_INVOKABLE void toggleHold();
    Q_INVOKABLE void setDataValue(const QString &key, const QString &value);
    Q_INVOKABLE void addDataField(const QString &key);
    Q_INVOKABLE void removeDataField(const QString &key);
    Q_INVOKABLE void saveCollectedData();
    Q_INVOKABLE void finishWrapup();
    Q_INVOKABLE void setProspectField(const QString &key, const QString &value);
    Q_INVOKABLE void removeProspectField(const QString &key);
    Q_INVOKABLE void saveProspectData();
    Q_INVOKABLE void setDisposition(const QString &key);
    Q_INVOKABLE void setDispositionSub(const QString &key);
    Q_INVOKABLE void setDispositionNote(const QString &note);
    Q_INVOKABLE void holdWrapup();

protected:
    void setState(const QString &state);

private:
    // lifecycle
    void resetForNewCall();
    void startFreshMediaState();
    void startConnecting();
    // Whose session placed or took a call: the agent's id and access token then.
    struct SessionCredentials
    {
        QString clientId;
        QString token;
    };
    SessionCredentials currentSession() const;
    // The credentials of the session that placed or took a call: its
    // renewed token while that session lasts, else what it had then; never
    // another session's.
    SessionCredentials sessionFor(const SessionCredentials &placedWith) const;
    // What the call's end at the backend (its hang-up) goes with: an inbound
    // call's owner account's credentials when it has them, else those of the
    // session that placed or took it.
    SessionCredentials endCredentials() const;
    void onCreateCallFinished(quint64 generation, const QString &number, const SessionCredentials &placedWith,
                              const QString &callId, const QString &mediaUrl, const QString &error);
    void markAnswered();
    void endCall(const QString &reason);
    void finishCall();
    // The record of the call as Done leaves it: the default disposition
    // when none was chosen, the call's data saved, the call-log entry. A
    // call the backend has not named yet keeps its wrap-up until it does.
    void completeRecord();
    // A call ended (or finished) while the backend was creating it is named
    // at last: what its wrap-up chose is saved with it and, once finished,
    // it is recorded.
    void nameEndedCall(const QString &callId);
    // The call whose creation is still under way is the current one.
    bool creatingThisCall() const { return m_creatingGeneration != 0 && m_creatingGeneration == m_generation; }
    void onWrapupStep();
    void onAppAboutToQuit();

    // media
    bool tryWebRtc(const QString &url);
    void openSession(const QString &url);
    void openMedia(const QString &url);
    void teardownMedia();
    void closeMediaSocket();
    void dropTransport();
    void onWsError(int code, const QString &text);
    // The media socket's messages; `played`: the socket already gave the
    // audio to the speaker.
    void onMediaFrame(qint64 size, bool wellFormed, bool playback, const QByteArray &pcm16, bool played);
    void onMediaSocketDisconnected(int closeCode, const QString &closeReason, int error, const QString &errorString);
    void mediaClosed(int closeCode, const QString &closeReason);
    void onTransportConnected();
    void onTransportError(const QString &message);
    void countTransportTraffic(qint64 sentBytes, qint64 receivedBytes);
    void onOfferRejected(const QString &reason);
    void startCapture();
    void startPlayback();
    QNetworkAccessManager *accessManager();
    void prefetchIceServers();
    bool mediaSocketConnected() const;

    // supervision
    void onStatusPollTick();
    void tryPollWithTokens(const QString &callId, const QStringList &tokens, int index, quint64 generation);
    void onMediaSilence();
    void onNoAnswer();
    void settleEndStatus(const QString &reason);
    void sendAnswerReport();
    void sendEndReport();
    QJsonObject callReport(const QString &status, qint64 duration, const QString &startTime,
                           const QString &endTime, const QString &hangupSource) const;

    // audio bookkeeping
    void audioTick();
    void bandwidthTick();
    void setSpeaker(const QString &value);
    void resetAudioStats();
    void clearCallRecord();

    // call data, transcript, disposition, record
    void loadDataSchema();
    void buildFieldsFromProspect();
    void fetchProspect();
    void clearProspect();
    void storeDisposition();
    void persistCall();
    // The call-log entry of the current call, as it stands now.
    QJsonObject callLogEntry() const;
    // Sends call data items of a call to the backend through the outbox, as
    // a save counted among the pending requests until it is answered.
    void sendCallData(const QString &callId, const QVariantList &items, CallDataOutbox::Answered answered = {});
    // A finished call the backend had not named when the next one started.
    struct UnnamedCall
    {
        QString disposition, dispositionSub, dispositionNote;
        QVariantList collected;
        QJsonObject entry;
    };
    void recordUnnamedCall(const QString &callId, const UnnamedCall &call);
    void putUnnamedCallAside();
    // Counts a save of the call's data until the returned callback runs (or
    // saveSettleMs has passed).
    std::function<void(bool)> trackSave(const char *what);
    // Counts another request (a hang-up, a report, an awaited creation) the
    // same way, for settleMs at most (saveSettleMs when not given).
    std::function<void(bool)> trackRequest(const char *what, int settleMs = -1);
    // Waits for the backend to name the call of `generation` (or fail its
    // creation), counted among the call's pending requests.
    void awaitCreation(quint64 generation);
    std::function<void(bool)> track(const char *what, bool save, int settleMs);
    void settleRequest(quint64 id);
    void addTranscript(const QJsonObject &event);
    void clearTranscript();
    QVariantList collectedDataList() const;
    void applyAgentSchema(const QVariantList &schema, const QString &error);
    void lookUpProspect(quint64 generation, const QString &callId);
    void applyProspect(const QVariantMap &prospect);
    void onLanguageConfirmTimeout(quint64 generation, const QString &language);

    void setBackendStatus(const QString &status);
    void setErrorMessage(const QString &message);
    qint64 now() const;

    // collaborators
    QPointer<DialerService> m_dialer;
    QPointer<Store> m_store;
    CallDataOutbox *m_outbox = nullptr;
    std::unique_ptr<CallBackend> m_ownBackend;
    CallBackend *m_backend = nullptr;
    QPointer<AudioDevices> m_audioDevices;
    CallAudioSource *m_audioSource = nullptr;
    CallAudioSink *m_audioSink = nullptr;
    WebRtcHooks m_webRtc;
    CallTimings m_timings;
    std::function<qint64()> m_clock;
    DeferHook m_deferHook;
    // Runs fn after ms on this object's thread (or hands it to the test's hook).
    void defer(const char *what, int ms, std::function<void()> fn);

    // properties
    QString m_state = QStringLiteral("idle");
    QString m_backendStatus;
    int m_durationSec = 0;
    bool m_muted = false;
    bool m_othersHeld = false;
    bool m_merging = false;
    bool m_holdPending = false;
    bool m_requestedHold = false;
    QString m_speaker = QStringLiteral("none");
    QString m_number;
    QString m_agentName;
    QString m_errorMessage;
    double m_upKbps = 0.0;
    double m_downKbps = 0.0;
    double m_legacyKbps = 0.0;
    QVariantList m_finalLines;
    QVariantMap m_interimLine;
    QString m_transcriptionLanguage;
    QString m_confirmedLanguage;
    bool m_switchingLanguage = false;
    QVariantList m_dataFields;
    bool m_dataSaved = false;  // the backend has confirmed the data as it stands
    bool m_dataSent = false;   // the data as it stands has been sent (or there is nothing to send)
    quint64 m_dataEdits = 0;   // raised by every change of the data; an answer for older data confirms nothing
    QString m_disposition;
    QString m_dispositionSub;
    QString m_dispositionNote;
    int m_wrapupRemaining = 0;
    QString m_prospectName;
    QString m_prospectPhone;
    QString m_prospectGroup;
    QString m_prospectId;
    QVariantList m_prospectData;
    bool m_hasProspect = false;
    QString m_prospectSaveStatus;
    bool m_wrapupHeld = false;

    // per call
    quint64 m_generation = 0; // raised whenever a call starts or the controller resets
    QString m_callId;
    QString m_direction = QStringLiteral("outbound");
    QString m_agentId;
    QString m_ownerClientId;
    QString m_ownerToken;
    SessionCredentials m_placedWith; // the session that placed or took the call
    QString m_endStatus;
    QString m_hangupSource;
    qint64 m_connectedAtMs = 0;
    qint64 m_answeredAtMs = 0;
    qint64 m_endedAtMs = 0;
    QElapsedTimer m_sinceAnswer;
    bool m_answered = false;
    bool m_ended = false;
    bool m_manuallyEnded = false;
    bool m_finished = false;
    bool m_inProgressReported = false;
    bool m_finalReported = false;
    // The audio loopback test: not a call of the backend's, so nothing of it
    // is told to the backend (no status poll, hang-up or save).
    bool m_loopbackTest = false;
    bool m_callLogWritten = false;

    // call data bookkeeping (per call, keyed by the call's generation)
    quint64 m_dispositionItemsGeneration = 0;
    QStringList m_dispositionItemsSaved; // disposition items the backend holds a value for
    quint64 m_prospectSaveSeq = 0;       // the newest prospect save; older replies are dropped
    quint64 m_saveSerial = 0;            // names each save of the call's data
    QSet<quint64> m_pendingSaves;        // saves not answered yet (any call's)
    QSet<quint64> m_pendingOther;        // hang-ups, reports and awaited creations not answered yet
    // The call whose creation the backend has not answered yet (its
    // generation; 0: none).
    quint64 m_creatingGeneration = 0;
    // Calls ended before the backend named them, by generation: the wait
    // for their creation (what settles it, and its entry among the pending
    // requests), and, for one finished when the next call started, its
    // wrap-up and record kept aside.
    struct AwaitedCreation
    {
        std::function<void(bool)> settle;
        quint64 requestId = 0;
    };
    QHash<quint64, AwaitedCreation> m_creationsAwaited;
    QHash<quint64, UnnamedCall> m_unnamedCalls;
    bool m_sessionClosed = false;        // closeCallForSessionEnd ran; no new call until resetToIdle

    // One received block; `playedDirectly`: the transport already gave it to the sink.
    void playReceived(const QByteArray &block, bool playedDirectly);

    // media
    QPointer<MediaSocket> m_socket;
    bool m_socketConnected = false;
    quint64 m_socketGeneration = 0; // a socket's messages count while it is the current one
    CallMediaTransport *m_transport = nullptr;
    bool m_webRtcLive = false;
    // The live transport as the audio thread reaches it to send microphone
    // frames directly; cleared (under its lock) before the transport goes.
    std::shared_ptr<AudioSendRoute> m_sendRoute;
    // Received WebRTC audio goes from the transport to the sink directly; the
    // controller only does the bookkeeping for it.
    bool m_directPlayback = false;
    QSslSocket *m_warmSocket = nullptr;
    QNetworkAccessManager *m_nam = nullptr;
    QString m_mediaUrl;
    int m_wireRate = 8000;
    bool m_binaryWire = false;
    bool m_muLawWire = false;
    bool m_jsonWarned = false;
    bool m_malformedWarned = false; // a bad binary frame was reported for this call
    bool m_socketErrorReported = false;

    // audio bookkeeping
    quint64 m_bytesSent = 0;
    quint64 m_bytesReceived = 0;
    quint64 m_legacyBytes = 0;
    int m_rxFramesLogged = 0;
    int m_muteToggles = 0;

    // in-call controls, audio figures and the received-audio dump
    // (CallControllerControls.cpp)
    void onMergeFinished(const QString &number, bool ok, const QString &error);
    void clearMerge();
    void dumpRx(const QByteArray &pcm16);
    void closeRxDump();
    CallAudioMonitor *m_audioMonitor = nullptr;
    quint64 m_holdRequest = 0;  // raised by every hold or resume request
    quint64 m_mergeRequest = 0; // raised by every merge request and when the call finishes
    audio::WavDump m_rxDump;
    AecStarvationCheck m_starvation;
    int m_lastLoggedSecond = -1;
    int m_snapCaptured = 0;
    int m_snapReference = 0;
    int m_snapUnderruns = 0;
    int m_snapDropped = 0;

    // timers
    QTimer *m_durationTimer = nullptr;
    QTimer *m_speakerTimer = nullptr;
    QTimer *m_statusPollTimer = nullptr;
    QTimer *m_silenceTimer = nullptr;
    QTimer *m_noAnswerTimer = nullptr;
    QTimer *m_wrapupTimer = nullptr;
    QTimer *m_bandwidthTimer = nullptr;
};
