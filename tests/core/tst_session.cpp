// The session's one judgement: whether the service is reached (and checked
// again while it is not), whether the session's credentials are good
// (renewed on a refusal, again shortly while the renewal is not answered,
// after a pause when a renewed token is refused before anything was taken
// with it), a slow-down in force, and that only the renewal's refusal by the
// service ends the session.

#include "core/AuthService.h"
#include "core/CapSolver.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Session.h"
#include "core/Store.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>

namespace {
GraphQLReplyInfo answerOf(BackendAnswer answer, int status = 200, bool brokenOff = false)
{
    GraphQLReplyInfo info;
    info.answer = answer;
    info.httpStatus = status;
    info.facts.succeeded = answer == BackendAnswer::Data;
    info.facts.httpStatus = status;
    info.facts.brokenOff = brokenOff;
    return info;
}
const GraphQLReplyInfo kTaken = answerOf(BackendAnswer::Data);
const GraphQLReplyInfo kRefusedForTheSession = answerOf(BackendAnswer::SessionRefused, 401);
const GraphQLReplyInfo kNoReply = answerOf(BackendAnswer::NoAnswer, 0, true);
} // namespace

class TestSession : public QObject
{
    Q_OBJECT

    FakeHttpServer *server = nullptr;
    MeteredNetworkAccessManager *nam = nullptr;
    GraphQLClient *gql = nullptr;
    Store *store = nullptr;
    Session *session = nullptr;
    qint64 clock = 1'000'000;
    // Renewals asked for and not answered yet, and when each was asked.
    QList<std::function<void(bool)>> renewals;
    QList<qint64> renewalTimes;
    QElapsedTimer sinceStart;
    int renewed = 0;

    void answerRenewal(bool ok, const QString &token = QString())
    {
        QVERIFY(!renewals.isEmpty());
        if (ok)
            store->updateTokens(token, token + QStringLiteral("-r"), QStringLiteral("u1"));
        renewals.takeFirst()(ok);
    }

private slots:
    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), server->url(QStringLiteral("/v1/graphql")));
        Endpoints::setCurrentForTesting(Endpoints::fromEnvironment(env));
        nam = new MeteredNetworkAccessManager(this);
        gql = new GraphQLClient(nam, this);
        store = new Store(this);
        store->saveAuth(QStringLiteral("tok-1"), QStringLiteral("ref-1"), QStringLiteral("u1"), QStringLiteral("+1"));
        session = new Session(store, nullptr, this);
        renewals.clear();
        renewalTimes.clear();
        renewed = 0;
        sinceStart.start();
        session->setRenewer([this](std::function<void(bool)> done) {
            renewals.append(std::move(done));
            renewalTimes.append(sinceStart.elapsed());
        });
        connect(session, &Session::renewed, this, [this] { ++renewed; });
        session->observe(gql);
        session->open();
    }
    void cleanup()
    {
        delete session;
        store->clearAuth();
        delete store;
        delete gql;
        delete nam;
        delete server;
    }

    // Any word of the service reaches it (a front that asks to slow down was
    // heard too); a request that got no reply, or a gateway's 5xx, sent
    // before the service's last answer, asks nothing.
    void reachFollowsTheServicesWord()
    {
        session->setClock([this] { return clock; });
        QSignalSpy changed(session, &Session::reachChanged);
        QCOMPARE(session->reach(), Session::Reach::Unknown);
        session->noteAnswer(QString(), answerOf(BackendAnswer::Refused, 400), clock);
        QCOMPARE(session->reach(), Session::Reach::Reached);
        clock += 1000;
        // Sent before that answer came: the service has answered since.
        session->noteAnswer(QString(), kNoReply, clock - 2000);
        session->noteAnswer(QString(), answerOf(BackendAnswer::NoAnswer, 429), clock);
        QCOMPARE(session->reach(), Session::Reach::Reached);
        QVERIFY(!session->checking());
        QCOMPARE(server->requestsFor(QStringLiteral("ServiceCheck")).size(), 0);
        session->noteAnswer(QString(), kRefusedForTheSession, clock);
        QCOMPARE(session->reach(), Session::Reach::Reached);
        QCOMPARE(changed.size(), 1);
    }

    // One request that is not answered (no reply, a gateway's 5xx), with
    // nothing answered since it left, is that request's failure: the
    // session asks the service, and it is unreached only when that check
    // goes unanswered too. However many such failures come meanwhile, one
    // check answers for them.
    void oneFailureAsksTheService_data()
    {
        QTest::addColumn<int>("failure"); // HTTP status of the failed request; 0: no reply
        QTest::addColumn<int>("check");   // the check's HTTP status; 200: answered
        QTest::addColumn<bool>("answeredMeanwhile"); // another request answered while the check is out
        QTest::addColumn<bool>("unreached");
        for (int failure : {0, 502, 503, 504}) {
            const QByteArray name = failure ? QByteArray::number(failure) : QByteArray("no reply");
            QTest::newRow(name + ", the check answered") << failure << 200 << false << false;
            QTest::newRow(name + ", the check refused for the session") << failure << 401 << false << false;
            QTest::newRow(name + ", the check answered 503") << failure << 503 << false << true;
            QTest::newRow(name + ", the check answered 502") << failure << 502 << false << true;
            QTest::newRow(name + ", the check answered 503, another request answered meanwhile")
                << failure << 503 << true << false;
        }
    }
    void oneFailureAsksTheService()
    {
        QFETCH(int, failure);
        QFETCH(int, check);
        QFETCH(bool, answeredMeanwhile);
        QFETCH(bool, unreached);
        session->setClock([this] { return clock; });
        session->noteAnswer(QString(), kTaken, clock);
        QSignalSpy changed(session, &Session::reachChanged);
        server->onGraphQL(QStringLiteral("ServiceCheck"),
                          FakeResponse::json(check == 200 ? QByteArray(R"({"data":{"__typename":"query_root"}})")
                                                          : QByteArray(R"({"errors":[{"message":"no"}]})"),
                                             check));
        clock += 10;
        for (int i = 0; i < 5; ++i)
            session->noteAnswer(QStringLiteral("tok-1"), failure ? answerOf(BackendAnswer::NoAnswer, failure) : kNoReply,
                                clock);
        // Nothing is judged before the service has been asked.
        QCOMPARE(session->reach(), Session::Reach::Reached);
        QVERIFY(session->checking());
        clock += 10;
        if (answeredMeanwhile)
            session->noteAnswer(QStringLiteral("tok-1"), kTaken, clock);
        QTRY_VERIFY(!session->checking());
        QCOMPARE(server->requestsFor(QStringLiteral("ServiceCheck")).size(), 1);
        QCOMPARE(session->reach(), unreached ? Session::Reach::Unreached : Session::Reach::Reached);
        QCOMPARE(changed.size(), unreached ? 1 : 0);
    }

    // A gateway that fails one kind of request while the service answers
    // the rest: the service stays reached however often that request is
    // tried, and nothing is told to what waits on a change of reach.
    void aFailingKindOfRequestLeavesTheServiceReached()
    {
        session->setClock([this] { return clock; });
        server->onGraphQL(QStringLiteral("ServiceCheck"),
                          FakeResponse::json(QByteArray(R"({"data":{"__typename":"query_root"}})")));
        session->noteAnswer(QString(), kTaken, clock);
        QSignalSpy changed(session, &Session::reachChanged);
        QSignalSpy again(session, &Session::reachedAgain);
        for (int i = 0; i < 10; ++i) {
            clock += 500;
            session->noteAnswer(QStringLiteral("tok-1"), answerOf(BackendAnswer::NoAnswer, 503), clock);
            clock += 10;
            QTRY_VERIFY(!session->checking());
            session->noteAnswer(QStringLiteral("tok-1"), kTaken, clock); // the others are answered
        }
        QCOMPARE(session->reach(), Session::Reach::Reached);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(again.size(), 0);
    }

    // Reached again after it was not: told once, as the outage's end;
    // reached at first is no outage's end.
    void theOutagesEndIsTold()
    {
        QSignalSpy again(session, &Session::reachedAgain);
        session->noteAnswer(QString(), kTaken, QDeadlineTimer::current().deadline());
        QCOMPARE(again.size(), 0);
        server->onGraphQL(QStringLiteral("ServiceCheck"), FakeResponse::json(QByteArray("down"), 503));
        session->noteAnswer(QString(), kNoReply, QDeadlineTimer::current().deadline() + 1);
        QTRY_COMPARE(session->reach(), Session::Reach::Unreached);
        session->noteAnswer(QString(), kTaken, QDeadlineTimer::current().deadline());
        QCOMPARE(session->reach(), Session::Reach::Reached);
        QCOMPARE(again.size(), 1);
        session->noteAnswer(QString(), kTaken, QDeadlineTimer::current().deadline());
        QCOMPARE(again.size(), 1);
    }

    // While the service is not reached the session asks it again, after a
    // pause that doubles up to its cap, until it answers; then it stops.
    // Something that suggests trouble asks at once, unless the service has
    // just answered.
    void theServiceIsCheckedAgainUntilItAnswers()
    {
        session->setRecheckTimes(100, 250);
        server->onGraphQL(QStringLiteral("ServiceCheck"), FakeResponse::json(QByteArray("down"), 503));
        session->noteAnswer(QString(), kNoReply, QDeadlineTimer::current().deadline());
        QTRY_COMPARE(session->reach(), Session::Reach::Unreached);
        QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(QStringLiteral("ServiceCheck")).size(), 4, 5000);
        QCOMPARE(server->requestsFor(QStringLiteral("ServiceCheck")).first().bearer(), QStringLiteral("tok-1"));
        QCOMPARE(session->nextCheckInMs() > 0 || session->checking(), true);
        QVERIFY(session->nextCheckInMs() <= 250 * 21 / 20 + 5); // a coarse timer: 5 % either way
        server->onGraphQL(QStringLiteral("ServiceCheck"),
                          FakeResponse::json(QByteArray(R"({"data":{"__typename":"query_root"}})")));
        QTRY_COMPARE(session->reach(), Session::Reach::Reached);
        const int checks = int(server->requestsFor(QStringLiteral("ServiceCheck")).size());
        QTest::qWait(400);
        QCOMPARE(server->requestsFor(QStringLiteral("ServiceCheck")).size(), checks);
        QCOMPARE(session->nextCheckInMs(), -1);

        // Just answered: a hint asks nothing; later, it asks at once.
        session->checkSoon();
        QCOMPARE(session->checking(), false);
        session->setClock([] { return QDeadlineTimer::current().deadline() + Session::kFreshAnswerMs + 1; });
        session->checkSoon();
        QVERIFY(session->checking());
        QTRY_COMPARE(server->requestsFor(QStringLiteral("ServiceCheck")).size(), checks + 1);

        // Signed out, nothing is checked.
        session->close();
        session->noteAnswer(QString(), kNoReply, QDeadlineTimer::current().deadline() + 999999);
        QCOMPARE(session->nextCheckInMs(), -1);
    }

    // A refusal of the session's token renews the session at once; a
    // renewal that is not answered is tried again after a short pause that
    // doubles up to its cap, until one succeeds. Refusals of a token renewed
    // since, and refusals while signed out, change nothing.
    void aRefusalRenewsUntilARenewalSucceeds()
    {
        session->setRenewalRetryTimes(100, 250);
        session->noteAnswer(QStringLiteral("tok-old"), kRefusedForTheSession, 0);
        QVERIFY(!session->credentialsRefused());
        QVERIFY(renewals.isEmpty());

        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        QVERIFY(session->credentialsRefused());
        QCOMPARE(renewals.size(), 1);
        // More refusals meanwhile take the renewal under way's answer.
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        QCOMPARE(renewals.size(), 1);
        for (int pause : {100, 200, 250, 250}) {
            answerRenewal(false);
            QVERIFY(session->credentialsRefused());
            // (A coarse timer may run 5 % either way.)
            QVERIFY2(session->nextRenewalInMs() > pause - 50 && session->nextRenewalInMs() <= pause * 21 / 20 + 5,
                     qPrintable(QString::number(session->nextRenewalInMs())));
            QTRY_COMPARE(renewals.size(), 1);
        }
        QSignalSpy after(session, &Session::renewed);
        answerRenewal(true, QStringLiteral("tok-2"));
        QVERIFY(!session->credentialsRefused());
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().first().toBool(), true);
        QCOMPARE(session->renewals(), quint64(1));
        QCOMPARE(session->nextRenewalInMs(), -1);

        session->close();
        session->noteAnswer(QStringLiteral("tok-2"), kRefusedForTheSession, 0);
        QVERIFY(renewals.isEmpty());
    }

    // The program's own pauses: a renewal not answered is tried again after
    // 2 s, 4 s, then every 5 s; the service is checked again after 1 s,
    // 2 s, 4 s, then every 5 s.
    void thePausesAtTheProgramsDefaults()
    {
        Session fresh(store, nullptr);
        QList<std::function<void(bool)>> asked;
        fresh.setRenewer([&asked](std::function<void(bool)> done) { asked.append(std::move(done)); });
        fresh.open();
        fresh.noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        QCOMPARE(asked.size(), 1);
        for (int pause : {2000, 4000, 5000, 5000}) {
            asked.takeFirst()(false);
            QVERIFY2(fresh.nextRenewalInMs() >= pause * 19 / 20 - 5 && fresh.nextRenewalInMs() <= pause * 21 / 20 + 5,
                     qPrintable(QString::number(fresh.nextRenewalInMs())));
            fresh.renew({}); // the pause's end, now
        }

        // (Checks go through a client that cannot connect: each fails at once.)
        GraphQLClient nowhere(nam);
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"),
                   QStringLiteral("http://127.0.0.1:%1/v1/graphql").arg(FakeHttpServer::closedPort()));
        Endpoints::setCurrentForTesting(Endpoints::fromEnvironment(env));
        fresh.observe(&nowhere);
        fresh.noteAnswer(QString(), kNoReply, QDeadlineTimer::current().deadline());
        for (int pause : {1000, 2000, 4000, 5000, 5000}) {
            QTRY_VERIFY(fresh.nextCheckInMs() > 0);
            QVERIFY2(fresh.nextCheckInMs() >= pause * 19 / 20 - 100 && fresh.nextCheckInMs() <= pause * 21 / 20 + 5,
                     qPrintable(QString::number(fresh.nextCheckInMs())));
            fresh.checkSoon(); // the pause's end, now
            QTRY_VERIFY(!fresh.checking());
        }
        fresh.close();
    }

    // A token the renewal brought, refused before the service has taken
    // anything with it: the renewal did not cure the refusal, and the next
    // one waits a pause that doubles (to a minute by default). Once the
    // service takes a request with a token, a later refusal renews at once.
    void aRenewedTokenRefusedAgainWaitsBeforeTheNextRenewal()
    {
        QCOMPARE(Session::kMaxUncuredRenewalMs, 60000);
        session->setUncuredRenewalTimes(150, 300);
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        answerRenewal(true, QStringLiteral("tok-2"));
        session->noteAnswer(QStringLiteral("tok-2"), kRefusedForTheSession, 0);
        QVERIFY(renewals.isEmpty());
        QVERIFY(session->nextRenewalInMs() > 100);
        QTRY_COMPARE(renewals.size(), 1);
        answerRenewal(true, QStringLiteral("tok-3"));
        session->noteAnswer(QStringLiteral("tok-3"), kRefusedForTheSession, 0);
        QVERIFY(session->nextRenewalInMs() > 250);
        QTRY_COMPARE(renewals.size(), 1);
        answerRenewal(true, QStringLiteral("tok-4"));
        // Taken: a later refusal (an expiry) renews at once.
        session->noteAnswer(QStringLiteral("tok-4"), kTaken, 0);
        session->noteAnswer(QStringLiteral("tok-4"), kRefusedForTheSession, 0);
        QCOMPARE(renewals.size(), 1);
    }

    // A refusal that another request with the same token contradicts (taken
    // by the service) was that request's own: the credentials are good, and
    // the renewal it asked for, once through, still counts as one for a
    // refusal (what follows it is owed).
    void aTakenRequestTakesTheRefusalBack()
    {
        QSignalSpy after(session, &Session::renewed);
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        session->noteAnswer(QStringLiteral("tok-1"), kTaken, 0);
        QVERIFY(!session->credentialsRefused());
        answerRenewal(true, QStringLiteral("tok-2"));
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().first().toBool(), true);
    }

    // The credentials refused are good again by a renewal or by the service
    // taking the token the session holds; either way it is told once, to
    // everything that waits for them. A renewal with nothing refused tells
    // nothing of the kind.
    void credentialsGoodAgainAreTold()
    {
        QSignalSpy restored(session, &Session::credentialsRestored);
        session->renew({});
        answerRenewal(true, QStringLiteral("tok-2"));
        QCOMPARE(restored.size(), 0);

        session->noteAnswer(QStringLiteral("tok-2"), kRefusedForTheSession, 0);
        QVERIFY(session->credentialsRefused());
        // Taken for another request with the same token: that refusal was
        // the request's own.
        session->noteAnswer(QStringLiteral("tok-2"), kTaken, 0);
        QVERIFY(!session->credentialsRefused());
        QCOMPARE(restored.size(), 1);
        answerRenewal(false); // the renewal it asked for, failing later, changes nothing
        QVERIFY(!session->credentialsRefused());
        QCOMPARE(restored.size(), 1);

        session->noteAnswer(QStringLiteral("tok-2"), kRefusedForTheSession, 0);
        QCOMPARE(renewals.size(), 1);
        answerRenewal(true, QStringLiteral("tok-3"));
        QVERIFY(!session->credentialsRefused());
        QCOMPARE(restored.size(), 2);
    }

    // What a refusal for the session means for the request that carried the
    // token: a token replaced since, it goes again now; a first refusal, it
    // waits for the credentials (also when refused again under the same
    // token); refused again under a session renewed since its first
    // refusal, the refusal is the request's own.
    void aRefusalIsJudgedByTheTokenItCarried()
    {
        Session::RefusalMark mark;
        QCOMPARE(session->judgeRefusal(QStringLiteral("tok-0"), mark), Session::Refusal::Replaced);
        QVERIFY(!mark.isSet());
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        QCOMPARE(session->judgeRefusal(QStringLiteral("tok-1"), mark), Session::Refusal::AwaitCredentials);
        QVERIFY(mark.isSet());
        // The refusal taken back, and refused again under the same token.
        session->noteAnswer(QStringLiteral("tok-1"), kTaken, 0);
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        QCOMPARE(session->judgeRefusal(QStringLiteral("tok-1"), mark), Session::Refusal::AwaitCredentials);
        answerRenewal(true, QStringLiteral("tok-2"));
        // An answer still naming the old token: replaced, whatever its mark.
        QCOMPARE(session->judgeRefusal(QStringLiteral("tok-1"), mark), Session::Refusal::Replaced);
        session->noteAnswer(QStringLiteral("tok-2"), kRefusedForTheSession, 0);
        QCOMPARE(session->judgeRefusal(QStringLiteral("tok-2"), mark), Session::Refusal::Own);
        Session::RefusalMark fresh;
        QCOMPARE(session->judgeRefusal(QStringLiteral("tok-2"), fresh), Session::Refusal::AwaitCredentials);
    }

    // The check asks only whether the service is there: it never carries a
    // token the service has refused.
    void theCheckCarriesNoRefusedToken()
    {
        server->onGraphQL(QStringLiteral("ServiceCheck"),
                          FakeResponse::json(QByteArray(R"({"data":{"__typename":"query_root"}})")));
        session->setClock([this] { return clock; });
        session->checkSoon();
        QTRY_VERIFY(!session->checking());
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        clock += Session::kFreshAnswerMs + 1;
        session->checkSoon();
        QTRY_VERIFY(!session->checking());
        const auto checks = server->requestsFor(QStringLiteral("ServiceCheck"));
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks.at(0).bearer(), QStringLiteral("tok-1"));
        QCOMPARE(checks.at(1).bearer(), QString());
    }

    // A renewal that succeeds starts the renewal's retry pause afresh: the
    // next unanswered renewal is tried again after the first pause.
    void aRenewalThatSucceedsStartsItsPauseAfresh()
    {
        session->setRenewalRetryTimes(100, 1600);
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        for (int pause : {100, 200, 400}) {
            answerRenewal(false);
            QVERIFY2(session->nextRenewalInMs() > pause - 50 && session->nextRenewalInMs() <= pause * 21 / 20 + 5,
                     qPrintable(QString::number(session->nextRenewalInMs())));
            session->renew({});
        }
        answerRenewal(true, QStringLiteral("tok-2"));
        session->noteAnswer(QStringLiteral("tok-2"), kTaken, 0);
        session->noteAnswer(QStringLiteral("tok-2"), kRefusedForTheSession, 0);
        answerRenewal(false);
        QVERIFY2(session->nextRenewalInMs() > 50 && session->nextRenewalInMs() <= 105,
                 qPrintable(QString::number(session->nextRenewalInMs())));
    }

    // A token the service took starts the pause for renewed tokens refused
    // before use afresh.
    void aTakenTokenStartsTheUncuredPauseAfresh()
    {
        session->setUncuredRenewalTimes(150, 2400);
        session->noteAnswer(QStringLiteral("tok-1"), kRefusedForTheSession, 0);
        answerRenewal(true, QStringLiteral("tok-2"));
        session->noteAnswer(QStringLiteral("tok-2"), kRefusedForTheSession, 0);
        QVERIFY(session->nextRenewalInMs() > 100 && session->nextRenewalInMs() <= 160);
        session->renew({});
        answerRenewal(true, QStringLiteral("tok-3"));
        session->noteAnswer(QStringLiteral("tok-3"), kRefusedForTheSession, 0);
        QVERIFY(session->nextRenewalInMs() > 250 && session->nextRenewalInMs() <= 320);
        session->renew({});
        answerRenewal(true, QStringLiteral("tok-4"));
        session->noteAnswer(QStringLiteral("tok-4"), kTaken, 0);
        session->noteAnswer(QStringLiteral("tok-4"), kRefusedForTheSession, 0);
        QCOMPARE(renewals.size(), 1); // proven: renewed at once
        answerRenewal(true, QStringLiteral("tok-5"));
        session->noteAnswer(QStringLiteral("tok-5"), kRefusedForTheSession, 0);
        QVERIFY2(session->nextRenewalInMs() > 100 && session->nextRenewalInMs() <= 160,
                 qPrintable(QString::number(session->nextRenewalInMs())));
    }

    // The slow-down's end is told once it has passed by the session's
    // clock, not when a timer that runs early says so.
    void theSlowDownsEndIsToldOnceItHasPassed()
    {
        session->setClock([this] { return clock; });
        QSignalSpy ended(session, &Session::slowDownEnded);
        GraphQLReplyInfo tooMany = answerOf(BackendAnswer::NoAnswer, 429);
        tooMany.slowDown = true;
        tooMany.retryAfterMs = 100;
        session->noteAnswer(QString(), tooMany, clock);
        QTest::qWait(300); // the timer has run; the session's clock has not moved
        QCOMPARE(ended.size(), 0);
        QCOMPARE(session->slowDownRemainingMs(), 100);
        clock += 100;
        QTRY_COMPARE(ended.size(), 1);
    }

    // A Retry-After holds the saves for that long (a bare 429 for the first
    // pause); its end is told.
    void aSlowDownIsHeldAndEnds()
    {
        QSignalSpy ended(session, &Session::slowDownEnded);
        GraphQLReplyInfo tooMany = answerOf(BackendAnswer::NoAnswer, 429);
        tooMany.slowDown = true;
        session->noteAnswer(QString(), tooMany, 0);
        QVERIFY(session->slowDownRemainingMs() > Session::kDefaultSlowDownMs - 500);
        QVERIFY(session->slowDownRemainingMs() <= Session::kDefaultSlowDownMs);
        tooMany.retryAfterMs = 7 * 86400 * 1000;
        session->noteAnswer(QString(), tooMany, 0);
        QVERIFY(session->slowDownRemainingMs() > Session::kMaxRetryAfterMs - 500);
        delete session;
        session = new Session(store, nullptr, this);
        QSignalSpy endedSoon(session, &Session::slowDownEnded);
        tooMany.retryAfterMs = 200;
        session->noteAnswer(QString(), tooMany, 0);
        QVERIFY(session->slowDownRemainingMs() > 0);
        QTRY_COMPARE(endedSoon.size(), 1);
        QCOMPARE(session->slowDownRemainingMs(), 0);
        QCOMPARE(ended.size(), 0);
    }

    // Only the renewal's own refusal by the service ends the session (with
    // the service's words), and only an open one.
    void onlyTheRenewalsRefusalEndsTheSession_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ends");
        QTest::newRow("the refresh token refused")
            << QByteArray(R"({"errors":[{"message":"Invalid refresh token","extensions":{"code":"invalid-refresh-token"}}]})")
            << 200 << true;
        QTest::newRow("a gateway's 503") << QByteArray(R"({"errors":[{"message":"JWTExpired"}]})") << 503 << false;
        QTest::newRow("a failure of its own")
            << QByteArray(R"({"errors":[{"message":"Internal","extensions":{"code":"unexpected"}}]})") << 500 << false;
    }
    void onlyTheRenewalsRefusalEndsTheSession()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(bool, ends);
        server->onGraphQL(QStringLiteral("RefreshTokenV5"), FakeResponse::json(reply, status));
        CapSolver solver(gql);
        AuthService auth(gql, &solver, store);
        Session real(store, &auth);
        real.open();
        QSignalSpy ended(&real, &Session::ended);
        bool answered = false;
        real.renew([&answered](bool) { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(ended.size(), ends ? 1 : 0);
        if (ends)
            QCOMPARE(ended.first().first().toString(), QStringLiteral("Invalid refresh token"));
        real.close();
        answered = false;
        real.renew([&answered](bool) { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(ended.size(), ends ? 1 : 0);
    }
};

QUORBA_TEST_MAIN(TestSession)
#include "tst_session.moc"
