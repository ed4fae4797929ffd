#include "core/DesktopShell.h"
#include "core/SingleInstance.h"
#include "core/platform/InstanceLock.h"
#include "core/platform/LocalPeer.h"
#include "core/platform/SocketPath.h"
#include "core/platform/TelRegistration.h"
#include "tests/support/MessageWatch.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_DECLARE_METATYPE(InstanceLock::Outcome)

// Hand-off between launches, the instance lock, tel: link registration and
// bringing the window to the front.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    int m_serial = 0;
    QString uniqueName() { return QStringLiteral("quorba-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_serial); }

    // A later launch, run in a thread of its own as another process would
    // be, while this thread's event loop serves the instance. `result` is
    // -1 while it runs, then what it came to (a HandOff for one try, a
    // LaunchRole for the whole decision); `ms` is how long it took.
    struct Launch
    {
        std::atomic<int> result{-1};
        std::atomic<qint64> ms{-1};
        std::atomic<bool> heldLock{false}; // the decision ended holding the instance lock
        std::unique_ptr<QThread> thread;
        ~Launch()
        {
            if (thread)
                thread->wait();
        }
        bool done() const { return result.load() >= 0; }
        HandOff handOff() const { return HandOff(result.load()); }
        LaunchRole role() const { return LaunchRole(result.load()); }
    };
    // One try to hand over.
    static std::unique_ptr<Launch> launch(const QString &number, const QString &name, qint64 uid = -2,
                                          int quitWaitMs = kQuittingInstanceWaitMs)
    {
        auto l = std::make_unique<Launch>();
        Launch *raw = l.get();
        l->thread.reset(QThread::create([raw, number, name, uid, quitWaitMs] {
            QElapsedTimer t;
            t.start();
            const HandOff outcome = handOffToRunningInstance(number, name, 300, uid, kHandOffReplyMs, quitWaitMs);
            raw->ms.store(t.elapsed());
            raw->result.store(int(outcome));
        }));
        l->thread->start();
        return l;
    }
    // The whole launch decision, with an instance lock of its own (let go
    // when the launch's thread ends).
    static std::unique_ptr<Launch> claim(const QString &number, const QString &name, const LaunchBounds &bounds = {})
    {
        auto l = std::make_unique<Launch>();
        Launch *raw = l.get();
        l->thread.reset(QThread::create([raw, number, name, bounds] {
            QElapsedTimer t;
            t.start();
            InstanceLock lock(instanceLockDirectory(name));
            const LaunchRole role = claimInstanceOrHandOff(number, lock, name, bounds);
            raw->ms.store(t.elapsed());
            raw->heldLock.store(lock.isHeld());
            raw->result.store(int(role));
        }));
        l->thread->start();
        return l;
    }

    // A socket file left behind by a crashed instance: nothing listens on it.
    // `name` is a name in the temporary directory or an absolute path (whose
    // directory is made, private, when missing).
    static bool makeStaleSocketFile(const QString &name)
    {
        const QString path = name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name;
        const QString dir = QFileInfo(path).absolutePath();
        if (!QFileInfo(dir).isDir() && ::mkdir(QFile::encodeName(dir).constData(), 0700) != 0)
            return false;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        return bound && QFile::exists(path);
    }

    static QFileDevice::Permissions othersAccess()
    {
        return QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
               | QFileDevice::WriteOther | QFileDevice::ExeOther;
    }

    // Everything a test listener received on its first connection, which it
    // answers as taken once something came.
    static QByteArray receiveOne(QLocalServer &server, const QString &number)
    {
        QByteArray got;
        bool closed = false;
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
            QLocalSocket *s = server.nextPendingConnection();
            QObject::connect(s, &QLocalSocket::readyRead, s, [&, s] {
                got += s->readAll();
                s->write(kTakenReply);
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, [&] { closed = true; });
        });
        const auto l = launch(number, server.serverName());
        if (!QTest::qWaitFor([&] { return closed && l->done(); }, 10000))
            qWarning("the launch did not end within 10 s; what came so far is compared");
        if (l->handOff() != HandOff::Taken)
            qWarning("the launch was not taken");
        return got;
    }

    // A test's own client that has sent `message` to the server `name`.
    static std::unique_ptr<QLocalSocket> connectAndSend(const QString &name, const QByteArray &message)
    {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(name);
        if (!s->waitForConnected(1000))
            return nullptr;
        s->write(message);
        s->flush();
        return s;
    }

    static QString logText(const QString &dir)
    {
        QFile f(dir + QStringLiteral("/quorbadialer-debug.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // An environment variable set (or, with a null value, unset) for as
    // long as this object lives.
    class EnvironmentSetting
    {
    public:
        EnvironmentSetting(const char *name, const QString &value)
            : m_name(name)
            , m_had(qEnvironmentVariableIsSet(name))
            , m_old(qgetenv(name))
        {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, QFile::encodeName(value));
        }
        ~EnvironmentSetting()
        {
            if (m_had)
                qputenv(m_name, m_old);
            else
                qunsetenv(m_name);
        }
        EnvironmentSetting(const EnvironmentSetting &) = delete;
        EnvironmentSetting &operator=(const EnvironmentSetting &) = delete;

    private:
        const char *m_name;
        bool m_had;
        QByteArray m_old;
    };

    // The paths Unix sockets of this system are bound at.
    static QStringList boundSocketPaths()
    {
        QFile f(QStringLiteral("/proc/net/unix"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList paths;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 8)
                paths << QFile::decodeName(fields.at(7));
        }
        return paths;
    }

    // A directory of this user's own (0700) whose path is exactly `length`
    // characters long, made of nested directories under `root`.
    static QString directoryOfLength(const QString &root, int length)
    {
        QString path = root;
        while (path.size() < length) {
            const int left = length - int(path.size()) - 1;
            if (left < 1)
                return {};
            // A last component of at least two characters: "/x" at the least.
            const int part = left > 60 ? qMin(40, left - 2) : left;
            path += QLatin1Char('/') + QString(part, QLatin1Char('d'));
        }
        if (path.size() != length || !QDir().mkpath(path))
            return {};
        for (QString p = path; p.size() > root.size(); p = QFileInfo(p).path())
            ::chmod(QFile::encodeName(p).constData(), 0700);
        return path;
    }

private slots:
    // The tests' runtime directory is their own, private one, whatever the
    // environment they were started in.
    void initTestCase()
    {
        const QString runtime = QFileInfo(QDir::tempPath()).path() + QStringLiteral("/runtime");
        QVERIFY(QDir().mkpath(runtime));
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }

    void telArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("number");
        QTest::newRow("capital prefix, dashes") << QStringList{"prog", "TEL:+91-98765-43210"} << "+919876543210";
        QTest::newRow("encoded plus") << QStringList{"prog", "tel:%2B919876543210"} << "+919876543210";
        QTest::newRow("slashes") << QStringList{"prog", "tel://9876543210"} << "9876543210";
        QTest::newRow("star hash") << QStringList{"prog", "tel:*123#"} << "*123#";
        QTest::newRow("parameters keep digits") << QStringList{"prog", "tel:+1 (555) 010;ext=7"} << "+15550107";
        QTest::newRow("nothing usable") << QStringList{"prog", "tel:"} << "";
        QTest::newRow("first of two") << QStringList{"prog", "tel:111", "tel:222"} << "111";
        QTest::newRow("none") << QStringList{"prog", "--flag", "9876543210"} << "";
        QTest::newRow("program path itself") << QStringList{"tel:55"} << "55";
        QTest::newRow("Unicode digits") << QStringList{"prog", QString::fromUtf8("tel:\u0661\u0662")} << QString::fromUtf8("\u0661\u0662");
    }
    void telArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, number);
        QCOMPARE(parseTelArgument(args), number);
    }

    void clientSendsExactBytes_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("number") << "+919876543210" << QByteArray("+919876543210");
        QTest::newRow("empty sends FOCUS") << "" << QByteArray("FOCUS");
        QTest::newRow("star hash") << "*123#" << QByteArray("*123#");
    }
    void clientSendsExactBytes()
    {
        QFETCH(QString, number);
        QFETCH(QByteArray, bytes);
        QLocalServer server;
        QVERIFY(server.listen(uniqueName()));
        QCOMPARE(receiveOne(server, number), bytes);
    }

    void noListenerMeansFirstInstance()
    {
        QElapsedTimer t;
        t.start();
        QCOMPARE(handOffToRunningInstance(QStringLiteral("123"), uniqueName()), HandOff::NoInstance);
        QVERIFY(t.elapsed() < 1000);
    }

    void staleSocketFileMeansFullStart()
    {
        const QString name = uniqueName();
        QVERIFY(makeStaleSocketFile(name));
        QCOMPARE(handOffToRunningInstance(QStringLiteral("123"), name), HandOff::NoInstance);
        // The full start's server replaces the stale file and takes hand-offs.
        SingleInstanceServer server;
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        const auto l = launch(QStringLiteral("555"), name);
        QTRY_VERIFY(l->done());
        QCOMPARE(l->handOff(), HandOff::Taken);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("555"));
    }

    void socketOfAnotherUserIsNoInstance()
    {
        SingleInstanceServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        // The listening process runs as this user; a client expecting another uid refuses it.
        const auto stranger = launch(QStringLiteral("123"), name, currentUserId() + 1);
        QTRY_VERIFY(stranger->done());
        QCOMPARE(stranger->handOff(), HandOff::NoInstance);
        const auto own = launch(QStringLiteral("123"), name, currentUserId());
        QTRY_VERIFY(own->done());
        QCOMPARE(own->handOff(), HandOff::Taken);
        QTRY_COMPARE(got.size(), 1);
    }

    void serverOnlyHearsItsOwnUser()
    {
        SingleInstanceServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        // The socket file is reachable by its owner only.
        const QFileInfo info(server.fullServerName());
        QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                       | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        server.setExpectedPeerUidForTesting(currentUserId() + 1);
        QLocalSocket stranger;
        stranger.connectToServer(name);
        QVERIFY(stranger.waitForConnected(1000));
        stranger.write("999");
        stranger.flush();
        QTRY_COMPARE(stranger.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(got.size(), 0);

        server.setExpectedPeerUidForTesting(currentUserId());
        const auto l = launch(QString(), name);
        QTRY_VERIFY(l->done());
        QCOMPARE(l->handOff(), HandOff::Taken);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("FOCUS"));
    }

    // A server that cannot listen says so to its caller only; a launch finds
    // no instance there. At any length.
    void failedListenIsNotLogged_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("error"); // the start of errorString()
        QTest::newRow("a short path") << 0 << "QLocalServer::listen";
        QTest::newRow("a path longer than an address") << 200 << QDir::tempPath() + "/no-such-directory cannot be opened";
    }
    void failedListenIsNotLogged()
    {
        QFETCH(int, length);
        QFETCH(QString, error);
        QString path = QDir::tempPath() + QStringLiteral("/no-such-directory/quorba-test");
        path += QString(qMax(0, length - int(path.size())), QLatin1Char('t'));
        SingleInstanceServer server;
        MessageWatch watch;
        QVERIFY(!server.listen(path));
        QVERIFY2(server.errorString().startsWith(error), qPrintable(server.errorString()));
        QCOMPARE(watch.lines(), QStringList());
        QCOMPARE(handOffToRunningInstance(QStringLiteral("123"), path), HandOff::NoInstance);
    }

    // An instance that takes the connection but never reads: the launch
    // waits for the connection and for the write, at most the time limit
    // each, and not a third time.
    void stuckInstanceHoldsTheLaunchTwiceAtMost()
    {
        QLocalServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        // Far more than the socket takes while nobody reads.
        const QString number(8 * 1024 * 1024, QLatin1Char('5'));
        QElapsedTimer t;
        t.start();
        QCOMPARE(handOffToRunningInstance(number, name, 1500), HandOff::Taken);
        const qint64 ms = t.elapsed();
        QVERIFY2(ms < 2 * 1500, qPrintable(QString::number(ms)));
    }

    void serverReadsAtMost256Bytes()
    {
        SingleInstanceServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        QLocalSocket s;
        s.connectToServer(name);
        QVERIFY(s.waitForConnected(1000));
        s.write(QByteArray(4096, '7'));
        s.flush();
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QString(256, QLatin1Char('7')));
    }

    // The instance says in a few bytes that it took the launch, and closes;
    // a launch so answered ends at once.
    void takenLaunchIsAnswered()
    {
        SingleInstanceServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        const auto s = connectAndSend(name, "+919822233344");
        QVERIFY(s);
        QByteArray reply;
        connect(s.get(), &QLocalSocket::readyRead, this, [&] { reply += s->readAll(); });
        QTRY_COMPARE(s->state(), QLocalSocket::UnconnectedState);
        QCOMPARE(reply, QByteArray(kTakenReply));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("+919822233344"));

        const auto l = launch(QStringLiteral("+919822233355"), name);
        QTRY_VERIFY(l->done());
        QCOMPARE(l->handOff(), HandOff::Taken);
        QVERIFY2(l->ms.load() < kHandOffReplyMs, qPrintable(QString::number(l->ms.load())));
        QTRY_COMPARE(got.size(), 2);
    }

    // A quitting instance takes no launch: it answers that it is quitting
    // and holds the connection until its process ends (here: until the test
    // lets the held connections go); the launch waits for that and then
    // tries again.
    void quittingInstanceIsOutwaited()
    {
        SingleInstanceServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        server.refuseHandOffs();
        MessageWatch watch;
        const auto l = launch(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY(watch.lines().contains(
            QStringLiteral("[App] the running instance is quitting; this launch waits for it to end")));
        // What the instance made of the connection is gone; the connection is not.
        QTRY_VERIFY(watch.lines().contains(
            QStringLiteral("[App] a launch came while quitting; it tries again once this instance has ended")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(server.findChildren<QLocalSocket *>().isEmpty());
        QVERIFY(!l->done());
        releaseRefusedLaunchesForTesting();
        QTRY_VERIFY(l->done());
        QCOMPARE(l->handOff(), HandOff::QuittingEnded);
        QVERIFY(watch.lines().contains(QStringLiteral("[App] the quitting instance has ended; this launch tries again")));
        QCOMPARE(got.size(), 0);
    }

    // The moment between a launch's message and the quit's start: a message
    // sent before the quit began and not read yet, on a connection the
    // instance has taken in or not yet, is refused too.
    void messageUnreadWhenTheQuitBeginsIsRefused_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("connection taken in, message unread") << true;
        QTest::newRow("connection still waiting") << false;
    }
    void messageUnreadWhenTheQuitBeginsIsRefused()
    {
        QFETCH(bool, accepted);
        SingleInstanceServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        QLocalSocket s;
        s.connectToServer(name);
        QVERIFY(s.waitForConnected(1000));
        if (accepted)
            QTRY_COMPARE(server.findChildren<QLocalSocket *>().size(), 1);
        // The message reaches the instance's side; no event is handled
        // before the quit begins.
        s.write("+919822233344");
        QVERIFY(s.flush());
        server.refuseHandOffs();
        QByteArray reply;
        connect(&s, &QLocalSocket::readyRead, this, [&] { reply += s.readAll(); });
        QTRY_COMPARE(reply, QByteArray(kQuittingReply));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(server.findChildren<QLocalSocket *>().isEmpty());
        QCOMPARE(s.state(), QLocalSocket::ConnectedState);
        QVERIFY(!s.waitForDisconnected(0));
        QCOMPARE(got.size(), 0);
        releaseRefusedLaunchesForTesting();
        QTRY_COMPARE(s.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(got.size(), 0);
    }

    // An instance from before the reply reads the message and closes
    // without a word: the launch counts as taken, at once.
    void instanceWithoutReplyTakesTheLaunch()
    {
        QLocalServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QByteArray got;
        connect(&server, &QLocalServer::newConnection, &server, [&] {
            QLocalSocket *c = server.nextPendingConnection();
            connect(c, &QLocalSocket::readyRead, c, [&got, c] {
                got = c->read(256);
                c->abort();
            });
        });
        const auto l = launch(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY(l->done());
        QCOMPARE(l->handOff(), HandOff::Taken);
        QCOMPARE(got, QByteArray("+919822233344"));
        QVERIFY2(l->ms.load() < kHandOffReplyMs, qPrintable(QString::number(l->ms.load())));
    }

    // An instance that reads and never answers: the launch counts as taken
    // once the reply's bound has passed.
    void silentInstanceTakesTheLaunchAfterTheBound()
    {
        QLocalServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        QByteArray got;
        connect(&server, &QLocalServer::newConnection, &server, [&] {
            QLocalSocket *c = server.nextPendingConnection();
            connect(c, &QLocalSocket::readyRead, c, [&got, c] { got += c->readAll(); });
        });
        const auto l = launch(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY_WITH_TIMEOUT(l->done(), kHandOffReplyMs + 10000);
        QCOMPARE(l->handOff(), HandOff::Taken);
        QCOMPARE(got, QByteArray("+919822233344"));
        QVERIFY2(l->ms.load() >= kHandOffReplyMs, qPrintable(QString::number(l->ms.load())));
    }

    // A quitting instance that has not ended within the launch's bound
    // still holds the instance lock: the launch does not drop its number:
    // it says so and starts as an instance without the lock (taking it once
    // the quitting one has gone).
    void quittingInstanceOutlastingTheBound()
    {
        SingleInstanceServer server;
        const QString name = uniqueName();
        InstanceLock quitting(instanceLockDirectory(name));
        QCOMPARE(quitting.tryAcquire(), InstanceLock::Outcome::Acquired);
        QVERIFY(server.listen(instanceSocketPath(name)));
        server.refuseHandOffs();
        MessageWatch watch;
        LaunchBounds bounds;
        bounds.quitWaitMs = 1500; // the program's own is a minute
        const auto l = claim(QStringLiteral("+919822233344"), name, bounds);
        QTRY_VERIFY_WITH_TIMEOUT(l->done(), bounds.quitWaitMs + 10000);
        QCOMPARE(l->role(), LaunchRole::Instance);
        QVERIFY(!l->heldLock.load());
        QVERIFY2(l->ms.load() >= bounds.quitWaitMs, qPrintable(QString::number(l->ms.load())));
        QVERIFY(watch.lines().contains(
            QStringLiteral("[App] the quitting instance has not ended within 1500 ms; this launch ends")));
        QVERIFY(watch.lines().contains(QStringLiteral(
            "[App] this launch starts as an instance with its number; it becomes the one later launches reach "
            "once the quitting instance has ended")));
        releaseRefusedLaunchesForTesting();
    }

    // A quit that ends without its event loop running again (nothing to
    // wait for): a launch whose message came meanwhile, on a connection
    // the instance has taken in or not yet, is answered and held like the
    // others, and from then on nothing listens, so a later launch starts
    // at once.
    void launchAtTheQuitsEndIsAnsweredToo_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("connection taken in, message unread") << true;
        QTest::newRow("connection still waiting") << false;
    }
    void launchAtTheQuitsEndIsAnsweredToo()
    {
        QFETCH(bool, accepted);
        auto server = std::make_unique<SingleInstanceServer>();
        const QString name = uniqueName();
        QVERIFY(server->listen(name));
        QLocalSocket early;
        if (accepted) {
            early.connectToServer(name);
            QVERIFY(early.waitForConnected(1000));
            QTRY_COMPARE(server->findChildren<QLocalSocket *>().size(), 1);
        }
        const auto s = accepted ? nullptr : connectAndSend(name, "+919822233344");
        if (accepted) {
            early.write("+919822233344");
            QVERIFY(early.flush());
        }
        QLocalSocket *const launch = accepted ? &early : s.get();
        QVERIFY(launch);
        // The quit begins and the process ends; no event is handled between.
        server->refuseHandOffs();
        server.reset();
        QVERIFY(launch->waitForReadyRead(1000));
        QCOMPARE(launch->readAll(), QByteArray(kQuittingReply));
        QVERIFY(!launch->waitForDisconnected(0));
        QCOMPARE(launch->state(), QLocalSocket::ConnectedState);
        QElapsedTimer t;
        t.start();
        QCOMPARE(handOffToRunningInstance(QStringLiteral("+919822233355"), name), HandOff::NoInstance);
        QVERIFY(t.elapsed() < 1000);
        releaseRefusedLaunchesForTesting();
        QVERIFY(launch->waitForDisconnected(5000));
    }

    // The instance lock: one holder at a time, in a directory and a file of
    // the user's own that nobody else can reach.
    void lockHasOneHolderAtATime()
    {
        const QString dir = instanceLockDirectory(uniqueName());
        auto first = std::make_unique<InstanceLock>(dir);
        InstanceLock second(dir);
        QCOMPARE(first->tryAcquire(), InstanceLock::Outcome::Acquired);
        QCOMPARE(first->tryAcquire(), InstanceLock::Outcome::Acquired);
        QCOMPARE(second.tryAcquire(), InstanceLock::Outcome::Busy);
        QVERIFY(!second.isHeld());
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(QFileInfo(dir).permissions() & othersAccess(), QFileDevice::Permissions());
        QCOMPARE(QFileInfo(first->filePath()).permissions() & othersAccess(), QFileDevice::Permissions());
        first.reset();
        QCOMPARE(second.tryAcquire(), InstanceLock::Outcome::Acquired);
        QVERIFY(second.isHeld());
    }

    // What stands where the lock's directory or file belongs and is not the
    // user's own is never used; the user's own directory or file opened to
    // others is made private again. The lock lies in the user's runtime
    // directory, where nobody else can create anything: another user's
    // directory at its name in the temporary directory stops nothing; only
    // without a runtime directory does the lock go there, and then such a
    // directory is not used.
    void lockTakesOnlyWhatIsTheUsersOwn_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("runtime"); // XDG_RUNTIME_DIR set
        QTest::addColumn<InstanceLock::Outcome>("outcome");
        QTest::newRow("a symbolic link for the directory") << "link-dir" << true << InstanceLock::Outcome::Unavailable;
        QTest::newRow("a symbolic link for the file") << "link-file" << true << InstanceLock::Outcome::Unavailable;
        QTest::newRow("the directory of another user") << "foreign-dir" << true << InstanceLock::Outcome::Unavailable;
        QTest::newRow("a file of another user") << "foreign-file" << true << InstanceLock::Outcome::Unavailable;
        QTest::newRow("no directory can be made") << "no-parent" << true << InstanceLock::Outcome::Unavailable;
        QTest::newRow("the user's directory opened to others") << "open-dir" << true << InstanceLock::Outcome::Acquired;
        QTest::newRow("the user's file opened to others") << "open-file" << true << InstanceLock::Outcome::Acquired;
        QTest::newRow("another user's directory at the temporary directory's name")
            << "foreign-tmp" << true << InstanceLock::Outcome::Acquired;
        QTest::newRow("another user's directory there, no runtime directory")
            << "foreign-tmp" << false << InstanceLock::Outcome::Unavailable;
    }
    void lockTakesOnlyWhatIsTheUsersOwn()
    {
        QFETCH(QString, place);
        QFETCH(bool, runtime);
        QFETCH(InstanceLock::Outcome, outcome);
        const EnvironmentSetting runtimeDir("XDG_RUNTIME_DIR",
                                            runtime ? qEnvironmentVariable("XDG_RUNTIME_DIR") : QString());
        const QString name = uniqueName();
        QString dir = instanceLockDirectory(name);
        QCOMPARE(QFileInfo(dir).path(), runtime ? qEnvironmentVariable("XDG_RUNTIME_DIR") : QDir::tempPath());
        const QString elsewhere = QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const QString file = dir + QStringLiteral("/instance");
        const auto giveAway = [](const QString &path) {
            return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
        };
        if (place == QLatin1String("link-dir")) {
            QVERIFY(QFile::link(elsewhere, dir));
        } else if (place == QLatin1String("no-parent")) {
            dir = QDir::tempPath() + QStringLiteral("/no-such-directory/") + name;
        } else if (place == QLatin1String("foreign-tmp")) {
            // Made first by another user, at the name it has in the temporary directory.
            const QString taken = QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock-")
                                  + QString::number(currentUserId());
            QVERIFY(QDir().mkdir(taken));
            QCOMPARE(::chmod(QFile::encodeName(taken).constData(), 0700), 0);
            if (!giveAway(taken))
                QUORBA_SKIP_OR_FAIL("giving a directory to another user needs root");
        } else {
            QVERIFY(QDir().mkdir(dir));
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner));
            if (place == QLatin1String("link-file")) {
                QVERIFY(QFile::link(elsewhere + QStringLiteral("/target"), file));
            } else if (place == QLatin1String("foreign-dir")) {
                if (!giveAway(dir))
                    QUORBA_SKIP_OR_FAIL("giving a directory to another user needs root");
            } else if (place == QLatin1String("foreign-file")) {
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.close();
                if (!giveAway(file))
                    QUORBA_SKIP_OR_FAIL("giving a file to another user needs root");
            } else if (place == QLatin1String("open-dir")) {
                QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
            } else if (place == QLatin1String("open-file")) {
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.close();
                QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0666), 0);
            }
        }
        InstanceLock lock(dir);
        QCOMPARE(lock.tryAcquire(), outcome);
        if (outcome == InstanceLock::Outcome::Unavailable) {
            QVERIFY(!lock.isHeld());
            QVERIFY(!lock.errorString().isEmpty());
            // Nothing was made where a link points.
            QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        } else {
            QCOMPARE(QFileInfo(dir).permissions() & othersAccess(), QFileDevice::Permissions());
            QCOMPARE(QFileInfo(file).permissions() & othersAccess(), QFileDevice::Permissions());
        }
    }

    // The lock goes with its holder's process, however the process ends,
    // and a program the holder started does not keep it.
    void lockGoesWithItsHoldersProcess_data()
    {
        QTest::addColumn<int>("signal"); // 0: the holder exits by itself
        QTest::addColumn<bool>("child");
        QTest::newRow("exit") << 0 << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGKILL") << int(SIGKILL) << false;
        QTest::newRow("SIGKILL, a program it started runs on") << int(SIGKILL) << true;
    }
    void lockGoesWithItsHoldersProcess()
    {
        QFETCH(int, signal);
        QFETCH(bool, child);
        const QString dir = instanceLockDirectory(uniqueName());
        QProcess holder;
        holder.start(QStringLiteral(INSTANCE_LAUNCH_PROBE),
                     QStringList{QStringLiteral("hold"), dir} + (child ? QStringList{QStringLiteral("child")} : QStringList()));
        QVERIFY(holder.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("held\n"), 20000);
        pid_t childPid = 0;
        for (const QByteArray &line : said.split('\n')) {
            if (line.startsWith("child "))
                childPid = pid_t(line.mid(6).toLongLong());
        }
        const auto endChild = qScopeGuard([childPid] {
            if (childPid > 0)
                ::kill(childPid, SIGKILL);
        });
        QCOMPARE(childPid > 0, child);
        InstanceLock mine(dir);
        QCOMPARE(mine.tryAcquire(), InstanceLock::Outcome::Busy);
        if (signal == 0)
            holder.closeWriteChannel();
        else
            QCOMPARE(::kill(pid_t(holder.processId()), signal), 0);
        QVERIFY(holder.waitForFinished(20000));
        if (child)
            QCOMPARE(::kill(childPid, 0), 0);
        QCOMPARE(mine.tryAcquire(), InstanceLock::Outcome::Acquired);
    }

    // Another launch holds the instance lock and does not listen yet (it is
    // still building the program; a socket file of a crashed instance may
    // still lie there): a launch that finds no instance does not start
    // beside it, but tries again and hands its number over once it listens.
    void launchWaitsForTheStartingInstance_data()
    {
        QTest::addColumn<bool>("staleSocket");
        QTest::newRow("no socket file") << false;
        QTest::newRow("a stale socket file") << true;
    }
    void launchWaitsForTheStartingInstance()
    {
        QFETCH(bool, staleSocket);
        const QString name = uniqueName();
        if (staleSocket)
            QVERIFY(makeStaleSocketFile(instanceSocketPath(name)));
        InstanceLock starting(instanceLockDirectory(name));
        QCOMPARE(starting.tryAcquire(), InstanceLock::Outcome::Acquired);
        MessageWatch watch;
        const auto l = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY(watch.lines().contains(QStringLiteral(
            "[App] another process is becoming the instance; this launch hands over to it once it listens")));
        QVERIFY(!l->done());
        SingleInstanceServer server;
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        QVERIFY(server.listen(instanceSocketPath(name)));
        QTRY_VERIFY(l->done());
        QCOMPARE(l->role(), LaunchRole::HandedOver);
        QVERIFY(!l->heldLock.load());
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("+919822233344"));
    }

    // The holder of the lock never listens (a process frozen the moment it
    // took it, or at the very end of its quit): once its bound has passed,
    // which is a few seconds, the launch says so and starts as an instance
    // without the lock, with its number.
    void launchStartsWhenTheHolderNeverListens()
    {
        const QString name = uniqueName();
        InstanceLock starting(instanceLockDirectory(name));
        QCOMPARE(starting.tryAcquire(), InstanceLock::Outcome::Acquired);
        MessageWatch watch;
        const auto l = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY_WITH_TIMEOUT(l->done(), kStartingInstanceWaitMs + 10000);
        QCOMPARE(l->role(), LaunchRole::Instance);
        QVERIFY(!l->heldLock.load());
        QVERIFY2(l->ms.load() >= kStartingInstanceWaitMs, qPrintable(QString::number(l->ms.load())));
        QVERIFY2(l->ms.load() < kStartingInstanceWaitMs + 2000, qPrintable(QString::number(l->ms.load())));
        QCOMPARE(kStartingInstanceWaitMs, 5000);
        QVERIFY(watch.lines().contains(QStringLiteral(
            "[App] the process holding the single-instance lock has not listened within 5000 ms; this launch starts "
            "as an instance with its number, and becomes the one later launches reach once that process has let the "
            "lock go")));
    }

    // The instance's socket lies in its own private directory beside the
    // lock: whatever stands at the name a socket had in the temporary
    // directory (a directory, a socket file) stops no hand-over.
    void whatStandsAtTheOldNameStopsNothing_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::newRow("a directory") << true;
        QTest::newRow("a socket file nobody listens on") << false;
    }
    void whatStandsAtTheOldNameStopsNothing()
    {
        QFETCH(bool, directory);
        const QString name = uniqueName();
        const QString oldPlace = QDir::tempPath() + QLatin1Char('/') + name;
        if (directory)
            QVERIFY(QDir().mkpath(oldPlace + QStringLiteral("/inside")));
        else
            QVERIFY(makeStaleSocketFile(name));
        InstanceLock lock(instanceLockDirectory(name));
        QCOMPARE(lock.tryAcquire(), InstanceLock::Outcome::Acquired);
        InstanceOwner owner(&lock, name);
        QSignalSpy got(owner.server(), &SingleInstanceServer::messageReceived);
        owner.start();
        QVERIFY(owner.reachable());
        QCOMPARE(owner.server()->fullServerName(), instanceSocketPath(name));
        const auto l = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY_WITH_TIMEOUT(l->done(), 10000);
        QCOMPARE(l->role(), LaunchRole::HandedOver);
        QVERIFY2(l->ms.load() < 2000, qPrintable(QString::number(l->ms.load())));
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("+919822233344"));
    }

    // Two users over one shared temporary directory (sticky, as /tmp is),
    // the other user's socket listening at the name a socket had there: the
    // instance, run as a user of its own, listens in its own directory all
    // the same, and a later launch of that user hands its number over within
    // 2 s. (Each is a process of its own, run as uid 65534; this process,
    // root, is the other user.)
    void twoUsersOverOneSharedTemporaryDirectory()
    {
        if (::geteuid() != 0)
            QUORBA_SKIP_OR_FAIL("running processes as another user needs root");
        QTemporaryDir shared(QStringLiteral("/tmp/quorba-shared-XXXXXX"));
        QVERIFY(shared.isValid());
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const QString name = uniqueName();
        const QString oldPlace = shared.path() + QLatin1Char('/') + name;
        // The other user's instance, listening where ours once did.
        QLocalServer other;
        other.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(other.listen(oldPlace));
        // Every probe goes at once (the gate is open from the start).
        const QString gate = shared.path() + QStringLiteral("/gate");
        QFile gateFile(gate);
        QVERIFY(gateFile.open(QIODevice::WriteOnly));
        gateFile.close();
        QVERIFY(QFile::setPermissions(gate, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                                | QFileDevice::ReadGroup));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), shared.path());
        // That user has no runtime directory: its instance lies in the
        // temporary directory.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const auto asOurUser = [&env](QProcess &p) {
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(QStringLiteral("/"));
            p.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(9);
            });
        };
        QProcess instance;
        asOurUser(instance);
        instance.start(QStringLiteral(INSTANCE_LAUNCH_PROBE),
                       {QStringLiteral("launch"), name, QStringLiteral("+919800000001"), gate});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += instance.readAllStandardOutput()).contains("listening\n")
                                     || instance.state() == QProcess::NotRunning,
                                 20000);
        QVERIFY2(said.contains("role instance\nlistening\n"),
                 qPrintable(QString::fromUtf8(said + instance.readAllStandardError())));
        QProcess launch;
        asOurUser(launch);
        QElapsedTimer t;
        t.start();
        launch.start(QStringLiteral(INSTANCE_LAUNCH_PROBE),
                     {QStringLiteral("launch"), name, QStringLiteral("+919800000002"), gate});
        QVERIFY(launch.waitForFinished(20000));
        const qint64 ms = t.elapsed();
        QCOMPARE(launch.exitCode(), 0);
        QVERIFY2(launch.readAllStandardOutput().contains("role handed-over"), "the launch did not hand over");
        QTRY_VERIFY((said += instance.readAllStandardOutput()).contains("got +919800000002\n"));
        QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
        instance.closeWriteChannel();
        QVERIFY(instance.waitForFinished(20000));
    }

    // An instance that cannot listen says so in its log and lets the lock
    // go: a later launch does not wait for it, but starts at once as the
    // instance, holding the lock, with its number.
    void anInstanceThatCannotListenLetsTheLockGo()
    {
        const QString name = uniqueName();
        InstanceLock lock(instanceLockDirectory(name));
        QCOMPARE(lock.tryAcquire(), InstanceLock::Outcome::Acquired);
        // Something of the user's own that no server can replace stands
        // where the socket goes.
        QVERIFY(QDir().mkpath(instanceSocketPath(name) + QStringLiteral("/inside")));
        MessageWatch watch;
        InstanceOwner owner(&lock, name);
        owner.start();
        QVERIFY(!owner.reachable());
        QVERIFY(!lock.isHeld());
        const QStringList lines = watch.lines();
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
                     return line.startsWith(QStringLiteral("[App] this instance cannot listen for later launches at"))
                            && line.endsWith(QStringLiteral("— it lets the single-instance lock go; later launches "
                                                            "start instances of their own"));
                 }),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        const auto l = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY_WITH_TIMEOUT(l->done(), 10000);
        QCOMPARE(l->role(), LaunchRole::Instance);
        QVERIFY(l->heldLock.load());
        QVERIFY2(l->ms.load() < 2000, qPrintable(QString::number(l->ms.load())));
    }

    // An instance that started without the lock (its holder could not be
    // reached in time) takes it once the holder has gone, and listens: a
    // later launch reaches it.
    void anInstanceWithoutTheLockTakesItOnceFree()
    {
        const QString name = uniqueName();
        auto holder = std::make_unique<InstanceLock>(instanceLockDirectory(name));
        QCOMPARE(holder->tryAcquire(), InstanceLock::Outcome::Acquired);
        InstanceLock lock(instanceLockDirectory(name));
        QCOMPARE(lock.tryAcquire(), InstanceLock::Outcome::Busy);
        InstanceOwner owner(&lock, name, nullptr, 50);
        QSignalSpy got(owner.server(), &SingleInstanceServer::messageReceived);
        owner.start();
        QVERIFY(!owner.reachable());
        holder.reset();
        QTRY_VERIFY(owner.reachable());
        QVERIFY(lock.isHeld());
        const auto l = claim(QStringLiteral("+919822233355"), name);
        QTRY_VERIFY_WITH_TIMEOUT(l->done(), 10000);
        QCOMPARE(l->role(), LaunchRole::HandedOver);
        QTRY_COMPARE(got.size(), 1);
    }

    // What launches hand over while the instance is still starting is kept
    // and delivered, in order, once the interface is there.
    void launchesDuringTheStartAreKept()
    {
        const QString name = uniqueName();
        InstanceLock lock(instanceLockDirectory(name));
        QCOMPARE(lock.tryAcquire(), InstanceLock::Outcome::Acquired);
        InstanceOwner owner(&lock, name);
        owner.server()->holdMessages();
        QSignalSpy got(owner.server(), &SingleInstanceServer::messageReceived);
        owner.start();
        const auto first = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY_WITH_TIMEOUT(first->done(), 10000);
        const auto second = claim(QStringLiteral("+919822233355"), name);
        QTRY_VERIFY_WITH_TIMEOUT(second->done(), 10000);
        QCOMPARE(first->role(), LaunchRole::HandedOver);
        QCOMPARE(second->role(), LaunchRole::HandedOver);
        QCOMPARE(got.size(), 0);
        owner.server()->deliverMessages();
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("+919822233344"));
        QCOMPARE(got.at(1).at(0).toString(), QStringLiteral("+919822233355"));
    }

    // Another user made the instance's directory first at the name it has in
    // the temporary directory (or a symbolic link stands there). With a
    // runtime directory the instance lies there instead: the launch takes
    // the lock, listens, and a later launch hands its number over within
    // 2 s. Without one no lock can be had at all: the launch says why and
    // starts as the instance, guarded by the socket alone, rather than never.
    void launchStartsWithoutALockItCannotHave_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("runtime"); // XDG_RUNTIME_DIR set
        QTest::newRow("another user's directory, a runtime directory") << "foreign-dir" << true;
        QTest::newRow("a symbolic link, a runtime directory") << "link" << true;
        QTest::newRow("another user's directory, no runtime directory") << "foreign-dir" << false;
        QTest::newRow("a symbolic link, no runtime directory") << "link" << false;
    }
    void launchStartsWithoutALockItCannotHave()
    {
        QFETCH(QString, place);
        QFETCH(bool, runtime);
        const EnvironmentSetting runtimeDir("XDG_RUNTIME_DIR",
                                            runtime ? qEnvironmentVariable("XDG_RUNTIME_DIR") : QString());
        const QString name = uniqueName();
        const QString taken =
            QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock-") + QString::number(currentUserId());
        if (place == QLatin1String("link")) {
            const QString elsewhere = QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-elsewhere");
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, taken));
        } else {
            QVERIFY(QDir().mkdir(taken));
            QCOMPARE(::chmod(QFile::encodeName(taken).constData(), 0700), 0);
            if (::chown(QFile::encodeName(taken).constData(), 65534, 65534) != 0)
                QUORBA_SKIP_OR_FAIL("giving a directory to another user needs root");
        }
        MessageWatch watch;
        const auto l = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY(l->done());
        QCOMPARE(l->role(), LaunchRole::Instance);
        QCOMPARE(l->heldLock.load(), runtime);
        const QStringList lines = watch.lines();
        QCOMPARE(std::any_of(lines.cbegin(), lines.cend(),
                             [](const QString &line) {
                                 return line.startsWith(QStringLiteral("[App] the single-instance lock cannot be had:"))
                                        && line.endsWith(QStringLiteral("— this launch starts without it"));
                             }),
                 !runtime);
        if (!runtime)
            return;
        // The instance, with the lock in the runtime directory, is reached.
        InstanceLock lock(instanceLockDirectory(name));
        QCOMPARE(lock.tryAcquire(), InstanceLock::Outcome::Acquired);
        InstanceOwner owner(&lock, name);
        QSignalSpy got(owner.server(), &SingleInstanceServer::messageReceived);
        owner.start();
        QVERIFY(owner.reachable());
        const auto later = claim(QStringLiteral("+919822233355"), name);
        QTRY_VERIFY_WITH_TIMEOUT(later->done(), 10000);
        QCOMPARE(later->role(), LaunchRole::HandedOver);
        QVERIFY2(later->ms.load() < 2000, qPrintable(QString::number(later->ms.load())));
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("+919822233355"));
    }

    // Where the instance lies: in the user's runtime directory when it is
    // set (an absolute path), else in the temporary directory.
    void instanceLiesInTheRuntimeDirectory_data()
    {
        QTest::addColumn<QString>("runtime"); // null: not set
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("set") << QFileInfo(QDir::tempPath()).path() + QStringLiteral("/runtime") << true;
        QTest::newRow("not set") << QString() << false;
        QTest::newRow("empty") << QStringLiteral("") << false;
        QTest::newRow("a relative path") << QStringLiteral("runtime") << false;
    }
    void instanceLiesInTheRuntimeDirectory()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        const EnvironmentSetting runtimeDir("XDG_RUNTIME_DIR", runtime);
        const QString expected = (inRuntime ? runtime : QDir::tempPath()) + QStringLiteral("/QuorbaDialerQt_singleton.lock-")
                                 + QString::number(currentUserId());
        QCOMPARE(instanceLockDirectory(), expected);
        QCOMPARE(instanceSocketPath(), expected + QStringLiteral("/socket"));
    }

    // A server that listens again goes from its first place, whose socket
    // file it removes, to the new one, at any length.
    void serverListeningAgainLeavesItsFirstPlace()
    {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/long-XXXXXX"));
        QVERIFY(root.isValid());
        const QString first = directoryOfLength(root.path() + QStringLiteral("/a"), 150) + QStringLiteral("/socket");
        const QString second = directoryOfLength(root.path() + QStringLiteral("/b"), 150) + QStringLiteral("/socket");
        SingleInstanceServer server;
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        QVERIFY2(server.listen(first), qPrintable(server.errorString()));
        QVERIFY(QFileInfo::exists(first));
        QVERIFY2(server.listen(second), qPrintable(server.errorString()));
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(server.fullServerName(), second);
        const auto l = launch(QStringLiteral("555"), second);
        QTRY_VERIFY(l->done());
        QCOMPARE(l->handOff(), HandOff::Taken);
        QTRY_COMPARE(got.size(), 1);
    }

    // The instance is reached whatever the length of the directory it lies
    // in: a socket's address holds 106 bytes in Qt, and the instance's path may be
    // longer (a long runtime or temporary directory). A first launch there
    // starts as the instance and listens; a later one hands its number over
    // within 2 s; the socket file goes with the server.
    void instanceIsReachedWhateverTheDirectoryLength_data()
    {
        QTest::addColumn<int>("socketPathLength"); // 0: both directories 90 characters long
        QTest::addColumn<bool>("runtime");         // the runtime directory set (else the temporary one)
        // A server binds beside its socket first, 2 bytes longer: 104 and 105
        // are either side of the longest it binds as it is; a launch reaches
        // up to 106 as it is, 107 through the directory.
        QTest::newRow("a socket path of 104 bytes") << 104 << true;
        QTest::newRow("a socket path of 105 bytes") << 105 << true;
        QTest::newRow("a socket path of 106 bytes") << 106 << true;
        QTest::newRow("a socket path of 107 bytes") << 107 << true;
        QTest::newRow("a socket path of 300 bytes") << 300 << true;
        QTest::newRow("runtime and temporary directories of 90 characters") << 0 << true;
        QTest::newRow("a temporary directory of 90 characters, no runtime directory") << 0 << false;
    }
    void instanceIsReachedWhateverTheDirectoryLength()
    {
        QFETCH(int, socketPathLength);
        QFETCH(bool, runtime);
        const QString name = uniqueName();
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/long-XXXXXX"));
        QVERIFY(root.isValid());
        const QString tail = QLatin1Char('/') + name + QStringLiteral(".lock-") + QString::number(currentUserId())
                             + QStringLiteral("/socket");
        const int directoryLength = socketPathLength > 0 ? socketPathLength - int(tail.size()) : 90;
        const QString runtimeDir = directoryOfLength(root.path() + QStringLiteral("/r"), directoryLength);
        const QString tmpDir = directoryOfLength(root.path() + QStringLiteral("/t"), directoryLength);
        QVERIFY(!runtimeDir.isEmpty() && !tmpDir.isEmpty());
        const EnvironmentSetting runtimeSetting("XDG_RUNTIME_DIR", runtime ? runtimeDir : QString());
        const EnvironmentSetting tmpSetting("TMPDIR", tmpDir);
        const QString socketPath = instanceSocketPath(name);
        QCOMPARE(socketPath, (runtime ? runtimeDir : tmpDir) + tail);
        if (socketPathLength > 0)
            QCOMPARE(QFile::encodeName(socketPath).size(), socketPathLength);

        const auto first = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY_WITH_TIMEOUT(first->done(), 10000);
        QCOMPARE(first->role(), LaunchRole::Instance);
        QVERIFY(first->heldLock.load());

        auto lock = std::make_unique<InstanceLock>(instanceLockDirectory(name));
        QCOMPARE(lock->tryAcquire(), InstanceLock::Outcome::Acquired);
        MessageWatch watch;
        auto owner = std::make_unique<InstanceOwner>(lock.get(), name);
        QSignalSpy got(owner->server(), &SingleInstanceServer::messageReceived);
        owner->start();
        QVERIFY2(owner->reachable(), qPrintable(watch.lines().join(QLatin1Char('\n'))));
        QCOMPARE(owner->server()->fullServerName(), socketPath);
        QVERIFY(QFileInfo(socketPath).exists());
        // Owner only, as at any length.
        QCOMPARE(QFileInfo(socketPath).permissions() & othersAccess(), QFileDevice::Permissions());
        // A path that fits is used as it is: the socket is bound in its
        // directory (as the system's list of sockets shows; it is bound
        // beside its place and then moved there), and a launch reaches it
        // there.
        const QString directory = QFileInfo(socketPath).path() + QLatin1Char('/');
        const QStringList bound = boundSocketPaths();
        QCOMPARE(std::any_of(bound.cbegin(), bound.cend(),
                             [&directory](const QString &path) { return path.startsWith(directory); }),
                 socketPathLength > 0 && socketPathLength <= 104);
        QCOMPARE(SocketPath(socketPath).address() == socketPath, socketPathLength > 0 && socketPathLength <= 106);

        const auto later = claim(QStringLiteral("+919822233355"), name);
        QTRY_VERIFY_WITH_TIMEOUT(later->done(), 10000);
        QCOMPARE(later->role(), LaunchRole::HandedOver);
        QVERIFY2(later->ms.load() < 2000, qPrintable(QString::number(later->ms.load())));
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("+919822233355"));

        // The server removes its socket file when it goes.
        owner.reset();
        QVERIFY(!QFileInfo::exists(socketPath));
        QVERIFY(!QFileInfo(socketPath).isSymLink());
    }

    // A quitting instance's process ends: the connections it held and its
    // lock go, in whichever order the kernel lets them go. The launch that
    // waited starts as the instance only once the lock is free, and holds it.
    void launchAfterAQuitStartsOnceTheLockIsFree_data()
    {
        QTest::addColumn<bool>("connectionsFirst");
        QTest::newRow("connections close, then the lock goes") << true;
        QTest::newRow("the lock goes, then connections close") << false;
    }
    void launchAfterAQuitStartsOnceTheLockIsFree()
    {
        QFETCH(bool, connectionsFirst);
        const QString name = uniqueName();
        auto server = std::make_unique<SingleInstanceServer>();
        auto quitting = std::make_unique<InstanceLock>(instanceLockDirectory(name));
        QCOMPARE(quitting->tryAcquire(), InstanceLock::Outcome::Acquired);
        QVERIFY(server->listen(instanceSocketPath(name)));
        server->refuseHandOffs();
        MessageWatch watch;
        const auto l = claim(QStringLiteral("+919822233344"), name);
        QTRY_VERIFY(watch.lines().contains(
            QStringLiteral("[App] the running instance is quitting; this launch waits for it to end")));
        // The quit's end, then the process's.
        server.reset();
        if (connectionsFirst) {
            releaseRefusedLaunchesForTesting();
            QTRY_VERIFY(watch.lines().contains(QStringLiteral(
                "[App] another process is becoming the instance; this launch hands over to it once it listens")));
            QVERIFY(!l->done());
            quitting.reset();
        } else {
            quitting.reset();
            QVERIFY(!l->done());
            releaseRefusedLaunchesForTesting();
        }
        QTRY_VERIFY(l->done());
        QCOMPARE(l->role(), LaunchRole::Instance);
        QVERIFY(l->heldLock.load());
        QVERIFY(watch.lines().contains(QStringLiteral("[App] this launch starts as the instance")));
    }

    // Several launches at the same moment, each a process of its own,
    // making the program's launch decision: with no instance, over a socket
    // file a crashed instance left, or while an instance quits (this
    // process plays it, and then ends its quit). Exactly one becomes the
    // instance and keeps the lock until its process ends; every other one
    // hands its number over to it, once, and exits 0.
    void oneOfSeveralLaunchesStarts_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("no instance") << "none";
        QTest::newRow("a stale socket file") << "stale";
        QTest::newRow("a quitting instance") << "quitting";
    }
    void oneOfSeveralLaunchesStarts()
    {
        QFETCH(QString, before);
        const QString name = uniqueName();
        const int count = 4;
        std::unique_ptr<SingleInstanceServer> server;
        std::unique_ptr<InstanceLock> quitting;
        if (before == QLatin1String("stale")) {
            QVERIFY(makeStaleSocketFile(instanceSocketPath(name)));
        } else if (before == QLatin1String("quitting")) {
            server = std::make_unique<SingleInstanceServer>();
            quitting = std::make_unique<InstanceLock>(instanceLockDirectory(name));
            QCOMPARE(quitting->tryAcquire(), InstanceLock::Outcome::Acquired);
            QVERIFY(server->listen(instanceSocketPath(name)));
            server->refuseHandOffs();
        }
        // The probes go once the test lets this gate go.
        const QByteArray gatePath = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".gate"));
        const int gate = ::open(gatePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(gate >= 0);
        const auto closeGate = qScopeGuard([gate] { ::close(gate); });
        QCOMPARE(::flock(gate, LOCK_EX), 0);

        struct Probe
        {
            QString number;
            std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
            QByteArray out;
            QList<QByteArray> lines()
            {
                out += process->readAllStandardOutput();
                return out.split('\n');
            }
            QByteArray role()
            {
                for (const QByteArray &line : lines()) {
                    if (line.startsWith("role "))
                        return line.mid(5);
                }
                return {};
            }
        };
        std::vector<Probe> probes(count);
        const auto showProbes = qScopeGuard([&probes] {
            if (!QTest::currentTestFailed())
                return;
            for (Probe &p : probes)
                qWarning("probe %s said:\n%s\nand logged:\n%s", qPrintable(p.number), p.out.constData(),
                         p.process->readAllStandardError().constData());
        });
        MessageWatch watch;
        for (int i = 0; i < count; ++i) {
            probes[i].number = QStringLiteral("+91980000000%1").arg(i);
            probes[i].process->start(QStringLiteral(INSTANCE_LAUNCH_PROBE),
                                     {QStringLiteral("launch"), name, probes[i].number, QFile::decodeName(gatePath)});
        }
        const auto allSaid = [&probes](const char *word) {
            return std::all_of(probes.begin(), probes.end(), [word](Probe &p) { return p.lines().contains(word); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allSaid("ready"), 30000);
        QCOMPARE(::flock(gate, LOCK_UN), 0);

        if (quitting) {
            QTRY_COMPARE_WITH_TIMEOUT(
                watch.lines().count(
                    QStringLiteral("[App] a launch came while quitting; it tries again once this instance has ended")),
                count, 30000);
            for (Probe &p : probes)
                QCOMPARE(p.role(), QByteArray());
            // The quit ends, then its process: its held connections and its lock go.
            server.reset();
            releaseRefusedLaunchesForTesting();
            quitting.reset();
        }

        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(probes.begin(), probes.end(), [](Probe &p) { return !p.role().isEmpty(); }), 60000);
        Probe *instance = nullptr;
        QStringList handedOver;
        for (Probe &p : probes) {
            if (p.role() == "instance") {
                QVERIFY2(!instance, "two launches became the instance");
                instance = &p;
                continue;
            }
            QCOMPARE(p.role(), QByteArray("handed-over"));
            QTRY_COMPARE_WITH_TIMEOUT(p.process->state(), QProcess::NotRunning, 20000);
            QCOMPARE(p.process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.process->exitCode(), 0);
            handedOver << p.number;
        }
        QVERIFY(instance);
        const auto received = [instance] {
            QStringList got;
            for (const QByteArray &line : instance->lines()) {
                if (line.startsWith("got "))
                    got << QString::fromUtf8(line.mid(4));
            }
            got.sort();
            return got;
        };
        handedOver.sort();
        QTRY_COMPARE_WITH_TIMEOUT(received(), handedOver, 20000);

        // The instance keeps the lock until its process ends.
        InstanceLock after(instanceLockDirectory(name));
        QCOMPARE(after.tryAcquire(), InstanceLock::Outcome::Busy);
        instance->process->closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(instance->process->state(), QProcess::NotRunning, 20000);
        QCOMPARE(instance->process->exitCode(), 0);
        QCOMPARE(after.tryAcquire(), InstanceLock::Outcome::Acquired);
    }

    void desktopEntryQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/q/QuorbaDialer" << "\"/opt/q/QuorbaDialer\" %u";
        QTest::newRow("space") << "/opt/my apps/Q" << "\"/opt/my apps/Q\" %u";
        QTest::newRow("quote dollar backtick") << "/o/a\"b$c`d" << "\"/o/a\\\\\"b\\\\$c\\\\`d\" %u";
        QTest::newRow("backslash") << "/o/a\\b" << "\"/o/a\\\\\\\\b\" %u";
        QTest::newRow("percent") << "/o/100%/Q" << "\"/o/100%%/Q\" %u";
    }
    void desktopEntryQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(telregistration::execLine(path), exec);
        const QByteArray entry = telregistration::desktopEntry(path);
        QVERIFY(entry.contains("\nExec=" + exec.toUtf8() + "\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/tel;\n"));
    }

    void mimeappsKeepsOtherEntries_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray line = "x-scheme-handler/tel=quorbadialer-tel.desktop;";
        QTest::newRow("no file") << QByteArray() << "[Default Applications]\n" + line + "\n";
        QTest::newRow("other group only")
            << QByteArray("[Added Associations]\ntext/plain=gedit.desktop;\n")
            << "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + line + "\n";
        QTest::newRow("replaces the one line")
            << QByteArray("[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/tel=other.desktop;\n"
                          "x-scheme-handler/mailto=thunderbird.desktop\n\n[Added Associations]\nx-scheme-handler/tel=x.desktop;\n")
            << "[Default Applications]\ntext/html=firefox.desktop\n" + line
                   + "\nx-scheme-handler/mailto=thunderbird.desktop\n\n[Added Associations]\nx-scheme-handler/tel=x.desktop;\n";
        QTest::newRow("added at the group's end")
            << QByteArray("# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Removed Associations]\na=b\n")
            << "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + line + "\n\n[Removed Associations]\na=b\n";
        QTest::newRow("no final line end")
            << QByteArray("[Default Applications]\ntext/html=firefox.desktop")
            << "[Default Applications]\ntext/html=firefox.desktop\n" + line + "\n";
    }
    void mimeappsKeepsOtherEntries()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QByteArray once = telregistration::withTelDefault(before, QStringLiteral("quorbadialer-tel.desktop"));
        QCOMPARE(once, after);
        // Idempotent: a second start changes nothing.
        QCOMPARE(telregistration::withTelDefault(once, QStringLiteral("quorbadialer-tel.desktop")), after);
    }

    void registrationWritesBothFiles()
    {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QCOMPARE(config, qEnvironmentVariable("XDG_CONFIG_HOME")); // the test's private home
        QDir().mkpath(config);
        QFile m(config + QStringLiteral("/mimeapps.list"));
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write("[Default Applications]\ntext/html=firefox.desktop\n");
        m.close();
        telregistration::registerFor(QStringLiteral("/opt/q/QuorbaDialer"));
        QVERIFY(m.open(QIODevice::ReadOnly));
        const QByteArray list = m.readAll();
        QVERIFY(list.contains("text/html=firefox.desktop\n"));
        QVERIFY(list.contains("x-scheme-handler/tel=quorbadialer-tel.desktop;\n"));
        QFile entry(data + QStringLiteral("/applications/quorbadialer-tel.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("Exec=\"/opt/q/QuorbaDialer\" %u\n"));
    }

    void ringNotice_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("name and number") << "98765" << "Incoming" << "Incoming\n98765";
        QTest::newRow("name equals number") << "98765" << "98765" << "98765";
        QTest::newRow("no name") << "98765" << "" << "98765";
    }
    void ringNotice()
    {
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(ringNoticeText(number, name), text);
    }

    void fallbackIcon()
    {
        const QImage img = makeFallbackTrayIcon().pixmap(64, 64).toImage();
        QCOMPARE(img.size(), QSize(64, 64));
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);                   // outside the rounded square
        QCOMPARE(QColor(img.pixel(8, 32)), QColor(37, 99, 235)); // its fill
    }

    void bringToFrontRestoresMinimised()
    {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick.Window\nWindow { width: 100; height: 80 }");
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *w = qobject_cast<QWindow *>(engine.rootObjects().first());
        QVERIFY(w);
        QCOMPARE(w->visibility(), QWindow::Hidden);
        bringWindowToFront(&engine);
        QCOMPARE(w->visibility(), QWindow::Windowed);
        w->showMinimized();
        QTRY_COMPARE(w->visibility(), QWindow::Minimized);
        bringWindowToFront(&engine);
        QTRY_COMPARE(w->visibility(), QWindow::Windowed);
        w->showMaximized();
        QTRY_COMPARE(w->visibility(), QWindow::Maximized);
        bringWindowToFront(&engine);
        QCOMPARE(w->visibility(), QWindow::Maximized);

        QQmlApplicationEngine empty;
        bringWindowToFront(&empty); // no root object: nothing happens
        keepAwayFromFront(&empty);

        // Once the program quits, nothing brings its window back.
        w->hide();
        QCOMPARE(w->visibility(), QWindow::Hidden);
        keepAwayFromFront(&engine);
        bringWindowToFront(&engine);
        bringWindowToFront(w);
        QCOMPARE(w->visibility(), QWindow::Hidden);
    }

    // Two real launches in one private home: the second hands its number over and exits 0.
    void secondLaunchHandsOff()
    {
        QTemporaryDir root;
        QProcessEnvironment env = quorbatest::privateProgramEnvironment(root.path(), QStringLiteral("http://127.0.0.1:9"));
        QProcess first;
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(root.path() + "/work");
        first.start(QStringLiteral(QUORBA_BINARY), {});
        QVERIFY(first.waitForStarted(10000));
        const QString work = root.path() + "/work";
        QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("QML loaded OK, entering event loop")), 30000);
        // The first instance registered itself for tel: links.
        QVERIFY(QFile::exists(root.path() + "/data/applications/quorbadialer-tel.desktop"));
        QFile list(root.path() + "/config/mimeapps.list");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(list.readAll().contains("x-scheme-handler/tel=quorbadialer-tel.desktop;"));

        const QString work2 = root.path() + "/work2";
        QDir().mkpath(work2);
        auto launchSecond = [&](const QStringList &args) {
            QProcess second;
            second.setProcessEnvironment(env);
            second.setWorkingDirectory(work2);
            second.start(QStringLiteral(QUORBA_BINARY), args);
            if (!second.waitForFinished(15000))
                return -100;
            return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -101;
        };
        QCOMPARE(launchSecond({QStringLiteral("tel:+91-98765-43210")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("[App] a second launch handed over a number; waiting to dial: \"+919876543210\"")), 10000);
        QCOMPARE(launchSecond({}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("[App] a second launch asked for the window")), 10000);
        // The second launches built nothing.
        const QString log2 = logText(work2);
        QVERIFY(log2.contains(QStringLiteral("main() start")));
        QVERIFY(!log2.contains(QStringLiteral("loading QML module")));

        // The microphone check ran after the interface loaded (it hears the test server's sine source).
        if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QTRY_VERIFY_WITH_TIMEOUT(logText(work).contains(QStringLiteral("[MicCheck] self-test done")), 15000);
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(15000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY2(!logText(work).contains(QStringLiteral("[CRIT]")), qPrintable(logText(work)));
    }
};

QUORBA_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
