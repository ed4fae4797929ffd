#include "tests/support/MessageWatch.h"
#include "core/NetworkQuality.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QMutex>
#include <QTcpServer>

// The network-quality probe: figures from samples, the window, failures, and
// real connections to a local port.
class TestNetworkQuality : public QObject
{
    Q_OBJECT

    // A probe of a local port whose timer never fires during the test.
    static std::unique_ptr<NetworkQuality> quiet(quint16 port)
    {
        return std::make_unique<NetworkQuality>(QStringLiteral("127.0.0.1"), port, nullptr, 3600000, 3600000, 2000);
    }

private slots:
    void recompute_data()
    {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<int>("rtt");
        QTest::addColumn<int>("jitter");
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("bars");
        QTest::newRow("100 120 140") << QList<int>{100, 120, 140} << 120 << 13 << "good" << 4;
        QTest::newRow("150 jitter 30") << QList<int>{120, 180} << 150 << 30 << "good" << 4;
        QTest::newRow("151 steady") << QList<int>{151} << 151 << 0 << "fair" << 3;
        QTest::newRow("100 jitter 31") << QList<int>{69, 131} << 100 << 31 << "fair" << 3;
        QTest::newRow("300") << QList<int>{300} << 300 << 0 << "fair" << 3;
        QTest::newRow("301") << QList<int>{301} << 301 << 0 << "poor" << 2;
        QTest::newRow("jitter 61") << QList<int>{39, 161} << 100 << 61 << "poor" << 2;
        QTest::newRow("poor 600") << QList<int>{600} << 600 << 0 << "poor" << 2;
        QTest::newRow("poor 601") << QList<int>{601} << 601 << 0 << "poor" << 1;
        QTest::newRow("truncated average") << QList<int>{10, 11} << 10 << 0 << "good" << 4;
    }
    void recompute()
    {
        QFETCH(QList<int>, samples);
        QFETCH(int, rtt);
        QFETCH(int, jitter);
        QFETCH(QString, level);
        QFETCH(int, bars);
        auto q = quiet(FakeHttpServer::closedPort());
        // The construction probe and its check fail; the samples start anew.
        QTRY_COMPARE(q->level(), QStringLiteral("offline"));
        QTRY_VERIFY(!q->probing());
        QSignalSpy changed(q.get(), &NetworkQuality::changed);
        QSignalSpy levels(q.get(), &NetworkQuality::levelChanged);
        for (int s : samples)
            q->recordSample(s);
        QCOMPARE(q->rttMs(), rtt);
        QCOMPARE(q->jitterMs(), jitter);
        QCOMPARE(q->level(), level);
        QCOMPARE(q->bars(), bars);
        QCOMPARE(changed.size(), samples.size()); // every sample notifies
        QVERIFY(levels.size() >= 1);
        QCOMPARE(levels.last().at(0).toString(), level);
        QCOMPARE(q->detail(), QStringLiteral("Latency %1 ms \u00b7 jitter %2 ms\n").arg(rtt).arg(jitter)
                                  + (level == "good"   ? QStringLiteral("Your connection is good for calls.")
                                     : level == "fair" ? QStringLiteral("Usable, but audio may occasionally break up.")
                                                       : QStringLiteral("Calls may sound choppy. Try a wired connection or move closer to the router.")));
    }

    void windowOfSix()
    {
        auto q = quiet(FakeHttpServer::closedPort());
        QTRY_VERIFY(!q->probing());
        for (int s : {500, 10, 20, 30, 40, 50})
            q->recordSample(s);
        QCOMPARE(q->rttMs(), 108);
        q->recordSample(60); // the seventh drops the first
        QCOMPARE(q->window(), (QList<int>{10, 20, 30, 40, 50, 60}));
        QCOMPARE(q->rttMs(), 35);
        QCOMPARE(q->level(), QStringLiteral("good"));
    }

    void offlineAfterTwoFailures()
    {
        auto q = quiet(FakeHttpServer::closedPort());
        QTRY_VERIFY(!q->probing());
        q->recordSample(20); // a success resets the failure count
        q->recordSample(30);
        q->recordSample(40);
        QCOMPARE(q->level(), QStringLiteral("good"));
        QSignalSpy changed(q.get(), &NetworkQuality::changed);
        QSignalSpy levels(q.get(), &NetworkQuality::levelChanged);

        q->recordSample(-1); // one failure: nothing visible
        QCOMPARE(q->level(), QStringLiteral("good"));
        QCOMPARE(q->rttMs(), 30);
        QCOMPARE(q->window().size(), 3);
        QCOMPARE(changed.size(), 0);

        q->recordSample(-1);
        QCOMPARE(q->level(), QStringLiteral("offline"));
        QCOMPARE(q->bars(), 0);
        QCOMPARE(q->rttMs(), 0);
        QCOMPARE(q->jitterMs(), 0);
        QCOMPARE(q->label(), QStringLiteral("No connection"));
        QCOMPARE(q->detail(), QStringLiteral("Can't reach the call server. Check your internet."));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(levels.size(), 1);
        QCOMPARE(levels.at(0).at(0).toString(), QStringLiteral("offline"));

        q->recordSample(-1); // a third: changed only
        QCOMPARE(changed.size(), 2);
        QCOMPARE(levels.size(), 1);

        q->recordSample(200); // a new window from this sample alone
        QCOMPARE(q->window(), QList<int>{200});
        QCOMPARE(q->level(), QStringLiteral("fair"));
    }

    void unknownTexts()
    {
        auto q = quiet(FakeHttpServer::closedPort());
        QCOMPARE(q->label(), QStringLiteral("Checking connection…"));
        QCOMPARE(q->detail(), QStringLiteral("Measuring connection quality…"));
        QCOMPARE(q->bars(), 0);
    }

    void probesARealPort()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                ++accepted;
                s->deleteLater();
            }
        });
        auto q = quiet(listener.serverPort());
        QTRY_COMPARE(q->window().size(), 1); // the probe at construction
        QTRY_COMPARE(accepted, 1);
        QCOMPARE(q->level(), QStringLiteral("good"));

        // One probe at a time: asking again while one runs does nothing.
        q->probeNow();
        QVERIFY(q->probing());
        q->probeNow();
        QTRY_VERIFY(!q->probing());
        QCOMPARE(q->window().size(), 2);
        QTRY_COMPARE(accepted, 2);
    }

    // While the session judges the service not reached, the indicator says
    // "No connection" (and that the program keeps trying), whatever the
    // bridge's probe measures; reached again, it measures afresh at once.
    void theServiceNotReachedReadsNoConnection()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            while (QTcpSocket *s = listener.nextPendingConnection())
                s->deleteLater();
        });
        auto q = quiet(listener.serverPort());
        QTRY_COMPARE(q->level(), QStringLiteral("good"));
        QSignalSpy changed(q.get(), &NetworkQuality::changed);
        q->setServiceUnreached(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(q->level(), QStringLiteral("offline"));
        QCOMPARE(q->bars(), 0);
        QCOMPARE(q->label(), QStringLiteral("No connection"));
        QCOMPARE(q->detail(), QStringLiteral("Can't reach the service. Trying again…"));
        q->probeNow();
        QTRY_COMPARE(q->window().size(), 2);
        QCOMPARE(q->level(), QStringLiteral("offline"));
        q->setServiceUnreached(false);
        QCOMPARE(q->level(), QStringLiteral("good"));
        QVERIFY(q->probing());
        QTRY_COMPARE(q->window().size(), 3);
    }

    // A busy interface thread is not a slow network: the connect is timed
    // where it happens, not when the interface thread gets round to it.
    void busyInterfaceThreadIsNotLatency()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        auto q = quiet(listener.serverPort());
        QTRY_COMPARE(q->window().size(), 1);

        q->probeNow();
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 600) {
        } // a page loading, say
        QTRY_COMPARE(q->window().size(), 2);
        QVERIFY2(q->window().constLast() < 600, qPrintable(QString::number(q->window().constLast())));
    }

    // A failed probe is checked again at once: a closed port reads offline
    // after the first probe and its check, not a period later.
    void closedPortGoesOffline()
    {
        auto q = quiet(FakeHttpServer::closedPort());
        QSignalSpy levels(q.get(), &NetworkQuality::levelChanged);
        QCOMPARE(q->level(), QStringLiteral("unknown"));
        QTRY_COMPARE(q->level(), QStringLiteral("offline"));
        QCOMPARE(levels.size(), 1);
        QVERIFY(!q->probing()); // nothing more until the next period
    }

    // A bridge that was heard and goes away: the level it showed is not
    // kept for another period on one failure; the failure is checked again
    // at once and the indicator reads offline.
    void bridgeGoneReadsOfflineWithoutWaitingAPeriod()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        auto q = quiet(listener.serverPort());
        QTRY_COMPARE(q->level(), QStringLiteral("good"));
        QSignalSpy levels(q.get(), &NetworkQuality::levelChanged);
        listener.close();
        q->probeNow();
        QTRY_COMPARE(q->level(), QStringLiteral("offline"));
        QCOMPARE(levels.size(), 1);
        QCOMPARE(q->label(), QStringLiteral("No connection"));
        QTRY_VERIFY(!q->probing());
    }

    void inCallRate()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        NetworkQuality q(QStringLiteral("127.0.0.1"), listener.serverPort(), nullptr, 3600000, 1800000, 2000);
        QTRY_VERIFY(!q.probing());
        QCOMPARE(q.probeInterval(), 3600000);
        QCOMPARE(q.window().size(), 1);

        {
            // A rate change is not logged.
            MessageWatch watch;
            q.setInCall(true); // the in-call rate, and a probe at once
            QCOMPARE(watch.lines(), QStringList());
        }
        QCOMPARE(q.probeInterval(), 1800000);
        QVERIFY(q.probing());
        QTRY_COMPARE(q.window().size(), 2);

        q.setInCall(true); // unchanged: nothing
        QVERIFY(!q.probing());
        {
            MessageWatch watch;
            q.setInCall(false); // back to the idle rate, no probe
            QCOMPARE(watch.lines(), QStringList());
        }
        QCOMPARE(q.probeInterval(), 3600000);
        QVERIFY(!q.probing());
    }

    // A failed probe forgets the bridge's address: the next probe looks the
    // host up again (the bridge may have moved), while after a success the
    // address is kept and no lookup is made.
    void failedProbeLooksTheHostUpAgain()
    {
        QTcpServer listener; // on 127.0.0.1 only: 127.0.0.3 refuses
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QMutex mutex;
        QStringList asked;
        QList<QHostAddress> answers{QHostAddress(QStringLiteral("127.0.0.3")), QHostAddress::LocalHost};
        const auto lookup = [&](const QString &host) {
            QMutexLocker lock(&mutex);
            asked.append(host);
            QHostInfo info;
            info.setHostName(host);
            info.setAddresses({answers.value(asked.size() - 1, QHostAddress::LocalHost)});
            return info;
        };
        const auto lookups = [&] {
            QMutexLocker lock(&mutex);
            return asked;
        };
        NetworkQuality q(QStringLiteral("bridge.test"), listener.serverPort(), lookup, nullptr, 3600000, 3600000, 2000);
        QSignalSpy levels(&q, &NetworkQuality::levelChanged);
        // Refused at the first address; checked again at once, with a new
        // lookup, whose address answers. The one failure showed nothing.
        QTRY_COMPARE(q.window().size(), 1);
        QCOMPARE(lookups(), (QStringList{QStringLiteral("bridge.test"), QStringLiteral("bridge.test")}));
        QCOMPARE(levels.size(), 1);
        QCOMPARE(levels.at(0).at(0).toString(), QStringLiteral("good"));
        QTRY_VERIFY(!q.probing());

        q.probeNow();
        QTRY_VERIFY(!q.probing());
        QCOMPARE(lookups().size(), 2);
        QCOMPARE(q.window().size(), 2);
    }

    void defaultRates()
    {
        NetworkQuality q(QStringLiteral("127.0.0.1"), FakeHttpServer::closedPort());
        QCOMPARE(q.probeInterval(), 15000);
        q.setInCall(true);
        QCOMPARE(q.probeInterval(), 5000);
        QTRY_VERIFY(!q.probing());
    }
};

QUORBA_TEST_MAIN(TestNetworkQuality)
#include "tst_networkquality.moc"
