// The inbound-call service: notifications (any payload, repeated, too many),
// presence changes, accepts and refusals, and the GraphQL replies it waits
// for (owner token, metadata, prospect name, ring status) answered in any
// order, late or broken, with ring-status polls and a stop in between. The
// queue holds each call once, at most twenty, in arrival order; a number shown
// never starts with zero; an agent in "dnd" never gets a missed call recorded;
// a call answered leaves the queue.
#include "core/GraphQLClient.h"
#include "fuzz/FuzzCommon.h"
#include "inbound/GrpcWebNotificationClient.h"
#include "inbound/IncomingCallService.h"
#include "tests/call/CallTestKit.h"
#include "tests/support/ScriptedNetwork.h"

#include <QJsonArray>
#include <QSet>
#include <QSettings>

namespace {

// Objects that live for the whole run and are shared by all inputs. The controller is given plain
// pointers to the backend, the audio and the store, so they must live as long as it does.
struct Rig
{
    FakeCallBackend backend;
    ScriptedAudio audio;
    Store *store = nullptr;
    ScriptedNetworkAccessManager *nam = nullptr;
    // One controller for the whole run, back to idle before each input: the
    // host lookup of its warm-up answers a living object (Qt 6.4 leaks the
    // lookup's callback when its context object is gone first).
    CallController *call = nullptr;

    // The endpoints are redirected to the local machine before the store, network manager and
    // controller are built, so none of them is created while the normal addresses are in force.
    Rig()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), QStringLiteral("http://127.0.0.1:9/v1/graphql"));
        env.insert(QStringLiteral("QUORBAVINTH_LEGACY_GQL"), QStringLiteral("http://127.0.0.1:9/legacy/v1/graphql"));
        env.insert(QStringLiteral("QUORBAVINTH_PELIX"), QStringLiteral("http://127.0.0.1:9"));
        Endpoints::overrideForTesting(env);
        store = new Store();
        store->saveAuth(QStringLiteral("own-token"), QStringLiteral("refresh"), QStringLiteral("agent-1"),
                        QStringLiteral("+911234567890"));
        store->setWrapupSeconds(0);
        nam = new ScriptedNetworkAccessManager();
        call = new CallController(nullptr, store);
        WebRtcHooks hooks;
        hooks.create = [](QNetworkAccessManager *, QObject *parent) { return new FakeTransport(parent); };
        call->setWebRtcHooks(hooks);
        call->setBackend(&backend);
        call->setAudioIo(&audio, &audio);
        call->setTimings(fastTimings());
    }
};

// Builds the rig on first use and never frees it. The order inside matters: the sound server
// variable must be set before anything looks for an audio device, and the application object must
// exist before the rig creates its Qt objects.
Rig &rig()
{
    static Rig *r = [] {
        // No audio server: a ringtone finds no output device.
        qputenv("PULSE_SERVER", "unix:/nonexistent/quorba-fuzz");
        fuzz::ensureApp();
        return new Rig();
    }();
    return *r;
}

// The order counts: an input starts in one of the first three modes, while the presence step can
// pick all four.
const QStringList kPresences{QStringLiteral("available"), QStringLiteral("away"), QStringLiteral("dnd"),
                             QStringLiteral("offline")};

// Draws from 24 fixed ids, so repeats are common and yet there are enough different ones to
// overfill the queue of twenty. Byte 50 gives c-2, as 50 % 24 is 2; 0xff is tested first and takes
// free text instead.
QString callIdFrom(fuzz::Input &in)
{
    const quint8 k = in.byte();
    if (k == 0xff)
        return QString::fromUtf8(in.piece());
    return QStringLiteral("c-%1").arg(k % 24);
}

// Covers no client, the signed-in account's own id, another tenant and free text.
QString clientIdFrom(fuzz::Input &in)
{
    switch (in.byte() % 4) {
    case 0: return QString();
    case 1: return QStringLiteral("agent-1");
    case 2: return QStringLiteral("tenant-2");
    default: return QString::fromUtf8(in.piece());
    }
}

// The two lowest bits choose between no details, raw text and a JSON object whose members follow
// the higher bits. For example, k = 10 leaves remainder 2 and has only bit 8 of the member flags
// set, so the result is {"caller_number":"000"}.
QString detailsFrom(fuzz::Input &in)
{
    const quint8 k = in.byte();
    if (k % 4 == 0)
        return QString();
    if (k % 4 == 1)
        return QString::fromUtf8(in.piece());
    static const char *numberKeys[] = {"caller_number", "phone_from", "from", "phone", "customer_number"};
    QJsonObject details;
    if (k & 4)
        details.insert(QString::fromLatin1(numberKeys[in.byte() % 5]), QString::fromUtf8(in.piece()));
    // A number of nothing but zeros, which has no digits left once leading zeros are stripped. It
    // replaces a fuzzed caller_number inserted just above.
    if (k & 8)
        details.insert(QStringLiteral("caller_number"), QStringLiteral("000"));
    if (k & 16)
        details.insert((k & 32) ? QStringLiteral("caller_name") : QStringLiteral("name"), QString::fromUtf8(in.piece()));
    // The string form gives the flag a wrong JSON type.
    if (k & 64)
        details.insert(QStringLiteral("queued"), (k & 128) ? QJsonValue(true) : QJsonValue(QStringLiteral("yes")));
    return QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact));
}

QByteArray dataReply(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
}

// Answers a request by the operation name found in its text, after first giving raw or error
// bodies a chance. The bits of k then vary the well-formed reply, and a request that matches no
// name gets an empty data object.
QByteArray bodyFor(const QByteArray &request, fuzz::Input &in)
{
    const quint8 k = in.byte();
    if (const std::optional<QByteArray> body = fuzz::rawOrErrorBody(k, in))
        return *body;
    // Includes a capitalised status and an empty one, so matching is tried on more than the plain
    // lower-case words.
    static const char *statuses[] = {"initiated", "ringing", "completed", "no-answer", "Busy", "canceled", "missed",
                                     "in-progress", "hangup", ""};
    if (request.contains("GetSignedAuth("))
        return dataReply({{QStringLiteral("getSignedAuth_v3"),
                           QJsonObject{{QStringLiteral("auth_token"), (k & 8) ? QString() : QStringLiteral("owner-tok")}}}});
    if (request.contains("GetCallMetadata(")) {
        QJsonObject row{{QStringLiteral("call_status"), QString::fromLatin1(statuses[in.byte() % 10])},
                        {QStringLiteral("type"), (k & 8) ? QStringLiteral("outbound") : QStringLiteral("inbound")},
                        {QStringLiteral("phone_from"), QString::fromUtf8(in.piece())},
                        {QStringLiteral("phone_to"), QStringLiteral("00919876543210")}};
        if (k & 16)
            row.insert(QStringLiteral("agent_id"), QStringLiteral("ai-1"));
        if (k & 32)
            row.insert(QStringLiteral("agent"), QJsonObject{{QStringLiteral("name"), QString::fromUtf8(in.piece())}});
        if (k & 64)
            row.insert(QStringLiteral("client_id"), QStringLiteral("tenant-3"));
        return dataReply({{QStringLiteral("quorbavinth_calls_by_pk"), row}});
    }
    if (request.contains("GetProspectName("))
        return dataReply({{QStringLiteral("quorbavinth_prospects"),
                           (k & 8) ? QJsonArray() : QJsonArray{QJsonObject{{QStringLiteral("name"), QString::fromUtf8(in.piece())}}}}});
    if (request.contains("RingStatus(")) {
        // An empty list means nobody picked up; otherwise the call was taken by this account or by
        // another tenant.
        QJsonArray picked;
        if (k & 8)
            picked.append(QJsonObject{{QStringLiteral("client_id"), (k & 16) ? QStringLiteral("agent-1") : QStringLiteral("tenant-9")}});
        return dataReply({{QStringLiteral("quorbavinth_calls_by_pk"),
                           QJsonObject{{QStringLiteral("call_status"), QString::fromLatin1(statuses[in.byte() % 10])}}},
                          {QStringLiteral("quorbavinth_notified_calls"), picked}});
    }
    return dataReply({});
}

// Holds the queue's rules and runs after every step, so a broken rule is caught at the step that
// caused it.
void checkQueue(const IncomingCallService &service)
{
    const QList<IncomingCall> queue = service.queuedCalls();
    FUZZ_CHECK(queue.size() <= IncomingCallService::kMaxQueuedCalls, "at most twenty calls wait");
    FUZZ_CHECK(service.count() == queue.size() && service.incomingCalls().size() == queue.size(),
               "the count is the queue's");
    FUZZ_CHECK(service.ringing() == !queue.isEmpty(), "ringing while a call waits");
    FUZZ_CHECK(service.callerNumber() == (queue.isEmpty() ? QString() : queue.first().number),
               "the caller shown is the first in the queue");
    QSet<QString> ids;
    // Starting at zero also requires the first call's serial to be at least 1.
    quint64 serial = 0;
    for (const IncomingCall &c : queue) {
        FUZZ_CHECK(!c.callId.isEmpty(), "a queued call has an id");
        FUZZ_CHECK(!ids.contains(c.callId), "each call once in the queue");
        ids.insert(c.callId);
        FUZZ_CHECK(c.serial > serial, "the queue keeps arrival order");
        serial = c.serial;
        FUZZ_CHECK(!c.number.isEmpty() && !c.number.startsWith(QLatin1Char('0')),
                   "a number is shown, without leading zeros");
        FUZZ_CHECK(c.language == QLatin1String("hi") || c.language == QLatin1String("en"), "a known language");
        FUZZ_CHECK(c.pollCount <= IncomingCallService::kMaxRingPolls, "a call past its last poll has left");
    }
}

} // namespace

// The first byte sets the presence mode and the rest drives up to 64 steps against a new service
// on the shared rig. Each step reads an operation byte, acts, drains events and checks the queue.
// The call log is compared with the missed-call signals once the service is gone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Rig &r = rig();
    fuzz::Input in(data, size);
    r.nam->reset();
    r.store->setPresenceMode(kPresences.at(in.byte() % 3));
    // The log may already hold entries, so only what is added beyond this size is judged below.
    const int logBefore = int(r.store->callLog().size());
    int missed = 0;
    {
        // The client is declared before the service that points to it, so it is destroyed after
        // it.
        GraphQLClient gql(r.nam);
        CallController &call = *r.call;
        // The controller is shared, so a call left by the previous input is ended and its pending
        // events are drained before the new service can see them.
        call.resetToIdle();
        call.abortWarmUp();
        fuzz::drainEvents();

        IncomingCallService service(r.nam, &gql, r.store, &call);
        service.setRingDelayMs(0);
        // An hour between polls means none fires by itself; the poll step triggers them on
        // purpose.
        service.setRingPollIntervalMs(3600000);
        QObject::connect(&service, &IncomingCallService::missedLogged, [&missed, &r] {
            ++missed;
            FUZZ_CHECK(r.store->presenceMode() != QLatin1String("dnd"), "no missed call is logged in dnd");
        });
        // The network manager outlives this input, so the connection is kept and cut after the
        // loop. Otherwise each input would add one more handler.
        const auto created = QObject::connect(r.nam, &ScriptedNetworkAccessManager::replyCreated, [&r](ScriptedReply *reply) {
            const QByteArray body = reply->requestBody();
            if (body.contains("UpsertNotifiedCallStatus(") && body.contains("\"status\":\"missed\""))
                FUZZ_CHECK(r.store->presenceMode() != QLatin1String("dnd"), "no missed call is recorded in dnd");
        });

        int steps = 0;
        while (!in.atEnd() && steps++ < 64) {
            // The remainder by 12 picks the action and the high bits its variant. For example,
            // 0x13 is 19, which leaves 7 with bit 0x10 set, so the service stops; plain 7 resets
            // the controller instead.
            const quint8 op = in.byte();
            const QString callBefore = call.state() == QLatin1String("idle") ? QString() : call.callId();
            switch (op % 12) {
            case 0:
            case 1:
            case 2: {
                // The id and client are read into locals first, because C++ leaves the order of
                // argument evaluation open and the same input must always mean the same step.
                const QString id = callIdFrom(in);
                const QString client = clientIdFrom(in);
                emit service.notificationClient()->notificationReceived(id, client, QStringLiteral("incoming_call"),
                                                                        detailsFrom(in));
                break;
            }
            case 3:
                r.store->setPresenceMode(kPresences.at(in.byte() % 4));
                // The store is changed first so that the service finds the new mode when told.
                service.onPresenceChanged();
                break;
            // With bit 0x10 set the call is not named, which tries the empty id here and in the
            // refusal below.
            case 4: service.accept((op & 0x10) ? QString() : callIdFrom(in)); break;
            case 5: service.reject((op & 0x10) ? QString() : callIdFrom(in)); break;
            case 6:
                // A ring-status poll tick.
                service.setRingPollIntervalMs(0);
                // With the interval at zero, one pass of the event loop lets a waiting poll timer
                // fire.
                QCoreApplication::processEvents();
                // Restored before the drain below, which could otherwise run further polls.
                service.setRingPollIntervalMs(3600000);
                break;
            case 7:
                if (op & 0x10)
                    service.stop();
                else
                    call.resetToIdle();
                break;
            default: {
                // Finished or deleted replies are skipped, since a reply can be answered only
                // once.
                QList<ScriptedReply *> open;
                for (const auto &rep : r.nam->replies())
                    if (rep && !rep->isFinished())
                        open.append(rep);
                // This leaves the switch only, so the checks after it still run.
                if (open.isEmpty())
                    break;
                // The high bits choose among the open replies, so answers can arrive out of order.
                // With three open, 0x80 gives 8 % 3 = 2: the third gets its body and then fails
                // with a refused connection.
                ScriptedReply *reply = open.at((op >> 4) % open.size());
                reply->deliver(bodyFor(reply->requestBody(), in));
                if (op & 0x80)
                    reply->finish(0, QNetworkReply::ConnectionRefusedError);
                else
                    reply->finish(200);
                break;
            }
            }
            fuzz::drainEvents();
            checkQueue(service);
            if (op % 12 == 7 && (op & 0x10))
                FUZZ_CHECK(service.count() == 0, "a stop empties the queue");
            // Only a step that took the controller from idle into a call is checked, as that is
            // when a call was answered.
            if (callBefore.isEmpty() && call.state() != QLatin1String("idle")) {
                for (const IncomingCall &c : service.queuedCalls())
                    FUZZ_CHECK(c.callId != call.callId(), "an answered call leaves the queue");
            }
        }
        QObject::disconnect(created);
    }
    fuzz::drainEvents();
    // The call log also holds the calls the controller answered and ended.
    const QVariantList log = r.store->callLog();
    int missedEntries = 0;
    // New entries are read from the front of the log: if it grew from 2 to 5, indexes 0 to 2 are
    // the new ones.
    for (qsizetype i = 0; i < log.size() - logBefore; ++i) {
        const QVariantMap entry = log.at(i).toMap();
        if (entry.value(QStringLiteral("status")).toString() != QLatin1String("missed"))
            continue;
        ++missedEntries;
        FUZZ_CHECK(entry.value(QStringLiteral("type")).toString() == QLatin1String("inbound"), "a missed inbound call");
        FUZZ_CHECK(!entry.value(QStringLiteral("number")).toString().startsWith(QLatin1Char('0')),
                   "the logged number has no leading zeros");
    }
    // A full log drops entries, so its growth no longer gives the number added and the counts may
    // differ.
    FUZZ_CHECK(missedEntries == missed || log.size() >= Store::kCallLogMax, "each missed call is logged once");
    // Clearing the log keeps it from filling up over many inputs, and doing so only after growth
    // spares the other inputs a settings write.
    if (log.size() > logBefore) {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kOrganizationName),
                           QString::fromLatin1(kSettingsApplication));
        settings.remove(r.store->callLogKey());
        settings.sync();
    }
    return 0;
}
