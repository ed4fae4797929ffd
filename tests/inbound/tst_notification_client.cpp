#include "core/Endpoints.h"
#include "core/NetworkMeter.h"
#include "inbound/GrpcWebNotificationClient.h"
#include "tests/support/FakeNotificationGateway.h"
#include "tests/support/ScriptedNetwork.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>

using GW = FakeNotificationGateway;

namespace {
FakeResponse trailersOnly(int httpStatus, const QByteArray &grpcStatus)
{
    FakeResponse r;
    r.status = httpStatus;
    r.contentType = "application/grpc-web+proto";
    r.headers = {{"grpc-status", grpcStatus}, {"grpc-message", "scripted"}};
    return r;
}
} // namespace

// The notification stream client against a gateway that speaks gRPC-web over
// HTTP/1.1 with chunked responses, on 127.0.0.1.
class TestNotificationClient : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    GW *gateway = nullptr;
    MeteredNetworkAccessManager *nam = nullptr;
    GrpcWebNotificationClient *client = nullptr;
    QSignalSpy *notes = nullptr;
    QSignalSpy *errors = nullptr;
    QSignalSpy *connected = nullptr;
    int ackAnswers = 0;

    // A client with quick back-off and a short stale timer.
    void makeClient(int initialDelayMs = 40, int maxDelayMs = 200, int staleMs = 5000)
    {
        delete notes;
        delete errors;
        delete connected;
        delete client;
        client = new GrpcWebNotificationClient(nam, this);
        client->setHeartbeatAckUrl(gateway->ackUrl() + QStringLiteral("?stale=1"));
        client->setApiKey(QStringLiteral("key123"));
        client->setReconnectDelays(initialDelayMs, maxDelayMs);
        client->setStaleTimeoutMs(staleMs);
        notes = new QSignalSpy(client, &GrpcWebNotificationClient::notificationReceived);
        errors = new QSignalSpy(client, &GrpcWebNotificationClient::streamError);
        connected = new QSignalSpy(client, &GrpcWebNotificationClient::connectedOk);
    }

    bool connectAndWaitForStream(const QString &clientId = QStringLiteral("user-1"))
    {
        const int before = gateway->streamCount();
        client->connectStream(clientId, QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        return QTest::qWaitFor([&] { return gateway->streamCount() > before && gateway->currentStream() > 0; }, 5000)
            && QTest::qWaitFor([&] { return server->openStreamIds().contains(gateway->currentStream()); }, 5000);
    }

    // Waits until the client has handled the answers (or failures) of n
    // heartbeat acknowledgements: the manager reports a reply finished in the
    // same call that runs the client's own handler.
    bool waitForAckAnswers(int n)
    {
        return QTest::qWaitFor([&] { return ackAnswers >= n; }, 5000);
    }

    QStringList errorTexts() const
    {
        QStringList out;
        for (const auto &args : *errors)
            out << args.at(0).toString();
        return out;
    }

private slots:
    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        gateway = new GW(server, this);
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_ENVOY"), server->baseUrl());
        Endpoints::overrideForTesting(env);
        nam = new MeteredNetworkAccessManager(this);
        ackAnswers = 0;
        connect(nam, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
            if (reply->url().path() == QLatin1String(GW::kAckPath))
                ++ackAnswers;
        });
        makeClient();
    }
    void cleanup()
    {
        delete notes;
        delete errors;
        delete connected;
        notes = errors = connected = nullptr;
        delete client;
        client = nullptr;
        delete gateway;
        delete server;
        delete nam;
    }

    void requestShape()
    {
        client->connectStream(QStringLiteral("user-1"), QString(), QStringLiteral("tok-A"));
        QTRY_COMPARE(gateway->streamCount(), 1);
        QCOMPARE(connected->count(), 1);

        const RecordedRequest add = gateway->addConnectionRequests().value(0);
        QCOMPARE(add.method, QByteArray("POST"));
        QCOMPARE(add.path, QString::fromLatin1(GW::kAddConnectionPath));
        QCOMPARE(add.header("content-type"), QByteArray("application/grpc-web+proto"));
        QCOMPARE(add.header("accept"), QByteArray("application/grpc-web+proto"));
        QCOMPARE(add.header("x-grpc-web"), QByteArray("1"));
        QCOMPARE(add.header("authorization"), QByteArray("Bearer tok-A"));
        // Field 1 "user-1", field 2 empty, in one message frame.
        QCOMPARE(add.body, QByteArray::fromHex("000000000a" "0a06") + "user-1" + QByteArray::fromHex("1200"));

        const RecordedRequest stream = gateway->streamRequests().value(0);
        QCOMPARE(stream.method, QByteArray("POST"));
        QCOMPARE(stream.header("content-type"), QByteArray("application/grpc-web+proto"));
        QCOMPARE(stream.header("x-grpc-web"), QByteArray("1"));
        QCOMPARE(stream.header("authorization"), QByteArray("Bearer tok-A"));
        QCOMPARE(stream.body, QByteArray::fromHex("0000000008" "0a06") + "conn-1");
        QCOMPARE(client->currentConnectionId(), QStringLiteral("conn-1"));

        // A new token is used from the next request on; the open stream stays.
        client->setToken(QStringLiteral("tok-B"));
        // A restart would drop this stream: a message written on it after the
        // change still arrives, and no second stream was asked for.
        QVERIFY(gateway->pushNotification("c1", "t", "inbound", "{}"));
        QTRY_COMPARE(notes->count(), 1);
        QVERIFY(client->isStreamOpen());
        QCOMPARE(gateway->streamCount(), 1);
        QVERIFY(gateway->endStream());
        QTRY_COMPARE(gateway->streamCount(), 2);
        QCOMPARE(gateway->addConnectionRequests().value(1).header("authorization"), QByteArray("Bearer tok-B"));
        QCOMPARE(gateway->streamRequests().value(1).header("authorization"), QByteArray("Bearer tok-B"));

        // Without a token no Authorization header is sent.
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("d"), QString());
        QTRY_COMPARE(gateway->streamCount(), 3);
        QVERIFY(!gateway->addConnectionRequests().value(2).headers.contains("authorization"));
        QVERIFY(!gateway->streamRequests().value(2).headers.contains("authorization"));
    }

    void connectionIdFallsBackToClientId()
    {
        gateway->setConnectionId(QString());
        QVERIFY(connectAndWaitForStream(QStringLiteral("user-77")));
        QCOMPARE(GW::requestField(gateway->streamRequests().value(0).body, 1), QStringLiteral("user-77"));
        QCOMPARE(client->currentConnectionId(), QStringLiteral("user-77"));
    }

    void framesOverTime()
    {
        QVERIFY(connectAndWaitForStream());
        const QByteArray f1 = GW::frame(0, GW::notification("c1", "t1", "inbound", "{\"caller_number\":\"1\"}"));
        const QByteArray f2 = GW::frame(0, GW::notification("c2", "t2", "inbound", "{}"));
        const QString longDetails = QStringLiteral("{\"caller_name\":\"%1\"}").arg(QString(300, QLatin1Char('n')));
        const QByteArray f3 = GW::frame(0, GW::notification("c3", "t3", "queued-call", longDetails));

        // Two whole frames and the first half of a third in one write.
        QVERIFY(gateway->pushRaw(f1 + f2 + f3.left(f3.size() / 2)));
        QTRY_COMPARE(notes->count(), 2);
        QCOMPARE(notes->at(0), (QVariantList{"c1", "t1", "inbound", "{\"caller_number\":\"1\"}"}));
        QCOMPARE(notes->at(1), (QVariantList{"c2", "t2", "inbound", "{}"}));
        // A frame handed on before its last byte came would take the third
        // place before c3 does: the check of notes->at(2) below catches it.
        // The rest, split inside the frame header of a fourth frame too.
        const QByteArray f4 = GW::frame(0, GW::notification("c4", "", "inbound", ""));
        QVERIFY(gateway->pushRaw(f3.mid(f3.size() / 2) + f4.left(3)));
        QTRY_COMPARE(notes->count(), 3);
        QCOMPARE(notes->at(2), (QVariantList{"c3", "t3", "queued-call", longDetails}));
        QVERIFY(gateway->pushRaw(f4.mid(3)));
        QTRY_COMPARE(notes->count(), 4);
        QCOMPARE(notes->at(3), (QVariantList{"c4", "", "inbound", ""}));

        // A message without a call id reaches nobody; the stream goes on.
        QVERIFY(gateway->pushNotification(QString(), "t", "inbound", "{}"));
        QVERIFY(gateway->pushNotification("c5", "t", "inbound", "{}"));
        QTRY_COMPARE(notes->count(), 5);
        QCOMPARE(notes->at(4).at(0).toString(), QStringLiteral("c5"));
        QCOMPARE(errors->count(), 0);
    }

    void heartbeatAcknowledged()
    {
        QVERIFY(connectAndWaitForStream());
        // A heartbeat is acknowledged even when it names a call, and never reaches the owner.
        QVERIFY(gateway->pushHeartbeat(QStringLiteral("call-x")));
        QTRY_COMPARE(gateway->ackRequests().size(), 1);
        const RecordedRequest ack = gateway->ackRequests().value(0);
        QCOMPARE(ack.method, QByteArray("POST"));
        QCOMPARE(ack.query.queryItems(), (QList<QPair<QString, QString>>{{"client_device", "conn-1"}}));
        QCOMPARE(ack.header("x-api-key"), QByteArray("key123"));
        QCOMPARE(ack.header("content-type"), QByteArray("application/json"));
        QVERIFY(!ack.headers.contains("authorization"));
        QCOMPARE(ack.body, QByteArray("{}"));
        // Once the client has handled the acknowledgement's answer, a message
        // written after it on the same stream still arrives (a re-registration
        // would have dropped the stream), and it is the first one handed on.
        QVERIFY(waitForAckAnswers(1));
        QVERIFY(gateway->pushNotification("c-after", "t", "inbound", "{}"));
        QTRY_COMPARE(notes->count(), 1);
        QCOMPARE(notes->at(0).at(0).toString(), QStringLiteral("c-after"));
        QCOMPARE(gateway->addConnectionRequests().size(), 1);
        QCOMPARE(gateway->streamCount(), 1);
    }

    void heartbeatAckOneAtATime()
    {
        // The first acknowledgement's answer stays open until the test ends it.
        FakeResponse held = FakeResponse::json(QByteArrayLiteral("{}"));
        held.openStream = true;
        gateway->setAckResponse(held);
        int ackStream = -1;
        connect(server, &FakeHttpServer::streamOpened, server, [&](int id, const RecordedRequest &req) {
            if (req.path == QLatin1String(GW::kAckPath))
                ackStream = id;
        });
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->pushHeartbeat());
        QTRY_COMPARE(gateway->ackRequests().size(), 1);
        QTRY_VERIFY(ackStream > 0);
        // Two more heartbeats, handled while the first answer is still open:
        // the message after them arriving proves the client read them.
        QVERIFY(gateway->pushHeartbeat());
        QVERIFY(gateway->pushHeartbeat());
        QVERIFY(gateway->pushNotification("c1", "t", "inbound", "{}"));
        QTRY_COMPARE(notes->count(), 1);
        QCOMPARE(gateway->ackRequests().size(), 1); // not queued while one is in flight
        gateway->setAckResponse(FakeResponse::json(QByteArrayLiteral("{}")));
        QVERIFY(server->endStream(ackStream));
        QVERIFY(waitForAckAnswers(1));
        QVERIFY(gateway->pushHeartbeat());
        QTRY_VERIFY(gateway->ackRequests().size() >= 2);
        QVERIFY(waitForAckAnswers(2));
        QCOMPARE(gateway->ackRequests().size(), 2);
    }

    void heartbeatIgnoredWithoutAckUrl()
    {
        client->setHeartbeatAckUrl(QString());
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->pushHeartbeat());
        QVERIFY(gateway->pushNotification("c1", "t", "inbound", "{}"));
        QTRY_COMPARE(notes->count(), 1);
        // Time for a stray acknowledgement, sent before the message was read,
        // to reach the server.
        QTest::qWait(100);
        QCOMPARE(gateway->ackRequests().size(), 0);
    }

    void heartbeatWithoutApiKey()
    {
        client->setApiKey(QString());
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->pushHeartbeat());
        QTRY_COMPARE(gateway->ackRequests().size(), 1);
        QVERIFY(!gateway->ackRequests().value(0).headers.contains("x-api-key"));
    }

    void heartbeatAckFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("reregisters");
        QTest::newRow("404 re-registers at once") << 404 << true;
        QTest::newRow("400 logged only") << 400 << false;
        QTest::newRow("500 logged only") << 500 << false;
    }
    void heartbeatAckFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, reregisters);
        // A back-off far longer than the test: only the immediate path can re-register.
        makeClient(60000, 60000);
        gateway->setAckResponse(FakeResponse::json(QByteArrayLiteral("{\"detail\":\"x\"}"), status));
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->pushHeartbeat());
        QTRY_COMPARE(gateway->ackRequests().size(), 1);
        if (reregisters) {
            QTRY_COMPARE_WITH_TIMEOUT(gateway->streamCount(), 2, 3000);
            QCOMPARE(gateway->addConnectionRequests().size(), 2);
            QCOMPARE(GW::requestField(gateway->addConnectionRequests().value(1).body, 1), QStringLiteral("user-1"));
            QCOMPARE(GW::requestField(gateway->addConnectionRequests().value(1).body, 2), QStringLiteral("dev-1"));
            QCOMPARE(gateway->addConnectionRequests().value(1).header("authorization"), QByteArray("Bearer tok-A"));
        } else {
            // Once the client has handled the failed answer, a message written
            // after it still arrives on the same stream (a re-registration
            // would have dropped it) and no second registration was sent.
            QVERIFY(waitForAckAnswers(1));
            QVERIFY(gateway->pushNotification("c1", "t", "inbound", "{}"));
            QTRY_COMPARE(notes->count(), 1);
            QVERIFY(client->isStreamOpen());
            QCOMPARE(gateway->addConnectionRequests().size(), 1);
            QCOMPARE(gateway->streamCount(), 1);
        }
        QCOMPARE(errors->count(), 0);
    }

    // How a stream ends decides what follows; a trailer frame's status beats the header's.
    void streamEnd_data()
    {
        QTest::addColumn<QByteArray>("headerStatus");    // on the stream response; empty: none
        QTest::addColumn<QByteArray>("trailer");         // trailer frame text; empty: none
        QTest::addColumn<QString>("end");                // "clean", "drop", "trailers-only"
        QTest::addColumn<bool>("halts");
        QTest::addColumn<int>("failedPreconditions");
        QTest::addColumn<int>("networkErrors");

        QTest::newRow("trailer 9 beats header 0") << QByteArray("0") << QByteArray("grpc-status:9\r\n") << "clean"
                                                  << false << 1 << 0;
        QTest::newRow("trailer 3 beats header 0") << QByteArray("0") << QByteArray("grpc-status:3\r\n") << "clean"
                                                  << true << 0 << 0;
        QTest::newRow("trailer 0 beats header 3") << QByteArray("3") << QByteArray("grpc-status:0\r\n") << "clean"
                                                  << false << 0 << 0;
        QTest::newRow("trailer in capitals with spaces")
            << QByteArray() << QByteArray("GRPC-STATUS :  3 \r\ngrpc-message: bad\r\n") << "clean" << true << 0 << 0;
        QTest::newRow("header 3 without trailer") << QByteArray("3") << QByteArray() << "clean" << true << 0 << 0;
        QTest::newRow("no status at all") << QByteArray() << QByteArray() << "clean" << false << 0 << 0;
        QTest::newRow("connection dropped") << QByteArray() << QByteArray() << "drop" << false << 0 << 1;
        QTest::newRow("trailers-only 3") << QByteArray("3") << QByteArray() << "trailers-only" << true << 0 << 0;
        QTest::newRow("trailers-only 9") << QByteArray("9") << QByteArray() << "trailers-only" << false << 1 << 0;
        QTest::newRow("trailers-only 14") << QByteArray("14") << QByteArray() << "trailers-only" << false << 0 << 0;
    }
    void streamEnd()
    {
        QFETCH(QByteArray, headerStatus);
        QFETCH(QByteArray, trailer);
        QFETCH(QString, end);
        QFETCH(bool, halts);
        QFETCH(int, failedPreconditions);
        QFETCH(int, networkErrors);

        // Stale timer shorter than the wait below: a halted client must not wake up from it.
        makeClient(40, 200, 400);
        if (end == QLatin1String("trailers-only")) {
            // Only the first stream ends at once: a reconnect at the short
            // delay may come before this test could take the script back.
            gateway->setStreamResponseOnce(trailersOnly(200, headerStatus));
            client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
            QTRY_VERIFY(gateway->streamCount() >= 1);
        } else {
            if (!headerStatus.isEmpty())
                gateway->setStreamHeaders({{"grpc-status", headerStatus}});
            QVERIFY(connectAndWaitForStream());
            gateway->setStreamHeaders({});
            QVERIFY(gateway->pushNotification("c1", "t", "inbound", "{}"));
            if (!trailer.isEmpty())
                QVERIFY(gateway->pushTrailer(trailer));
            // Everything written so far has arrived before the end.
            QTRY_COMPARE(notes->count(), 1);
            if (end == QLatin1String("clean"))
                QVERIFY(gateway->endStream());
            else
                QVERIFY(gateway->abortStream());
        }

        if (halts) {
            QTRY_VERIFY(client->isHalted());
            // Longer than the stale timer and the longest reconnect delay.
            QTest::qWait(700);
            QCOMPARE(gateway->addConnectionRequests().size(), 1);
            QCOMPARE(errorTexts().last(), QStringLiteral("gRPC INVALID_ARGUMENT: empty connection_id"));
            QCOMPARE(errors->count(), 1);
            QVERIFY(!client->isReconnectPending());
            // A fresh connectStream lifts the halt.
            QVERIFY(connectAndWaitForStream());
            QVERIFY(!client->isHalted());
        } else {
            QTRY_VERIFY(gateway->addConnectionRequests().size() >= 2);
            QCOMPARE(client->currentFailedPreconditionCount(), failedPreconditions);
            QCOMPARE(errors->count(), networkErrors);
            if (networkErrors)
                QVERIFY(!errorTexts().first().isEmpty());
            QTRY_VERIFY(gateway->streamCount() >= 2);
        }
    }

    void failedPreconditionRunBacksOff()
    {
        makeClient(200, 1000, 5000);
        gateway->setStreamResponse(trailersOnly(200, "9"));
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        // Nominal delays: back to 200 at the first of the run, then doubling, capped at 1000.
        const QList<int> expectedNextDelay{400, 800, 1000};
        for (int i = 0; i < expectedNextDelay.size(); ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(gateway->streamCount(), i + 1, 3000);
            QTRY_COMPARE(client->currentFailedPreconditionCount(), i + 1);
            QCOMPARE(client->currentReconnectDelayMs(), expectedNextDelay.at(i));
        }
        // A stream that delivers data ends the run and puts the delay back.
        gateway->setStreamResponse(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(server->openStreamIds().contains(gateway->currentStream()), 3000);
        QVERIFY(gateway->pushHeartbeat());
        QTRY_COMPARE(client->currentFailedPreconditionCount(), 0);
        QCOMPARE(client->currentReconnectDelayMs(), 200);
        QCOMPARE(errors->count(), 0);
    }

    void httpErrorOnStream()
    {
        // Only the first stream fails: the reconnect's delay is short, and a
        // second failure before the test could restore the service is a race.
        gateway->setStreamResponseOnce(trailersOnly(503, "14"));
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        QTRY_COMPARE(errors->count(), 1);
        QVERIFY2(errorTexts().first().contains(QLatin1String("Service Unavailable")), qPrintable(errorTexts().first()));
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 2);
        QTRY_VERIFY(server->openStreamIds().contains(gateway->currentStream()));
        QCOMPARE(errors->count(), 1);
    }

    void addConnectionFailure()
    {
        gateway->setAddConnectionResponse(FakeResponse::json(QByteArrayLiteral("down"), 503));
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        QTRY_VERIFY(errors->count() >= 1);
        QVERIFY2(errorTexts().first().startsWith(QLatin1String("AddConnection failed: ")), qPrintable(errorTexts().first()));
        QCOMPARE(connected->count(), 0);
        QCOMPARE(gateway->streamCount(), 0);
        gateway->setAddConnectionResponse(std::nullopt);
        QTRY_COMPARE(gateway->streamCount(), 1);
        QCOMPARE(connected->count(), 1);
        // Under load a second failed attempt may come before the fault is cleared;
        // every failure is reported and the first good attempt opens the stream.
        const int attempts = int(gateway->addConnectionRequests().size());
        QVERIFY2(attempts >= 2, qPrintable(QString::number(attempts)));
        QCOMPARE(errors->count(), attempts - 1);
    }

    // The gateway refuses the subscription for its bearer (gRPC status 16,
    // in AddConnection's trailer or as a stream's end): no subscription was
    // made, whoever shows the stream's state hears so, and the answer says
    // which token was refused; a stream that ends with no message is not
    // live and keeps its back-off growing.
    // A refusal of the token the client holds (gRPC status 16, or the
    // gateway's HTTP 401 or 403) is reported with that token, and nothing
    // is sent with it again: no back-off retry. Given the session's
    // credentials again, it subscribes at once (with a renewed token, or
    // the same one taken back); a live stream is not restarted by that.
    void refusedForTheToken_data()
    {
        QTest::addColumn<bool>("atAddConnection");
        QTest::addColumn<int>("httpStatus"); // 200: the refusal is a gRPC status 16
        QTest::addColumn<bool>("renewed");   // the credentials good again with a new token
        QTest::newRow("AddConnection's status 16") << true << 200 << true;
        QTest::newRow("the stream's status 16") << false << 200 << true;
        QTest::newRow("AddConnection's HTTP 403") << true << 403 << true;
        QTest::newRow("the stream's HTTP 401") << false << 401 << true;
        QTest::newRow("the stream's status 16, the same token taken back") << false << 200 << false;
    }
    void refusedForTheToken()
    {
        QFETCH(bool, atAddConnection);
        QFETCH(int, httpStatus);
        QFETCH(bool, renewed);
        makeClient(20, 40, 5000);
        QSignalSpy answered(client, &GrpcWebNotificationClient::answered);
        FakeResponse refused = trailersOnly(httpStatus, "16");
        if (httpStatus == 200) {
            refused.body = grpcweb::trailerFrame("grpc-status:16\r\ngrpc-message:invalid or missing bearer token\r\n");
            refused.headers = {};
        } else {
            refused.headers = {};
            refused.body = "forbidden";
        }
        if (atAddConnection)
            gateway->setAddConnectionResponse(refused);
        else
            gateway->setStreamResponse(refused);
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        const auto refusal = [&answered] {
            return std::find_if(answered.cbegin(), answered.cend(), [](const QList<QVariant> &a) {
                return a.at(0).value<BackendAnswer>() == BackendAnswer::SessionRefused;
            });
        };
        QTRY_VERIFY(refusal() != answered.cend());
        QCOMPARE(refusal()->at(1).toString(), QStringLiteral("tok-A"));
        QTRY_VERIFY(errors->count() >= 1);
        if (atAddConnection) {
            QCOMPARE(connected->count(), 0);
            QCOMPARE(gateway->streamCount(), 0);
        }
        QVERIFY(!client->isLive());
        QVERIFY(client->isWaitingForCredentials());
        QVERIFY(!client->isReconnectPending());
        // Not sent again with the refused token, however long (many times
        // the back-off).
        QTest::qWait(400);
        QCOMPARE(gateway->addConnectionRequests().size(), 1);

        // The session's credentials good again: the subscription is made at
        // once with the token it holds then.
        const QByteArray expected = renewed ? QByteArray("Bearer tok-B") : QByteArray("Bearer tok-A");
        gateway->setAddConnectionResponse(std::nullopt);
        gateway->setStreamResponse(std::nullopt);
        if (renewed)
            client->setToken(QStringLiteral("tok-B"));
        client->reconnectIfDown();
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 2);
        QCOMPARE(gateway->addConnectionRequests().last().header("authorization"), expected);
        QTRY_COMPARE(gateway->streamCount(), atAddConnection ? 1 : 2);
        QCOMPARE(gateway->streamRequests().last().header("authorization"), expected);
        QVERIFY(gateway->pushHeartbeat());
        QTRY_VERIFY(client->isLive());
        QVERIFY(!client->isWaitingForCredentials());
        // A live stream is not restarted by it.
        client->reconnectIfDown();
        QTest::qWait(100);
        QCOMPARE(gateway->addConnectionRequests().size(), 2);
    }

    // A refusal names the token the refused request carried: a stream opened
    // with a token renewed since ends refused for it, and the client
    // subscribes again at once with the token it holds (no back-off, no
    // waiting for credentials it already has).
    // The session's credentials refused for another request: a stream that
    // breaks meanwhile does not subscribe again with the token, whatever its
    // back-off; once they are good again the owner's word brings it back.
    void aStreamWaitsWhileTheSessionsCredentialsStandRefused()
    {
        makeClient(20, 40, 5000);
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->pushHeartbeat());
        QTRY_VERIFY(client->isLive());
        client->setCredentialsRefused(true);
        client->reconnectIfDown(); // live: left alone
        QVERIFY(gateway->endStream());
        QTRY_VERIFY(client->isWaitingForCredentials());
        QCOMPARE(gateway->addConnectionRequests().size(), 1);
        client->reconnectIfDown(); // not while they stand refused
        QTest::qWait(200); // many times the back-off
        QCOMPARE(gateway->addConnectionRequests().size(), 1);
        client->setCredentialsRefused(false);
        client->reconnectIfDown();
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 2);
        QTRY_COMPARE(gateway->streamCount(), 2);
        QVERIFY(!client->isWaitingForCredentials());
    }

    void aRefusalOfAReplacedTokenSubscribesAgainAtOnce_data()
    {
        QTest::addColumn<bool>("atAddConnection");
        QTest::newRow("the live stream ends refused") << false;
        QTest::newRow("the subscription under way is refused") << true;
    }
    void aRefusalOfAReplacedTokenSubscribesAgainAtOnce()
    {
        QFETCH(bool, atAddConnection);
        makeClient(5000, 5000, 60000); // a back-off retry would come far too late
        QSignalSpy answered(client, &GrpcWebNotificationClient::answered);
        if (atAddConnection) {
            FakeResponse refused = trailersOnly(200, "16");
            refused.body = grpcweb::trailerFrame("grpc-status:16\r\ngrpc-message:token expired\r\n");
            refused.headers = {};
            gateway->setAddConnectionResponse(refused);
            gateway->setAddConnectionDelayMs(300);
            client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
            QTRY_COMPARE(gateway->addConnectionRequests().size(), 1);
            client->setToken(QStringLiteral("tok-B")); // renewed while the subscription is under way
            gateway->setAddConnectionResponse(std::nullopt);
            gateway->setAddConnectionDelayMs(0);
        } else {
            QVERIFY(connectAndWaitForStream());
            QVERIFY(gateway->pushHeartbeat());
            QTRY_VERIFY(client->isLive());
            client->setToken(QStringLiteral("tok-B")); // renewed; the live stream goes on
            QCOMPARE(gateway->addConnectionRequests().size(), 1);
            QVERIFY(gateway->pushTrailer("grpc-status:16\r\ngrpc-message:token expired\r\n"));
            QVERIFY(gateway->endStream());
        }
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 2);
        QCOMPARE(gateway->addConnectionRequests().last().header("authorization"), QByteArray("Bearer tok-B"));
        const auto refusal = std::find_if(answered.cbegin(), answered.cend(), [](const QList<QVariant> &a) {
            return a.at(0).value<BackendAnswer>() == BackendAnswer::SessionRefused;
        });
        QVERIFY(refusal != answered.cend());
        QCOMPARE(refusal->at(1).toString(), QStringLiteral("tok-A"));
        QVERIFY(!client->isWaitingForCredentials());
    }

    // What a renewal's new token makes of each state of the subscription:
    // an attempt carrying the token held now, or a live stream, is left
    // alone (it is not broken); one carrying a token replaced since is made
    // again at once.
    void aNewTokenRemakesOnlyAnAttemptThatCarriesTheOldOne()
    {
        makeClient(5000, 5000, 60000);
        gateway->setAddConnectionDelayMs(400);
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 1);
        // The same token: the registration under way goes on.
        client->reconnectIfDown();
        QTest::qWait(100);
        QCOMPARE(gateway->addConnectionRequests().size(), 1);
        // A renewed token: made again with it.
        client->setToken(QStringLiteral("tok-B"));
        client->reconnectIfDown();
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 2);
        QCOMPARE(gateway->addConnectionRequests().last().header("authorization"), QByteArray("Bearer tok-B"));
        gateway->setAddConnectionDelayMs(0);
        QTRY_COMPARE(gateway->streamCount(), 1);
        // An open stream with the token held now, not delivering yet: left alone.
        client->reconnectIfDown();
        QTest::qWait(100);
        QCOMPARE(gateway->addConnectionRequests().size(), 2);
        QCOMPARE(gateway->streamRequests().last().header("authorization"), QByteArray("Bearer tok-B"));
    }

    void addConnectionUnreachable()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_ENVOY"),
                   QStringLiteral("http://127.0.0.1:%1").arg(FakeHttpServer::closedPort()));
        Endpoints::overrideForTesting(env);
        makeClient(60000, 60000);
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        QTRY_COMPARE(errors->count(), 1);
        QCOMPARE(errorTexts().first(), QStringLiteral("AddConnection failed: Connection refused"));
        QVERIFY(client->isReconnectPending());
        client->stop();
    }

    void staleStreamReconnects()
    {
        makeClient(40, 200, 1000);
        QVERIFY(connectAndWaitForStream());
        // Data keeps it alive past the stale period, with a wide margin
        // between pushes for a loaded machine.
        for (int i = 0; i < 15; ++i) {
            QTest::qWait(100);
            QVERIFY(gateway->pushHeartbeat());
        }
        QCOMPARE(gateway->addConnectionRequests().size(), 1);
        QCOMPARE(errors->count(), 0);
        // Silent: the stream is aborted, reported and replaced.
        QTRY_COMPARE_WITH_TIMEOUT(errors->count(), 1, 5000);
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 2);
        QTRY_COMPARE(gateway->streamCount(), 2);
    }

    void oversizedFrameEndsStream()
    {
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->pushRaw(QByteArray::fromHex("0080000000") + "xx"));
        QTRY_COMPARE(errors->count(), 1);
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 2);
        QCOMPARE(notes->count(), 0);
    }

    // Whatever ends a stream, a new subscription follows: also when the bytes
    // still unread as the reply finishes begin a frame declared too large
    // (2 MiB). Those bytes can no longer abort the finished reply; they end
    // the stream like any other end. Scripted replies make the order exact.
    void oversizedFrameWithTheEndReconnects_data()
    {
        QTest::addColumn<bool>("announced"); // the bytes came with a readyRead of their own
        QTest::newRow("unread when the reply finishes") << false;
        QTest::newRow("read before the end") << true;
    }
    void oversizedFrameWithTheEndReconnects()
    {
        QFETCH(bool, announced);
        ScriptedNetworkAccessManager snam;
        GrpcWebNotificationClient c(&snam);
        c.setReconnectDelays(20, 40);
        QSignalSpy errs(&c, &GrpcWebNotificationClient::streamError);
        QSignalSpy got(&c, &GrpcWebNotificationClient::notificationReceived);

        c.connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        QCOMPARE(snam.requestCount(QStringLiteral("/AddConnection")), 1);
        ScriptedReply *add = snam.lastFor(QStringLiteral("/AddConnection"));
        add->deliver(GW::frame(0, GW::field(3, "conn-9")));
        add->finish(200);
        QCOMPARE(snam.requestCount(QStringLiteral("/StreamNotifications")), 1);
        QPointer<ScriptedReply> stream = snam.lastFor(QStringLiteral("/StreamNotifications"));
        stream->deliver(GW::frame(0, GW::notification("c1", "t", "inbound", "{}")));
        QCOMPARE(got.count(), 1);

        stream->deliver(QByteArray::fromHex("0000200000"), announced);
        if (stream)
            stream->finish(200);
        QTRY_COMPARE(snam.requestCount(QStringLiteral("/AddConnection")), 2);
        QCOMPARE(errs.count(), 1);
        QCOMPARE(errs.at(0).at(0).toString(), QStringLiteral("Reply too large"));
        QCOMPARE(got.count(), 1);

        // The new attempt runs normally.
        ScriptedReply *add2 = snam.lastFor(QStringLiteral("/AddConnection"));
        add2->deliver(GW::frame(0, GW::field(3, "conn-9")));
        add2->finish(200);
        QCOMPARE(snam.requestCount(QStringLiteral("/StreamNotifications")), 2);
        snam.lastFor(QStringLiteral("/StreamNotifications"))->deliver(
            GW::frame(0, GW::notification("c2", "t", "inbound", "{}")));
        QCOMPARE(got.count(), 2);
        c.stop();
    }

    void lateAddConnectionAfterStop()
    {
        gateway->setAddConnectionDelayMs(300);
        client->connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 1);
        client->stop();
        // The delayed answer would be written and read within this window.
        QTest::qWait(600);
        QCOMPARE(connected->count(), 0);
        QCOMPARE(errors->count(), 0);
        QCOMPARE(gateway->streamCount(), 0);
        QVERIFY(client->currentConnectionId().isEmpty());
    }

    void lateAddConnectionAfterNewerAttempt()
    {
        gateway->setConnectionId(QString()); // the stream then names the client id it was registered for
        gateway->setAddConnectionDelayMs(200);
        client->connectStream(QStringLiteral("old-user"), QStringLiteral("dev-1"), QStringLiteral("tok-A"));
        QTRY_COMPARE(gateway->addConnectionRequests().size(), 1);
        client->connectStream(QStringLiteral("new-user"), QStringLiteral("dev-1"), QStringLiteral("tok-B"));
        QTRY_COMPARE(gateway->streamCount(), 1);
        // Time for a stream opened from the older answer to reach the server.
        QTest::qWait(400);
        QCOMPARE(gateway->streamCount(), 1);
        QCOMPARE(connected->count(), 1);
        QCOMPARE(GW::requestField(gateway->streamRequests().value(0).body, 1), QStringLiteral("new-user"));
    }

    void stopDuringScheduledReconnect()
    {
        makeClient(400, 400);
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->endStream());
        QTRY_VERIFY(client->isReconnectPending());
        client->stop();
        QVERIFY(!client->isReconnectPending());
        // Longer than the reconnect delay the stop cancelled.
        QTest::qWait(700);
        QCOMPARE(gateway->addConnectionRequests().size(), 1);
        QVERIFY(!client->isReconnectPending());
    }

    void connectStreamSupersedesScheduledReconnect()
    {
        makeClient(400, 400);
        QVERIFY(connectAndWaitForStream());
        QVERIFY(gateway->endStream());
        QTRY_VERIFY(client->isReconnectPending());
        QVERIFY(connectAndWaitForStream());
        // The earlier reconnect timer fires meanwhile and must leave the new stream alone.
        QTest::qWait(700);
        QCOMPARE(gateway->addConnectionRequests().size(), 2);
        QCOMPARE(gateway->streamCount(), 2);
        QVERIFY(client->isStreamOpen());
    }

    void ownerStopsInsideNotification()
    {
        QVERIFY(connectAndWaitForStream());
        connect(client, &GrpcWebNotificationClient::notificationReceived, client,
                [this] { client->stop(); });
        QVERIFY(gateway->pushRaw(GW::frame(0, GW::notification("c1", "t", "inbound", "{}"))
                                 + GW::frame(0, GW::notification("c2", "t", "inbound", "{}"))));
        QTRY_COMPARE(notes->count(), 1);
        // Time for the second frame to be handed on if the stop were ignored.
        QTest::qWait(200);
        QCOMPARE(notes->count(), 1);
        QVERIFY(!client->isStreamOpen());
        QCOMPARE(errors->count(), 0);
        QCOMPARE(gateway->addConnectionRequests().size(), 1);
    }
};

QUORBA_TEST_MAIN(TestNotificationClient)
#include "tst_notification_client.moc"
