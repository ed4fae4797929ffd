/*
 * Lets a test play the service side of the interface. QML bindings read values from the FakeObject
 * map, and most invokables leave a record instead of doing work. The test closes the loop: it
 * reads the record through FakeControl, then stores the values a service would have answered with,
 * or emits a signal itself. Property names are the map keys, so each define() string has to match
 * its property; a key without a value reads as empty or zero. Values that belong together, such as
 * a list and its count, are stored independently and must be set together.
 */
#pragma once

// Fakes of the sixteen root-context objects the interface reads, with the real
// objects' property names, types, notify signals, invokables and signals.
// Values start as the real objects start (before any sign-in or network
// reply); invokables only record their call, except where noted.

#include "FakeObject.h"

#include "call/TranscriptionLanguages.h"
#include "core/PhoneNumber.h"

// app (AppController). normalizePhone is the real function.
class FakeApp : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(bool, loggedIn, loggedInChanged)
    FAKE_PROPERTY(QString, phone, loggedInChanged)
    FAKE_PROPERTY(bool, isMappedMember, mappedChanged)
    FAKE_PROPERTY(QString, userName, loggedInChanged)
    FAKE_PROPERTY(QString, userEmail, loggedInChanged)
    FAKE_PROPERTY(QString, userHandle, loggedInChanged)
    FAKE_PROPERTY(QString, userRole, loggedInChanged)
    FAKE_PROPERTY(QString, userAvatarUrl, loggedInChanged)
    FAKE_PROPERTY(QString, userId, loggedInChanged)
    FAKE_PROPERTY(QString, pendingDialNumber, pendingDialNumberChanged)
    FAKE_PROPERTY(bool, signOutUnderway, signOutProgressChanged)
    FAKE_PROPERTY(QString, signOutActivity, signOutProgressChanged)
    FAKE_PROPERTY(QString, signOutReason, signOutReasonChanged)
    FAKE_PROPERTY(QString, serviceReach, serviceReachChanged)
public:
    // The user fields share loggedInChanged with loggedIn, so one fake.update() that signs a user
    // in stores them all and emits that signal once. Nothing links them otherwise: setting
    // loggedIn alone leaves userName and phone empty.
    explicit FakeApp(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("loggedIn", false);
        define("phone", QString());
        define("isMappedMember", false);
        define("userName", QString());
        define("userEmail", QString());
        define("userHandle", QString());
        define("userRole", QString());
        define("userAvatarUrl", QString());
        define("userId", QString());
        define("pendingDialNumber", QString());
        define("signOutUnderway", false);
        define("signOutActivity", QString());
        define("signOutReason", QString());
        // The real one is "unknown" until the service first answers, a
        // moment after start; the interface's tests start from a service
        // that has answered, and set "unknown" or "unreached" themselves.
        define("serviceReach", QStringLiteral("reached"));
    }
    // loggedIn stays as it was, and neither signingOut nor signedOut follows. A test that needs
    // the whole sign-out emits those signals and sets loggedIn to false itself.
    Q_INVOKABLE void signOut() { record(QStringLiteral("signOut")); }
    // Leaves pendingDialNumber alone, so a binding on it keeps seeing the number until the test
    // stores an empty one.
    Q_INVOKABLE void clearPendingDial() { record(QStringLiteral("clearPendingDial")); }
    Q_INVOKABLE void hardReload() { record(QStringLiteral("hardReload")); }
    // Leaves no record, and fake.setReturn() has no effect on it.
    Q_INVOKABLE QString normalizePhone(const QString &raw) const { return normalizePhoneNumber(raw); }
    // The text is recorded as passed, without normalizing. pendingDialNumber does not change and
    // dialNumberRequested is not emitted.
    Q_INVOKABLE void requestDial(const QString &raw) { record(QStringLiteral("requestDial"), {raw}); }
signals:
    // update() and resetFake() emit those of these signals that notify a property.
    // dialNumberRequested, signingOut, signedOut, reloading and reloaded notify none, so a test
    // has to call them.
    void loggedInChanged();
    void mappedChanged();
    void pendingDialNumberChanged();
    void dialNumberRequested(const QString &number);
    void signingOut();
    void signedOut();
    void signOutProgressChanged();
    void signOutReasonChanged();
    void serviceReachChanged();
    void reloading();
    void reloaded();
};

// auth (AuthService)
class FakeAuth : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(bool, busy, busyChanged)
public:
    // sendOtp() and verifyOtp() do not raise busy; a test of the waiting state sets it with
    // fake.set().
    explicit FakeAuth(QObject *parent = nullptr) : FakeObject(parent) { define("busy", false); }
    Q_INVOKABLE void sendOtp(const QString &phone) { record(QStringLiteral("sendOtp"), {phone}); }
    Q_INVOKABLE void verifyOtp(const QString &phone, const QString &otp)
    {
        // Neither the phone nor the code is checked. The outcome is the test's choice: it emits
        // loggedIn or loginError afterwards.
        record(QStringLiteral("verifyOtp"), {phone, otp});
    }
signals:
    void busyChanged();
    // From here on the signals notify no property, so a reset does not emit them.
    void otpSent();
    void otpError(const QString &message);
    void loggedIn();
    void loginError(const QString &message);
    void sessionExpired(const QString &reason);
};

// availability (AvailabilityService)
class FakeAvailability : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(bool, loading, changed)
    FAKE_PROPERTY(bool, updating, changed)
    FAKE_PROPERTY(bool, isAvailable, changed)
    FAKE_PROPERTY(bool, isAdmin, changed)
    FAKE_PROPERTY(bool, canDial, changed)
    FAKE_PROPERTY(bool, showToggle, changed)
    FAKE_PROPERTY(QString, accountAdminId, changed)
    FAKE_PROPERTY(QString, mode, changed)
public:
    // Eight properties share one signal: changed is emitted once for an update or a reset, however
    // many of them it touches. The start is that of a service still loading, with canDial false,
    // so a test of dialing sets both.
    explicit FakeAvailability(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("loading", true);
        define("updating", false);
        define("isAvailable", false);
        define("isAdmin", false);
        define("canDial", false);
        define("showToggle", true);
        define("accountAdminId", QString());
        define("mode", QStringLiteral("away"));
    }
    // isAvailable does not flip and updating does not rise. The test plays the answer, for example
    // with fake.update(availability, {isAvailable: true, updating: false}).
    Q_INVOKABLE void toggle() { record(QStringLiteral("toggle")); }
    // mode is read-only in QML, so the request is recorded under "setMode" and not as
    // "write:mode", and mode itself keeps its value.
    Q_INVOKABLE void setMode(const QString &mode) { record(QStringLiteral("setMode"), {mode}); }
signals:
    void changed();
    void error(const QString &message);
};

// store (Store): the saved choices are kept in memory; a getter returns what
// the matching setter (or fake.setReturn) last gave it.
class FakeStore : public FakeObject
{
    Q_OBJECT
public:
    // There is no property and no define() here: the state lives in the map of return values.
    // resetFake() clears that map, so after a reset the texts are empty and darkMode is false
    // again. fake.set() finds no property to store; fake.setReturn() is the way to preset a
    // choice.
    explicit FakeStore(QObject *parent = nullptr) : FakeObject(parent) {}
    // The getters leave no record, so reading a choice does not show up in fake.calls(store).
    Q_INVOKABLE QString lastCalledNumber() const { return text(QStringLiteral("lastCalledNumber")); }
    Q_INVOKABLE void setLastCalledNumber(const QString &number) { save(QStringLiteral("lastCalledNumber"), number); }
    Q_INVOKABLE QString lastTokenId() const { return text(QStringLiteral("lastTokenId")); }
    Q_INVOKABLE void setLastTokenId(const QString &id) { save(QStringLiteral("lastTokenId"), id); }
    Q_INVOKABLE QString lastAgentMode() const { return text(QStringLiteral("lastAgentMode")); }
    Q_INVOKABLE void setLastAgentMode(const QString &mode) { save(QStringLiteral("lastAgentMode"), mode); }
    Q_INVOKABLE QString lastAgentId() const { return text(QStringLiteral("lastAgentId")); }
    Q_INVOKABLE void setLastAgentId(const QString &id) { save(QStringLiteral("lastAgentId"), id); }
    // After fake.setReturn(store, "darkMode", true) this is true before the interface has saved
    // anything.
    Q_INVOKABLE bool darkMode() const { return returnFor(QStringLiteral("darkMode"), false).toBool(); }
    Q_INVOKABLE void setDarkMode(bool dark) { save(QStringLiteral("darkMode"), dark); }

private:
    // The name passed here is also the key that save() writes; the two have to be spelled alike,
    // or the saved value is not found.
    QString text(const QString &getter) const { return returnFor(getter, QString()).toString(); }
    void save(const QString &getter, const QVariant &value)
    {
        // Builds the setter's name from the getter's: "darkMode" becomes "DarkMode" and is
        // recorded as "setDarkMode". The name must not be empty, since its first character is
        // replaced.
        QString setter = getter;
        setter[0] = setter[0].toUpper();
        record(QStringLiteral("set") + setter, {value});
        // Makes the saved value the getter's result from the next read on; no signal tells
        // bindings about it.
        setReturn(getter, value);
    }
};

// dialer (DialerService)
class FakeDialer : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QVariantList, tokens, tokensChanged)
    FAKE_PROPERTY(QVariantList, agents, agentsChanged)
    FAKE_PROPERTY(QVariantList, contacts, contactsChanged)
    FAKE_PROPERTY(bool, loadingTokens, tokensChanged)
    FAKE_PROPERTY(bool, loadingAgents, agentsChanged)
    FAKE_PROPERTY(QVariantList, inboundNumbers, inboundNumbersChanged)
    FAKE_PROPERTY(bool, loadingInbound, inboundNumbersChanged)
    FAKE_PROPERTY(QVariantList, dispositions, dispositionsChanged)
public:
    // Each loading flag shares its signal with its list, so update(dialer, {tokens: [...],
    // loadingTokens: false}) delivers the rows and ends the loading state in one tokensChanged.
    // Tokens and agents start out loading, inbound numbers do not.
    explicit FakeDialer(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("tokens", QVariantList());
        define("agents", QVariantList());
        define("contacts", QVariantList());
        define("loadingTokens", true);
        define("loadingAgents", true);
        define("inboundNumbers", QVariantList());
        define("loadingInbound", false);
        define("dispositions", QVariantList());
    }
    // loadingInbound stays false; a test of the loading state sets it.
    Q_INVOKABLE void loadInboundNumbers() { record(QStringLiteral("loadInboundNumbers")); }
    Q_INVOKABLE void setInbound(const QString &phoneNumberId, bool enabled)
    {
        // The id is argument 0 and the wanted state, a bool, argument 1. inboundNumbers is not
        // touched, so bindings see the old state until the test stores a new list.
        record(QStringLiteral("setInbound"), {phoneNumberId, enabled});
    }
    Q_INVOKABLE void unassignInbound(const QString &phoneNumberId)
    {
        // The number stays in inboundNumbers until the test stores a list without it.
        record(QStringLiteral("unassignInbound"), {phoneNumberId});
    }
    // contacts does not follow the term; the test stores the results. Each call adds an entry, so
    // fake.count() tells how many searches were asked for.
    Q_INVOKABLE void searchContacts(const QString &term) { record(QStringLiteral("searchContacts"), {term}); }
signals:
    void tokensChanged();
    void agentsChanged();
    void contactsChanged();
    void inboundNumbersChanged();
    void dispositionsChanged();
    // Emitting this does not end the loading state; a test of a failed load clears the flag as
    // well.
    void loadError(const QString &message);
};

// call (CallController). transcriptionLanguages is the real constant list.
class FakeCall : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QString, state, stateChanged)
    FAKE_PROPERTY(QString, backendStatus, backendStatusChanged)
    FAKE_PROPERTY(QString, endReason, endReasonChanged)
    FAKE_PROPERTY(int, durationSec, tick)
    FAKE_PROPERTY(bool, muted, mutedChanged)
    FAKE_PROPERTY(bool, othersHeld, conferenceChanged)
    FAKE_PROPERTY(bool, merging, conferenceChanged)
    FAKE_PROPERTY(bool, holdPending, conferenceChanged)
    FAKE_PROPERTY(QString, speaker, speakerChanged)
    FAKE_PROPERTY(QString, number, infoChanged)
    FAKE_PROPERTY(QString, agentName, infoChanged)
    FAKE_PROPERTY(QString, errorMessage, errorMessageChanged)
    FAKE_PROPERTY(double, upKbps, bandwidthChanged)
    FAKE_PROPERTY(double, downKbps, bandwidthChanged)
    FAKE_PROPERTY(double, totalKbps, bandwidthChanged)
    FAKE_PROPERTY(double, legacyKbps, bandwidthChanged)
    FAKE_PROPERTY(int, savedPercent, bandwidthChanged)
    FAKE_PROPERTY(QString, wireFormat, bandwidthChanged)
    FAKE_PROPERTY(QVariantList, transcript, transcriptChanged)
    FAKE_PROPERTY(QString, transcriptionLanguage, transcriptionLanguageChanged)
    FAKE_PROPERTY(bool, switchingLanguage, transcriptionLanguageChanged)
    Q_PROPERTY(QVariantList transcriptionLanguages READ transcriptionLanguages CONSTANT)
    FAKE_PROPERTY(QVariantList, dataFields, dataFieldsChanged)
    FAKE_PROPERTY(bool, dataSaved, dataFieldsChanged)
    FAKE_PROPERTY(bool, dataUnsent, dataUnsentChanged)
    FAKE_PROPERTY(QString, disposition, dispositionChanged)
    FAKE_PROPERTY(QString, dispositionSub, dispositionChanged)
    FAKE_PROPERTY(QString, dispositionNote, dispositionChanged)
    FAKE_WRITABLE(int, wrapupSeconds, setWrapupSeconds, wrapupChanged)
    FAKE_PROPERTY(int, wrapupRemaining, wrapupChanged)
    FAKE_PROPERTY(bool, wrapupHeld, wrapupChanged)
    FAKE_PROPERTY(QString, prospectName, prospectChanged)
    FAKE_PROPERTY(QString, prospectPhone, prospectChanged)
    FAKE_PROPERTY(QString, prospectGroup, prospectChanged)
    FAKE_PROPERTY(QString, prospectId, prospectChanged)
    FAKE_PROPERTY(QVariantList, prospectData, prospectChanged)
    FAKE_PROPERTY(bool, hasProspect, prospectChanged)
    FAKE_PROPERTY(QString, prospectSaveStatus, prospectChanged)
public:
    // Figures that look computed are plain stored values: with upKbps 10 and downKbps 14,
    // totalKbps still reads 0 until the test sets it. In the same way hasProspect does not follow
    // from the other prospect fields.
    explicit FakeCall(QObject *parent = nullptr) : FakeObject(parent)
    {
        // No invokable below changes state. A test plays a call by setting it step by step, and
        // dial() or hangup() only show that the interface asked.
        define("state", QStringLiteral("idle"));
        define("backendStatus", QString());
        define("endReason", QString());
        // Notified by tick, but no timer runs: the duration stands still until a test stores the
        // next value.
        define("durationSec", 0);
        define("muted", false);
        define("othersHeld", false);
        define("merging", false);
        define("holdPending", false);
        define("speaker", QString());
        define("number", QString());
        define("agentName", QString());
        define("errorMessage", QString());
        define("upKbps", 0.0);
        define("downKbps", 0.0);
        define("totalKbps", 0.0);
        define("legacyKbps", 0.0);
        define("savedPercent", 0);
        define("wireFormat", QStringLiteral("JSON base64"));
        define("transcript", QVariantList());
        define("transcriptionLanguage", QString());
        define("switchingLanguage", false);
        define("dataFields", QVariantList());
        define("dataSaved", false);
        define("dataUnsent", false);
        define("disposition", QString());
        define("dispositionSub", QString());
        define("dispositionNote", QString());
        // The one property of this fake that QML may assign. An assignment is recorded as
        // "write:wrapupSeconds" and emits wrapupChanged, but wrapupRemaining does not start
        // counting from it.
        define("wrapupSeconds", 20);
        define("wrapupRemaining", 0);
        define("wrapupHeld", false);
        define("prospectName", QString());
        define("prospectPhone", QString());
        define("prospectGroup", QString());
        define("prospectId", QString());
        define("prospectData", QVariantList());
        define("hasProspect", false);
        define("prospectSaveStatus", QString());
    }
    // Not kept in the value map: fake.set() refuses it as constant, and a reset leaves it alone.
    QVariantList transcriptionLanguages() const { return transcriptionLanguageOptions(); }

    Q_INVOKABLE void startAudioLoopbackTest(const QString &callId)
    {
        record(QStringLiteral("startAudioLoopbackTest"), {callId});
    }
    Q_INVOKABLE void setTranscriptionLanguage(const QString &lang)
    {
        // transcriptionLanguage and switchingLanguage stay put, so a test can look at the
        // interface between the request and its answer.
        record(QStringLiteral("setTranscriptionLanguage"), {lang});
    }
    Q_INVOKABLE void dial(const QString &number, const QString &tokenId, const QString &agentId,
                          const QString &agentName)
    {
        // Recorded in parameter order: fake.args(call, "dial")[0] is the number and [3] the
        // agent's name. Nothing is checked, so a call with an empty number is recorded too.
        record(QStringLiteral("dial"), {number, tokenId, agentId, agentName});
    }
    Q_INVOKABLE bool answerInbound(const QString &callId, const QString &lang, const QString &callerNumber,
                                   const QString &agentName, const QString &agentId,
                                   const QString &ownerClientId = QString(), const QString &ownerToken = QString())
    {
        // Defaulted parameters count as arguments: a call with five values is recorded with seven,
        // the last two being empty strings.
        record(QStringLiteral("answerInbound"),
               {callId, lang, callerNumber, agentName, agentId, ownerClientId, ownerToken});
        // True unless the test called fake.setReturn(call, "answerInbound", false), which plays a
        // refused answer. state changes in neither case.
        return returnFor(QStringLiteral("answerInbound"), true).toBool();
    }
    Q_INVOKABLE void hangup() { record(QStringLiteral("hangup")); }
    // muted does not flip; a second call is just a second record.
    Q_INVOKABLE void toggleMute() { record(QStringLiteral("toggleMute")); }
    // merging stays as it is. Success is played by setting the conference properties, failure by
    // emitting mergeFailed.
    Q_INVOKABLE void mergeParticipant(const QString &number) { record(QStringLiteral("mergeParticipant"), {number}); }
    // The wanted value is only recorded; othersHeld and holdPending, which share
    // conferenceChanged, are for the test to set.
    Q_INVOKABLE void setOthersOnHold(bool held) { record(QStringLiteral("setOthersOnHold"), {held}); }
    Q_INVOKABLE void toggleHold() { record(QStringLiteral("toggleHold")); }
    Q_INVOKABLE void setDataValue(const QString &key, const QString &value)
    {
        // dataFields, dataSaved and dataUnsent are left alone, so the edit is visible in the
        // record only.
        record(QStringLiteral("setDataValue"), {key, value});
    }
    Q_INVOKABLE void addDataField(const QString &key) { record(QStringLiteral("addDataField"), {key}); }
    Q_INVOKABLE void removeDataField(const QString &key) { record(QStringLiteral("removeDataField"), {key}); }
    // dataSaved does not become true by itself. Setting it emits dataFieldsChanged, the signal it
    // shares with the list.
    Q_INVOKABLE void saveCollectedData() { record(QStringLiteral("saveCollectedData")); }
    // Does not end the wrap-up: state, wrapupRemaining and wrapupHeld keep their values.
    Q_INVOKABLE void finishWrapup() { record(QStringLiteral("finishWrapup")); }
    Q_INVOKABLE void setProspectField(const QString &key, const QString &value)
    {
        // prospectName, prospectData and the other prospect properties do not pick up the new
        // value.
        record(QStringLiteral("setProspectField"), {key, value});
    }
    Q_INVOKABLE void removeProspectField(const QString &key)
    {
        record(QStringLiteral("removeProspectField"), {key});
    }
    // prospectSaveStatus keeps its value until the test stores the outcome.
    Q_INVOKABLE void saveProspectData() { record(QStringLiteral("saveProspectData")); }
    // disposition is read-only in QML, so the choice is recorded under the method's name. Neither
    // disposition nor dispositionSub changes with it.
    Q_INVOKABLE void setDisposition(const QString &key) { record(QStringLiteral("setDisposition"), {key}); }
    Q_INVOKABLE void setDispositionSub(const QString &key) { record(QStringLiteral("setDispositionSub"), {key}); }
    Q_INVOKABLE void setDispositionNote(const QString &note)
    {
        record(QStringLiteral("setDispositionNote"), {note});
    }
    // wrapupHeld stays false until the test sets it, which emits wrapupChanged.
    Q_INVOKABLE void holdWrapup() { record(QStringLiteral("holdWrapup")); }
signals:
    // answeredElsewhere, mergeFailed, holdFailed and callNotPlaced notify no property, so neither
    // update() nor a reset emits them; a test calls them with the arguments it wants shown.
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
    void dataUnsentChanged();
    void dispositionChanged();
    void wrapupChanged();
    void prospectChanged();
    void callNotPlaced(const QString &number, const QString &reason);
};

// incoming (IncomingCallService)
class FakeIncoming : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(bool, ringing, changed)
    FAKE_PROPERTY(int, count, changed)
    FAKE_PROPERTY(QVariantList, incomingCalls, changed)
    FAKE_PROPERTY(QString, callerNumber, changed)
    FAKE_PROPERTY(QString, callerName, changed)
    FAKE_PROPERTY(bool, connected, connectedChanged)
public:
    // ringing, count and the caller fields do not follow from incomingCalls. A test with two calls
    // stores the list, a count of 2 and the caller in one update(), so that bindings see them
    // change together.
    explicit FakeIncoming(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("ringing", false);
        define("count", 0);
        define("incomingCalls", QVariantList());
        define("callerNumber", QString());
        define("callerName", QString());
        define("connected", false);
    }
    Q_INVOKABLE void accept(const QString &callId) { record(QStringLiteral("accept"), {callId}); }
    // Records an empty id rather than no argument, so fake.args(incoming, "accept")[0] exists for
    // both overloads, and fake.count() adds them up under one name.
    Q_INVOKABLE void accept() { record(QStringLiteral("accept"), {QString()}); }
    Q_INVOKABLE void reject(const QString &callId) { record(QStringLiteral("reject"), {callId}); }
    // As with accept(), an empty string marks the call that named no id.
    Q_INVOKABLE void reject() { record(QStringLiteral("reject"), {QString()}); }
signals:
    void changed();
    void connectedChanged();
    // Setting ringing to true does not emit this; a test that needs both does both.
    void ringStarted(const QString &number, const QString &name);
    void missedLogged();
};

// audioDevices (AudioDevices)
class FakeAudioDevices : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QVariantList, inputs, changed)
    FAKE_PROPERTY(QVariantList, outputs, changed)
    FAKE_PROPERTY(QString, inputId, changed)
    FAKE_PROPERTY(QString, outputId, changed)
    FAKE_PROPERTY(QString, inputName, changed)
    FAKE_PROPERTY(QString, outputName, changed)
    FAKE_PROPERTY(bool, serverAnswering, serverAnsweringChanged)
public:
    // Starts as an audio server that answers but has no devices, a different case from
    // serverAnswering being false. Ids and names are separate values: storing an inputId does not
    // fill inputName.
    explicit FakeAudioDevices(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("serverAnswering", true);
        define("inputs", QVariantList());
        define("outputs", QVariantList());
        define("inputId", QString());
        define("outputId", QString());
        define("inputName", QString());
        define("outputName", QString());
    }
    // inputId is read-only in QML and keeps its value here, so a binding on it shows the old
    // device until the test stores the new id.
    Q_INVOKABLE void setInputId(const QString &id) { record(QStringLiteral("setInputId"), {id}); }
    Q_INVOKABLE void setOutputId(const QString &id) { record(QStringLiteral("setOutputId"), {id}); }
    // No device is looked up, so the lists stay what the test made them, whatever the machine has.
    Q_INVOKABLE void refresh() { record(QStringLiteral("refresh")); }
signals:
    void changed();
    void serverAnsweringChanged();
};

// netMeter (NetworkMeter)
class FakeNetMeter : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(double, upKbps, changed)
    FAKE_PROPERTY(double, downKbps, changed)
    FAKE_PROPERTY(double, totalKbps, changed)
    FAKE_PROPERTY(double, sessionMB, changed)
public:
    // Nothing is measured: the rates hold still between two updates, totalKbps is not the sum of
    // the other two, and sessionMB does not grow with them.
    explicit FakeNetMeter(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("upKbps", 0.0);
        define("downKbps", 0.0);
        define("totalKbps", 0.0);
        define("sessionMB", 0.0);
    }
signals:
    void changed();
};

// history (HistoryService)
class FakeHistory : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QVariantList, calls, callsChanged)
    FAKE_PROPERTY(bool, loadingCalls, callsChanged)
    FAKE_PROPERTY(bool, loadingMore, callsChanged)
    FAKE_PROPERTY(bool, hasMore, callsChanged)
    FAKE_PROPERTY(QString, callsError, callsChanged)
    FAKE_PROPERTY(QString, openCallId, detailChanged)
    FAKE_PROPERTY(QVariantMap, currentCall, detailChanged)
    FAKE_PROPERTY(QVariantList, messages, detailChanged)
    FAKE_PROPERTY(bool, loadingDetail, detailChanged)
    FAKE_PROPERTY(QVariantMap, prospect, detailChanged)
    FAKE_PROPERTY(QVariantList, collectedData, detailChanged)
public:
    // hasMore starts true although calls is empty, so the first loadMore() after a reset is let
    // through unless the test sets hasMore to false.
    explicit FakeHistory(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("calls", QVariantList());
        define("loadingCalls", false);
        define("loadingMore", false);
        define("hasMore", true);
        define("callsError", QString());
        define("openCallId", QString());
        define("currentCall", QVariantMap());
        define("messages", QVariantList());
        define("loadingDetail", false);
        define("prospect", QVariantMap());
        define("collectedData", QVariantList());
    }
    Q_INVOKABLE void refresh() { record(QStringLiteral("refresh")); }
    // As the service does: a next page that starts loading says so at once,
    // before the call returns (the page must cope with that re-entry).
    Q_INVOKABLE void loadMore()
    {
        // Recorded before the checks, so fake.count() also counts the calls that start no loading.
        record(QStringLiteral("loadMore"));
        if (!hasMore() || loadingCalls() || loadingMore())
            return;
        // Stored before the signal: a page that calls loadMore() again from its callsChanged
        // handler finds loadingMore true and gets out at once instead of recursing. That makes two
        // records but one emission. Nothing here clears the flag; the test sets it to false
        // together with the new rows.
        storeValue(QStringLiteral("loadingMore"), true);
        emit callsChanged();
    }
    // openCallId, currentCall and messages stay unchanged. The detail properties share
    // detailChanged, so one update() can fill the page in a single step.
    Q_INVOKABLE void openCall(const QString &callId) { record(QStringLiteral("openCall"), {callId}); }
signals:
    void callsChanged();
    void detailChanged();
};

// analytics (AnalyticsService)
class FakeAnalytics : public FakeObject
{
    Q_OBJECT
    FAKE_WRITABLE(QString, range, setRange, rangeChanged)
    FAKE_PROPERTY(bool, loading, changed)
    FAKE_PROPERTY(QString, error, changed)
    FAKE_PROPERTY(int, totalCalls, changed)
    FAKE_PROPERTY(int, outboundCalls, changed)
    FAKE_PROPERTY(int, inboundCalls, changed)
    FAKE_PROPERTY(int, connectedCalls, changed)
    FAKE_PROPERTY(int, missedCalls, changed)
    FAKE_PROPERTY(int, transferredCalls, changed)
    FAKE_PROPERTY(int, totalDurationSec, changed)
    FAKE_PROPERTY(int, avgDurationSec, changed)
    FAKE_PROPERTY(QVariantList, series, changed)
    FAKE_PROPERTY(int, seriesPeak, changed)
    FAKE_PROPERTY(QVariantList, dispositions, changed)
public:
    // range is the one property QML may assign. Doing so leaves a "write:range" record and emits
    // rangeChanged, while loading and the figures stay as they are.
    explicit FakeAnalytics(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("range", QStringLiteral("week"));
        define("loading", false);
        define("error", QString());
        // Nine integers that start at 0, none computed from another. For 10 calls and 600 seconds
        // in total the test sets an average of 60 itself, and seriesPeak has to be chosen to match
        // series.
        for (const char *name : {"totalCalls", "outboundCalls", "inboundCalls", "connectedCalls", "missedCalls",
                                 "transferredCalls", "totalDurationSec", "avgDurationSec", "seriesPeak"})
            define(name, 0);
        define("series", QVariantList());
        define("dispositions", QVariantList());
    }
    Q_INVOKABLE void refresh() { record(QStringLiteral("refresh")); }
signals:
    void changed();
    void rangeChanged();
};

// micCheck (MicCheck)
class FakeMicCheck : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QString, state, stateChanged)
    FAKE_PROPERTY(double, level, levelChanged)
    FAKE_PROPERTY(bool, metering, meteringChanged)
public:
    // Each property has its own signal. update(micCheck, {metering: true, level: 0.4}) stores both
    // values before it emits levelChanged and meteringChanged, so a handler of the first already
    // sees the second.
    explicit FakeMicCheck(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("state", QStringLiteral("unknown"));
        define("level", 0.0);
        define("metering", false);
    }
    // metering and level do not move. Comparing the counts of startMeter and stopMeter shows
    // whether the interface stopped what it started.
    Q_INVOKABLE void startMeter() { record(QStringLiteral("startMeter")); }
    Q_INVOKABLE void stopMeter() { record(QStringLiteral("stopMeter")); }
    // state stays "unknown" until the test sets a result.
    Q_INVOKABLE void check() { record(QStringLiteral("check")); }
signals:
    void stateChanged();
    void levelChanged();
    void meteringChanged();
};

// network (NetworkQuality)
class FakeNetwork : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QString, level, changed)
    FAKE_PROPERTY(int, bars, changed)
    FAKE_PROPERTY(QString, label, changed)
    FAKE_PROPERTY(QString, detail, changed)
public:
    // The four values are not derived from one another: setting level to "poor" and bars to 2
    // leaves the label at "Checking connection…", so a test of the texts sets those as well.
    explicit FakeNetwork(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("level", QStringLiteral("unknown"));
        define("bars", 0);
        define("label", QStringLiteral("Checking connection…"));
        define("detail", QStringLiteral("Measuring connection quality…"));
    }
    // No measurement follows, and the values stay until the next update().
    Q_INVOKABLE void probeNow() { record(QStringLiteral("probeNow")); }
signals:
    void changed();
};

// dtmf (DtmfPlayer)
class FakeDtmf : public FakeObject
{
    Q_OBJECT
    FAKE_WRITABLE(bool, enabled, setEnabled, enabledChanged)
public:
    // An assignment from QML leaves a "write:enabled" record, even when the value stays the same.
    explicit FakeDtmf(QObject *parent = nullptr) : FakeObject(parent) { define("enabled", true); }
    // Recorded whatever enabled is, so a test sees the digits asked for with the tones switched
    // off too.
    Q_INVOKABLE void play(const QString &digit) { record(QStringLiteral("play"), {digit}); }
signals:
    void enabledChanged();
};

// systemInfo (SystemInfo)
class FakeSystemInfo : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QString, overall, changed)
    FAKE_PROPERTY(QVariantList, checks, changed)
public:
    // overall does not follow from checks: it reads "warn" while the list is still empty. A test
    // of another state sets both.
    explicit FakeSystemInfo(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("overall", QStringLiteral("warn"));
        define("checks", QVariantList());
    }
    Q_INVOKABLE void refresh() { record(QStringLiteral("refresh")); }
signals:
    void changed();
};

// updater (WindowsUpdater)
class FakeUpdater : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(QString, state, changed)
    FAKE_PROPERTY(bool, updateAvailable, changed)
    FAKE_PROPERTY(QString, latestVersion, changed)
    FAKE_PROPERTY(QString, releaseNotes, changed)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    FAKE_PROPERTY(int, downloadPercent, changed)
    FAKE_PROPERTY(QString, errorMessage, changed)
    FAKE_PROPERTY(bool, installWaiting, changed)
    FAKE_PROPERTY(bool, installing, changed)
    FAKE_PROPERTY(QString, installWaitsFor, changed)
public:
    // The flags and state are independent, so a waiting install needs installWaiting set even
    // though installWaitsFor already holds "call".
    explicit FakeUpdater(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("installWaiting", false);
        define("installing", false);
        define("installWaitsFor", QStringLiteral("call"));
        define("state", QStringLiteral("idle"));
        define("updateAvailable", false);
        define("latestVersion", QString());
        define("releaseNotes", QString());
        define("downloadPercent", 0);
        define("errorMessage", QString());
    }
    // A fixed text, so whatever shows it looks the same for each build. fake.set() refuses it as
    // constant.
    QString currentVersion() const { return QStringLiteral("1.4.2"); }
    Q_INVOKABLE void checkForUpdates() { record(QStringLiteral("checkForUpdates")); }
    // state, downloadPercent and installing do not move; a test steps through a download by
    // setting them.
    Q_INVOKABLE void downloadAndInstall() { record(QStringLiteral("downloadAndInstall")); }
    Q_INVOKABLE void dismiss() { record(QStringLiteral("dismiss")); }
signals:
    void changed();
};

// win: the main window as the pages and the header see it through its id
// (writes are recorded as "write:<name>"). Only for components tested without
// Main; inside Main the id is the real window.
class FakeWindow : public FakeObject
{
    Q_OBJECT
    FAKE_WRITABLE(QString, currentView, setCurrentView, currentViewChanged)
    FAKE_WRITABLE(bool, sidebarPinned, setSidebarPinned, sidebarPinnedChanged)
    FAKE_WRITABLE(QString, fromNumberLabel, setFromNumberLabel, fromNumberLabelChanged)
    FAKE_PROPERTY(bool, compact, compactChanged)
    FAKE_PROPERTY(bool, awayFromCall, awayFromCallChanged)
public:
    // currentView, sidebarPinned and fromNumberLabel can be assigned from QML, and each assignment
    // is recorded. compact and awayFromCall are read-only there and change through fake.set().
    explicit FakeWindow(QObject *parent = nullptr) : FakeObject(parent)
    {
        define("currentView", QStringLiteral("dialer"));
        define("sidebarPinned", false);
        define("fromNumberLabel", QString());
        define("compact", false);
        define("awayFromCall", false);
    }
    // The agent's own way to another page, as the main window offers it.
    Q_INVOKABLE void navigate(const QString &key, bool fromDrawer = false)
    {
        // fromDrawer is only recorded; it has no part in choosing the page.
        record(QStringLiteral("navigate"), {key, fromDrawer});
        // "settings" leaves currentView alone. Another key goes through the setter, so
        // navigate("history") leaves two records, "navigate" and then "write:currentView", while
        // navigate("settings") leaves one.
        if (key != QLatin1String("settings"))
            setCurrentView(key);
    }
signals:
    void currentViewChanged();
    void sidebarPinnedChanged();
    void fromNumberLabelChanged();
    void compactChanged();
    void awayFromCallChanged();
};

// deviceSettings: the settings popup as the header and the rail's host open it.
class FakeDeviceSettings : public FakeObject
{
    Q_OBJECT
    FAKE_PROPERTY(bool, visible, visibleChanged)
public:
    // visible changes through fake.set() or a reset alone. open() and close() leave it as it is,
    // so a test that needs the popup to count as open sets it.
    explicit FakeDeviceSettings(QObject *parent = nullptr) : FakeObject(parent) { define("visible", false); }
    Q_INVOKABLE void open() { record(QStringLiteral("open")); }
    Q_INVOKABLE void close() { record(QStringLiteral("close")); }
signals:
    void visibleChanged();
};
