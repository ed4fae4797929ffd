#include "core/DesktopShell.h"
#include "core/SingleInstance.h"
#include "core/platform/LocalPeer.h"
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

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Hand-off between launches, tel: link registration and bringing the window
// to the front.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    int m_serial = 0;
    QString uniqueName() { return QStringLiteral("quorba-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_serial); }

    // A later launch, run in a thread of its own as another process would
    // be, while this thread's event loop serves the instance. `result` is
    // -1 while it runs, then 1 when it was taken, 0 when it starts as the
    // instance; `ms` is how long it took.
    struct Launch
    {
        std::atomic<int> result{-1};
        std::atomic<qint64> ms{-1};
        std::unique_ptr<QThread> thread;
        ~Launch()
        {
            if (thread)
                thread->wait();
        }
        bool done() const { return result.load() >= 0; }
    };
    static std::unique_ptr<Launch> launch(const QString &number, const QString &name, qint64 uid = -2,
                                          int quitWaitMs = kQuittingInstanceWaitMs)
    {
        auto l = std::make_unique<Launch>();
        Launch *raw = l.get();
        l->thread.reset(QThread::create([raw, number, name, uid, quitWaitMs] {
            QElapsedTimer t;
            t.start();
            const bool taken = handOffToRunningInstance(number, name, 300, uid, kHandOffReplyMs, quitWaitMs);
            raw->ms.store(t.elapsed());
            raw->result.store(taken ? 1 : 0);
        }));
        l->thread->start();
        return l;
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
        if (l->result.load() != 1)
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

private slots:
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
        QVERIFY(!handOffToRunningInstance(QStringLiteral("123"), uniqueName()));
        QVERIFY(t.elapsed() < 1000);
    }

    void staleSocketFileMeansFullStart()
    {
        // A socket file left behind by a crashed instance: nothing listens on it.
        const QString name = uniqueName();
        const QString path = QDir::tempPath() + QLatin1Char('/') + name;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));

        QVERIFY(!handOffToRunningInstance(QStringLiteral("123"), name));
        // The full start's server replaces the stale file and takes hand-offs.
        SingleInstanceServer server;
        QVERIFY(server.listen(name));
        QSignalSpy got(&server, &SingleInstanceServer::messageReceived);
        const auto l = launch(QStringLiteral("555"), name);
        QTRY_VERIFY(l->done());
        QCOMPARE(l->result.load(), 1);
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
        QCOMPARE(stranger->result.load(), 0);
        const auto own = launch(QStringLiteral("123"), name, currentUserId());
        QTRY_VERIFY(own->done());
        QCOMPARE(own->result.load(), 1);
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
        QCOMPARE(l->result.load(), 1);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("FOCUS"));
    }

    // A server that cannot listen says so to its caller only.
    void failedListenIsNotLogged()
    {
        SingleInstanceServer server;
        MessageWatch watch;
        QVERIFY(!server.listen(QDir::tempPath() + QStringLiteral("/no-such-directory/quorba-test")));
        QCOMPARE(watch.lines(), QStringList());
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
        QVERIFY(handOffToRunningInstance(number, name, 1500));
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
        QCOMPARE(l->result.load(), 1);
        QVERIFY2(l->ms.load() < kHandOffReplyMs, qPrintable(QString::number(l->ms.load())));
        QTRY_COMPARE(got.size(), 2);
    }

    // A quitting instance takes no launch: it answers that it is quitting
    // and holds the connection until its process ends (here: until the test
    // lets the held connections go); the launch waits for that and then
    // starts as the instance.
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
            QStringLiteral("[App] a launch came while quitting; it starts once this instance has ended")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(server.findChildren<QLocalSocket *>().isEmpty());
        QVERIFY(!l->done());
        releaseRefusedLaunchesForTesting();
        QTRY_VERIFY(l->done());
        QCOMPARE(l->result.load(), 0);
        QVERIFY(watch.lines().contains(
            QStringLiteral("[App] the quitting instance has ended; this launch starts as the instance")));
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
        QCOMPARE(l->result.load(), 1);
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
        QCOMPARE(l->result.load(), 1);
        QCOMPARE(got, QByteArray("+919822233344"));
        QVERIFY2(l->ms.load() >= kHandOffReplyMs, qPrintable(QString::number(l->ms.load())));
    }

    // A quitting instance that has not ended within the launch's bound: the
    // launch starts anyway and says so.
    void quittingInstanceOutlastingTheBound()
    {
        SingleInstanceServer server;
        const QString name = uniqueName();
        QVERIFY(server.listen(name));
        server.refuseHandOffs();
        MessageWatch watch;
        const int bound = 1500; // the program's own is a minute
        const auto l = launch(QStringLiteral("+919822233344"), name, -2, bound);
        QTRY_VERIFY_WITH_TIMEOUT(l->done(), bound + 10000);
        QCOMPARE(l->result.load(), 0);
        QVERIFY2(l->ms.load() >= bound, qPrintable(QString::number(l->ms.load())));
        QVERIFY(watch.lines().contains(
            QStringLiteral("[App] the quitting instance has not ended within 1500 ms; this launch starts anyway")));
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
        QVERIFY(!handOffToRunningInstance(QStringLiteral("+919822233355"), name));
        QVERIFY(t.elapsed() < 1000);
        releaseRefusedLaunchesForTesting();
        QVERIFY(launch->waitForDisconnected(5000));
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
