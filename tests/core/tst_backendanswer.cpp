// The one reading of a backend's reply: answered with data, refused by the
// service, its credentials refused, or not heard; and a front's Retry-After.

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
