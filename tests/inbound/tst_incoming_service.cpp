/*
 * Drives the incoming-call service end to end against a fake HTTP server, a fake notification
 * gateway and a fake media bridge. Each test gets a fresh rig, sets what the backend will answer,
 * opens the notification stream, pushes calls and then checks the queue, the signals, the recorded
 * requests and the captured log. Request handlers read the rig's fields when a request arrives, so
 * a test can change an answer halfway through. Values the service reads while it is constructed
 * need makeService() once more. Waits end on an event where there is one, and fixed sleeps cover
 * the spans in which nothing may happen.
 */
#include "core/AvailabilityService.h"
#include "core/GraphQLClient.h"
#include "app/QuitSequence.h"
#include "core/NetworkMeter.h"
#include "inbound/GrpcWebNotificationClient.h"
#include "inbound/IncomingCallService.h"
#include "tests/call/CallTestKit.h"
#include "tests/support/FakeNotificationGateway.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

namespace {
// A ceiling for waits on events that take a few round trips over local
// sockets: on two cores shared with a CPU load they took over 5 s now and
// then. Every such wait ends as soon as its event happens.
constexpr int kEventWaitMs = 20000;

// Every log line of the process, for the lines that tell what the service did
// where it has no other trace (the ringtone on a machine without audio).
QStringList g_log;
// The handler that was active before captureMessage took over. It stays null until initTestCase()
// has run, and also when there was no earlier handler, so the call through it is guarded.
QtMessageHandler g_previousHandler = nullptr;

// Keeps the text alone and drops severity and category, so the tests can match log lines by
// wording only. Each message is passed on as well, which keeps the usual test output complete.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Counts lines, not occurrences: a line that holds the needle twice adds 1. The needle is a
// case-sensitive fragment, so a call id at the end of a line does not matter, but rewording a log
// line in the service or the controller breaks the tests that look for it.
int logCount(const QString &needle)
{
    int n = 0;
    for (const QString &line : g_log)
        n += line.contains(needle) ? 1 : 0;
    return n;
}

// startRingtone went past its busy check (it played, or found no output device).
int ringtoneStarts()
{
    // One start logs one of these two lines, depending on the machine. Their sum is therefore the
    // same with and without an audio device, and tests can compare it with an exact number.
    return logCount(QStringLiteral("[Incoming] ringtone playing on"))
        + logCount(QStringLiteral("[Incoming] no audio output for ringtone"));
}

// Notification details travel as JSON text inside the notification, not as an object, so they are
// serialized here.
QString detailsJson(const QJsonObject &obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

// Builds the call row that the metadata query returns. A missing agent id or agent name becomes
// JSON null, while missing phone numbers and a missing client id stay empty strings, so the
// service has to cope with both forms of "nothing". For example, gqlRow("ringing") is an inbound
// call with empty numbers, a null agent_id and a null agent.
QJsonObject gqlRow(const QString &status, const QString &type = QStringLiteral("inbound"),
                   const QString &phoneFrom = QString(), const QString &phoneTo = QString(),
                   const QString &agentId = QString(), const QString &agentName = QString(),
                   const QString &clientId = QString())
{
    QJsonObject row{{QStringLiteral("call_status"), status},
                    {QStringLiteral("type"), type},
                    {QStringLiteral("phone_from"), phoneFrom},
                    {QStringLiteral("phone_to"), phoneTo},
                    {QStringLiteral("agent_id"), agentId.isEmpty() ? QJsonValue() : QJsonValue(agentId)},
                    {QStringLiteral("client_id"), clientId}};
    // The name sits one level down, as agent.name. Without a name the whole agent object is null,
    // so code that reads the name has to pass through a null parent.
    row.insert(QStringLiteral("agent"), agentName.isEmpty() ? QJsonValue()
                                                             : QJsonValue(QJsonObject{{QStringLiteral("name"), agentName}}));
    return row;
}
} // namespace

// The service with everything real around it: a notification gateway and a
// GraphQL backend on a fake HTTP server, and a real call controller against
// the fake media bridge.
struct InboundRig
{
    // Declared first and so destroyed last: the service works with raw pointers to the store and
    // the call controller that live in here.
    CallRig rig;
    // Every GraphQL answer the server wrote, and how many GraphQL replies the
    // program has handled (both outlive the server and the manager).
    QList<RecordedRequest> written;
    int graphQLRepliesHandled = 0;
    FakeHttpServer server;
    // Takes the address of the server and must be declared after it, just as the GraphQL client
    // follows the network manager it is given. Members are built in the order of declaration,
    // whatever their use looks like.
    FakeNotificationGateway gateway{&server};
    MeteredNetworkAccessManager nam;
    GraphQLClient gql{&nam};
    // Held by pointer so that makeService() can replace it within a test. The spies below watch
    // one particular service object and have to be replaced along with it.
    std::unique_ptr<IncomingCallService> service;
    // Records ringStarted, which carries the number and the name and announces a call to the user.
    // It is not the ringtone: a call in "dnd" still gives one of these while the ringtone stays
    // silent, so ringtoneStarts() is checked separately.
    std::unique_ptr<QSignalSpy> rings;
    std::unique_ptr<QSignalSpy> changes;
    std::unique_ptr<QSignalSpy> missed;

    // What the backend answers.
    QJsonObject metadataRow = gqlRow(QStringLiteral("initiated"));
    int metadataDelayMs = 0;
    // Keeps enrichment open for the whole test. That isolates what comes from the notification
    // itself or from the delayed ring, since neither the end of enrichment nor its values can
    // interfere.
    bool metadataNeverReplies = false;
    // The status a ring poll sees. "ringing" keeps a call in the queue until it times out; a
    // status that counts as ended removes it at the next answered poll.
    QString ringStatus = QStringLiteral("ringing");
    // Rows that say who picked the call up, returned in the same answer as the status. Empty means
    // nobody did; one row makes the service drop the call without counting it as missed.
    QJsonArray pickedBy;
    int ringStatusDelayMs = 0;
    bool ringStatusNeverReplies = false;
    QJsonArray prospects;
    // A whole response and not just a token, so a test can swap in a GraphQL error or a null token
    // and exercise the fallback.
    FakeResponse signedAuth = FakeResponse::graphQLData(
        QJsonObject{{QStringLiteral("getSignedAuth_v3"), QJsonObject{{QStringLiteral("auth_token"), QStringLiteral("owner-tok")}}}});

    InboundRig()
    {
        // Ends the process at once. Without a listening server the tests would each run into their
        // timeouts and report failures that say nothing about the cause.
        if (!server.listen())
            qFatal("fake server cannot listen");
        // The addresses have to be overridden before makeService() at the end of this constructor,
        // because the service takes some of them when it is built. Both GraphQL endpoints lead to
        // the same server and differ by path, which is how a test can tell that the token for
        // another tenant was requested from the legacy one.
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), rig.bridge.httpBase());
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server.url(QStringLiteral("/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_LEGACY_GQL"), server.url(QStringLiteral("/legacy/v1/graphql")));
        env.insert(QStringLiteral("QUORBAVINTH_ENVOY"), server.baseUrl());
        env.insert(QStringLiteral("QUORBAVINTH_PELIX"), server.baseUrl());
        Endpoints::overrideForTesting(env);

        server.onGraphQL(QStringLiteral("InsertCallFcmToken"),
                         FakeResponse::graphQLData(QJsonObject{
                             {QStringLiteral("insert_quorbavinth_call_fcm_token"),
                              QJsonObject{{QStringLiteral("affected_rows"), 1}}}}));
        // Answers given as a lambda look at the rig's fields on each request, while answers given
        // as a value, such as the token registration above, are fixed for the rig's lifetime
        // unless a test registers the operation again.
        server.onGraphQL(QStringLiteral("GetSignedAuth"), [this](const RecordedRequest &) { return signedAuth; });
        server.onGraphQL(QStringLiteral("GetCallMetadata"), [this](const RecordedRequest &) {
            FakeResponse r = FakeResponse::graphQLData(
                QJsonObject{{QStringLiteral("quorbavinth_calls_by_pk"), metadataRow}});
            r.delayMs = metadataDelayMs;
            r.neverReply = metadataNeverReplies;
            return r;
        });
        server.onGraphQL(QStringLiteral("GetProspectName"), [this](const RecordedRequest &) {
            return FakeResponse::graphQLData(QJsonObject{{QStringLiteral("quorbavinth_prospects"), prospects}});
        });
        // Serves two callers with one operation: the periodic poll of queued calls and the claim
        // check after a pickup. A test that counts these requests has to know which of the two it
        // is seeing.
        server.onGraphQL(QStringLiteral("RingStatus"), [this](const RecordedRequest &) {
            FakeResponse r = FakeResponse::graphQLData(QJsonObject{
                {QStringLiteral("quorbavinth_calls_by_pk"), QJsonObject{{QStringLiteral("call_status"), ringStatus}}},
                {QStringLiteral("quorbavinth_notified_calls"), pickedBy}});
            r.delayMs = ringStatusDelayMs;
            r.neverReply = ringStatusNeverReplies;
            return r;
        });
        server.onGraphQL(QStringLiteral("UpsertNotifiedCallStatus"),
                         FakeResponse::graphQLData(QJsonObject{
                             {QStringLiteral("insert_quorbavinth_notified_calls"),
                              QJsonObject{{QStringLiteral("affected_rows"), 1}}}}));

        // The manager reports a reply finished in the same call that runs the
        // GraphQL client's callback.
        QObject::connect(&server, &FakeHttpServer::responseWritten, &server, [this](const RecordedRequest &r) {
            // This filter and the one on the reply side below must select the same requests,
            // because waitForAnswerHandled() compares the two totals. Both GraphQL paths end this
            // way; the notification gateway's requests on the same server do not and stay out of
            // both counts.
            if (r.path.endsWith(QLatin1String("/graphql")))
                written.append(r);
        });
        QObject::connect(&nam, &QNetworkAccessManager::finished, &nam, [this](QNetworkReply *reply) {
            if (reply->url().path().endsWith(QLatin1String("/graphql")))
                ++graphQLRepliesHandled;
        });

        // With "available" an unflagged call is answered on arrival if the controller is idle. A
        // test that wants calls to stay in the queue sets another presence, flags the call as
        // queued or keeps the controller busy.
        rig.store->setPresenceMode(QStringLiteral("available"));
        makeService();
    }
    ~InboundRig()
    {
        // The spies go before the service they watch, so signals from its destruction are not
        // recorded. The service goes before the network manager, the GraphQL client and the store
        // it points to.
        rings.reset();
        changes.reset();
        missed.reset();
        service.reset();
    }

    // Builds a new service with its spies and drops the old one. Signal spies a test creates
    // itself must come after this call, since they would otherwise watch an object that is gone.
    // The new service is constructed before the old one is destroyed, so both exist for a moment.
    void makeService()
    {
        rings.reset();
        changes.reset();
        missed.reset();
        service = std::make_unique<IncomingCallService>(&nam, &gql, rig.store.get(), rig.call.get());
        // Short delays keep the tests quick, and several sleeps below are sized by them: 100 ms is
        // "longer than the ring delay" only while this is 50. The poll interval is left alone
        // here, so tests that need polls shorten it themselves.
        service->setRingDelayMs(50);
        service->notificationClient()->setReconnectDelays(40, 200);
        rings = std::make_unique<QSignalSpy>(service.get(), &IncomingCallService::ringStarted);
        changes = std::make_unique<QSignalSpy>(service.get(), &IncomingCallService::changed);
        missed = std::make_unique<QSignalSpy>(service.get(), &IncomingCallService::missedLogged);
    }

    // Waits until the server has written an answer to an operation (for one
    // call id, when given) and the program has handled every GraphQL answer
    // written so far.
    bool waitForAnswerHandled(const QString &op, const QString &callId = QString())
    {
        // An empty call id accepts an answer for any call. Only the "id" variable is compared,
        // which is the name the metadata and ring-status queries use; operations that send
        // "call_id" cannot be waited for by call.
        const auto answered = [&] {
            for (const RecordedRequest &r : written) {
                const QJsonObject v = r.variables();
                if (r.operationName == op
                    && (callId.isEmpty() || v.value(QStringLiteral("id")).toString() == callId))
                    return true;
            }
            return false;
        };
        if (!QTest::qWaitFor(answered, kEventWaitMs))
            return false;
        // Taken after the wanted answer was found, so the total includes it. If it was the third
        // of five written answers, waiting until five replies are handled covers it without
        // matching replies to requests.
        const int count = int(written.size());
        return QTest::qWaitFor([&] { return graphQLRepliesHandled >= count; }, kEventWaitMs);
    }

    Store &store() { return *rig.store; }
    CallController &call() { return *rig.call; }

    // Starts the service and waits until its new notification stream is open.
    bool startAndStream()
    {
        // Counted before start() so that a restart after stop() is not satisfied by the earlier
        // stream. Two waits follow, because the gateway can know the new stream before the server
        // lists it as open, and a notification can only be pushed down an open one.
        const int before = gateway.streamCount();
        service->start();
        return QTest::qWaitFor([&] { return gateway.streamCount() > before && gateway.currentStream() > 0; }, kEventWaitMs)
            && QTest::qWaitFor([&] { return server.openStreamIds().contains(gateway.currentStream()); }, kEventWaitMs);
    }
    bool push(const QString &callId, const QJsonObject &details = QJsonObject(), const QString &clientId = QString())
    {
        // Empty details are sent as an empty string and not as "{}", which is the case of a
        // notification without details. An empty client id leaves the owner open, and the service
        // then falls back to the active client.
        return gateway.pushNotification(callId, clientId, QStringLiteral("incoming_call"),
                                        details.isEmpty() ? QString() : detailsJson(details));
    }
    int queued() const { return service->count(); }
    const IncomingCall *entry(const QString &callId) const
    {
        // One static object serves all callers: a returned pointer shows the entry as it was at
        // the time of the call, and the next successful lookup overwrites it. Code that needs the
        // values for longer copies the object, and code that expects a change has to call this
        // again. A call that is not queued gives null.
        static IncomingCall copy;
        for (const IncomingCall &c : service->queuedCalls()) {
            if (c.callId == callId) {
                copy = c;
                return &copy;
            }
        }
        return nullptr;
    }
    QList<RecordedRequest> requests(const QString &op, const QString &callId = QString()) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : server.requestsFor(op)) {
            const QJsonObject v = r.variables();
            // Queries name the call "id" and the status upsert names it "call_id", so both are
            // tried. An empty call id returns every request of the operation.
            if (callId.isEmpty() || v.value(QStringLiteral("id")).toString() == callId
                || v.value(QStringLiteral("call_id")).toString() == callId)
                out.append(r);
        }
        return out;
    }
    QStringList upsertStatuses(const QString &callId) const
    {
        // Returns the whole list so that a comparison checks the number of upserts too: equal to
        // {"picked"} means exactly one status was recorded and it was that one.
        QStringList out;
        for (const RecordedRequest &r : requests(QStringLiteral("UpsertNotifiedCallStatus"), callId))
            out << r.variables().value(QStringLiteral("status")).toString();
        return out;
    }
    // Index of the bridge connection for a call id, -1 when none.
    int bridgeConnectionFor(const QString &callId) const
    {
        for (int i = 0; i < rig.bridge.connectionCount(); ++i) {
            // Full decoding is needed to find ids with reserved characters, such as the one in the
            // reject test, where a partly decoded value would not compare equal. The first match
            // wins, and the result must be checked against -1 before it is used as an index.
            if (QUrlQuery(rig.bridge.connection(i).url).queryItemValue(QStringLiteral("callId"), QUrl::FullyDecoded)
                == callId)
                return i;
        }
        return -1;
    }
    // An outbound call that keeps the controller busy.
    bool makeControllerBusy()
    {
        // Waits for "ringing" because the request alone does not yet occupy the controller. From
        // that state on, a call that arrives is queued and not answered.
        rig.dialAndCreate(QStringLiteral("out-1"));
        return QTest::qWaitFor([&] { return call().state() == QLatin1String("ringing"); }, kEventWaitMs);
    }
    bool endOutboundCall()
    {
        // Hanging up a call that was never answered leads back to "idle" without finishWrapup().
        // The wait matters because the service turns to its queue when the controller is free
        // again.
        call().hangup();
        return QTest::qWaitFor([&] { return call().state() == QLatin1String("idle"); }, kEventWaitMs);
    }
};

// The rig in "t" is rebuilt for each test function and each data row, so nothing queued, recorded
// or configured on it carries over. Tests may replace answers and shorten intervals freely for
// that reason.
class TestIncomingService : public QObject
{
    Q_OBJECT

    std::unique_ptr<InboundRig> t;

private slots:
    // Must run once per process. A second installation would return captureMessage itself as the
    // previous handler, and the first log line after that would call it without end.
    void initTestCase() { g_previousHandler = qInstallMessageHandler(captureMessage); }
    // Runs before each test function and each data row. The log is process-wide, so it is emptied
    // here; otherwise lines of the previous test, including those from its teardown, would add to
    // the exact counts.
    void init()
    {
        g_log.clear();
        t = std::make_unique<InboundRig>();
    }
    void cleanup() { t.reset(); }

    // --- registration and the stream ---

    void startRegistersAndSubscribes()
    {
        {
            // The inner scope destroys the settings object before makeService() runs, which writes
            // the value out so that the new service can read it.
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kOrganizationName),
                               QString::fromLatin1(kSettingsApplication));
            settings.setValue(QStringLiteral("pelix_api_key"), QStringLiteral("custom-key-1"));
        }
        t->makeService(); // reads the routing service's key and address
        // Created after makeService(), on the service that will really run. The counts it is
        // compared with further down add up over the whole test.
        QSignalSpy connectedChanges(t->service.get(), &IncomingCallService::connectedChanged);
        const QString userId = t->store().authId();
        const QString deviceId = t->store().deviceId();
        QVERIFY(t->startAndStream());
        QVERIFY(t->service->connected());
        QCOMPARE(connectedChanges.count(), 1);

        const QList<RecordedRequest> regs = t->server.requestsFor(QStringLiteral("InsertCallFcmToken"));
        QVERIFY(!regs.isEmpty());
        QCOMPARE(regs.first().path, QStringLiteral("/v1/graphql"));
        QCOMPARE(regs.first().bearer(), QStringLiteral("own-token"));
        // Compares all variables at once, so an extra or missing one fails too. The token is
        // derived and not issued: a device id "d1" would register as "desktop-grpc-d1", which ties
        // the registration to the device and not to the session.
        QCOMPARE(regs.first().variables(),
                 (QJsonObject{{QStringLiteral("platform"), QStringLiteral("app.quorbavinth.com")},
                              {QStringLiteral("token"), QStringLiteral("desktop-grpc-") + deviceId},
                              {QStringLiteral("type"), QStringLiteral("website")},
                              {QStringLiteral("client_id"), userId},
                              {QStringLiteral("device_id"), deviceId}}));
        const RecordedRequest add = t->gateway.addConnectionRequests().value(0);
        QCOMPARE(add.bearer(), QStringLiteral("own-token"));
        // The request body carries the user id in field 1 and the device id in field 2. Both are
        // plain text, so swapping them would go unnoticed without checking each by its number.
        QCOMPARE(FakeNotificationGateway::requestField(add.body, 1), userId);
        QCOMPARE(FakeNotificationGateway::requestField(add.body, 2), deviceId);

        // Heartbeats are acknowledged with the key from the settings.
        QVERIFY(t->gateway.pushHeartbeat());
        QTRY_COMPARE(t->gateway.ackRequests().size(), 1);
        QCOMPARE(t->gateway.ackRequests().first().header("x-api-key"), QByteArray("custom-key-1"));

        // The admin's tenant joins the periodic re-registration, with the own id.
        t->service->registerForClient(QStringLiteral("admin-7"));
        QTRY_COMPARE(t->server.requestsFor(QStringLiteral("InsertCallFcmToken")).size(), 2);
        // Drops the two registrations made so far, so that what arrives next comes from the
        // periodic timer.
        t->server.clearRequests();
        t->service->setReRegisterIntervalMs(150);
        QTRY_VERIFY(t->server.requestsFor(QStringLiteral("InsertCallFcmToken")).size() >= 2);
        // A set, because the order of the two registrations within one period does not matter. Two
        // requests can only equal a set of two ids if each id was sent once, which shows that the
        // own id was not replaced by the admin's.
        QSet<QString> tick;
        for (const RecordedRequest &r : t->server.requestsFor(QStringLiteral("InsertCallFcmToken")).mid(0, 2))
            tick.insert(r.variables().value(QStringLiteral("client_id")).toString());
        QCOMPARE(tick, (QSet<QString>{userId, QStringLiteral("admin-7")}));

        // A refreshed token reaches the stream client's next request.
        t->store().updateTokens(QStringLiteral("fresh-token"), QStringLiteral("refresh"), userId);
        // Replaces the token while the stream stays open. The new value shows up on the wire only
        // with the next request, which is why the test then breaks the stream and looks at the
        // reconnect.
        t->service->updateStreamToken();
        QCOMPARE(t->service->notificationClient()->currentToken(), QStringLiteral("fresh-token"));

        // The stream dropping clears "connected"; the reconnect sets it again.
        QVERIFY(t->gateway.abortStream());
        // The signal fires on each change: 1 for the first connection, 2 for the drop and 3 for
        // the reconnect. Waiting for 3 therefore proves that "connected" went false in between,
        // which a check of the final state could miss.
        QTRY_COMPARE(connectedChanges.count(), 3);
        QVERIFY(t->service->connected());
        QCOMPARE(t->gateway.addConnectionRequests().last().bearer(), QStringLiteral("fresh-token"));

        // Stop: no stream, no registration, and the admin id is forgotten.
        t->service->stop();
        QVERIFY(!t->service->connected());
        // The stop is the fourth change, and it has been signalled by the time stop() returns, so
        // no wait is needed.
        QCOMPARE(connectedChanges.count(), 4);
        // Registrations sent before the stop may still be on their way: a new
        // token tells any sent after it apart. The reconnect's registration
        // with the gateway was answered before "connected" came back.
        const int addConnectionsBefore = int(t->gateway.addConnectionRequests().size());
        t->store().updateTokens(QStringLiteral("after-stop-token"), QStringLiteral("refresh"), userId);
        // Several re-registration periods and reconnect delays.
        QTest::qWait(400);
        for (const RecordedRequest &r : t->server.requestsFor(QStringLiteral("InsertCallFcmToken")))
            QVERIFY(r.bearer() != QLatin1String("after-stop-token"));
        QCOMPARE(int(t->gateway.addConnectionRequests().size()), addConnectionsBefore);
        t->server.clearRequests();
        t->service->start();
        QTRY_VERIFY(!t->server.requestsFor(QStringLiteral("InsertCallFcmToken")).isEmpty());
        // Time for a registration of the forgotten admin id to arrive.
        QTest::qWait(400);
        // Only the own id may appear after a restart. An additional tenant therefore has to be
        // passed to registerForClient() again after each stop.
        for (const RecordedRequest &r : t->server.requestsFor(QStringLiteral("InsertCallFcmToken")))
            QCOMPARE(r.variables().value(QStringLiteral("client_id")).toString(), userId);
    }

    // Without a signed-in user there is neither an id to register nor a token to send, so start()
    // has to return before its first request.
    void startWithoutSession()
    {
        t->store().clearAuth();
        t->service->start();
        // Checked without a wait, because start() decides this before it returns. Only the proof
        // that nothing was sent needs time.
        QVERIFY(logCount(QStringLiteral("[Incoming] start() skipped — no auth")) == 1);
        // Time for anything start() sent to reach the server.
        QTest::qWait(100);
        QVERIFY(t->server.requests().isEmpty());
    }

    // --- queue and answer policy ---

    void arrivalWithIdleController_data()
    {
        // The rule behind the rows: a call is answered on arrival only when the presence is
        // "available" and the notification is not flagged as queued. The ringtone depends on
        // "away" alone, whatever the flag says.
        QTest::addColumn<QString>("presence");
        QTest::addColumn<bool>("queuedFlag");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("ringtone");
        QTest::newRow("available answers") << "available" << false << true << false;
        QTest::newRow("available, flagged queued, waits") << "available" << true << false << false;
        QTest::newRow("away rings") << "away" << false << false << true;
        QTest::newRow("away, flagged queued, rings") << "away" << true << false << true;
        QTest::newRow("dnd waits silently") << "dnd" << false << false << false;
        QTest::newRow("dnd, flagged queued, waits silently") << "dnd" << true << false << false;
    }
    // Takes one call through an idle controller. The answered branch follows it to the bridge and
    // to the records of the pickup; the other branch checks that it stays queued, is announced
    // once and takes nothing from the controller.
    void arrivalWithIdleController()
    {
        QFETCH(QString, presence);
        QFETCH(bool, queuedFlag);
        QFETCH(bool, answered);
        QFETCH(bool, ringtone);
        t->store().setPresenceMode(presence);
        QVERIFY(t->startAndStream());

        // Numbers lose their leading zeros on the way in, so "0919876543210" has to appear as
        // "919876543210" in the controller and in the announcement.
        QVERIFY(t->push(QStringLiteral("c-1"),
                        QJsonObject{{QStringLiteral("caller_number"), QStringLiteral("0919876543210")},
                                    {QStringLiteral("queued"), queuedFlag}}));
        if (answered) {
            QTRY_VERIFY(t->bridgeConnectionFor(QStringLiteral("c-1")) >= 0);
            const QUrlQuery q(t->rig.bridge.connection(t->bridgeConnectionFor(QStringLiteral("c-1"))).url);
            QCOMPARE(q.queryItemValue(QStringLiteral("sampleRate")), QStringLiteral("8000"));
            QCOMPARE(q.queryItemValue(QStringLiteral("transcriptionLanguage")), QStringLiteral("hi"));
            QCOMPARE(t->call().direction(), QStringLiteral("inbound"));
            QCOMPARE(t->call().callId(), QStringLiteral("c-1"));
            QCOMPARE(t->call().number(), QStringLiteral("919876543210"));
            QCOMPARE(t->call().agentName(), QStringLiteral("Incoming call"));
            QCOMPARE(t->queued(), 0);
            // Owner tenant and token went to the controller: its hang-up carries them.
            t->call().hangup();
            QCOMPARE(t->rig.backend.hangUps.size(), 1);
            QCOMPARE(t->rig.backend.hangUps.first().clientId, t->store().authId());
            QCOMPARE(t->rig.backend.hangUps.first().token, QStringLiteral("own-token"));
            // The pickup is recorded with the agent's own id and token.
            QTRY_COMPARE(t->upsertStatuses(QStringLiteral("c-1")), QStringList{QStringLiteral("picked")});
            const RecordedRequest up = t->requests(QStringLiteral("UpsertNotifiedCallStatus")).first();
            QCOMPARE(up.bearer(), QStringLiteral("own-token"));
            QCOMPARE(up.variables().value(QStringLiteral("client_id")).toString(), t->store().authId());
            // This single query is the pickup's claim check and not a poll, since the call has
            // left the queue by now.
            QTRY_COMPARE(t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-1")).size(), 1);
            // Longer than the ring delay (50 ms): an answered call never rings.
            QTest::qWait(100);
            QCOMPARE(t->rings->count(), 0);
        } else {
            // The end of the enrichment notifies the call once, whatever the presence.
            QTRY_COMPARE(t->rings->count(), 1);
            QCOMPARE(t->rings->first().at(0).toString(), QStringLiteral("919876543210"));
            // With no name in the details and none found by enrichment, the announcement falls
            // back to "Incoming".
            QCOMPARE(t->rings->first().at(1).toString(), QStringLiteral("Incoming"));
            // Longer than the ring delay: a second ring would show meanwhile.
            QTest::qWait(150);
            QCOMPARE(t->rings->count(), 1);
            QCOMPARE(t->queued(), 1);
            // True for the silent "dnd" rows as well: it says that a call is waiting, not that a
            // ringtone is playing.
            QVERIFY(t->service->ringing());
            QCOMPARE(t->call().state(), QStringLiteral("idle"));
            QCOMPARE(t->rig.bridge.connectionCount(), 0);
            QVERIFY(t->upsertStatuses(QStringLiteral("c-1")).isEmpty());
        }
        QCOMPARE(ringtoneStarts(), ringtone ? 1 : 0);
    }

    // Separates the two reactions to a call in "away": the ringtone starts on arrival, while
    // ringStarted waits for the ring delay. The real delay is restored here so that the gap
    // between them can be measured.
    void awayRingsAfterDelayOnce()
    {
        t->service->setRingDelayMs(IncomingCallService::kRingDelayMs);
        t->metadataNeverReplies = true; // the delayed ring comes first
        t->store().setPresenceMode(QStringLiteral("away"));
        QVERIFY(t->startAndStream());
        QElapsedTimer since;
        since.start();
        QVERIFY(t->push(QStringLiteral("c-1"), QJsonObject{{QStringLiteral("phone_from"), QStringLiteral("98765")},
                                                           {QStringLiteral("caller_name"), QStringLiteral("Meera")}}));
        QTRY_COMPARE(t->queued(), 1);
        QCOMPARE(ringtoneStarts(), 1);
        // Sent without details on purpose. If the duplicate replaced the first entry, the number
        // and name checked below would be lost.
        QVERIFY(t->push(QStringLiteral("c-1"))); // a duplicate changes nothing
        QTRY_COMPARE(logCount(QStringLiteral("[Incoming] duplicate notification, ignoring")), 1);
        QCOMPARE(t->changes->count(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(t->rings->count(), 1, 4000);
        // The clock was started before the push, so the measured time cannot be shorter than the
        // true delay. The 100 ms of slack allow for a timer that fires slightly early.
        QVERIFY2(since.elapsed() >= IncomingCallService::kRingDelayMs - 100, qPrintable(QString::number(since.elapsed())));
        QCOMPARE(t->rings->first().at(0).toString(), QStringLiteral("98765"));
        QCOMPARE(t->rings->first().at(1).toString(), QStringLiteral("Meera"));
        QCOMPARE(ringtoneStarts(), 1);
        QCOMPARE(t->queued(), 1);
        // Presence changes do not notify a call twice.
        t->service->onPresenceChanged();
        QCOMPARE(t->rings->count(), 1);
    }

    // Follows a call that arrives during another one: it waits in silence, survives an answer
    // attempt that the controller refuses, and is answered without further input once the
    // controller is idle.
    void availableWaitsWhileBusyThenAnswers()
    {
        QVERIFY(t->startAndStream());
        QVERIFY(t->makeControllerBusy());
        QVERIFY(t->push(QStringLiteral("c-2")));
        QTRY_COMPARE_WITH_TIMEOUT(t->queued(), 1, kEventWaitMs);
        // Enrichment ends while busy: marked notified without an OS notification.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("[Incoming] on a call — queued silently (no OS notification) for")), 1, kEventWaitMs);
        QCOMPARE(t->rings->count(), 0);

        // An answer refused by the busy controller leaves the call queued and unrecorded.
        t->service->accept(QStringLiteral("c-2"));
        QCOMPARE(t->queued(), 1);
        QCOMPARE(logCount(QStringLiteral("[Call] answerInbound DROPPED — controller busy")), 1);
        QVERIFY(t->upsertStatuses(QStringLiteral("c-2")).isEmpty());

        QVERIFY(t->endOutboundCall());
        QTRY_VERIFY_WITH_TIMEOUT(t->bridgeConnectionFor(QStringLiteral("c-2")) >= 0, kEventWaitMs);
        QCOMPARE(t->queued(), 0);
        // Still zero after the answer, because the call was marked as notified while the line was
        // busy.
        QCOMPARE(t->rings->count(), 0);
        QCOMPARE(ringtoneStarts(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(t->upsertStatuses(QStringLiteral("c-2")), QStringList{QStringLiteral("picked")}, kEventWaitMs);
    }

    // In "away" a freed controller does not take the waiting call; the service starts the ringtone
    // and leaves the decision to the user.
    void awayWhileBusyRingsWhenIdle()
    {
        t->store().setPresenceMode(QStringLiteral("away"));
        QVERIFY(t->startAndStream());
        QVERIFY(t->makeControllerBusy());
        QVERIFY(t->push(QStringLiteral("c-3")));
        // Waits for the line logged at the end of enrichment. The line checked next is logged on
        // arrival, so it must already be there.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("[Incoming] on a call — queued silently (no OS notification) for")), 1, kEventWaitMs);
        QCOMPARE(logCount(QStringLiteral("[Incoming] on a call — queuing new call silently (no ring)")), 1);
        QCOMPARE(ringtoneStarts(), 0);

        QVERIFY(t->endOutboundCall());
        // Idle again: the ringtone starts and the overlay shows the call, but
        // the call was notified already.
        QTRY_COMPARE_WITH_TIMEOUT(ringtoneStarts(), 1, kEventWaitMs);
        QCOMPARE(logCount(QStringLiteral("[Incoming] processing queued call (Away) — ringing")), 1);
        QCOMPARE(t->queued(), 1);
        // Longer than the ring delay: the call was notified while busy.
        QTest::qWait(100);
        QCOMPARE(t->rings->count(), 0);
        QCOMPARE(t->bridgeConnectionFor(QStringLiteral("c-3")), -1);
    }

    // Covers the two events that could make a waiting call ring or be answered in "dnd": a
    // presence notification and the end of the current call. Neither may have an effect until the
    // presence really changes.
    void dndNeverRings()
    {
        t->store().setPresenceMode(QStringLiteral("dnd"));
        QVERIFY(t->startAndStream());
        QVERIFY(t->makeControllerBusy());
        QVERIFY(t->push(QStringLiteral("c-4")));
        QTRY_COMPARE(t->queued(), 1);
        t->service->onPresenceChanged();
        QVERIFY(t->endOutboundCall());
        // Time for the queued call to be taken up after the call ended.
        QTest::qWait(200);
        QCOMPARE(ringtoneStarts(), 0);
        QCOMPARE(t->queued(), 1);
        QCOMPARE(t->bridgeConnectionFor(QStringLiteral("c-4")), -1);

        // Leaving "dnd" for "away" rings the waiting call.
        t->store().setPresenceMode(QStringLiteral("away"));
        t->service->onPresenceChanged();
        // Compared directly, since onPresenceChanged() starts the ringtone before it returns.
        QCOMPARE(ringtoneStarts(), 1);
    }

    void numberAndNameFromDetails_data()
    {
        // The rows fix an order of keys: "caller_number" comes before "phone_from", and
        // "caller_name" before "name". An empty or non-text value counts as absent and the next
        // key is tried, so a numeric caller_number gives way to "phone" with "44". Zeros are
        // stripped from the front only, which turns "00441234" into "441234"; a number made of
        // zeros alone leaves nothing and is shown as "Incoming call".
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        const auto json = [](const QJsonObject &o) { return detailsJson(o); };
        QTest::newRow("caller_number first")
            << json({{"phone_from", "111"}, {"caller_number", "222"}, {"caller_name", "A"}, {"name", "B"}}) << "222"
            << "A";
        QTest::newRow("empty phone_from, from with two zeros")
            << json({{"phone_from", ""}, {"from", "00441234"}, {"name", "B"}}) << "441234" << "B";
        QTest::newRow("customer_number last") << json({{"customer_number", "0333"}}) << "333" << "";
        QTest::newRow("zeros only") << json({{"phone", "000"}}) << "Incoming call" << "";
        QTest::newRow("no number key") << json({{"caller_name", "C"}}) << "Incoming call" << "C";
        QTest::newRow("non-text values") << json({{"caller_number", 98765}, {"caller_name", true}, {"phone", "44"}})
                                         << "44" << "";
        QTest::newRow("not an object") << QStringLiteral("[1,2]") << "Incoming call" << "";
        QTest::newRow("malformed") << QStringLiteral("{not json") << "Incoming call" << "";
        QTest::newRow("none") << QString() << "Incoming call" << "";
    }
    // Checks what can be read from a notification before the backend has said anything. "dnd"
    // keeps the call in the queue, and the unanswered metadata query keeps enrichment from
    // changing its values.
    void numberAndNameFromDetails()
    {
        QFETCH(QString, details);
        QFETCH(QString, number);
        QFETCH(QString, name);
        t->store().setPresenceMode(QStringLiteral("dnd"));
        t->metadataNeverReplies = true;
        QVERIFY(t->startAndStream());
        // Uses the type "call", where push() sends "incoming_call": the service has to accept
        // both. Unusable details must not cost the call either, so it is queued in the malformed
        // rows too.
        QVERIFY(t->gateway.pushNotification(QStringLiteral("c-5"), QString(), QStringLiteral("call"), details));
        QTRY_COMPARE(t->queued(), 1);
        QCOMPARE(t->service->callerNumber(), number);
        QCOMPARE(t->service->callerName(), name);
        const QVariantMap projected = t->service->incomingCalls().value(0).toMap();
        // The map is compared as a whole, so the list for the interface must hold these three
        // values and nothing more. The owner id, the token and the language stay in the entry and
        // are read from there below.
        QCOMPARE(projected, (QVariantMap{{QStringLiteral("callId"), QStringLiteral("c-5")},
                                         {QStringLiteral("number"), number},
                                         {QStringLiteral("name"), name}}));
        QCOMPARE(t->entry(QStringLiteral("c-5"))->ownerClientId, t->store().authId());
        QCOMPARE(t->entry(QStringLiteral("c-5"))->language, QStringLiteral("hi"));
    }

    // Refusing a call means opening its bridge socket and closing it again. The id holds
    // characters with a meaning in URLs: unescaped, "&" would start a new parameter and "#" would
    // cut the rest off.
    void rejectOpensAndClosesBridgeSocket()
    {
        const QString oddId = QStringLiteral("c&x=1#y +z");
        QVERIFY(t->startAndStream());
        // The queued flag keeps both calls waiting although the presence is "available" and the
        // controller is idle, so there are two entries to choose from.
        QVERIFY(t->push(oddId, QJsonObject{{QStringLiteral("queued"), true}}));
        QVERIFY(t->push(QStringLiteral("c-7"), QJsonObject{{QStringLiteral("queued"), true}}));
        QTRY_COMPARE(t->queued(), 2);
        QCOMPARE(t->rig.bridge.connectionCount(), 0);

        t->service->reject(); // the first queued call
        QCOMPARE(t->queued(), 1);
        // Two connections: one opened to refuse the first call, and one for the second call, which
        // is answered as soon as the queue moves on.
        QTRY_COMPARE(t->rig.bridge.connectionCount(), 2);
        const FakeMediaBridge::Connection &refused = t->rig.bridge.connection(t->bridgeConnectionFor(oddId));
        QCOMPARE(refused.url.path(), QStringLiteral("/ws"));
        const QUrlQuery q(refused.url);
        QCOMPARE(q.queryItemValue(QStringLiteral("callId"), QUrl::FullyDecoded), oddId);
        QCOMPARE(q.queryItemValue(QStringLiteral("sampleRate")), QStringLiteral("8000"));
        QCOMPARE(q.queryItemValue(QStringLiteral("transcriptionLanguage")), QStringLiteral("hi"));
        // Exactly three parameters shows that the "&" and "=" inside the id did not split it into
        // more.
        QCOMPARE(q.queryItems().size(), 3);
        QTRY_VERIFY(t->rig.bridge.connection(t->bridgeConnectionFor(oddId)).closed);
        // 1000 is the WebSocket code for a normal closure, so the bridge sees a deliberate end and
        // not a lost connection.
        QCOMPARE(t->rig.bridge.connection(t->bridgeConnectionFor(oddId)).closeCode, 1000);

        // The call left the queue, so the waiting flagged call is answered.
        QVERIFY(t->bridgeConnectionFor(QStringLiteral("c-7")) >= 0);
        QTRY_COMPARE(t->queued(), 0);
        // A refusal by the user is neither a pickup nor a missed call: no status is sent to the
        // backend and nothing is added to the call log.
        QVERIFY(t->upsertStatuses(oddId).isEmpty());
        QVERIFY(t->store().callLog().isEmpty() || t->rig.callLogIds().indexOf(oddId) < 0);

        // Without calls, accept and reject do nothing.
        t->service->reject();
        t->service->accept();
        t->service->accept(QStringLiteral("unknown"));
    }

    // Another agent wins the call this one was connecting to. The controller must not stay blocked
    // by it, and the next call in the queue has to get its turn.
    void answeredElsewhereMovesToNextCall()
    {
        // The WebRTC transport is a fake that the test can drive, which makes it possible to
        // refuse the call with a chosen reason.
        t->rig.useWebRtc();
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-8")));
        QTRY_VERIFY_WITH_TIMEOUT(t->rig.transport(), kEventWaitMs);
        QCOMPARE(t->rig.transport()->callId, QStringLiteral("c-8"));
        QVERIFY(t->push(QStringLiteral("c-9")));
        // The second call waits because the controller is busy with the first, not because of its
        // flag or the presence.
        QTRY_COMPARE_WITH_TIMEOUT(t->queued(), 1, kEventWaitMs);

        QSignalSpy elsewhere(&t->call(), &CallController::answeredElsewhere);
        t->rig.transport()->reject(QStringLiteral("answered by another agent"));
        QCOMPARE(elsewhere.count(), 1);
        QCOMPARE(t->call().state(), QStringLiteral("completed"));
        // The controller stays in "completed" until the wrap-up is finished, so the queue does not
        // move before this call.
        t->call().finishWrapup(); // what the window does on that signal
        QTRY_COMPARE_WITH_TIMEOUT(t->rig.transports.size(), 2, kEventWaitMs);
        QCOMPARE(t->rig.transport()->callId, QStringLiteral("c-9"));
        QCOMPARE(t->queued(), 0);
    }

    // Stops the service while each kind of pending work exists: a delayed ring, an unfinished
    // enrichment, running polls and a ringtone.
    void stopClearsEverything()
    {
        t->store().setPresenceMode(QStringLiteral("away"));
        t->service->setRingPollIntervalMs(50);
        // The delayed ring and the enrichment would both end after the stop.
        t->service->setRingDelayMs(400);
        t->metadataDelayMs = 400;
        // Each entry's poll stays in flight, so no further poll can start
        // before the stop, and both have reached the server before it: any
        // RingStatus seen after the stop is a poll the stop left running.
        t->ringStatusNeverReplies = true;
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-10")));
        QVERIFY(t->push(QStringLiteral("c-11")));
        QTRY_COMPARE(t->queued(), 2);
        // At least one, because the test does not depend on whether the second call starts the
        // ringtone again.
        QVERIFY(ringtoneStarts() >= 1);
        QTRY_COMPARE(t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-10")).size(), 1);
        QTRY_COMPARE(t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-11")).size(), 1);
        const int changesBefore = int(t->changes->count());

        t->service->stop();
        QCOMPARE(t->queued(), 0);
        QVERIFY(!t->service->ringing());
        QCOMPARE(t->service->callerNumber(), QString());
        // One signal for clearing the whole queue, not one for each of the two calls.
        QCOMPARE(t->changes->count(), changesBefore + 1);
        QVERIFY(!t->service->connected());
        QVERIFY(!t->service->notificationClient()->isStreamOpen());
        // Forgets the polls sent before the stop, so that any request found after the sleep was
        // sent after it.
        t->server.clearRequests();
        // Nothing may happen now, so there is no event to wait on: the window
        // outlasts the delayed ring, the enrichment and several poll periods.
        QTest::qWait(600);
        QVERIFY(t->server.requestsFor(QStringLiteral("RingStatus")).isEmpty());
        QVERIFY(t->server.requestsFor(QStringLiteral("UpsertNotifiedCallStatus")).isEmpty());
        QCOMPARE(t->rings->count(), 0);
        QCOMPARE(t->rig.bridge.connectionCount(), 0);

        // A second stop with nothing queued emits nothing.
        t->service->stop();
        QCOMPARE(t->changes->count(), changesBefore + 1);
    }

    // Quitting: a call announced while the "not ready" push is on its way
    // is not answered (answering would take it from other agents, and the
    // process is about to end).
    void nothingAnsweredWhileQuitting()
    {
        // The presence is "available" and the controller is idle, so this call would be answered
        // at once in normal operation. Only the quit sequence can be the reason that it is not.
        QVERIFY(t->startAndStream());
        AvailabilityService availability(&t->gql, &t->store());
        bool announced = false;
        t->server.on(QStringLiteral("/set_availability"), [&](const RecordedRequest &r) {
            // The call is announced while the program waits for this answer.
            if (r.query.queryItemValue(QStringLiteral("ready")) == QLatin1String("false") && !announced) {
                // Set before the push so that a repeated "not ready" request cannot announce the
                // call a second time.
                announced = true;
                t->push(QStringLiteral("c-quit"));
            }
            FakeResponse resp = FakeResponse::json(QJsonObject());
            // Holds the answer back long enough for the notification to reach the service while
            // prepareForQuit() is still waiting. It is well below the 10000 passed there.
            resp.delayMs = 1500;
            return resp;
        });
        prepareForQuit(t->service.get(), &t->call(), &availability, 10000);
        QVERIFY(announced);
        // Shows that the readiness answer came in before prepareForQuit() returned, so the call
        // was announced within the time the test is about.
        QCOMPARE(availability.pendingReadinessPushes(), 0);
        QCOMPARE(t->call().state(), QStringLiteral("idle"));
        QCOMPARE(t->queued(), 0);
        QCOMPARE(t->rig.bridge.connectionCount(), 0);
        QVERIFY(t->upsertStatuses(QStringLiteral("c-quit")).isEmpty());
    }

    // A reply of an earlier sign-in never touches a call queued after it.
    void staleRepliesAfterStopDropped()
    {
        // Overlaps two sign-ins: the metadata query of the first is answered only after the second
        // has queued the same call. The old answer carries another number and an agent, so it
        // would leave visible traces if it were applied.
        t->store().setPresenceMode(QStringLiteral("dnd"));
        t->metadataRow = gqlRow(QStringLiteral("ringing"), QStringLiteral("inbound"), QStringLiteral("5550001"),
                                QString(), QStringLiteral("ag-1"), QStringLiteral("Old agent"));
        t->metadataDelayMs = 400;
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-12"), QJsonObject{{QStringLiteral("phone"), QStringLiteral("777")}},
                        QStringLiteral("tenant-9")));
        // The first query must have reached the server before the stop. Its delay and its answer
        // are fixed at that moment, so the change to "never replies" below affects only the second
        // query.
        QTRY_COMPARE(t->server.requestsFor(QStringLiteral("GetCallMetadata")).size(), 1);
        QCOMPARE(t->server.requestsFor(QStringLiteral("GetCallMetadata")).first().bearer(), QStringLiteral("owner-tok"));

        t->service->stop();
        t->metadataNeverReplies = true;
        QVERIFY(t->startAndStream());
        // The same call id as before, on purpose: comparing ids would not tell the old reply from
        // a current one, so the service has to know which sign-in a reply belongs to.
        QVERIFY(t->push(QStringLiteral("c-12"), QJsonObject{{QStringLiteral("phone"), QStringLiteral("777")}},
                        QStringLiteral("tenant-9")));
        QTRY_COMPARE(t->queued(), 1);
        const int changesBefore = int(t->changes->count());
        // The first sign-in's metadata answer (the only one ever written) has
        // been handled.
        QVERIFY(t->waitForAnswerHandled(QStringLiteral("GetCallMetadata")));
        QCOMPARE(t->entry(QStringLiteral("c-12"))->number, QStringLiteral("777"));
        QCOMPARE(t->entry(QStringLiteral("c-12"))->agentId, QString());
        QCOMPARE(t->changes->count(), changesBefore);
        // Zero also shows that the old answer did not count as the end of the new call's
        // enrichment, which would have announced it.
        QCOMPARE(t->rings->count(), 0);
    }

    // --- enrichment ---

    void enrichmentWithOwnerToken()
    {
        // Follows the whole chain for a call of another tenant: a token for that tenant is
        // requested with the own token, the metadata query uses it, the row names the final owner,
        // and the prospect lookup runs under that owner. The call is announced when the chain has
        // ended.
        t->store().setPresenceMode(QStringLiteral("dnd"));
        t->metadataRow = gqlRow(QStringLiteral("Ringing"), QStringLiteral("inbound"), QStringLiteral("009876543210"),
                                QStringLiteral("555"), QStringLiteral("ag-1"), QStringLiteral("Ava"),
                                QStringLiteral("tenant-owner"));
        t->prospects = QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Priya")}}};
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-13"), QJsonObject(), QStringLiteral("tenant-x")));
        QTRY_COMPARE(t->rings->count(), 1);
        QCOMPARE(t->rings->first().at(0).toString(), QStringLiteral("9876543210"));
        // The prospect's name wins over the agent's name, although the row contains one.
        QCOMPARE(t->rings->first().at(1).toString(), QStringLiteral("Priya"));

        const RecordedRequest mint = t->server.requestsFor(QStringLiteral("GetSignedAuth")).value(0);
        QCOMPARE(mint.path, QStringLiteral("/legacy/v1/graphql"));
        QCOMPARE(mint.bearer(), QStringLiteral("own-token"));
        QCOMPARE(mint.variables(), (QJsonObject{{QStringLiteral("mapped_id"), QStringLiteral("tenant-x")},
                                                {QStringLiteral("user_id"), t->store().authId()}}));
        const RecordedRequest meta = t->server.requestsFor(QStringLiteral("GetCallMetadata")).value(0);
        QCOMPARE(meta.path, QStringLiteral("/v1/graphql"));
        QCOMPARE(meta.bearer(), QStringLiteral("owner-tok"));
        QCOMPARE(meta.variables(), (QJsonObject{{QStringLiteral("id"), QStringLiteral("c-13")}}));
        const RecordedRequest prospect = t->server.requestsFor(QStringLiteral("GetProspectName")).value(0);
        QCOMPARE(prospect.bearer(), QStringLiteral("owner-tok"));
        // Two forms of one number: "009876543210" without its zeros is shown as "9876543210",
        // while the lookup uses "91" followed by the last ten digits, "919876543210". The client
        // id is the row's and not the one from the notification.
        QCOMPARE(prospect.variables(), (QJsonObject{{QStringLiteral("client_id"), QStringLiteral("tenant-owner")},
                                                    {QStringLiteral("phone"), QStringLiteral("919876543210")}}));

        // Copied, because entry() hands out a shared object and the call leaves the queue further
        // down.
        const IncomingCall c = *t->entry(QStringLiteral("c-13"));
        QCOMPARE(c.number, QStringLiteral("9876543210"));
        QCOMPARE(c.name, QStringLiteral("Priya"));
        QCOMPARE(c.agentId, QStringLiteral("ag-1"));
        QCOMPARE(c.agentName, QStringLiteral("Ava"));
        QCOMPARE(c.language, QStringLiteral("en"));
        // The row's client id replaces "tenant-x" as the owner, but the token stays the one
        // requested for "tenant-x". Both go to the controller and come back in the hang-up request
        // checked below.
        QCOMPARE(c.ownerClientId, QStringLiteral("tenant-owner"));
        QCOMPARE(c.ownerToken, QStringLiteral("owner-tok"));

        // Answered: the controller gets the enriched values.
        t->service->accept(QStringLiteral("c-13"));
        QTRY_VERIFY(t->bridgeConnectionFor(QStringLiteral("c-13")) >= 0);
        const QUrlQuery q(t->rig.bridge.connection(t->bridgeConnectionFor(QStringLiteral("c-13"))).url);
        QCOMPARE(q.queryItemValue(QStringLiteral("transcriptionLanguage")), QStringLiteral("en"));
        QCOMPARE(t->call().number(), QStringLiteral("9876543210"));
        QCOMPARE(t->call().agentName(), QStringLiteral("Ava"));
        t->call().hangup();
        QCOMPARE(t->rig.backend.hangUps.value(0).clientId, QStringLiteral("tenant-owner"));
        QCOMPARE(t->rig.backend.hangUps.value(0).token, QStringLiteral("owner-tok"));
        // The pickup's claim check reads with the owner token.
        QTRY_COMPARE(t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-13")).size(), 1);
        QCOMPARE(t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-13")).first().bearer(),
                 QStringLiteral("owner-tok"));
    }

    // A token is requested only for a client id that is neither empty, nor the own id, nor the
    // active one. In those three cases, and also when the request fails or yields no token, the
    // active token is used: the admin's while mapped, otherwise the own.
    void ownerToken_data()
    {
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<bool>("mapped");
        QTest::addColumn<int>("mintReply"); // 0 token, 1 error, 2 empty token
        QTest::addColumn<bool>("mints");
        QTest::addColumn<QString>("bearer");
        QTest::newRow("no client id") << "" << false << 0 << false << "own-token";
        // A marker, because the data function runs before init() and there is no rig yet to ask
        // for the own id. The test replaces it.
        QTest::newRow("own id") << "$own" << false << 0 << false << "own-token";
        QTest::newRow("active (admin) id") << "admin-1" << true << 0 << false << "admin-token";
        QTest::newRow("no client id while mapped") << "" << true << 0 << false << "admin-token";
        QTest::newRow("another tenant") << "tenant-x" << false << 0 << true << "owner-tok";
        QTest::newRow("mint fails") << "tenant-x" << true << 1 << true << "admin-token";
        QTest::newRow("mint gives no token") << "tenant-x" << false << 2 << true << "own-token";
    }
    void ownerToken()
    {
        QFETCH(QString, clientId);
        QFETCH(bool, mapped);
        QFETCH(int, mintReply);
        QFETCH(bool, mints);
        QFETCH(QString, bearer);
        if (clientId == QLatin1String("$own"))
            clientId = t->store().authId();
        if (mapped) {
            // Both fields are set together and before the service starts, so the mapped identity
            // is in place when the call arrives.
            t->store().effectiveClientId = QStringLiteral("admin-1");
            t->store().effectiveToken = QStringLiteral("admin-token");
        }
        if (mintReply == 1)
            t->signedAuth = FakeResponse::graphQLError(QStringLiteral("not mapped"));
        else if (mintReply == 2)
            t->signedAuth = FakeResponse::graphQLData(QJsonObject{
                {QStringLiteral("getSignedAuth_v3"), QJsonObject{{QStringLiteral("auth_token"), QJsonValue()}}}});
        // Keeps the call in the queue, so its owner fields can be read after the metadata query
        // has gone out.
        t->store().setPresenceMode(QStringLiteral("dnd"));
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-14"), QJsonObject(), clientId));
        QTRY_COMPARE(t->server.requestsFor(QStringLiteral("GetCallMetadata")).size(), 1);
        QCOMPARE(t->server.requestsFor(QStringLiteral("GetCallMetadata")).first().bearer(), bearer);
        QCOMPARE(t->server.requestsFor(QStringLiteral("GetSignedAuth")).size(), mints ? 1 : 0);
        // The token that read the metadata is also kept in the entry, because later steps of the
        // call have to use the same one.
        QCOMPARE(t->entry(QStringLiteral("c-14"))->ownerToken, bearer);
        QCOMPARE(t->entry(QStringLiteral("c-14"))->ownerClientId,
                 clientId.isEmpty() ? t->store().activeClientId() : clientId);
    }

    // Covers what a metadata answer may do to a queued call: fill in number, name and language,
    // dismiss it, or leave it alone. Dismissed rows have empty expectations, since the test
    // returns before it looks at them.
    void metadata_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("prospectPhone"); // empty: no lookup
        // The direction decides which number is the other party's. Here "0123456789012" loses its
        // zero and is shown as "123456789012"; the lookup takes the last ten digits, "3456789012",
        // and puts "91" in front.
        QTest::newRow("inbound takes phone_from")
            << gqlRow("ringing", "inbound", "0123456789012", "999") << false << false << "123456789012" << ""
            << "hi" << "913456789012";
        QTest::newRow("outbound takes phone_to")
            << gqlRow("ringing", "outbound", "999", "08888888888") << false << false << "8888888888" << "" << "hi"
            << "918888888888";
        // Fewer than ten digits are used whole, so "12345" is looked up as "9112345". The lookup
        // finds nobody in this table, and the agent's name then serves as the caller's name.
        QTest::newRow("agent name as caller name, short number whole")
            << gqlRow("ringing", "inbound", "12345", "", "ag-2", "Ravi") << false << false << "12345" << "Ravi"
            << "en" << "9112345";
        // The notification's number stays, but it does not trigger a lookup: that happens only for
        // a number from the row.
        QTest::newRow("no number keeps the notification's")
            << gqlRow("ringing") << false << false << "777" << "" << "hi" << "";
        QTest::newRow("completed in any case dismisses")
            << gqlRow("COMPLETED", "inbound", "12345") << false << true << "" << "" << "" << "";
        QTest::newRow("no-answer dismisses") << gqlRow("no-answer") << false << true << "" << "" << "" << "";
        // The spelling with one "l" does not dismiss a call here, while "cancelled" does. A ring
        // poll treats both as ended.
        QTest::newRow("canceled stays") << gqlRow("canceled", "inbound", "12345") << false << false << "12345" << ""
                                        << "hi" << "9112345";
        // Every member of the already-ended set, and the statuses that only a
        // ring poll counts as ended.
        for (const char *status : {"completed", "failed", "cancelled", "no-answer", "busy", "Failed", "BUSY"})
            QTest::newRow(qPrintable(QStringLiteral("%1 dismisses").arg(QLatin1String(status))))
                << gqlRow(status, "inbound", "12345") << false << true << "" << "" << "" << "";
        for (const char *status : {"missed", "rejected", "hangup", "disconnected", "ringing", "in-progress"})
            QTest::newRow(qPrintable(QStringLiteral("%1 stays").arg(QLatin1String(status))))
                << gqlRow(status, "inbound", "12345") << false << false << "12345" << "" << "hi" << "9112345";
        QTest::newRow("failed request leaves the call") << QJsonObject() << true << false << "777" << "" << "hi" << "";
    }
    // Runs one row through the enrichment of a queued call. The announcement marks its end, so the
    // values are compared only after that.
    void metadata()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, failed);
        QFETCH(bool, dismissed);
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QString, language);
        QFETCH(QString, prospectPhone);
        t->metadataRow = row;
        // Registers the operation again and thereby replaces the answer set up by the rig.
        if (failed)
            t->server.onGraphQL(QStringLiteral("GetCallMetadata"), FakeResponse::graphQLError(QStringLiteral("boom")));
        t->store().setPresenceMode(QStringLiteral("dnd"));
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-15"), QJsonObject{{QStringLiteral("phone"), QStringLiteral("777")}}));
        if (dismissed) {
            QTRY_COMPARE(logCount(QStringLiteral("[Incoming] call already terminal — dismissing")), 1);
            QCOMPARE(t->queued(), 0);
            // Longer than the ring delay: a dismissed call never rings.
            QTest::qWait(100);
            QCOMPARE(t->rings->count(), 0);
            QVERIFY(t->upsertStatuses(QStringLiteral("c-15")).isEmpty());
            // A call that was over before it could be offered is dropped without a trace: it is
            // not counted as missed, no status is sent and no name is looked up.
            QCOMPARE(t->missed->count(), 0);
            QVERIFY(t->server.requestsFor(QStringLiteral("GetProspectName")).isEmpty());
            return;
        }
        // Reached after a failed request too: enrichment that fails must still announce the call,
        // with what the notification said.
        QTRY_COMPARE(t->rings->count(), 1);
        const IncomingCall c = *t->entry(QStringLiteral("c-15"));
        QCOMPARE(c.number, number);
        QCOMPARE(c.name, name);
        QCOMPARE(c.language, language);
        const QList<RecordedRequest> lookups = t->server.requestsFor(QStringLiteral("GetProspectName"));
        QCOMPARE(lookups.size(), prospectPhone.isEmpty() ? 0 : 1);
        if (!prospectPhone.isEmpty())
            QCOMPARE(lookups.first().variables().value(QStringLiteral("phone")).toString(), prospectPhone);
    }

    // --- ring tracking and missed calls ---

    void ringTimesOut_data()
    {
        // Both presences take the call out of the queue after the same number of ticks. Only
        // "away" records it as missed; in "dnd" the user asked not to be disturbed, and nothing is
        // logged or sent.
        QTest::addColumn<QString>("presence");
        QTest::newRow("away") << "away";
        QTest::newRow("dnd") << "dnd";
    }
    void ringTimesOut()
    {
        QFETCH(QString, presence);
        const bool dnd = presence == QLatin1String("dnd");
        t->store().setPresenceMode(presence);
        t->metadataRow = gqlRow(QStringLiteral("ringing"), QStringLiteral("inbound"), QString(), QString(),
                                QStringLiteral("ag-3"), QStringLiteral("Agent Smith"));
        // At 30 ms the time-out comes with the 21st tick, after about 630 ms.
        t->service->setRingPollIntervalMs(30);
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-16"), QJsonObject{{QStringLiteral("phone_from"), QStringLiteral("0555")}}));
        QTRY_COMPARE(logCount(QStringLiteral("[Incoming] ring timed out (no pickup) — missed")), 1);
        QCOMPARE(t->queued(), 0);
        // Several poll periods (30 ms): polls must have stopped with the call.
        QTest::qWait(150);
        // One query a tick, unless the previous one is still unanswered.
        const qsizetype polls = t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-16")).size();
        // The tick that times the call out sends no query, so the limit itself is the upper bound.
        // Slow answers lower the number, because ticks that find a query unanswered send none.
        QVERIFY2(polls >= 1 && polls <= IncomingCallService::kMaxRingPolls, qPrintable(QString::number(polls)));
        for (const RecordedRequest &r : t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-16")))
            QCOMPARE(r.bearer(), QStringLiteral("own-token"));

        if (dnd) {
            QVERIFY(t->upsertStatuses(QStringLiteral("c-16")).isEmpty());
            QVERIFY(t->store().callLog().isEmpty());
            QCOMPARE(t->missed->count(), 0);
            return;
        }
        // The missed status travels to the backend on its own request.
        QTRY_COMPARE_WITH_TIMEOUT(t->upsertStatuses(QStringLiteral("c-16")), QStringList{QStringLiteral("missed")},
                                  kEventWaitMs);
        const RecordedRequest up = t->requests(QStringLiteral("UpsertNotifiedCallStatus")).first();
        QCOMPARE(up.bearer(), QStringLiteral("own-token"));
        QCOMPARE(up.variables().value(QStringLiteral("client_id")).toString(), t->store().authId());
        QCOMPARE(t->missed->count(), 1);
        const QVariantList log = t->store().callLog();
        QCOMPARE(log.size(), 1);
        const QVariantMap e = log.first().toMap();
        QCOMPARE(e.value(QStringLiteral("id")).toString(), QStringLiteral("c-16"));
        // The row carries no numbers, so the entry keeps the notification's "0555" without its
        // zero.
        QCOMPARE(e.value(QStringLiteral("number")).toString(), QStringLiteral("555"));
        QCOMPARE(e.value(QStringLiteral("type")).toString(), QStringLiteral("inbound"));
        QCOMPARE(e.value(QStringLiteral("status")).toString(), QStringLiteral("missed"));
        QCOMPARE(e.value(QStringLiteral("duration")).toInt(), 0);
        QCOMPARE(e.value(QStringLiteral("agentName")).toString(), QStringLiteral("Agent Smith"));
        QCOMPARE(e.value(QStringLiteral("transcript")).toList(), QVariantList());
        QCOMPARE(e.value(QStringLiteral("data")).toList(), QVariantList());
        const QDateTime created = QDateTime::fromString(e.value(QStringLiteral("createdAt")).toString(), Qt::ISODateWithMs);
        QVERIFY(created.isValid());
        QCOMPARE(created.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(created.msecsTo(QDateTime::currentDateTimeUtc())) < 10000);
        // Parsing accepts a time without milliseconds as well, so the text itself is checked for
        // the fraction.
        QVERIFY(e.value(QStringLiteral("createdAt")).toString().contains(QLatin1Char('.')));
    }

    // The ring times out after more than kMaxRingPolls ticks, not at the
    // last of them: the 20th tick still leaves the call queued, the 21st
    // records it missed. The ticks are the test's own, one at a time.
    void ringTimeOutBoundary()
    {
        // Pins the limit, because the numbers given above for the last harmless tick and the
        // deciding one depend on it.
        QCOMPARE(IncomingCallService::kMaxRingPolls, 20);
        t->store().setPresenceMode(QStringLiteral("away"));
        t->ringStatusNeverReplies = true;
        // One hour, so the timer cannot fire by itself during the test. The unusual value also
        // serves to recognize the poll timer among the service's child timers.
        const int never = 3600000;
        t->service->setRingPollIntervalMs(never);
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-41"), QJsonObject{{QStringLiteral("phone"), QStringLiteral("4321")},
                                                            {QStringLiteral("caller_name"), QStringLiteral("Asha")}}));
        QTRY_VERIFY(t->entry(QStringLiteral("c-41")));
        QTimer *pollTimer = nullptr;
        for (QTimer *timer : t->service->findChildren<QTimer *>()) {
            if (timer->interval() == never)
                pollTimer = timer;
        }
        QVERIFY(pollTimer);
        QVERIFY(pollTimer->isActive());
        // Fires the signal by name, since QTimer does not let other code emit it. With a direct
        // connection the service has dealt with the tick when this returns, so each step can be
        // checked without waiting.
        const auto tick = [pollTimer] { QMetaObject::invokeMethod(pollTimer, "timeout", Qt::DirectConnection); };
        for (int i = 1; i <= IncomingCallService::kMaxRingPolls; ++i) {
            tick();
            QVERIFY2(t->entry(QStringLiteral("c-41")), qPrintable(QStringLiteral("gone at tick %1").arg(i)));
            // The counter grows with each tick although the first query is never answered: the
            // time-out counts ticks, not replies.
            QCOMPARE(t->entry(QStringLiteral("c-41"))->pollCount, i);
        }
        QCOMPARE(logCount(QStringLiteral("[Incoming] ring timed out (no pickup) — missed")), 0);
        QCOMPARE(t->missed->count(), 0);
        tick();
        QVERIFY(!t->entry(QStringLiteral("c-41")));
        QCOMPARE(logCount(QStringLiteral("[Incoming] ring timed out (no pickup) — missed")), 1);
        QCOMPARE(t->missed->count(), 1);
        const QVariantMap e = t->store().callLog().first().toMap();
        QCOMPARE(e.value(QStringLiteral("id")).toString(), QStringLiteral("c-41"));
        // No agent is known for this call, so the log entry shows the caller's name in the agent's
        // place.
        QCOMPARE(e.value(QStringLiteral("agentName")).toString(), QStringLiteral("Asha"));
    }

    // A ring-status query that is never answered: later ticks send no
    // second one for that call, and the ring still times out on time.
    void oneRingPollInFlightPerCall()
    {
        t->store().setPresenceMode(QStringLiteral("dnd"));
        t->ringStatusNeverReplies = true;
        t->service->setRingPollIntervalMs(30);
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-30")));
        // The same line is logged in "dnd", where nothing is recorded, so it serves as the sign of
        // the time-out for all presences. About 21 ticks have passed by then, with one query sent.
        QTRY_COMPARE(logCount(QStringLiteral("[Incoming] ring timed out (no pickup) — missed")), 1);
        QCOMPARE(t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-30")).size(), 1);
    }

    // The queue holds at most its cap: a call announced while it is full is
    // not queued and costs no request; the calls already there stay.
    void queueIsBounded()
    {
        // In "dnd" no call is answered, so the queue can be filled to the brim. Each call needs an
        // id of its own, because a repeated one would be ignored as a duplicate.
        t->store().setPresenceMode(QStringLiteral("dnd"));
        QVERIFY(t->startAndStream());
        const int cap = IncomingCallService::kMaxQueuedCalls;
        for (int i = 0; i < cap; ++i)
            QVERIFY(t->push(QStringLiteral("q-%1").arg(i)));
        QTRY_COMPARE(t->queued(), cap);
        QVERIFY(t->push(QStringLiteral("q-over")));
        // The log line is the only sign that the extra call was received and turned away; checking
        // the queue alone could pass before it had arrived.
        QTRY_COMPARE(logCount(QStringLiteral("[Incoming] queue full (%1 calls) — not queuing callId= q-over").arg(cap)), 1);
        QCOMPARE(t->queued(), cap);
        QVERIFY(!t->entry(QStringLiteral("q-over")));
        QVERIFY(t->entry(QStringLiteral("q-0")));
        QVERIFY(t->requests(QStringLiteral("GetCallMetadata"), QStringLiteral("q-over")).isEmpty());
        // Room again once a call has left.
        t->service->reject(QStringLiteral("q-0"));
        QTRY_COMPARE(t->queued(), cap - 1);
        // The id that was turned away is accepted now, so a refused call must not be remembered as
        // a duplicate.
        QVERIFY(t->push(QStringLiteral("q-over")));
        QTRY_VERIFY(t->entry(QStringLiteral("q-over")));
    }

    // A poll ends a call for more statuses than the metadata answer does: "missed", "rejected",
    // "hangup", "disconnected" and "canceled" count here but leave the call queued there. Upper
    // and lower case make no difference. A pickup by someone else ends it even with a status that
    // does not, and is not a missed call.
    void ringStatusReplies_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<bool>("missedCall");
        QTest::newRow("canceled") << "canceled" << false << true;
        QTest::newRow("Completed") << "Completed" << false << true;
        QTest::newRow("hangup") << "hangup" << false << true;
        // The rest of the ended-before-pickup set, one row each.
        for (const char *status : {"completed", "failed", "cancelled", "no-answer", "busy", "missed", "rejected",
                                   "disconnected", "NO-ANSWER"})
            QTest::newRow(status) << QString::fromLatin1(status) << false << true;
        QTest::newRow("picked by another agent") << "in-progress" << true << false;
    }
    // The metadata row keeps its harmless status throughout, so it is the poll that removes the
    // call.
    void ringStatusReplies()
    {
        QFETCH(QString, status);
        QFETCH(bool, picked);
        QFETCH(bool, missedCall);
        t->store().setPresenceMode(QStringLiteral("away"));
        t->ringStatus = status;
        if (picked)
            t->pickedBy = QJsonArray{QJsonObject{{QStringLiteral("client_id"), QStringLiteral("other-agent")}}};
        t->service->setRingPollIntervalMs(30);
        QVERIFY(t->startAndStream());
        QVERIFY(t->push(QStringLiteral("c-17"), QJsonObject{{QStringLiteral("phone"), QStringLiteral("321")},
                                                            {QStringLiteral("caller_name"), QStringLiteral("Zed")}}));
        // The arrival has to be part of the condition: the queue is empty before the notification
        // comes in, and the wait would otherwise end at once.
        QTRY_VERIFY(logCount(QStringLiteral("[Incoming] onNotification new callId=")) == 1 && t->queued() == 0);
        // The first terminal reply ends the polling (under load a second poll may
        // already be on its way at 30 ms intervals; none may follow the end).
        const qsizetype polled = t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-17")).size();
        QVERIFY(polled >= 1 && polled <= 2);
        // Several poll periods (30 ms) in which no poll may follow.
        QTest::qWait(150);
        QCOMPARE(t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-17")).size(), polled);
        QCOMPARE(t->missed->count(), missedCall ? 1 : 0);
        // A missed status travels on a request of its own: wait for it.
        QTRY_COMPARE_WITH_TIMEOUT(t->upsertStatuses(QStringLiteral("c-17")),
                                  missedCall ? QStringList{QStringLiteral("missed")} : QStringList(), kEventWaitMs);
        QCOMPARE(t->rig.callLogIds(), missedCall ? QStringList{QStringLiteral("c-17")} : QStringList());
        if (missedCall) {
            const QVariantMap e = t->store().callLog().first().toMap();
            QCOMPARE(e.value(QStringLiteral("number")).toString(), QStringLiteral("321"));
            QCOMPARE(e.value(QStringLiteral("agentName")).toString(), QStringLiteral("Zed"));
        }
    }

    // The poll asks while the call is queued, and its answer "canceled" arrives after the user has
    // accepted. Applied to the accepted call, it would turn an answered call into a missed one.
    void pollReplyAfterAcceptChangesNothing()
    {
        t->ringStatus = QStringLiteral("canceled");
        t->ringStatusDelayMs = 300;
        t->service->setRingPollIntervalMs(30);
        QVERIFY(t->startAndStream());
        // Flagged as queued, so the call waits for the accept below and the poll has something to
        // ask about.
        QVERIFY(t->push(QStringLiteral("c-18"), QJsonObject{{QStringLiteral("queued"), true}}));
        QTRY_VERIFY(!t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-18")).isEmpty());
        t->service->accept(QStringLiteral("c-18"));
        QCOMPARE(t->queued(), 0);
        // The poll's late "canceled" answer has been handled.
        QVERIFY(t->waitForAnswerHandled(QStringLiteral("RingStatus"), QStringLiteral("c-18")));
        QTRY_COMPARE_WITH_TIMEOUT(t->upsertStatuses(QStringLiteral("c-18")), QStringList{QStringLiteral("picked")},
                                  kEventWaitMs);
        QCOMPARE(t->missed->count(), 0);
        QVERIFY(t->store().callLog().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(t->bridgeConnectionFor(QStringLiteral("c-18")) >= 0, kEventWaitMs);

        // The poll stopped with the queue and starts again with the next call.
        const int polls = int(t->server.requestsFor(QStringLiteral("RingStatus")).size());
        // Several poll periods (30 ms) in which no poll may follow.
        QTest::qWait(150);
        QCOMPARE(int(t->server.requestsFor(QStringLiteral("RingStatus")).size()), polls);
        // Needed so that the next call is not ended by its first poll. It stays queued because the
        // controller is still busy with the accepted call.
        t->ringStatus = QStringLiteral("ringing");
        QVERIFY(t->push(QStringLiteral("c-19"), QJsonObject{{QStringLiteral("queued"), true}}));
        QTRY_VERIFY(!t->requests(QStringLiteral("RingStatus"), QStringLiteral("c-19")).isEmpty());
    }
};

// The test class is defined in this source file, so the code moc generates for its Q_OBJECT has to
// be included below for the test slots to be found and the program to link.
QUORBA_TEST_MAIN(TestIncomingService)
#include "tst_incoming_service.moc"
