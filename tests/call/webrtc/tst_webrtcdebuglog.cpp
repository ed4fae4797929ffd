#include "call/webrtc/WebRtcTransport.h"

#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {
QMutex logMutex;
QStringList logLines;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&logMutex);
    logLines << message;
}
} // namespace

// With QUORBAVINTH_WEBRTC_DEBUG=1 the media library's debug lines reach the
// program log, but ICE passwords and TURN credentials never do.
class TestWebRtcDebugLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("QUORBAVINTH_WEBRTC_DEBUG", "1");
        qInstallMessageHandler(captureMessage);
    }

    void secretsStayOutOfTheLog()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.on("/webrtc/ice",
                FakeResponse::json(QJsonObject{
                    {"ttl_seconds", 600},
                    {"ice_servers",
                     QJsonArray{QJsonObject{{"urls", QJsonArray{"stun:127.0.0.1:9"}}},
                                QJsonObject{{"urls", QJsonArray{"turn:127.0.0.1:9?transport=udp"}},
                                            {"username", "turn-user-7q"},
                                            {"credential", "s3cr3t-Pw/9"}}}}}));
        fake.on("/webrtc/offer", FakeResponse::json(QJsonObject{{"error", "busy"}}, 500));
        WebRtcTransport::setLocalAddressesForTesting({QStringLiteral("127.0.0.1")});

        QNetworkAccessManager nam;
        WebRtcTransport t(&nam);
        QSignalSpy errorSpy(&t, &WebRtcTransport::errorOccurred);
        t.start(fake.url("/webrtc/offer"), QStringLiteral("call-d"));
        QVERIFY(errorSpy.wait(10000));

        const QList<RecordedRequest> offers = fake.requestsFor("/webrtc/offer");
        QCOMPARE(offers.size(), 1);
        const QString sdp = offers.first().json().value("sdp").toString();
        const QRegularExpressionMatch pwd = QRegularExpression(QStringLiteral("a=ice-pwd:(\\S+)")).match(sdp);
        QVERIFY(pwd.hasMatch());

        QMutexLocker lock(&logMutex);
        QCOMPARE(logLines.filter("[webrtc] GStreamer webrtcbin debug logging ON").size(), 1);
        QVERIFY(logLines.filter("[ldc] ").size() >= 10);
        QVERIFY(!logLines.filter("Adding turn server: turn://***@127.0.0.1:9").isEmpty());
        for (const QString &line : std::as_const(logLines)) {
            QVERIFY2(!line.contains(pwd.captured(1)), qPrintable(line));
            QVERIFY2(!line.contains("s3cr3t"), qPrintable(line));
            QVERIFY2(!line.contains("turn-user-7q"), qPrintable(line));
        }
    }
};

QUORBA_TEST_MAIN(TestWebRtcDebugLog)
#include "tst_webrtcdebuglog.moc"
