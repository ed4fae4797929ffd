// The outbox of the calls' data saves: what a save that the backend did not
// answer becomes (kept, sent again when the backend answers, at the next
// session of its agent, never under another agent, dropped after a day),
// and what the agent is shown of it (the call-log entry's "unsent").

#include "call/CallDataOutbox.h"
#include "core/Store.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>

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
// answer it.
struct Backend
{
    struct Sent
    {
        QString callId;
        QString items;
        QString asUser;
        CallDataOutbox::Answered done;
    };
    QList<Sent> sent;
    Store *store = nullptr;

    CallDataOutbox::Sender sender()
    {
        return [this](const QString &callId, const QVariantList &list, CallDataOutbox::Answered done) {
            sent.append({callId, text(list), store->authId(), std::move(done)});
        };
    }
    // Answers every save on its way, oldest first.
    void answerAll(SaveOutcome outcome)
    {
        const QList<Sent> now = std::exchange(sent, {});
        for (const Sent &s : now)
            s.done(outcome);
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Sent &s : sent)
            out << s.callId + ": " + s.items;
        return out;
    }
};

QJsonObject entry(const QString &id)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("number"), QStringLiteral("+15550001")}};
}

bool flagged(Store &store, const QString &id)
{
    for (const QVariant &v : store.callLog()) {
        const QVariantMap e = v.toMap();
        if (e.value(QStringLiteral("id")).toString() == id)
            return e.value(QStringLiteral("unsent")).toBool();
    }
    return false;
}

} // namespace

class TestCallDataOutbox : public QObject
{
    Q_OBJECT

    std::unique_ptr<Store> store;
    Backend backend;
    qint64 clock = 1'700'000'000'000;
    int users = 0;
    QString agent;

    std::unique_ptr<CallDataOutbox> makeOutbox()
    {
        auto box = std::make_unique<CallDataOutbox>(store.get());
        box->setSender(backend.sender());
        box->setClock([this] { return clock; });
        return box;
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
    }
    void cleanup()
    {
        store->setUnsentSaves(QJsonObject());
        store.reset();
    }

    // A save the backend did not answer stays kept and says so; it goes
    // again after a pause that doubles while the backend stays away, and
    // at once when the backend answers anything; once answered it is gone
    // and the call's entry no longer says it did not reach the backend.
    void unansweredGoesAgainUntilAnswered()
    {
        auto box = makeOutbox();
        box->openSession();
        store->appendCallLog(entry(QStringLiteral("c1")));
        QSignalSpy unsent(box.get(), &CallDataOutbox::unsentChanged);
        QList<SaveOutcome> heard;
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}, {"disposition_note", "line dropped"}}),
                  [&heard](SaveOutcome o) { heard << o; });
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback disposition_note=line dropped"});
        // On its first way it is not shown as missing.
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        QVERIFY(!flagged(*store, QStringLiteral("c1")));

        backend.answerAll(SaveOutcome::Unanswered);
        QCOMPARE(heard, QList<SaveOutcome>{SaveOutcome::Unanswered});
        QVERIFY(box->isUnsent(QStringLiteral("c1")));
        QVERIFY(flagged(*store, QStringLiteral("c1")));
        QCOMPARE(unsent.size(), 1);
        QCOMPARE(box->keptCount(), 1);
        // The program's own first pause, then twice as long each time.
        // (A timer this long may run up to 5 % either way.)
        QVERIFY(box->nextTryInMs() > CallDataOutbox::kFirstRetryMs - 1000);
        QVERIFY(box->nextTryInMs() <= CallDataOutbox::kFirstRetryMs * 21 / 20);

        auto *retry = box->findChild<QTimer *>(QStringLiteral("saveRetry"));
        QVERIFY(retry);
        retry->stop();
        QMetaObject::invokeMethod(retry, "timeout", Qt::DirectConnection);
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback disposition_note=line dropped"});
        backend.answerAll(SaveOutcome::Unanswered);
        QVERIFY(box->nextTryInMs() > 2 * CallDataOutbox::kFirstRetryMs - 1000);
        QVERIFY(box->isUnsent(QStringLiteral("c1")));

        // The backend answers another request: the save goes at once.
        box->backendAnswered();
        QCOMPARE(backend.sent.size(), 1);
        QCOMPARE(box->nextTryInMs(), -1);
        backend.answerAll(SaveOutcome::Saved);
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        QVERIFY(!flagged(*store, QStringLiteral("c1")));
        QCOMPARE(box->keptCount(), 0);
        QVERIFY(store->unsentSaves().isEmpty());
        QCOMPARE(unsent.size(), 2);
        QCOMPARE(box->nextTryInMs(), -1);
        QCOMPARE(box->inFlight(), 0);
    }

    // A save the backend answers while others wait for their next try
    // tells that it is back: those go at once.
    void anAnswerSendsTheWaitingOnesAtOnce()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(SaveOutcome::Unanswered);
        QVERIFY(box->nextTryInMs() > 0);
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        QCOMPARE(backend.texts(), QStringList{"c2: disposition=busy"});
        backend.answerAll(SaveOutcome::Saved);
        QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
        QCOMPARE(box->nextTryInMs(), -1);
    }

    // A save the backend answered is done with, saved or refused: a refusal
    // would be refused again.
    void answeredIsDoneWith_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::newRow("saved") << int(SaveOutcome::Saved);
        QTest::newRow("refused") << int(SaveOutcome::Refused);
    }
    void answeredIsDoneWith()
    {
        QFETCH(int, outcome);
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        QCOMPARE(box->keptCount(), 1); // kept while on its way
        backend.answerAll(SaveOutcome(outcome));
        QCOMPARE(box->keptCount(), 0);
        QVERIFY(!box->isUnsent(QStringLiteral("c1")));
        QCOMPARE(box->nextTryInMs(), -1);
        box->openSession();
        QVERIFY(backend.sent.isEmpty());
    }

    // A later save of the same call takes the keys it carries from the
    // earlier ones kept, so what goes again never undoes a later choice.
    void laterChoicesWin()
    {
        auto box = makeOutbox();
        box->openSession();
        box->send(QStringLiteral("c1"), items({{"disposition", "interested"}, {"disposition_sub", "demo"}}));
        box->send(QStringLiteral("c1"), items({{"plan", "gold"}}));
        box->send(QStringLiteral("c2"), items({{"disposition", "busy"}}));
        backend.answerAll(SaveOutcome::Unanswered);
        box->send(QStringLiteral("c1"), items({{"disposition", "callback"}}));
        backend.answerAll(SaveOutcome::Unanswered);
        box->backendAnswered();
        QCOMPARE(backend.texts(), (QStringList{"c1: disposition_sub=demo", "c1: plan=gold", "c2: disposition=busy",
                                               "c1: disposition=callback"}));
    }

    // Kept saves belong to the agent who made them: nothing goes again while
    // the session is closed (signing out, quitting); another agent's session
    // sends none of them and drops none; the agent's next session sends
    // them, until a day has passed since they were made.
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
            backend.answerAll(SaveOutcome::Unanswered);
            QCOMPARE(box->nextTryInMs(), -1);
            QVERIFY(backend.sent.isEmpty());
            QVERIFY(flagged(*store, QStringLiteral("c1")));
        }
        store->clearAuth();

        // Another agent on this computer, the next run.
        store->saveAuth(QStringLiteral("t2"), QStringLiteral("r2"), agent + QStringLiteral("-b"),
                        QStringLiteral("+911111111111"));
        {
            auto box = makeOutbox();
            box->openSession();
            box->backendAnswered();
            QVERIFY(backend.sent.isEmpty());
            QCOMPARE(box->keptCount(), 1);
        }
        store->clearAuth();

        clock += later;
        store->saveAuth(QStringLiteral("t3"), QStringLiteral("r3"), agent, QStringLiteral("+911234567890"));
        auto box = makeOutbox();
        QVERIFY(box->isUnsent(QStringLiteral("c1"))); // what an earlier run kept
        box->openSession();
        if (sent) {
            QCOMPARE(backend.texts(), QStringList{"c1: disposition=callback"});
            QCOMPARE(backend.sent.at(0).asUser, agent);
            backend.answerAll(SaveOutcome::Saved);
            QVERIFY(!flagged(*store, QStringLiteral("c1")));
        } else {
            QVERIFY(backend.sent.isEmpty());
            // It never reached the backend, and its entry goes on saying so.
            QVERIFY(flagged(*store, QStringLiteral("c1")));
        }
        QCOMPARE(box->keptCount(), 0);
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
