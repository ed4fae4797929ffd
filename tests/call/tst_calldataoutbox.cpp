// The outbox of the calls' data saves: what becomes of a save by how the
// backend took it (done with, kept and sent again after a pause, kept for a
// renewed session), the pauses (doubling to a cap, a front's slow-down and
// Retry-After), the order of a call's saves, whose they are, how old they
// may get, what is read back from the settings file, and what the agent is
// shown of it (the call-log entry's "unsent" and "notSaved").

#include "call/CallDataOutbox.h"
#include "core/GraphQLClient.h"
#include "core/Session.h"
#include "core/Store.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>

#include <limits>

namespace {

QVariantList items(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QVariantList out;
    for (const auto &[k, v] : pairs)
        out.append(QVariantMap{{QStringLiteral("key"), QString::fromUtf8(k)}, {QStringLiteral("value"), QString::fromUtf8(v)}});
    return out;
}

QString text(const QVariantList &list)
{
    QStringList parts;
    for (const QVariant &v : list)
        parts << v.toMap().value(QStringLiteral("key")).toString() + "=" + v.toMap().value(QStringLiteral("value")).toString();
    return parts.join(QLatin1Char(' '));
}

// The backend as the outbox reaches it: each save waits for the test to
// answer it, and what it holds is what the answers left (later answers
// overwrite a key, as the backend's rows do). The session hears each answer
// first, as it hears the request client's.
struct Backend
{
    struct Sent
    {
        QString callId;
        QVariantList list;
        QString asUser;
        QString token;
        CallDataOutbox::Answered done;
        QString items() const { return text(list); }
    };
    QList<Sent> sent;
    Store *store = nullptr;
    Session *session = nullptr;
    int requests = 0;
    QMap<QString, QString> held; // "call key" -> value

    CallDataOutbox::Sender sender()
    {
        return [this](const QString &callId, const QVariantList &list, CallDataOutbox::Answered done) {
            ++requests;
            sent.append({callId, list, store->authId(), store->authToken(), std::move(done)});
        };
    }
    void take(const Sent &s)
    {
        for (const QVariant &v : s.list)
            held.insert(s.callId + " " + v.toMap().value(QStringLiteral("key")).toString(),
                        v.toMap().value(QStringLiteral("value")).toString());
    }
    void settle(const Sent &s, SaveOutcome outcome)
    {
        // (A refusal names the token the save carried.)
        outcome.bearer = s.token;
        if (outcome == BackendAnswer::Data)
            take(s);
        if (session) {
            GraphQLReplyInfo info;
            info.answer = outcome.answer;
            info.facts.succeeded = outcome == BackendAnswer::Data;
            info.facts.httpStatus = outcome == BackendAnswer::NoAnswer ? (outcome.slowDown ? 429 : 0) : 200;
            info.facts.brokenOff = outcome == BackendAnswer::NoAnswer && !outcome.slowDown;
            info.slowDown = outcome.slowDown;
            info.retryAfterMs = outcome.retryAfterMs;
            session->noteAnswer(s.token, info, 0);
        }
        s.done(outcome);
    }
    // Answers every save on its way, oldest first.
    void answerAll(SaveOutcome outcome)
    {
        const QList<Sent> now = std::exchange(sent, {});
        for (const Sent &s : now)
            settle(s, outcome);
    }
    // Answers one save on its way (by its place among them).
    void answer(qsizetype i, SaveOutcome outcome)
    {
        settle(sent.takeAt(i), outcome);
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Sent &s : sent)
            out << s.callId + ": " + s.items();
        return out;
    }
};

QJsonObject entry(const QString &id)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("number"), QStringLiteral("+15550001")}};
}

QVariantMap entryOf(Store &store, const QString &id)
{
    for (const QVariant &v : store.callLog()) {
        const QVariantMap e = v.toMap();
        if (e.value(QStringLiteral("id")).toString() == id)
            return e;
    }
    return {};
}

bool flagged(Store &store, const QString &id)
{
    return entryOf(store, id).value(QStringLiteral("unsent")).toBool();
}

bool notSaved(Store &store, const QString &id)
{
    return entryOf(store, id).value(QStringLiteral("notSaved")).toBool();
}

// The pause's end, now: the test's clock moves past it (and past what a
// front asked for with it).
void fireRetry(CallDataOutbox &box, qint64 *clock = nullptr)
{
    auto *retry = box.findChild<QTimer *>(QStringLiteral("saveRetry"));
    QVERIFY(retry);
    QVERIFY(retry->isActive());
    if (clock)
        *clock += retry->remainingTime() + 1000;
    retry->stop();
    QMetaObject::invokeMethod(retry, "timeout", Qt::DirectConnection);
}

// The service answers another request of the session (with data, under
// `bearer`: none for a request that carries no token).
void anotherRequestAnswered(Session &session, const QString &bearer = QString())
{
    GraphQLReplyInfo taken;
    taken.answer = BackendAnswer::Data;
    taken.httpStatus = 200;
    taken.facts.succeeded = true;
    taken.facts.httpStatus = 200;
    session.noteAnswer(bearer, taken, 0);
}

// A timer this long may run up to 5 % either way.
bool aboutMs(int remaining, int ms)
{
    return remaining > ms - ms / 20 - 100 && remaining <= ms + ms / 20;
}

} // namespace

class TestCallDataOutbox : public QObject
{
    Q_OBJECT

    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
    Backend backend;
    qint64 clock = 1'700'000'000'000;
    int users = 0;
    QString agent;
    // Renewals the session asked for, not answered yet.
    QList<std::function<void(bool)>> renewals;
    int renewalsAsked = 0;

    std::unique_ptr<CallDataOutbox> makeOutbox()
    {
        auto box = std::make_unique<CallDataOutbox>(store.get());
        box->setSender(backend.sender());
        box->setClock([this] { return clock; });
        box->setSession(session.get());
        return box;
    }

    // The renewal under way succeeds (the store gets `token`) or fails.
    void answerRenewal(bool ok, const QString &token = QString())
    {
        QVERIFY(!renewals.isEmpty());
        if (ok)
            store->updateTokens(token, token + QStringLiteral("-refresh"), agent);
        renewals.takeFirst()(ok);
    }

    QJsonObject keptSave(const QString &id, const QString &callId, const char *key, const char *value,
                         const QJsonValue &at)
    {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("user"), agent},
                           {QStringLiteral("callId"), callId},
                           {QStringLiteral("items"),
                            QJsonArray{QJsonObject{{QStringLiteral("key"), QString::fromUtf8(key)},
                                                   {QStringLiteral("value"), QString::fromUtf8(value)}}}},
                           {QStringLiteral("at"), at}};
    }

private slots:
    void init()
    {
        store = std::make_unique<Store>();
        store->setUnsentSaves(QJsonObject());
        agent = QStringLiteral("outbox-agent-%1").arg(++users);
        store->saveAuth(QStringLiteral("t"), QStringLiteral("r"), agent, QStringLiteral("+911234567890"));
        backend = Backend{};
        backend.store = store.get();
        renewals.clear();
        renewalsAsked = 0;
        session = std::make_unique<Session>(store.get(), nullptr);
        session->setClock([this] { return clock; });
        session->setRenewer([this](std::function<void(bool)> done) {
            ++renewalsAsked;
            renewals.append(std::move(done));
        });
        session->open();
        backend.session = session.get();
    }
    void cleanup()
    {
        store->setUnsentSaves(QJsonObject());
        session.reset();
        store.reset();
    }

    // A save that got no answer stays kept and says so; it goes again after
    // its pause, which the backend answering other requests does not
    // shorten; once the backend takes it, it is gone and the call's entry
    // no longer says it did not reach the backend.
    void unansweredGoesAgainUntilTaken()
    {
        auto box = makeOutbox();
        box->openSession();
        store->appendCallLog(entry(QStringLiteral("c1")));
        QSignalSpy unsent(box.get(), &CallDataOutbox::unsentChanged);
        QList<BackendAnswer> heard;
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}, {"disposition_note", "line dropped"}}),
                  [&heard](SaveOutcome o) { heard << o.answer; });
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback disposition_note=line dropped"});
        // On its first way it is not shown as missing.
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        QVERIFY(!flagged(*store, QStringLiteral("c1")));

        backend.answerAll(BackendAnswer::NoAnswer);
        QCOMPARE(heard, QList<BackendAnswer>{BackendAnswer::NoAnswer});
        QVERIFY(box->isUnsent(QStringLiteral("c1")));
        QVERIFY(flagged(*store, QStringLiteral("c1")));
        QCOMPARE(unsent.size(), 1);
        QCOMPARE(box->keptCount(), 1);
        QVERIFY(aboutMs(box->nextTryInMs(), CallDataOutbox::kFirstRetryMs));

        fireRetry(*box, &clock);
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback disposition_note=line dropped"});
        backend.answerAll(BackendAnswer::NoAnswer);
        QVERIFY(aboutMs(box->nextTryInMs(), 2 * CallDataOutbox::kFirstRetryMs));
        QVERIFY(box->isUnsent(QStringLiteral("c1")));

        // The backend answers other requests: the save keeps its pause.
        for (int i = 0; i < 20; ++i)
            anotherRequestAnswered(*session, QStringLiteral("t"));
        QVERIFY(backend.sent.isEmpty());
        QVERIFY(aboutMs(box->nextTryInMs(), 2 * CallDataOutbox::kFirstRetryMs));
        fireRetry(*box, &clock);
        QCOMPARE(backend.sent.size(), 1);
        QCOMPARE(box->nextTryInMs(), -1);
        backend.answerAll(BackendAnswer::Data);
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        QVERIFY(!flagged(*store, QStringLiteral("c1")));
        QCOMPARE(box->keptCount(), 0);
        QVERIFY(store->unsentSaves().isEmpty());
        QCOMPARE(unsent.size(), 2);
        QCOMPARE(box->nextTryInMs(), -1);
        QCOMPARE(box->inFlight(), 0);
    }

    // The pause doubles from the program's first pause to its cap, and stays
    // at the cap however long the backend stays away.
    void thePauseDoublesUpToItsCap()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        const QList<int> pauses{5000, 10000, 20000, 40000, 60000, 60000, 60000};
        for (int pause : pauses) {
            backend.answerAll(BackendAnswer::NoAnswer);
            QVERIFY2(aboutMs(box->nextTryInMs(), pause),
                     qPrintable(QStringLiteral("%1 ms left of a pause of %2").arg(box->nextTryInMs()).arg(pause)));
            fireRetry(*box, &clock);
            QCOMPARE(backend.sent.size(), 1);
        }
        QCOMPARE(CallDataOutbox::kMaxRetryMs, 60000);
    }

    // What each answer does to a kept save and to the others waiting.
    void eachAnswer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("slowDown");
        QTest::addColumn<int>("retryAfterMs");
        QTest::addColumn<bool>("kept");           // the save stays kept
        QTest::addColumn<bool>("othersAtOnce");   // the other kept save goes at once
        QTest::addColumn<int>("pauseMs");         // its next try: -1, none (it waits for the session)
        QTest::addColumn<bool>("wantsRenewal");
        QTest::newRow("saved") << int(BackendAnswer::Data) << false << -1 << false << true << -1 << false;
        QTest::newRow("refused by the service") << int(BackendAnswer::Refused) << false << -1 << false << true << -1
                                                << false;
        QTest::newRow("no answer") << int(BackendAnswer::NoAnswer) << false << -1 << true << false << 5000 << false;
        QTest::newRow("a gateway's 503 with Retry-After 30") << int(BackendAnswer::NoAnswer) << true << 30000 << true
                                                             << false << 30000 << false;
        QTest::newRow("a front's 429") << int(BackendAnswer::NoAnswer) << true << -1 << true << false << 5000 << false;
        QTest::newRow("a Retry-After shorter than the pause") << int(BackendAnswer::NoAnswer) << true << 1000 << true
                                                              << false << 5000 << false;
        QTest::newRow("a Retry-After of a week") << int(BackendAnswer::NoAnswer) << true << 7 * 86400 * 1000 << true
                                                 << false << CallDataOutbox::kMaxRetryAfterMs << false;
        QTest::newRow("the session's credentials refused") << int(BackendAnswer::SessionRefused) << false << -1
                                                           << true << false << -1 << true;
    }
    void eachAnswer()
    {
        QFETCH(int, answer);
        QFETCH(bool, slowDown);
        QFETCH(int, retryAfterMs);
        QFETCH(bool, kept);
        QFETCH(bool, othersAtOnce);
        QFETCH(int, pauseMs);
        QFETCH(bool, wantsRenewal);
        auto box = makeOutbox();
        box->openSession();
        // Another call's save already waits for its next try.
        box->send(QStringLiteral("c0"), items({{"disposition", "busy"}}));
        backend.answerAll(BackendAnswer::NoAnswer);
        QVERIFY(box->nextTryInMs() > 0);

        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
        backend.answerAll(SaveOutcome(BackendAnswer(answer), slowDown, retryAfterMs));
        QCOMPARE(box->keptCount(), kept ? 2 : 1);
        QCOMPARE(box->isUnsent(QStringLiteral("c1")), kept);
        QCOMPARE(backend.texts(), othersAtOnce ? QStringList{"c0: disposition=busy"} : QStringList{});
        // The session renews on the refusal of its token, and on nothing else.
        QCOMPARE(renewalsAsked, wantsRenewal ? 1 : 0);
        if (othersAtOnce)
            return;
        // Another request of the backend is answered meanwhile: nothing goes
        // before its time (a request that carries no token: the refusal of
        // the session's token stands).
        for (int i = 0; i < 20; ++i)
            anotherRequestAnswered(*session);
        QVERIFY(backend.sent.isEmpty());
        if (!wantsRenewal) {
            // Its pause: a Retry-After longer than the outbox's own holds
            // the next try back that long (up to its bound).
            QVERIFY2(aboutMs(box->nextTryInMs(), pauseMs), qPrintable(QString::number(box->nextTryInMs())));
            // The pause ends: both go.
            fireRetry(*box, &clock);
            QCOMPARE(backend.sent.size(), 2);
            return;
        }
        // It waits for the session, not for a pause of its own; nothing goes
        // with the refused credentials: not at the other save's pause's end,
        // not when the renewal fails. It goes once the session is renewed,
        // with the renewed token; the other keeps its own pause.
        QVERIFY(box->awaitingRenewal());
        QCOMPARE(box->waitingForSession(), 1);
        fireRetry(*box, &clock);
        QVERIFY(backend.sent.isEmpty());
        QCOMPARE(box->waitingForSession(), 2);
        answerRenewal(false);
        QVERIFY(backend.sent.isEmpty());
        QVERIFY(session->nextRenewalInMs() >= 0); // tried again soon
        session->renew({});
        QCOMPARE(renewals.size(), 1);
        answerRenewal(true, QStringLiteral("t-renewed"));
        QCOMPARE(backend.texts(), (QStringList{"c0: disposition=busy", "c1: disposition=callback"}));
        QVERIFY(!box->awaitingRenewal());
        QCOMPARE(backend.sent.at(0).token, QStringLiteral("t-renewed"));
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(box->keptCount(), 0);
    }

    // A front that answers 429 for a while to two kept saves hears from
    // them once per pause, however many other requests the backend answers
    // meanwhile; once it takes one, the others go at once.
    void aSlowDownIsNoStorm()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        const SaveOutcome tooMany(BackendAnswer::NoAnswer, true);
        backend.answerAll(tooMany);
        for (int pause = 0; pause < 4; ++pause) {
            for (int i = 0; i < 50; ++i)
                anotherRequestAnswered(*session, QStringLiteral("t"));
            QCOMPARE(backend.sent.size(), 0);
            fireRetry(*box, &clock);
            QCOMPARE(backend.sent.size(), 2);
            backend.answerAll(tooMany);
        }
        QCOMPARE(backend.requests, 2 + 4 * 2);
        fireRetry(*box, &clock);
        backend.answer(0, BackendAnswer::Data);
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(box->keptCount(), 0);
        QCOMPARE(backend.held.value(QStringLiteral("c1 disposition")), QStringLiteral("callback"));
        QCOMPARE(backend.held.value(QStringLiteral("c2 disposition")), QStringLiteral("busy"));
    }

    // A session whose renewal failed at the start (the backend away, or its
    // renewal service failing) holds no save back: the kept saves go with
    // the stored token while the service takes it. Only once a save is
    // refused for the session do the saves wait for its renewal, and then
    // go with the renewed token.
    void aKeptSaveGoesFirstUnderTheStoredToken()
    {
        store->setUnsentSaves(QJsonObject{{QStringLiteral("saves"),
                                           QJsonArray{keptSave(QStringLiteral("s1"), QStringLiteral("c1"), "disposition",
                                                               "callback", double(clock - 3600 * 1000))}}});
        auto box = makeOutbox();
        box->openSession();
        QVERIFY(!box->awaitingRenewal());
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
        QCOMPARE(backend.sent.at(0).token, QStringLiteral("t"));
        backend.answerAll(BackendAnswer::SessionRefused);
        QCOMPARE(renewalsAsked, 1);
        QVERIFY(box->awaitingRenewal());
        anotherRequestAnswered(*session);
        QVERIFY(backend.sent.isEmpty());
        answerRenewal(true, QStringLiteral("t-new"));
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
        QCOMPARE(backend.sent.at(0).token, QStringLiteral("t-new"));
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(box->keptCount(), 0);
        // A renewal with nothing waiting sends nothing.
        session->renew({});
        answerRenewal(true, QStringLiteral("t-newer"));
        QCOMPARE(backend.requests, 2);
    }

    // A save taken under the session shows its credentials are good: a
    // refusal of another save with the same token was that save's own, and
    // it goes again without a renewal.
    void aTakenSaveEndsTheWaitForARenewal()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        backend.answer(0, BackendAnswer::SessionRefused);
        QVERIFY(box->awaitingRenewal());
        backend.answerAll(BackendAnswer::Data);
        QVERIFY(!box->awaitingRenewal());
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
    }

    // A new save while the session's credentials stand refused does not go
    // with them: it is kept, shown as not sent, and goes under the renewed
    // session with the others.
    void aNewSaveWaitsForTheRenewal()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(BackendAnswer::SessionRefused);
        QCOMPARE(renewalsAsked, 1);
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        QVERIFY(backend.sent.isEmpty());
        QCOMPARE(renewalsAsked, 1);
        QVERIFY(box->isUnsent(QStringLiteral("c2")));
        QCOMPARE(box->keptCount(), 2);
        answerRenewal(true, QStringLiteral("t-renewed"));
        QCOMPARE(backend.texts(), (QStringList{"c1: disposition=callback", "c2: disposition=busy"}));
        QCOMPARE(backend.sent.at(1).token, QStringLiteral("t-renewed"));
    }

    // A save refused for the session once more under the session renewed
    // since is refused for itself (a renewal does not cure it): done with,
    // not renewed for again and again. A save not heard in between may
    // find its token expired by then: it waits for a renewal again.
    void refusedAgainUnderTheRenewedSession_data()
    {
        QTest::addColumn<bool>("outageBetween");
        QTest::newRow("refused, renewed, refused") << false;
        QTest::newRow("refused, renewed, not heard, refused") << true;
    }
    void refusedAgainUnderTheRenewedSession()
    {
        QFETCH(bool, outageBetween);
        auto box = makeOutbox();
        box->openSession();
        store->appendCallLog(entry(QStringLiteral("c1")));
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(BackendAnswer::SessionRefused);
        answerRenewal(true, QStringLiteral("t-2"));
        QCOMPARE(backend.sent.size(), 1);
        if (outageBetween) {
            backend.answerAll(BackendAnswer::NoAnswer);
            fireRetry(*box, &clock);
            QCOMPARE(backend.sent.size(), 1);
        }
        // (Another request is taken with the renewed token meanwhile.)
        GraphQLReplyInfo taken;
        taken.answer = BackendAnswer::Data;
        taken.facts.succeeded = true;
        session->noteAnswer(QStringLiteral("t-2"), taken, 0);
        backend.answerAll(BackendAnswer::SessionRefused);
        if (outageBetween) {
            QCOMPARE(box->keptCount(), 1);
            QVERIFY(box->awaitingRenewal());
            answerRenewal(true, QStringLiteral("t-3"));
            QCOMPARE(backend.sent.size(), 1);
            return;
        }
        QCOMPARE(box->keptCount(), 0);
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        QCOMPARE(backend.requests, 2);
    }

    // While a front's Retry-After is in force no save goes, a new one
    // included; once it has passed they go, in the order they were made.
    void newSavesWaitOutARetryAfter()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(SaveOutcome(BackendAnswer::NoAnswer, true, 400));
        QVERIFY(session->slowDownRemainingMs() > 0);
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        box->send(QStringLiteral("c3"), items({{"disposition_note", "later"}}));
        anotherRequestAnswered(*session, QStringLiteral("t"));
        QVERIFY(backend.sent.isEmpty());
        QVERIFY(box->isUnsent(QStringLiteral("c2")));
        QVERIFY(box->slowedDown());
        // The new ones wait for the slow-down; the one the front did not take
        // for the outbox's own pause, longer than the Retry-After.
        QCOMPARE(box->waitingForSession(), 2);
        QVERIFY(aboutMs(box->nextTryInMs(), CallDataOutbox::kFirstRetryMs));
        clock += 400;
        QCOMPARE(session->slowDownRemainingMs(), 0);
        // The session says the slow-down has passed: what waited for it
        // goes, in order, at once; the other at its pause's end.
        QVERIFY(QMetaObject::invokeMethod(session.get(), "slowDownEnded", Qt::DirectConnection));
        QCOMPARE(backend.texts(), (QStringList{"c2: disposition=busy", "c3: disposition_note=later"}));
        QVERIFY(aboutMs(box->nextTryInMs(), CallDataOutbox::kFirstRetryMs));
        fireRetry(*box, &clock);
        QCOMPARE(backend.texts(),
                 (QStringList{"c2: disposition=busy", "c3: disposition_note=later", "c1: disposition=callback"}));
    }

    // The outbox's pause may end a moment before the slow-down does (a
    // timer may run a little early): what came due then waits only for the
    // slow-down's end, which the session tells, not for the next, doubled
    // pause.
    void aPauseEndingJustBeforeTheSlowDownWaitsOnlyForIt()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(SaveOutcome(BackendAnswer::NoAnswer, true, CallDataOutbox::kFirstRetryMs));
        box->send(QStringLiteral("c2"), items({{"disposition_note", "later"}}));
        clock += CallDataOutbox::kFirstRetryMs - 40;
        fireRetry(*box);
        QVERIFY(backend.sent.isEmpty());
        QCOMPARE(box->nextTryInMs(), -1);
        QCOMPARE(box->waitingForSession(), 2);
        clock += 40;
        QVERIFY(QMetaObject::invokeMethod(session.get(), "slowDownEnded", Qt::DirectConnection));
        QCOMPARE(backend.texts(), (QStringList{"c1: disposition=callback", "c2: disposition_note=later"}));
    }

    // A Retry-After longer than the outbox's pause: new saves wait for it
    // too, and go once it has passed.
    void aRetryAfterHoldsTheNextTry()
    {
        session->setClock({}); // the system's clock: the test waits in real time
        auto box = makeOutbox();
        box->setRetryTimes(100, 100);
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(SaveOutcome(BackendAnswer::NoAnswer, true, 600));
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        QTest::qWait(300); // past the outbox's own pause, within the Retry-After
        QVERIFY(backend.sent.isEmpty());
        QTRY_COMPARE(backend.texts(), (QStringList{"c1: disposition=callback", "c2: disposition=busy"}));
        QCOMPARE(session->slowDownRemainingMs(), 0);
    }

    // A later save of a call is held back while an earlier one of that call
    // with one of its keys is on its way, so that however the two are
    // answered the backend ends with the later choice; saves of other keys
    // and of other calls are not held back.
    void aLaterSaveIsNeverOvertaken_data()
    {
        QTest::addColumn<int>("first"); // how the earlier save on its way is answered
        QTest::newRow("the earlier one saved") << int(BackendAnswer::Data);
        QTest::newRow("the earlier one refused") << int(BackendAnswer::Refused);
        QTest::newRow("the earlier one not answered") << int(BackendAnswer::NoAnswer);
    }
    void aLaterSaveIsNeverOvertaken()
    {
        QFETCH(int, first);
        auto box = makeOutbox();
        box->openSession();
        store->appendCallLog(entry(QStringLiteral("c1")));
        box->send(QStringLiteral("c1"), items({{"plan", "gold"}, {"disposition", "interested"}}));
        QList<BackendAnswer> laterHeard;
        box->send(QStringLiteral("c1"), items({{"plan", "silver"}}), [&](SaveOutcome o) { laterHeard << o.answer; });
        box->send(QStringLiteral("c2"), items({{"plan", "bronze"}}));
        box->send(QStringLiteral("c1"), items({{"callback", "monday"}}));
        QCOMPARE(backend.texts(),
                 (QStringList{"c1: plan=gold disposition=interested", "c2: plan=bronze", "c1: callback=monday"}));
        QCOMPARE(box->keptCount(), 4);
        // Held back: not shown as missing, it has not gone yet.
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));

        backend.answer(0, BackendAnswer(first));
        QCOMPARE(backend.texts(), (QStringList{"c2: plan=bronze", "c1: callback=monday", "c1: plan=silver"}));
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(laterHeard, QList<BackendAnswer>{BackendAnswer::Data});
        QCOMPARE(backend.held.value(QStringLiteral("c1 plan")), QStringLiteral("silver"));
        if (first == int(BackendAnswer::NoAnswer)) {
            // What the earlier one carried and the later did not goes again,
            // at once: the backend has taken the others.
            QCOMPARE(box->keptCount(), 1);
            QCOMPARE(backend.texts(), QStringList{"c1: disposition=interested"});
            backend.answerAll(BackendAnswer::Data);
            QCOMPARE(backend.held.value(QStringLiteral("c1 plan")), QStringLiteral("silver"));
            QCOMPARE(backend.held.value(QStringLiteral("c1 disposition")), QStringLiteral("interested"));
        }
        QCOMPARE(box->keptCount(), 0);
        QVERIFY(!flagged(*store, QStringLiteral("c1")));
    }

    // A later save held back behind a refused session waits with the kept
    // saves for the renewal, shown as not sent yet.
    void aHeldSaveWaitsForTheRenewalToo()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"plan", "gold"}}));
        box->send(QStringLiteral("c1"), items({{"plan", "silver"}}));
        backend.answerAll(BackendAnswer::SessionRefused);
        QVERIFY(backend.sent.isEmpty());
        QVERIFY(box->isUnsent(QStringLiteral("c1")));
        answerRenewal(true, QStringLiteral("t-2"));
        QCOMPARE(backend.texts(), QStringList{"c1: plan=silver"});
    }

    // A later save that brings a key of its own beside one of the earlier
    // save on its way is held back too: otherwise its own key would go, and
    // the shared one be undone when the earlier answer lands last.
    void aLaterSaveWithAKeyOfItsOwnIsHeldBack()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"plan", "gold"}}));
        box->send(QStringLiteral("c1"), items({{"plan", "silver"}, {"disposition_note", "call back"}}));
        QCOMPARE(backend.texts(), QStringList{"c1: plan=gold"});
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(backend.texts(), QStringList{"c1: plan=silver disposition_note=call back"});
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(backend.held.value(QStringLiteral("c1 plan")), QStringLiteral("silver"));
    }

    // The rule holds on the renewal's way too: a save made while another is
    // refused for the session goes at the renewal only once an earlier save
    // of its call still on its way has been answered.
    void theRenewalKeepsACallsOrder()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "interested"}}));
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        backend.answer(1, BackendAnswer::SessionRefused);
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        answerRenewal(true, QStringLiteral("t-2"));
        QCOMPARE(backend.texts(), (QStringList{"c1: disposition=interested", "c2: disposition=busy"}));
        backend.answer(1, BackendAnswer::Data);
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=interested"});
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(backend.held.value(QStringLiteral("c1 disposition")), QStringLiteral("callback"));
        QCOMPARE(box->keptCount(), 0);
    }

    // A later save takes the keys it carries from the earlier ones kept;
    // several kept saves of a call go again together, without a key twice.
    void laterChoicesWin()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "interested"}, {"disposition_sub", "demo"}}));
        backend.answerAll(BackendAnswer::NoAnswer);
        box->send(QStringLiteral("c1"), items({{"plan", "gold"}}));
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        backend.answerAll(BackendAnswer::NoAnswer);
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(BackendAnswer::NoAnswer);
        fireRetry(*box, &clock);
        QCOMPARE(backend.texts(), (QStringList{"c1: disposition_sub=demo", "c1: plan=gold", "c2: disposition=busy",
                                               "c1: disposition=callback"}));
    }

    // The call-log entry says the call's data has not reached the backend
    // while any save of it is kept after going untaken: a later save of such
    // a call, on its first way, does not take the mark away.
    void aCallStaysUnsentWhileAnySaveOfItIsKept()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(BackendAnswer::NoAnswer);
        QVERIFY(box->isUnsent(QStringLiteral("c1")));
        // The later choice takes every key of the kept one.
        box->send(QStringLiteral("c1"), items({{"disposition", "busy"}}));
        QCOMPARE(box->keptCount(), 1);
        QVERIFY(box->isUnsent(QStringLiteral("c1")));
        backend.answerAll(BackendAnswer::Data);
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
    }

    // A save the backend took or refused is done with: a refusal would be
    // refused again.
    void answeredIsDoneWith_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::newRow("saved") << int(BackendAnswer::Data);
        QTest::newRow("refused") << int(BackendAnswer::Refused);
    }
    void answeredIsDoneWith()
    {
        QFETCH(int, outcome);
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        QCOMPARE(box->keptCount(), 1); // kept while on its way
        backend.answerAll(BackendAnswer(outcome));
        QCOMPARE(box->keptCount(), 0);
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        QCOMPARE(box->nextTryInMs(), -1);
        box->openSession();
        QVERIFY(backend.sent.isEmpty());
    }

    // Kept saves belong to the agent who made them: nothing goes again while
    // the session is closed (signing out, quitting); another agent's session
    // sends none of them and drops none; the agent's next session sends
    // them, until a day has passed since they were made: then they are
    // dropped, and the call's entry says its data was not saved.
    void keptForTheirAgent_data()
    {
        QTest::addColumn<qint64>("later");
        QTest::addColumn<bool>("sent");
        QTest::newRow("the same agent half a day later") << qint64(12) * 3600 * 1000 << true;
        QTest::newRow("the same agent a day and more later") << qint64(25) * 3600 * 1000 << false;
    }
    void keptForTheirAgent()
    {
        QFETCH(qint64, later);
        QFETCH(bool, sent);
        {
            auto box = makeOutbox();
            box->openSession();
            store->appendCallLog(entry(QStringLiteral("c1")));
            box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
            // The agent signs out: the save gets no answer in the sign-out's wait.
            box->closeSession();
            backend.answerAll(BackendAnswer::NoAnswer);
            QCOMPARE(box->nextTryInMs(), -1);
            QVERIFY(backend.sent.isEmpty());
            QVERIFY(flagged(*store, QStringLiteral("c1")));
        }
        store->clearAuth();

        // Another agent on this computer, the next run, a day and more later.
        clock += later;
        store->saveAuth(QStringLiteral("t2"), QStringLiteral("r2"), agent + QStringLiteral("-b"),
                        QStringLiteral("+911111111111"));
        {
            auto box = makeOutbox();
            box->openSession();
            anotherRequestAnswered(*session, QStringLiteral("t2"));
            QVERIFY(backend.sent.isEmpty());
            QCOMPARE(box->nextTryInMs(), -1);
            QCOMPARE(box->keptCount(), 1);
        }
        store->clearAuth();

        store->saveAuth(QStringLiteral("t3"), QStringLiteral("r3"), agent, QStringLiteral("+911234567890"));
        auto box = makeOutbox();
        QVERIFY(box->isUnsent(QStringLiteral("c1"))); // what an earlier run kept
        box->openSession();
        if (sent) {
            QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
            QCOMPARE(backend.sent.at(0).asUser, agent);
            backend.answerAll(BackendAnswer::Data);
            QVERIFY(!flagged(*store, QStringLiteral("c1")));
            QVERIFY(!notSaved(*store, QStringLiteral("c1")));
        } else {
            QVERIFY(backend.sent.isEmpty());
            // It never reached the backend and never will: the entry says
            // so, and no longer that it will be sent.
            QVERIFY(!flagged(*store, QStringLiteral("c1")));
            QVERIFY(notSaved(*store, QStringLiteral("c1")));
            QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        }
        QCOMPARE(box->keptCount(), 0);
    }

    // What the settings file holds is read with care: a save written twice
    // is one save, sent once; a time that cannot be read (not a number, far
    // outside what a time can be) counts as older than a day.
    void whatIsReadBack_data()
    {
        QTest::addColumn<QJsonValue>("at");
        QTest::addColumn<bool>("sent");
        QTest::newRow("an hour ago") << QJsonValue(double(clock - 3600 * 1000)) << true;
        QTest::newRow("1e300") << QJsonValue(1e300) << false;
        QTest::newRow("-1e300") << QJsonValue(-1e300) << false;
        QTest::newRow("largest double") << QJsonValue(std::numeric_limits<double>::max()) << false;
        QTest::newRow("text") << QJsonValue(QStringLiteral("yesterday")) << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("a year from now") << QJsonValue(double(clock + qint64(365) * 86400 * 1000)) << false;
    }
    void whatIsReadBack()
    {
        QFETCH(QJsonValue, at);
        QFETCH(bool, sent);
        QJsonObject twice = keptSave(QStringLiteral("s1"), QStringLiteral("c1"), "disposition", "callback", at);
        if (at.isUndefined())
            twice.remove(QStringLiteral("at"));
        store->setUnsentSaves(QJsonObject{{QStringLiteral("saves"), QJsonArray{twice, twice}}});
        store->appendCallLog(entry(QStringLiteral("c1")));
        auto box = makeOutbox();
        QCOMPARE(box->keptCount(), 1);
        box->openSession();
        QCOMPARE(backend.texts(), sent ? QStringList{"c1: disposition=callback"} : QStringList{});
        QCOMPARE(notSaved(*store, QStringLiteral("c1")), !sent);
        backend.answerAll(BackendAnswer::Data);
        QCOMPARE(box->keptCount(), 0);
        QCOMPARE(backend.requests, sent ? 1 : 0);
    }

    // The form an earlier version kept its saves in (one agent's, under a
    // "user" of the whole) is read as that agent's.
    void earlierFormIsRead()
    {
        store->setUnsentSaves(QJsonObject{
            {QStringLiteral("user"), agent},
            {QStringLiteral("saves"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("s1")},
                                    {QStringLiteral("callId"), QStringLiteral("c9")},
                                    {QStringLiteral("items"),
                                     QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("disposition")},
                                                            {QStringLiteral("value"), QStringLiteral("busy")}}}},
                                    {QStringLiteral("at"), double(clock)}}}}});
        auto box = makeOutbox();
        box->openSession();
        QCOMPARE(backend.texts(), QStringList{"c9: disposition=busy"});
    }
};

QUORBA_TEST_MAIN(TestCallDataOutbox)
#include "tst_calldataoutbox.moc"
