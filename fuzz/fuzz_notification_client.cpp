// The notification stream client fed a byte stream: an AddConnection reply,
// then the stream's bytes in pieces (each announced by readyRead or left for
// the end), then the end of the stream. Whatever ends a stream, a reconnect
// follows (or the halt that status 3 asks for).
#include "fuzz/FuzzCommon.h"
#include "inbound/GrpcWebNotificationClient.h"
#include "tests/support/ScriptedNetwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApp();
    fuzz::Input in(data, size);
    static ScriptedNetworkAccessManager *shared = new ScriptedNetworkAccessManager();
    shared->reset();
    ScriptedNetworkAccessManager &nam = *shared;
    {
        GrpcWebNotificationClient client(&nam);
        client.setReconnectDelays(60000, 60000); // reconnects stay pending within one input
        client.setHeartbeatAckUrl(QStringLiteral("http://127.0.0.1:9/ack"));
        int notifications = 0;
        QObject::connect(&client, &GrpcWebNotificationClient::notificationReceived, &client,
                         [&notifications] { ++notifications; });
        client.connectStream(QStringLiteral("user-1"), QStringLiteral("dev-1"), QStringLiteral("tok"));
        ScriptedReply *add = nam.lastFor(QStringLiteral("/AddConnection"));
        FUZZ_CHECK(add && nam.requestCount(QStringLiteral("/AddConnection")) == 1, "one AddConnection");
        add->deliver(in.piece());
        add->finish(200);
        FUZZ_CHECK(nam.requestCount(QStringLiteral("/StreamNotifications")) == 1, "the stream opens after AddConnection");
        QPointer<ScriptedReply> stream = nam.lastFor(QStringLiteral("/StreamNotifications"));
        if (in.byte() & 1)
            stream->setHeader("grpc-status", QByteArray::number(in.byte() % 16));
        while (!in.atEnd() && stream && !stream->isFinished()) {
            const quint8 how = in.byte();
            const QByteArray piece = in.piece();
            stream->deliver(piece, (how & 3) != 0);
            if (how == 0xff)
                break;
        }
        // Heartbeat acknowledgements get an answer too.
        for (const auto &ack : nam.repliesFor(QStringLiteral("/ack")))
            if (ack)
                ack->finish(in.byte() & 1 ? 404 : 200,
                            in.byte() & 1 ? QNetworkReply::ContentNotFoundError : QNetworkReply::NoError);
        if (stream && client.isStreamOpen())
            stream->finish(200, (in.byte() & 1) ? QNetworkReply::RemoteHostClosedError : QNetworkReply::NoError);
        FUZZ_CHECK(!client.isStreamOpen() || nam.requestCount(QStringLiteral("/StreamNotifications")) > 1,
                   "the ended stream is forgotten");
        FUZZ_CHECK(client.isReconnectPending() || client.isHalted()
                       || nam.requestCount(QStringLiteral("/AddConnection")) > 1,
                   "after the end of a stream a reconnect follows");
        client.stop();
    }
    fuzz::drainEvents();
    return 0;
}
