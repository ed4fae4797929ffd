// The one reading of a backend's reply: answered with data, refused by the
// service, its credentials refused, or not heard (for a request, a renewal of
// the session and the notification stream's gateway); whether the service
// was reached; and a front's Retry-After.

#include "core/BackendAnswer.h"
#include "tests/support/TestMain.h"

#include <QTimeZone>

#include <ctime>

class TestBackendAnswer : public QObject
{
    Q_OBJECT

private slots:
    // A date is read as GMT whatever the local time zone.
    void initTestCase()
    {
        qputenv("TZ", "Asia/Kolkata");
        tzset();
    }

    void classification_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("brokenOff");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("answer");
        const int data = int(BackendAnswer::Data), refused = int(BackendAnswer::Refused),
                  session = int(BackendAnswer::SessionRefused), none = int(BackendAnswer::NoAnswer);
        // Answered with data.
        QTest::newRow("200 with data") << true << 200 << false << "" << "" << data;
        QTest::newRow("data under an error status") << true << 500 << false << "" << "" << data;
        // Not heard: no reply, or a front or gateway that did not pass it on.
        QTest::newRow("no reply") << false << 0 << true << "" << "" << none;
        QTest::newRow("cut off mid-reply") << false << 200 << true << "" << "" << none;
        for (int status : {408, 429, 502, 503, 504}) {
            QTest::addRow("%d, bare", status) << false << status << false << "" << "" << none;
            QTest::addRow("%d, with the service's words", status)
                << false << status << false << "Service Unavailable" << "unexpected" << none;
            QTest::addRow("%d, whose body says the token expired", status)
                << false << status << false << "Could not verify JWT: JWTExpired" << "invalid-jwt" << none;
        }
        // The credentials refused, not the request.
        QTest::newRow("401") << false << 401 << false << "" << "" << session;
        QTest::newRow("403") << false << 403 << false << "Forbidden" << "" << session;
        QTest::newRow("an expired token") << false << 200 << false << "Could not verify JWT: JWTExpired"
                                          << "invalid-jwt" << session;
        QTest::newRow("a bad signature") << false << 200 << false << "Could not verify JWT: JWSInvalidSignature"
                                         << "" << session;
        QTest::newRow("no bearer, by its code") << false << 200 << false << "Missing header" << "invalid-headers"
                                                << session;
        QTest::newRow("a token refused, by its code") << false << 200 << false << "Malformed token" << "invalid-jwt"
                                                      << session;
        QTest::newRow("unauthorized, in a 400") << false << 400 << false << "Unauthorized" << "" << session;
        // Refused by the service.
        QTest::newRow("the service's error") << false << 200 << false << "call not found" << "not-found" << refused;
        QTest::newRow("an error without a message") << false << 200 << false << "" << "" << refused;
        QTest::newRow("a bare 404") << false << 404 << false << "" << "" << refused;
        QTest::newRow("a bare 500") << false << 500 << false << "" << "" << refused;
        QTest::newRow("400 with the service's error") << false << 400 << false << "invalid input syntax for uuid"
                                                      << "data-exception" << refused;
        // The service's code decides; its words only where it gave none.
        QTest::newRow("a code of its own, words of expiry") << false << 200 << false
                                                            << "Verification code expired" << "otp-expired" << refused;
        QTest::newRow("a permission code, the word authorization")
            << false << 200 << false << "authorization: no access to field" << "access-denied" << refused;
        QTest::newRow("401, whatever its words") << false << 401 << false << "Token is invalid" << "" << session;
    }
    void classification()
    {
        QFETCH(bool, succeeded);
        QFETCH(int, status);
        QFETCH(bool, brokenOff);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(int, answer);
        ReplyFacts facts;
        facts.succeeded = succeeded;
        facts.httpStatus = status;
        facts.brokenOff = brokenOff;
        facts.serviceMessage = message;
        facts.serviceCode = code;
        QCOMPARE(int(classifyAnswer(facts)), answer);
    }

    // The answer to a renewal of the session's tokens: only the service's
    // refusal of the refresh token ends the session.
    void renewal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("brokenOff");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ends");
        QTest::newRow("the refresh token refused, by its code")
            << 200 << false << "Invalid refresh token" << "invalid-refresh-token" << true;
        QTest::newRow("refresh token Not Found, no code") << 200 << false << "refresh token Not Found" << "" << true;
        QTest::newRow("JWTExpired, no code") << 200 << false << "JWTExpired" << "" << true;
        QTest::newRow("HTTP 401") << 401 << false << "" << "" << true;
        QTest::newRow("a bare 403 (a front)") << 403 << false << "" << "" << false;
        QTest::newRow("a failure of its own") << 500 << false << "Internal Server Error" << "unexpected" << false;
        QTest::newRow("a code of its own, not found in its words")
            << 200 << false << "field not found in type" << "validation-failed" << false;
        QTest::newRow("a gateway's 503 saying the token expired") << 503 << false << "JWTExpired" << "" << false;
        QTest::newRow("no reply") << 0 << true << "" << "" << false;
        QTest::newRow("a proxy's 404") << 404 << false << "" << "" << false;
    }
    void renewal()
    {
        QFETCH(int, status);
        QFETCH(bool, brokenOff);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(bool, ends);
        ReplyFacts facts;
        facts.httpStatus = status;
        facts.brokenOff = brokenOff;
        facts.serviceMessage = message;
        facts.serviceCode = code;
        QCOMPARE(classifyRenewal(facts) == BackendAnswer::SessionRefused, ends);
    }

    // The gateway's answers to the notification stream, by gRPC status over
    // HTTP status.
    void stream_data()
    {
        QTest::addColumn<int>("http");
        QTest::addColumn<bool>("brokenOff");
        QTest::addColumn<int>("grpc");
        QTest::addColumn<int>("answer");
        const int data = int(BackendAnswer::Data), refused = int(BackendAnswer::Refused),
                  session = int(BackendAnswer::SessionRefused), none = int(BackendAnswer::NoAnswer);
        QTest::newRow("OK") << 200 << false << 0 << data;
        QTest::newRow("no status, 200") << 200 << false << -1 << data;
        QTest::newRow("UNAUTHENTICATED") << 200 << false << 16 << session;
        QTest::newRow("HTTP 401") << 401 << false << -1 << session;
        QTest::newRow("UNAVAILABLE") << 200 << false << 14 << none;
        QTest::newRow("DEADLINE_EXCEEDED") << 200 << false << 4 << none;
        QTest::newRow("a gateway's 503") << 503 << false << 14 << none;
        QTest::newRow("no reply") << 0 << true << -1 << none;
        QTest::newRow("FAILED_PRECONDITION") << 200 << false << 9 << refused;
        QTest::newRow("INVALID_ARGUMENT") << 200 << false << 3 << refused;
        QTest::newRow("PERMISSION_DENIED") << 200 << false << 7 << refused;
    }
    void stream()
    {
        QFETCH(int, http);
        QFETCH(bool, brokenOff);
        QFETCH(int, grpc);
        QFETCH(int, answer);
        QCOMPARE(int(classifyStreamAnswer(http, brokenOff, grpc)), answer);
    }

    // The service was not reached: no reply, or a gateway's 502, 503, 504;
    // a front that asked to slow down was heard.
    void reach()
    {
        for (int status : {0, 200, 400, 401, 403, 404, 408, 429, 500, 502, 503, 504}) {
            ReplyFacts facts;
            facts.httpStatus = status;
            facts.brokenOff = status == 0;
            QCOMPARE(unreachedBy(facts), status == 0 || status == 502 || status == 503 || status == 504);
        }
        ReplyFacts taken;
        taken.succeeded = true;
        taken.httpStatus = 503;
        QVERIFY(!unreachedBy(taken));
    }

    void slowDownStatuses()
    {
        for (int status = 100; status < 600; ++status)
            QCOMPARE(asksToSlowDown(status), status == 408 || status == 429);
    }

    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("ms");
        QTest::newRow("none") << QByteArray() << -1;
        QTest::newRow("blank") << QByteArray("  ") << -1;
        QTest::newRow("seconds") << QByteArray("120") << 120000;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("spaces around") << QByteArray(" 5 ") << 5000;
        QTest::newRow("negative") << QByteArray("-5") << -1;
        QTest::newRow("a fraction") << QByteArray("1.5") << -1;
        QTest::newRow("huge") << QByteArray("99999999999999999999") << -1;
        QTest::newRow("as large as it reads") << QByteArray("9999999999") << 2147483000;
        QTest::newRow("a date 90 s ahead") << QByteArray("Tue, 01 Dec 2026 10:01:30 GMT") << 90000;
        QTest::newRow("a date past") << QByteArray("Tue, 01 Dec 2026 09:00:00 GMT") << 0;
        QTest::newRow("words") << QByteArray("later") << -1;
    }
    void retryAfter()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, ms);
        const QDateTime now(QDate(2026, 12, 1), QTime(10, 0), QTimeZone::utc());
        QCOMPARE(retryAfterMs(header, now), ms);
    }
};

QUORBA_TEST_MAIN(TestBackendAnswer)
#include "tst_backendanswer.moc"
