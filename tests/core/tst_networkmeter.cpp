/*
 * Checks how bytes added to a process-wide meter become rates and a session total when a tick
 * closes the window. The tests share that one meter, so each ticks first to drop leftover traffic
 * and, where it checks the total, compares it with a value read beforehand. Most drive the ticks
 * by hand; the timer and HTTP tests need the event loop.
 */
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>

class TestNetworkMeter : public QObject
{
    Q_OBJECT
private slots:
    void arithmetic()
    {
        NetworkMeter *m = NetworkMeter::instance();
        QCOMPARE(NetworkMeter::instance(), m);
        m->tick(); // start from an empty window
        // Attached after the clearing tick, so a fall to 0 from earlier traffic is not counted.
        QSignalSpy spy(m, &NetworkMeter::changed);
        const double before = m->sessionMB();

        m->addSent(0);
        m->addSent(-10);
        m->addReceived(-1);
        m->tick();
        QCOMPARE(spy.count(), 0); // nothing moved: no notification
        QCOMPARE(m->upKbps(), 0.0);
        QCOMPARE(m->downKbps(), 0.0);

        m->addReceived(1000);
        m->addReceived(500);
        m->addSent(250);
        m->tick();
        QCOMPARE(spy.count(), 1);
        // Bytes become kilobits over a one-second window: 1500 * 8 / 1000 = 12, and 250 * 8 / 1000
        // = 2 for sending.
        QCOMPARE(m->downKbps(), 12.0);
        QCOMPARE(m->upKbps(), 2.0);
        QCOMPARE(m->totalKbps(), 14.0);

        // Tops each direction up to exactly 1048576 bytes, so the session, which sums both, grows
        // by 2.0.
        m->addSent(1048576 - 250);
        m->addReceived(1048576 - 1500);
        m->tick();
        QCOMPARE(m->sessionMB() - before, 2.0);
        m->tick();
        QCOMPARE(m->downKbps(), 0.0); // the window restarts
        QCOMPARE(spy.count(), 3); // the rates fell to 0: that is a change
        m->tick();
        QCOMPARE(spy.count(), 3);
    }

    void sameRatesWithNewTrafficNotify()
    {
        NetworkMeter *m = NetworkMeter::instance();
        m->addSent(100);
        m->tick();
        QSignalSpy spy(m, &NetworkMeter::changed);
        m->addSent(100); // the same rate again, but the session total grew
        m->tick();
        QCOMPARE(spy.count(), 1);
        m->tick(); // falls to 0
        m->tick();
        QCOMPARE(spy.count(), 2);
    }

    void timerTicksEverySecond()
    {
        // The timer closes a window each second: traffic shows within one.
        NetworkMeter *m = NetworkMeter::instance();
        m->tick();
        QSignalSpy spy(m, &NetworkMeter::changed);
        m->addReceived(500);
        // Runs the event loop so the timer can fire; 1500 ms leaves slack over its one-second
        // period.
        QVERIFY(spy.wait(1500));
        QCOMPARE(m->downKbps(), 4.0);
    }

    void repliesAreCounted()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        const QByteArray big(20000, 'x');
        server.on(QStringLiteral("/r"), FakeResponse::json("{\"pad\":\"" + big + "\"}"));
        MeteredNetworkAccessManager nam;
        GraphQLClient client(&nam);
        NetworkMeter *m = NetworkMeter::instance();
        m->tick();
        const double before = m->sessionMB();
        bool done = false;
        QJsonObject body{{QStringLiteral("p"), QString(5000, QLatin1Char('y'))}};
        client.postJson(server.url(QStringLiteral("/r")), body, QString(),
                        [&](const QJsonObject &, const QString &) { done = true; });
        QTRY_VERIFY(done);
        // The session total is used because timer ticks during the wait reset the rates but not
        // the total.
        const double bytes = (m->sessionMB() - before) * 1048576.0;
        // Request body (~5 kB) plus reply body (~20 kB); headers are not counted.
        QVERIFY2(bytes >= 25000 && bytes < 25100, qPrintable(QString::number(bytes)));
    }
};

QUORBA_TEST_MAIN(TestNetworkMeter)
#include "tst_networkmeter.moc"
