#include "core/platform/AudioServer.h"

#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

// A thread that runs `body` and then waits until released.
class HeldThread : public QThread
{
public:
    std::function<void()> body;
    QSemaphore release;

protected:
    void run() override
    {
        if (body)
            body();
    }
};

// A thread that waits inside a call into the server until released.
std::unique_ptr<HeldThread> threadInCall(const QString &what, QSemaphore &inside)
{
    auto t = std::make_unique<HeldThread>();
    HeldThread *self = t.get();
    t->body = [self, what, &inside] {
        AudioServer::Call call(what);
        inside.release();
        self->release.acquire();
    };
    return t;
}

} // namespace

// The program's one judgement of whether the audio server answers, at the
// program's own bound: a second (a quit on a frozen server must end within
// one).
constexpr qint64 kOneSecond = 1000;
// How late a loaded machine may notice it.
constexpr qint64 kLateMs = 400;
class TestAudioServer : public QObject
{
    Q_OBJECT
private slots:
    void init() { QCOMPARE(AudioServer::answerMs(), AudioServer::kAnswerMs); }

    // A call into the server that has waited the bound makes the server
    // not answering, whichever thread made it; it answers again once the
    // call returns. A shorter call changes nothing.
    void judgement_data()
    {
        QTest::addColumn<bool>("otherThread");
        QTest::addColumn<int>("heldMs"); // 0: until the judgement turns
        QTest::newRow("a short call here") << false << AudioServer::kAnswerMs / 4;
        QTest::newRow("a call here past the bound") << false << 0;
        QTest::newRow("a call on another thread past the bound") << true << 0;
    }
    void judgement()
    {
        QFETCH(bool, otherThread);
        QFETCH(int, heldMs);
        AudioServer::Watch *watch = AudioServer::watch();
        QVERIFY(watch->isAnswering());
        QSignalSpy changes(watch, &AudioServer::Watch::answeringChanged);
        const QString what = QStringLiteral("opening a test stream");
        QElapsedTimer since;

        std::unique_ptr<HeldThread> thread;
        QSemaphore inside;
        std::optional<AudioServer::Call> here;
        since.start();
        auto letGo = qScopeGuard([&thread] {
            if (thread && thread->isRunning()) {
                thread->release.release();
                thread->wait(5000);
            }
        });
        if (otherThread) {
            thread = threadInCall(what, inside);
            thread->start();
            QVERIFY(inside.tryAcquire(1, 5000));
        } else {
            here.emplace(what);
        }
        QVERIFY(AudioServer::answering());
        QCOMPARE(AudioServer::longestWait().value().what, what);

        if (heldMs > 0) {
            // Nothing turns while the call is shorter than the bound.
            QVERIFY(!changes.wait(heldMs));
            QVERIFY(since.elapsed() < AudioServer::kAnswerMs);
            QVERIFY(AudioServer::answering());
            here.reset();
            QVERIFY(!changes.wait(AudioServer::kAnswerMs));
            QVERIFY(changes.isEmpty());
            return;
        }

        QVERIFY(changes.wait(AudioServer::kAnswerMs * 5));
        const qint64 turnedAfter = since.elapsed();
        // (Both clocks count whole milliseconds.)
        QVERIFY2(turnedAfter >= kOneSecond - 2 && turnedAfter < kOneSecond + kLateMs,
                 qPrintable(QString::number(turnedAfter)));
        QCOMPARE(changes.takeFirst().at(0).toBool(), false);
        QVERIFY(!watch->isAnswering());
        QVERIFY(!AudioServer::answering());
        QVERIFY(AudioServer::longestWait()->waitedMs() >= AudioServer::kAnswerMs);

        if (thread) {
            thread->release.release();
            QVERIFY(thread->wait(5000));
        } else {
            here.reset();
        }
        QVERIFY(changes.wait(5000));
        QCOMPARE(changes.takeFirst().at(0).toBool(), true);
        QVERIFY(watch->isAnswering());
        QVERIFY(AudioServer::answering());
        QVERIFY(!AudioServer::longestWait());
    }

    // Waiting for a thread to end: one that ends in time is waited for; one
    // held elsewhere than in the server is waited for up to the stop bound;
    // one held inside a call into the server is left once the server does
    // not answer, at the bound rather than the stop wait, and the process
    // knows a thread was left.
    void waitForThread()
    {
        {
            HeldThread ends;
            ends.body = [] { QThread::msleep(100); };
            ends.start();
            QVERIFY(AudioServer::waitForThread(&ends, 5000, QStringLiteral("test")));
            QVERIFY(!AudioServer::threadLeft());
        }
        {
            HeldThread stuck;
            stuck.body = [&stuck] { stuck.release.acquire(); };
            auto letGo = qScopeGuard([&stuck] {
                if (stuck.isRunning()) {
                    stuck.release.release();
                    stuck.wait(5000);
                }
            });
            stuck.start();
            QElapsedTimer waited;
            waited.start();
            QTest::ignoreMessage(QtWarningMsg, "[Audio] the test thread did not stop within 300 ms");
            QVERIFY(!AudioServer::waitForThread(&stuck, 300, QStringLiteral("test")));
            QVERIFY(waited.elapsed() >= 300);
            stuck.release.release();
            QVERIFY(stuck.wait(5000));
        }
        {
            QSemaphore inside;
            std::unique_ptr<HeldThread> inCall = threadInCall(QStringLiteral("opening a test stream"), inside);
            auto letGo = qScopeGuard([&inCall] {
                if (inCall->isRunning()) {
                    inCall->release.release();
                    inCall->wait(5000);
                }
            });
            inCall->start();
            QVERIFY(inside.tryAcquire(1, 5000));
            QElapsedTimer waited;
            waited.start();
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[Audio\\] the test thread has waited \\d+ ms on "
                                                                   "the audio server \\(opening a test stream\\), which "
                                                                   "does not answer; it is left to the end of the program$")));
            QVERIFY(!AudioServer::waitForThread(inCall.get(), 20000, QStringLiteral("test")));
            const qint64 took = waited.elapsed();
            QVERIFY2(took >= kOneSecond - 50 && took < kOneSecond + kLateMs, qPrintable(QString::number(took)));
            QVERIFY(AudioServer::threadLeft());
            inCall->release.release();
            QVERIFY(inCall->wait(5000));
        }
        QTRY_VERIFY(AudioServer::watch()->isAnswering());
    }
};

QUORBA_TEST_MAIN(TestAudioServer)
#include "tst_audioserver.moc"
