/*
 * Runs one phone call at a time as a state machine: idle, connecting, in progress, completed with
 * a wrap-up, then idle again. dial and answerInbound prepare the shared call fields and open the
 * media link. markAnswered starts the clocks, and a hang-up, media silence, an unanswered wait or
 * a polled status leads to endCall, whose wrap-up finishes in finishCall. A generation number
 * moves on with each new call, and delayed replies compare theirs with it to tell whether they
 * still concern the present call. Because the backend may name an outbound call after the agent
 * has ended it, the wrap-up of such a call is kept until its id arrives.
 */
#include "call/CallController.h"

#include "call/audio/AudioDevices.h"
#include "call/CallAudio.h"
#include "call/CallBackend.h"
#include "call/DialerCallBackend.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Store.h"
#include "services/DialerService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QTextStream>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <optional>
#include <utility>

namespace {

// The states are compared and published as text, so these constants are the one place where the
// spelling is set.
const QString kIdle = QStringLiteral("idle");
const QString kConnecting = QStringLiteral("connecting");
const QString kRinging = QStringLiteral("ringing");
const QString kInProgress = QStringLiteral("in-progress");
const QString kCompleted = QStringLiteral("completed");
const QString kError = QStringLiteral("error");

// The owner is the timer's Qt parent and deletes it, so the pointers kept in the members need no
// clean-up of their own. The timer is returned stopped.
QTimer *makeTimer(QObject *owner, bool singleShot, const char *name)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(singleShot);
    timer->setObjectName(QLatin1String(name));
    return timer;
}

// Gives local time with no zone mark, cut to whole seconds.
QString reportTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// Wires up the outbox and the timers. The bandwidth timer is the only one started here; the others
// wait for a step of a call.
CallController::CallController(DialerService *dialer, Store *store, QObject *parent)
    : QObject(parent)
    , m_dialer(dialer)
    , m_store(store)
    , m_webRtc(defaultWebRtcHooks())
{
    if (dialer) {
        // m_backend is a plain pointer to whichever backend is in use, and m_ownBackend keeps the
        // default one alive. setBackend changes the first and leaves the second alone.
        m_ownBackend = std::make_unique<DialerCallBackend>(dialer);
        m_backend = m_ownBackend.get();
        if (DialerCallBackend::availableOperations() < DialerCallBackend::kOperationCount)
            qWarning() << "[Call] dialler service offers" << DialerCallBackend::availableOperations() << "of"
                       << DialerCallBackend::kOperationCount << "call operations";
    }

    // Each save of a call's data counts among the call's pending requests
    // while it is on its way, the first sending and every later one alike.
    m_outbox = new CallDataOutbox(store, this);
    m_outbox->setSender([this](const QString &callId, const QVariantList &items, CallDataOutbox::Answered done) {
        // With no backend the outbox still gets an answer at once, so it is not left waiting for a
        // save that was never sent.
        if (!m_backend) {
            done(BackendAnswer::NoAnswer);
            return;
        }
        // The outbox hears the answer first: a later save of the call that
        // it held back for this one goes (and counts as pending) before this
        // one stops counting.
        m_backend->saveCollectedData(callId, items,
                                     [settled = trackSave("call data"), done = std::move(done)](SaveOutcome outcome) {
                                         done(outcome);
                                         settled(outcome == BackendAnswer::Data);
                                     });
    });
    connect(m_outbox, &CallDataOutbox::unsentChanged, this, &CallController::dataUnsentChanged);
    // A state change is announced as a possible change of the unsent data too, besides the
    // outbox's own signal.
    connect(this, &CallController::stateChanged, this, &CallController::dataUnsentChanged);

    m_durationTimer = makeTimer(this, false, "duration");
    connect(m_durationTimer, &QTimer::timeout, this, &CallController::audioTick);
    m_speakerTimer = makeTimer(this, true, "speaker");
    connect(m_speakerTimer, &QTimer::timeout, this, [this] { setSpeaker(QStringLiteral("none")); });
    m_statusPollTimer = makeTimer(this, false, "statusPoll");
    connect(m_statusPollTimer, &QTimer::timeout, this, &CallController::onStatusPollTick);
    m_silenceTimer = makeTimer(this, true, "mediaSilence");
    connect(m_silenceTimer, &QTimer::timeout, this, &CallController::onMediaSilence);
    m_noAnswerTimer = makeTimer(this, true, "noAnswer");
    connect(m_noAnswerTimer, &QTimer::timeout, this, &CallController::onNoAnswer);
    m_wrapupTimer = makeTimer(this, false, "wrapup");
    connect(m_wrapupTimer, &QTimer::timeout, this, &CallController::onWrapupStep);
    m_bandwidthTimer = makeTimer(this, false, "bandwidth");
    connect(m_bandwidthTimer, &QTimer::timeout, this, &CallController::bandwidthTick);
    m_bandwidthTimer->start(m_timings.bandwidthTickMs);

    // A zero delay runs this once the event loop has control again, so after the constructor has
    // returned and the code that built the controller has had its turn to configure it.
    QTimer::singleShot(0, this, &CallController::prefetchIceServers);

    // The call in progress is recorded while the store and the dialler still
    // exist: they are destroyed before the controller at the end of the run.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CallController::onAppAboutToQuit);
}

// Runs fn later, through a plain timer or through the hook if one is set. Neither path calls fn
// once the controller is gone: the timer is bound to this object, and the hook's wrapper checks a
// QPointer. Callers still compare the generation themselves, as the call may have changed
// meanwhile.
void CallController::defer(const char *what, int ms, std::function<void()> fn)
{
    if (!m_deferHook) {
        QTimer::singleShot(ms, this, std::move(fn));
        return;
    }
    m_deferHook(what, ms, [self = QPointer<CallController>(this), fn = std::move(fn)] {
        if (self)
            fn();
    });
}

CallController::~CallController()
{
    persistCall();
    teardownMedia();
}

void CallController::onAppAboutToQuit()
{
    closeCallForSessionEnd();
}

// Ends and records the present call in one go, for the end of the session. The closed flag goes up
// first, so that dial and answerInbound refuse new calls from here on; resetToIdle takes it down
// again.
void CallController::closeCallForSessionEnd()
{
    m_sessionClosed = true;
    // Kept saves wait for the next session; the call's own last ones still go.
    m_outbox->closeSession();
    // hangup runs endCall, which may start the wrap-up countdown or schedule the finish delay. The
    // rest of this method overrides both.
    if (m_state != kIdle && !m_ended)
        hangup();
    // The backend has not named the call yet: its reply is waited for, so
    // that the call it creates is hung up and recorded while the session
    // (and its credentials) still exist.
    if (creatingThisCall() && !m_creationsAwaited.contains(m_generation)) {
        qInfo() << "[Call] the session ends while the call is being created — waiting for the backend's reply";
        awaitCreation(m_generation);
    }
    if (m_state == kIdle) {
        persistCall();
        return;
    }
    // The call is over for this session: finished as Done finishes it, with
    // no countdown, and neither the finish delay nor Done finishes it again.
    if (!m_finished) {
        // Set before the record is completed, because finishCall returns at once when it finds the
        // flag. The state stays completed here instead of going back to idle.
        m_finished = true;
        completeRecord();
    }
    m_wrapupTimer->stop();
    if (m_wrapupRemaining != 0) {
        m_wrapupRemaining = 0;
        emit wrapupChanged();
    }
}

// An entry may remain in the map after its request has stopped counting, so the entry alone proves
// nothing; its request id must still be among the pending ones.
bool CallController::creationAwaited() const
{
    for (const AwaitedCreation &a : m_creationsAwaited) {
        if (m_pendingOther.contains(a.requestId))
            return true;
    }
    return false;
}

// Makes the wait for the backend's reply one of the pending requests. Both completeRecord and
// closeCallForSessionEnd may ask for it, so a generation already waited for is left as it is and
// counted once.
void CallController::awaitCreation(quint64 generation)
{
    if (m_creationsAwaited.contains(generation))
        return;
    AwaitedCreation awaited;
    awaited.settle = trackRequest("call creation", m_timings.createWaitMs);
    // The id is taken from the serial counter straight after trackRequest; another tracked request
    // in between would put a different number here.
    awaited.requestId = m_saveSerial;
    m_creationsAwaited.insert(generation, awaited);
}

CallController::SessionCredentials CallController::currentSession() const
{
    if (!m_store)
        return {};
    return {m_store->authId(), m_store->authToken()};
}

// Picks the credentials for acting on a call placed earlier. The same client's present token is
// preferred, as it may be newer. Placed by client A with token t1: if A is now signed in with t2
// the result is A and t2, and if B is signed in, or nobody, it is A and t1.
CallController::SessionCredentials CallController::sessionFor(const SessionCredentials &placedWith) const
{
    const SessionCredentials now = currentSession();
    if (!now.token.isEmpty() && now.clientId == placedWith.clientId)
        return now;
    return placedWith;
}

// An owner named by answerInbound takes precedence, even if only the id or only the token was
// given. Otherwise the call belongs to the session that placed or answered it.
CallController::SessionCredentials CallController::endCredentials() const
{
    if (!m_ownerClientId.isEmpty() || !m_ownerToken.isEmpty())
        return {m_ownerClientId, m_ownerToken};
    return sessionFor(m_placedWith);
}

// --- configuration ---

void CallController::setAudioDevices(AudioDevices *devices)
{
    m_audioDevices = devices;
}

void CallController::setAudioIo(CallAudioSource *source, CallAudioSink *sink)
{
    m_audioSource = source;
    m_audioSink = sink;
    // The monitor is an optional second interface of the same sink object. The cast gives null
    // when the sink is null or does not offer it.
    m_audioMonitor = dynamic_cast<CallAudioMonitor *>(sink);
}

// The controller does not take ownership, so the backend must stay alive for as long as it is set
// here.
void CallController::setBackend(CallBackend *backend)
{
    m_backend = backend;
}

void CallController::setWebRtcHooks(const WebRtcHooks &hooks)
{
    m_webRtc = hooks;
}

void CallController::setTimings(const CallTimings &timings)
{
    m_timings = timings;
    // This timer is already running, so it is restarted to take the new interval. The other
    // intervals are read when their timers start, and one that is running keeps its old length.
    m_bandwidthTimer->start(m_timings.bandwidthTickMs);
}

void CallController::setClock(std::function<qint64()> clock)
{
    // The outbox gets the same clock, so that both measure time alike. The first use copies
    // because the second one moves the function away.
    m_clock = clock;
    m_outbox->setClock(std::move(clock));
}

qint64 CallController::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// --- simple property setters ---

void CallController::setState(const QString &state)
{
    // Listeners hear of real changes only; setting the same state twice is silent.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void CallController::setBackendStatus(const QString &status)
{
    if (status == m_backendStatus)
        return;
    m_backendStatus = status;
    emit backendStatusChanged();
}

void CallController::setErrorMessage(const QString &message)
{
    // Unlike the status setters this emits even for an unchanged text, so a second failure with
    // the same message is announced again.
    m_errorMessage = message;
    emit errorMessageChanged();
}

int CallController::wrapupSeconds() const
{
    return m_store ? m_store->wrapupSeconds() : 20;
}

// Applies from the next endCall on: a countdown that is running keeps the number of seconds it
// started with.
void CallController::setWrapupSeconds(int seconds)
{
    if (m_store)
        m_store->setWrapupSeconds(seconds);
    emit wrapupChanged();
}

// Empty until the call has ended. The settled end status is preferred, and the last status from
// the backend is used only when there is none.
QString CallController::endReason() const
{
    if (m_state != kCompleted && !m_ended)
        return QString();
    return endReasonFor(m_endStatus.isEmpty() ? m_backendStatus : m_endStatus);
}

// Turns the various spellings of an end status into the words shown to the agent, ignoring upper
// and lower case.
QString CallController::endReasonFor(const QString &status)
{
    const QString s = status.toLower();
    if (s.isEmpty())
        return QString();
    if (s == u"customer-disconnected" || s == u"disconnected" || s == u"hangup" || s == u"hung_up")
        return QStringLiteral("Customer disconnected");
    if (s == u"failed" || s == u"fail")
        return QStringLiteral("Call failed");
    if (s == u"no-answer" || s == u"no_answer" || s == u"noanswer")
        return QStringLiteral("No answer");
    if (s == u"busy")
        return QStringLiteral("Busy");
    if (s == u"cancelled" || s == u"canceled")
        return QStringLiteral("Cancelled");
    if (s == u"rejected")
        return QStringLiteral("Rejected");
    if (s == u"completed" || s == u"done")
        return QStringLiteral("Completed");
    if (s == u"not-placed")
        return QStringLiteral("Call could not be placed");
    // An unknown status is made readable instead of being hidden: "line-dropped" becomes "Line
    // dropped". The text has at least one character here, since an empty status returned above.
    QString text = s;
    text[0] = text.at(0).toUpper();
    text.replace(QLatin1Char('-'), QLatin1Char(' '));
    return text;
}

// Tells whether a polled status ends the call. The whole word must match, in upper or lower case;
// a status that is not listed leaves the call running.
bool CallController::isTerminalStatus(const QString &status)
{
    static const QStringList kTerminal = {
        QStringLiteral("completed"), QStringLiteral("fail"),     QStringLiteral("failed"),
        QStringLiteral("no-answer"), QStringLiteral("no_answer"), QStringLiteral("noanswer"),
        QStringLiteral("busy"),      QStringLiteral("canceled"), QStringLiteral("cancelled"),
        QStringLiteral("rejected"),  QStringLiteral("missed"),   QStringLiteral("hangup"),
        QStringLiteral("hung_up"),   QStringLiteral("disconnected")};
    return kTerminal.contains(status.toLower());
}

// --- starting a call ---

// A dialled or answered call: a clean slate, its data fields and the wait for an answer.
void CallController::startConnecting()
{
    // The caller has already set the number, agent and credentials, which the reset leaves alone.
    // The reset moves the generation on, so a caller must read m_generation after this method, not
    // before it.
    resetForNewCall();
    setState(kConnecting);
    if (!m_agentId.isEmpty())
        loadDataSchema();
    else
        buildFieldsFromProspect();
    m_noAnswerTimer->start(m_timings.noAnswerMs);
}

// Takes back the once-only flags of the previous call, such as ended, finished and reported. If
// one stayed set, the matching step of the new call would be skipped. Settings that belong to the
// new call's kind, such as the loopback flag, must therefore be made after this.
void CallController::resetForNewCall()
{
    m_backendStatus.clear();
    emit backendStatusChanged();
    m_callLogWritten = false;
    m_answered = false;
    m_manuallyEnded = false;
    m_inProgressReported = false;
    m_finalReported = false;
    m_loopbackTest = false;
    m_errorMessage.clear();
    m_durationSec = 0;
    m_endStatus.clear();
    m_ended = false;
    m_finished = false;
    clearCallRecord();
    startFreshMediaState();
    emit infoChanged();
    emit errorMessageChanged();
    emit tick();
}

// Each call starts clean whatever carried the previous one: times, transcript,
// language, hold state, the prospect's save status and the wire flags.
void CallController::startFreshMediaState()
{
    // From here on, replies and delayed steps that captured the old number no longer match. One
    // that holds 7 while this is 8 leaves the new call's state untouched.
    ++m_generation;
    m_connectedAtMs = 0;
    m_answeredAtMs = 0;
    m_endedAtMs = 0;
    m_hangupSource.clear();
    clearTranscript();
    // In these blocks a signal goes out only if there was something to clear, so a clean start
    // does not stir the listeners.
    if (!m_transcriptionLanguage.isEmpty() || !m_confirmedLanguage.isEmpty() || m_switchingLanguage) {
        m_transcriptionLanguage.clear();
        m_confirmedLanguage.clear();
        m_switchingLanguage = false;
        emit transcriptionLanguageChanged();
    }
    if (m_othersHeld || m_holdPending || m_requestedHold) {
        m_othersHeld = false;
        m_holdPending = false;
        m_requestedHold = false;
        emit conferenceChanged();
    }
    if (!m_prospectSaveStatus.isEmpty()) {
        m_prospectSaveStatus.clear();
        emit prospectChanged();
    }
    if (m_binaryWire || m_muLawWire) {
        m_binaryWire = false;
        m_muLawWire = false;
        emit bandwidthChanged();
    }
    m_jsonWarned = false;
    m_malformedWarned = false;
}

// A finished call the backend has not named yet keeps its wrap-up and record
// aside when another call starts, for the reply that names it.
void CallController::putUnnamedCallAside()
{
    // Must run before the reset, which moves on the generation used as the key and clears the
    // disposition and the data fields copied here.
    if (m_finished && m_callId.isEmpty() && creatingThisCall())
        m_unnamedCalls.insert(m_generation, UnnamedCall{m_disposition, m_dispositionSub, m_dispositionNote,
                                                        collectedDataList(), callLogEntry()});
}

// Places an outbound call. A call still in its wrap-up is finished first to make room; in any
// other busy state the request is ignored.
void CallController::dial(const QString &number, const QString &tokenId, const QString &agentId,
                          const QString &agentName)
{
    if (m_sessionClosed) {
        qWarning() << "[Call] dial refused — the session is ending";
        return;
    }
    if (m_state == kCompleted)
        finishCall();
    if (m_state != kIdle)
        return;
    putUnnamedCallAside();

    m_number = number;
    m_agentId = agentId;
    m_agentName = agentName;
    // An outbound call has no separate owner. With these empty, endCredentials falls back to the
    // session noted just below, and an owner left from an earlier inbound call cannot be used by
    // mistake.
    m_ownerClientId.clear();
    m_ownerToken.clear();
    m_placedWith = currentSession();
    m_direction = QStringLiteral("outbound");
    startConnecting();
    debugTrace(QStringLiteral("dial: OUTBOUND to %1 tokenId=%2 agentId=%3 — creating call")
                   .arg(number, tokenId, agentId));

    if (!m_backend)
        return;
    const quint64 generation = m_generation;
    // Noted before the backend is asked, because the reply clears it again; a reply given straight
    // away would otherwise leave this call marked as still being created.
    m_creatingGeneration = generation;
    // The reply may come after the controller is gone, so it goes through a guarded pointer.
    QPointer<CallController> self(this);
    m_backend->createDirectCall(number, tokenId, agentId,
                                [self, generation, number, placedWith = m_placedWith](
                                    const QString &callId, const QString &mediaUrl, const QString &error) {
                                    if (self)
                                        self->onCreateCallFinished(generation, number, placedWith, callId,
                                                                   mediaUrl, error);
                                });
}

// Handles the backend's reply in one of three ways: a call that was ended or replaced meanwhile is
// hung up and recorded, a failed one goes to the error state, and a good one gets its id and its
// media link.
void CallController::onCreateCallFinished(quint64 generation, const QString &number,
                                          const SessionCredentials &placedWith, const QString &callId,
                                          const QString &mediaUrl, const QString &error)
{
    if (generation == m_creatingGeneration)
        m_creatingGeneration = 0;
    // Empty if nobody waited for this reply. It is taken out now but called last, after the
    // hang-up and the saves have been started, so that the pending count does not drop to zero in
    // between.
    const std::function<void(bool)> awaited = m_creationsAwaited.take(generation).settle;
    // A reply for a call the agent already ended, or for an earlier call, is
    // not applied; a call it created is hung up so it does not ring on. The
    // call is then recorded as every call is: with what its wrap-up chose,
    // or the default disposition, whether the wrap-up is still open, was
    // finished, or was put aside when the next call started.
    if (generation != m_generation || m_ended) {
        // The reply may concern the call on screen, already ended, or an earlier one whose wrap-up
        // was put aside. It can also be neither, as after resetToIdle; then a created call is only
        // hung up and nothing is recorded.
        const bool current = generation == m_generation;
        const std::optional<UnnamedCall> aside =
            m_unnamedCalls.contains(generation) ? std::optional(m_unnamedCalls.take(generation)) : std::nullopt;
        if (error.isEmpty() && !callId.isEmpty()) {
            qWarning() << "[Call] call created after it was abandoned — hanging up callId=" << callId;
            // As the session that placed it, whatever has become of the
            // session since.
            const SessionCredentials as = sessionFor(placedWith);
            if (m_backend)
                m_backend->hangUpCall(callId, as.clientId, as.token, trackRequest("hang-up"));
            if (current)
                nameEndedCall(callId);
            else if (aside)
                recordUnnamedCall(callId, *aside);
        } else if (!error.isEmpty() && (current || aside)) {
            // The call the agent ended before the backend named it was never
            // placed: there is nothing to record, and the agent is told so.
            qInfo() << "[Call] the ended call could not be placed:" << error << "— nothing to record";
            // With the wrap-up still open the failure is shown there. Once it is finished, or for
            // an earlier call, a signal carries the message, unless the session is closing.
            if (current && m_state == kCompleted && !m_finished) {
                // Its wrap-up says so where it says why the call ended.
                m_endStatus = QStringLiteral("not-placed");
                setBackendStatus(m_endStatus);
                setErrorMessage(error);
                emit endReasonChanged();
            } else if (!m_sessionClosed) {
                emit callNotPlaced(number, error);
            }
        }
        if (awaited)
            awaited(error.isEmpty());
        return;
    }
    if (awaited)
        awaited(error.isEmpty());

    if (!error.isEmpty()) {
        debugTrace(QStringLiteral("dial: createDirectCall FAILED for %1: %2  <-- call never placed").arg(number, error));
        // Left running, this timer would later end the failed call as unanswered.
        m_noAnswerTimer->stop();
        setErrorMessage(error);
        setState(kError);
        // The error stays visible for this delay, and until it is over dial and answerInbound find
        // the controller busy. The generation check keeps the step from idling a newer call if a
        // reset came in between.
        defer("errorReturn", m_timings.errorReturnMs, [this, generation] {
            if (generation == m_generation)
                setState(kIdle);
        });
        // The agent is told in words, not only by the call's "Error".
        emit callNotPlaced(number, error);
        return;
    }

    debugTrace(QStringLiteral("dial: createDirectCall OK callId=%1 websocket='%2'")
                   .arg(callId, mediaUrl.isEmpty() ? QStringLiteral("<EMPTY!>") : mediaUrl));
    // From now on the call can be polled, reported and hung up by its id.
    m_callId = callId;
    qInfo() << "[Dialer] outbound call created callId=" << callId;
    fetchProspect();
    const QString url = normalizeMediaUrl(mediaUrl, !m_agentId.isEmpty());
    // An outbound call takes its sample rate from the media address, so it is worked out before
    // the link is opened.
    m_wireRate = wireRateFromUrl(url);
    qInfo() << "[Call] outbound WS URL:" << url;
    openMedia(url);
}

// Takes an incoming call. False means it was dropped because the session is ending or another call
// is active; true means that connecting has begun, not that the media link is up.
bool CallController::answerInbound(const QString &callId, const QString &lang, const QString &callerNumber,
                                   const QString &agentName, const QString &agentId, const QString &ownerClientId,
                                   const QString &ownerToken)
{
    if (m_sessionClosed) {
        qWarning() << "[Call] answerInbound DROPPED — the session is ending, callId=" << callId;
        return false;
    }
    if (m_state == kCompleted)
        finishCall();
    if (m_state != kIdle) {
        qWarning() << "[Call] answerInbound DROPPED — controller busy, state=" << m_state << "callId=" << callId;
        debugTrace(QStringLiteral("answerInbound DROPPED — controller busy (state=%1) callId=%2").arg(m_state, callId));
        return false;
    }

    putUnnamedCallAside();
    qInfo() << "[Call] answerInbound callId=" << callId << "caller=" << callerNumber << "lang=" << lang
            << "owner=" << ownerClientId << "adoptPrewarm=" << false;
    debugTrace(QStringLiteral("answerInbound ENTER callId=%1 caller=%2 adoptPrewarm=%3 — starting connect")
                   .arg(callId, callerNumber)
                   .arg(0));

    m_number = callerNumber;
    m_ownerClientId = ownerClientId;
    m_ownerToken = ownerToken;
    m_placedWith = currentSession();
    m_agentId = agentId;
    m_agentName = agentName.isEmpty() ? QStringLiteral("Incoming call") : agentName;
    // An inbound call arrives with its id, so none of the waiting for a name applies to it.
    m_callId = callId;
    m_direction = QStringLiteral("inbound");
    startConnecting();
    fetchProspect();

    m_wireRate = 8000;
    const QString url = inboundMediaUrl(callId, lang);
    openMedia(url);
    return true;
}

// With no owner token given, the owner's id alone still takes precedence in endCredentials, paired
// with an empty token.
bool CallController::answerInbound(const QString &callId, const QString &lang, const QString &callerNumber,
                                   const QString &agentName, const QString &agentId, const QString &ownerClientId)
{
    return answerInbound(callId, lang, callerNumber, agentName, agentId, ownerClientId, QString());
}

bool CallController::answerInbound(const QString &callId, const QString &lang, const QString &callerNumber,
                                   const QString &agentName, const QString &agentId)
{
    return answerInbound(callId, lang, callerNumber, agentName, agentId, QString(), QString());
}

// Joins a media session to try out microphone and speaker, without touching the backend's call
// records. It starts from idle only and, unlike dial, does not finish a call in its wrap-up.
void CallController::startAudioLoopbackTest(const QString &callId)
{
    if (m_state != kIdle) {
        qWarning() << "[AudioTest] controller busy, state=" << m_state;
        return;
    }
    qWarning() << "[AudioTest] DEV MODE — joining media session" << callId << "with mic+speaker live. Not a real call.";

    // A fresh call of its own, so nothing of an earlier call carries over.
    putUnnamedCallAside();
    m_ownerClientId.clear();
    m_ownerToken.clear();
    m_placedWith = {};
    m_agentId.clear();
    resetForNewCall();

    m_wireRate = 8000;
    m_loopbackTest = true;
    m_callId = callId;
    m_number = QStringLiteral("audio-test");
    m_agentName = QStringLiteral("Audio loopback test");
    m_direction = QStringLiteral("inbound");
    // These three claim that the log entry and both reports are already done, so none is made for
    // the test. Together with m_loopbackTest, which stops hangup from asking the backend, they
    // must follow the reset that clears them.
    m_callLogWritten = true;
    m_inProgressReported = true;
    m_finalReported = true;
    emit infoChanged();
    setState(kConnecting);

    const QString url = loopbackMediaUrl(callId);
    openMedia(url);
}

// --- the answer and the end ---

void CallController::markAnswered()
{
    // Only the first sign of an answer counts; a later one would restart the duration and the
    // reports.
    if (m_answered)
        return;
    qInfo() << "[Call] call ANSWERED — starting timer + media watchdog";
    m_answered = true;
    m_sinceAnswer.start();
    // The wall-clock time is kept for the reports, beside the elapsed timer started above.
    m_answeredAtMs = now();
    m_durationSec = 0;
    emit tick();
    m_durationTimer->start(m_timings.durationTickMs);
    m_noAnswerTimer->stop();
    // The silence watch begins with the answer, and from here it replaces the no-answer wait that
    // has just been stopped. If it runs out, the call is taken as ended by the other side.
    m_silenceTimer->start(m_timings.mediaSilenceMs);
    setState(kInProgress);
    sendAnswerReport();
    // Drops whatever was transcribed before the answer, so the transcript covers the conversation
    // only.
    clearTranscript();
}

// The single way a call ends, whoever ends it: "user" for the agent, "remote" for the rest. The
// first caller wins, so a silence timeout that follows a hang-up changes nothing.
void CallController::endCall(const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;

    m_statusPollTimer->stop();
    m_silenceTimer->stop();
    m_noAnswerTimer->stop();
    // The end time and the source must be set before the status is settled, since settling also
    // sends the final report, which contains both.
    m_endedAtMs = now();
    m_hangupSource = reason;

    settleEndStatus(reason);

    // A call in the error state is not turned into a completed one.
    if (m_state == kConnecting || m_state == kRinging || m_state == kInProgress)
        setState(kCompleted);

    m_durationTimer->stop();
    setSpeaker(QStringLiteral("none"));
    teardownMedia();

    const int seconds = wrapupSeconds();
    // A call the backend has not named yet has its wrap-up as any other:
    // what it chooses is saved with the call once it is named.
    if ((!m_callId.isEmpty() || creatingThisCall()) && seconds > 0) {
        // The countdown is filled even when the wrap-up is held; only the timer that would lower
        // it stays off.
        m_wrapupRemaining = seconds;
        // A wrap-up the agent already held (by starting to fill in the call's
        // data during the call) stays open until it is finished.
        if (!m_wrapupHeld)
            m_wrapupTimer->start(m_timings.wrapupStepMs);
        emit wrapupChanged();
    } else {
        // With no wrap-up the call finishes by itself after a short delay. The generation check
        // drops the step if another call has started by then.
        const quint64 generation = m_generation;
        defer("finishDelay", m_timings.finishDelayMs, [this, generation] {
            if (generation == m_generation)
                finishCall();
        });
    }
}

// Lowers the countdown by one. Starting from 20, nineteen steps announce 19 down to 1, and the
// twentieth reaches 0 and finishes the call, which makes its own announcement.
void CallController::onWrapupStep()
{
    --m_wrapupRemaining;
    if (m_wrapupRemaining <= 0)
        finishCall();
    else
        emit wrapupChanged();
}

// Stops the countdown for good for this call. It may come before the call has ended, in which case
// endCall sees the flag and does not start the timer. Nothing but the reset for the next call
// lifts it.
void CallController::holdWrapup()
{
    if (m_wrapupHeld)
        return;
    m_wrapupHeld = true;
    m_wrapupTimer->stop();
    emit wrapupChanged();
}

// Does nothing while a call is still running, so finishing the wrap-up cannot cut off a live call.
void CallController::finishWrapup()
{
    if (m_state == kCompleted)
        finishCall();
}

void CallController::finishCall()
{
    if (m_finished)
        return;
    m_finished = true;
    m_wrapupTimer->stop();
    m_wrapupRemaining = 0;

    // The record is completed before the id and the times are cleared below, as it depends on
    // them.
    completeRecord();

    clearMerge();
    m_callId.clear();
    m_answeredAtMs = 0;
    m_endedAtMs = 0;
    m_durationSec = 0;
    m_inProgressReported = false;
    m_finalReported = false;
    setState(kIdle);
    emit tick();
    emit wrapupChanged();
}

void CallController::completeRecord()
{
    // Nothing can be saved for a call without a name: its wrap-up is kept as
    // it stands, and the wait for the backend's reply counts as one of the
    // call's requests.
    if (m_callId.isEmpty() && creatingThisCall()) {
        awaitCreation(m_generation);
        qInfo() << "[Call] the call has no id yet — its wrap-up is saved once the backend names it";
        return;
    }
    // A named call that the agent left untagged gets the backend's default disposition. It is
    // stored before the call is persisted; an empty key means there is no default and the call
    // stays untagged.
    if (m_disposition.isEmpty() && !m_callId.isEmpty() && m_backend) {
        const QString key = m_backend->defaultDispositionKey();
        if (!key.isEmpty()) {
            qInfo() << "[Call] no disposition tagged — applying default" << key;
            m_disposition = key;
            emit dispositionChanged();
            storeDisposition();
        }
    }
    persistCall();
}

// Gives the ended call on screen the id that came late, and catches up on the saving that had to
// wait for it.
void CallController::nameEndedCall(const QString &callId)
{
    m_callId = callId;
    // What the agent chose before the call had a name goes with it now.
    if (!m_disposition.isEmpty())
        storeDisposition();
    // An open wrap-up goes on (its countdown or Done finishes it); a
    // finished one is completed now.
    if (!m_finished)
        return;
    completeRecord();
    // finishCall has already gone through for this call, so the id is removed again: hangup takes
    // an id in the idle state as a sign that there is a call to end. After a session end the state
    // is still completed and the id stays.
    if (m_state == kIdle)
        m_callId.clear();
}

// Records an earlier call from the copy put aside for it. The members already belong to the next
// call, so nothing here may read or change them.
void CallController::recordUnnamedCall(const QString &callId, const UnnamedCall &call)
{
    QString disposition = call.disposition;
    if (disposition.isEmpty() && m_backend) {
        disposition = m_backend->defaultDispositionKey();
        if (!disposition.isEmpty())
            qInfo() << "[Call] no disposition tagged — applying default" << disposition;
    }
    if (!disposition.isEmpty()) {
        // The sub-choice and the note go along only with a disposition; without one, neither is
        // sent.
        QVariantList items{QVariantMap{{QStringLiteral("key"), QStringLiteral("disposition")},
                                       {QStringLiteral("value"), disposition}}};
        if (!call.dispositionSub.isEmpty())
            items.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("disposition_sub")},
                                     {QStringLiteral("value"), call.dispositionSub}});
        if (!call.dispositionNote.isEmpty())
            items.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("disposition_note")},
                                     {QStringLiteral("value"), call.dispositionNote}});
        sendCallData(callId, items);
    }
    if (!call.collected.isEmpty())
        sendCallData(callId, call.collected);
    if (!m_store)
        return;
    // The log entry was built while the call had no id, so the id is filled in here. The
    // disposition is written again because the default may have been chosen only now.
    QJsonObject entry = call.entry;
    entry.insert(QStringLiteral("id"), callId);
    if (!disposition.isEmpty()) {
        entry.insert(QStringLiteral("disposition"), disposition);
        if (!call.dispositionSub.isEmpty())
            entry.insert(QStringLiteral("dispositionSub"), call.dispositionSub);
        if (!call.dispositionNote.isEmpty())
            entry.insert(QStringLiteral("dispositionNote"), call.dispositionNote);
    }
    m_store->appendCallLog(entry);
}

void CallController::hangup()
{
    // Nothing to end while no call exists.
    if (m_state == kIdle && m_callId.isEmpty())
        return;
    // A second press must not send a second hang-up. The flag also makes a status reply still on
    // its way be ignored.
    if (m_manuallyEnded)
        return;
    m_manuallyEnded = true;

    // A call without an id cannot be hung up at the backend yet; onCreateCallFinished does it when
    // the reply brings the id.
    if (m_backend && !m_callId.isEmpty() && !m_loopbackTest) {
        const SessionCredentials as = endCredentials();
        m_backend->hangUpCall(m_callId, as.clientId, as.token, trackRequest("hang-up"));
    }

    // Sent while the media link still exists, because endCall tears it down.
    sendControl(QStringLiteral("{\"event\":\"hangup\",\"reason\":\"user\"}"));
    endCall(QStringLiteral("user"));
}

// Drops whatever is going on and returns to a blank idle state, with no wrap-up and no record. It
// also opens the controller for a new session after closeCallForSessionEnd.
void CallController::resetToIdle()
{
    if (m_state != kIdle) {
        m_manuallyEnded = true;
        teardownMedia();
    }

    m_durationTimer->stop();
    m_statusPollTimer->stop();
    m_silenceTimer->stop();
    m_noAnswerTimer->stop();
    m_wrapupTimer->stop();

    clearMerge();
    m_sessionClosed = false;
    m_creatingGeneration = 0;
    // With these and the set-aside calls gone, a late reply finds nothing to settle or record.
    m_creationsAwaited.clear();
    m_unnamedCalls.clear();
    m_callId.clear();
    m_number.clear();
    m_agentName.clear();
    m_agentId.clear();
    m_ownerClientId.clear();
    m_ownerToken.clear();
    m_wrapupRemaining = 0;
    emit wrapupChanged();
    // The same clean slate a new call starts from; it also moves on the
    // generation, so late replies and timers of the dropped call are ignored.
    resetForNewCall();
    setState(kIdle);
}

// --- supervision ---

void CallController::settleEndStatus(const QString &reason)
{
    // A status already set by the poll or by the no-answer timer is kept. Otherwise the agent's
    // hang-up gives "completed", and the other side's gives "customer-disconnected" for an
    // answered call and "no-answer" for an unanswered one.
    if (m_endStatus.isEmpty()) {
        if (reason == u"user")
            m_endStatus = QStringLiteral("completed");
        else
            m_endStatus = m_answered ? QStringLiteral("customer-disconnected") : QStringLiteral("no-answer");
    }
    // A call nobody answered did not complete, also when the agent ended it
    // or the backend calls it completed: its heading says what its record
    // and the history say.
    if (!m_answered && (m_endStatus == u"completed" || m_endStatus == u"done"))
        m_endStatus = QStringLiteral("no-answer");
    // The public status follows the settled one, so both tell the same story: an agent who hangs
    // up while connecting sees "no-answer", not "completed".
    setBackendStatus(m_endStatus);
    emit endReasonChanged();
    sendEndReport();
}

void CallController::onMediaSilence()
{
    if (m_ended)
        return;
    qInfo() << "[Call] media silent for 6s — other side hung up; ending call";
    endCall(QStringLiteral("remote"));
}

void CallController::onNoAnswer()
{
    if (m_ended || m_answered)
        return;
    qInfo() << "[Call] no answer within 35s — ending call";
    // Set beforehand so that settleEndStatus keeps it.
    m_endStatus = QStringLiteral("no-answer");
    endCall(QStringLiteral("remote"));
}

void CallController::onStatusPollTick()
{
    if (m_callId.isEmpty() || m_manuallyEnded)
        return;
    // Collects the tokens that might be allowed to read the call, best guess first and without
    // blanks or repeats. For an inbound call with owner token t1, and t2 as both the active and
    // the session token, the list is t1, t2.
    QStringList tokens;
    auto add = [&tokens](const QString &token) {
        if (!token.isEmpty() && !tokens.contains(token))
            tokens.append(token);
    };
    if (m_direction == u"inbound")
        add(m_ownerToken);
    if (m_store) {
        add(m_store->activeToken());
        add(m_store->authToken());
    }
    tryPollWithTokens(m_callId, tokens, 0, m_generation);
}

// Tries one token at a time: each reply that fails or is empty starts the next request with index
// + 1. The chain ends at the first readable status or after the last token, and an empty list ends
// it at once.
void CallController::tryPollWithTokens(const QString &callId, const QStringList &tokens, int index,
                                       quint64 generation)
{
    if (index >= tokens.size()) {
        qInfo() << "[Call] poll status = <empty/hidden> (no token could read the call row)";
        return;
    }
    if (!m_backend)
        return;
    QPointer<CallController> self(this);
    m_backend->fetchCallStatus(
        callId,
        [self, callId, tokens, index, generation](const QString &status, const QString &error) {
            if (!self)
                return;
            CallController *c = self.data();
            // The reply comes later, so the call is checked again: it must be the same one, still
            // running and not hung up by the agent. Otherwise an old status could end a new call.
            if (generation != c->m_generation || callId != c->m_callId || c->m_manuallyEnded || c->m_state == kIdle
                || c->m_state == kCompleted)
                return;
            if (!error.isEmpty() || status.isEmpty()) {
                c->tryPollWithTokens(callId, tokens, index + 1, generation);
                return;
            }
            qInfo() << "[Call] poll status =" << status;
            c->setBackendStatus(status);
            if (isTerminalStatus(status)) {
                qInfo() << "[Call] backend status terminal:" << status << "— ending call";
                // Kept in lower case, because settleEndStatus compares it with lower-case words.
                c->m_endStatus = status.toLower();
                c->endCall(QStringLiteral("remote"));
            }
        },
        tokens.at(index));
}

QJsonObject CallController::callReport(const QString &status, qint64 duration, const QString &startTime,
                                       const QString &endTime, const QString &hangupSource) const
{
    QJsonObject report;
    report.insert(QStringLiteral("CallStatus"), status);
    // Every report names the direction "outbound"; the local call log keeps the real one.
    report.insert(QStringLiteral("Direction"), QStringLiteral("outbound"));
    report.insert(QStringLiteral("Duration"), duration);
    report.insert(QStringLiteral("StartTime"), startTime);
    report.insert(QStringLiteral("EndTime"), endTime);
    // A call without an agent sends an explicit null here, not an empty text.
    report.insert(QStringLiteral("agent_id"), m_agentId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_agentId));
    report.insert(QStringLiteral("call_id"), m_callId);
    report.insert(QStringLiteral("env"), QStringLiteral("prod"));
    report.insert(QStringLiteral("HangupSource"), hangupSource);
    return report;
}

void CallController::sendAnswerReport()
{
    if (m_inProgressReported)
        return;
    m_inProgressReported = true;
    // At the answer no time has passed, so start and end carry the same moment and the duration is
    // 0.
    const QString time = reportTime(now());
    if (m_backend)
        m_backend->reportCallUpdate(callReport(QStringLiteral("in-progress"), 0, time, time, QStringLiteral("user")),
                                    trackRequest("call report"));
}

// Sent at most once, and only for a call that has an id and was answered; an unanswered call ends
// without this report.
void CallController::sendEndReport()
{
    if (m_finalReported || m_callId.isEmpty() || m_answeredAtMs <= 0)
        return;
    m_finalReported = true;
    // Whole seconds, with the rest cut off: answered at 1000 ms and ended at 63900 ms gives 62.
    const qint64 duration = (m_endedAtMs - m_answeredAtMs) / 1000;
    if (m_backend)
        m_backend->reportCallUpdate(callReport(QStringLiteral("completed"), duration, reportTime(m_answeredAtMs),
                                               reportTime(m_endedAtMs), m_hangupSource),
                                    trackRequest("call report"));
}

// --- call trace ---

QString CallController::debugTracePath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("dialer_debug.log"));
}

void CallController::debugTrace(const QString &message)
{
    // The variable is read once, at the first trace, so a later change has no effect in the same
    // run. Whatever non-empty value it has turns tracing on, "0" included.
    static const bool enabled = !qEnvironmentVariableIsEmpty("CCDBG");
    if (!enabled)
        return;
    // Opened and closed for each message, so earlier lines are already in the file if the program
    // stops suddenly.
    QFile file(debugTracePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) << "  [Call] " << message << '\n';
}

// Data fields, disposition, wrap-up hold, audio figures and prospect of the
// call that just went: nothing of it may reach the next call.
void CallController::clearCallRecord()
{
    m_dataFields.clear();
    m_dataSaved = false;
    m_dataSent = false;
    emit dataFieldsChanged();
    m_disposition.clear();
    m_dispositionSub.clear();
    m_dispositionNote.clear();
    emit dispositionChanged();
    // If this stayed set, the next call's wrap-up countdown would not start.
    m_wrapupHeld = false;
    resetAudioStats();
    clearProspect();
}
