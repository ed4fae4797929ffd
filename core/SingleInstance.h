#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;
class SocketPath;

// One running program per user: a later launch hands its "tel:" number (or a
// request to come to the front) to the running one over a local socket.
// The running instance answers with a short reply: it took the launch, or it
// is quitting, in which case it holds the connection open until its process
// ends and the launch then tries again.
//
// Who is the instance has one owner: the instance lock (InstanceLock) in a
// private directory of the user's own inside the user's runtime directory
// (the temporary directory where there is none), and the socket later
// launches reach it at lies in that same directory ("socket"), where no
// other user can put anything; it is reached whatever that directory's
// length. A launch takes the lock before it builds
// anything and listens at once (InstanceOwner); the launches that connect
// meanwhile are read once the interface has loaded. The holder keeps the
// lock until its process ends, so two launches that find no instance at the
// same moment (a double-click on a link, two launches outwaiting one quit)
// cannot both start: the one that does not get it hands its number over to
// the one that did. An instance that cannot listen says so in its log and
// lets the lock go, so that no launch waits for an instance it cannot
// reach; a launch that cannot hand its number over says why and starts as
// an instance of its own with it.

inline constexpr const char *kSingleInstanceName = "QuorbaDialerQt_singleton";
inline constexpr const char *kFocusMessage = "FOCUS";
inline constexpr const char *kTakenReply = "TAKEN";
inline constexpr const char *kQuittingReply = "QUITTING";

// How long a launch waits for the running instance's reply to its message.
inline constexpr int kHandOffReplyMs = 3000;
// How long a launch waits for a quitting instance to end before it starts
// anyway: well past the longest a quit takes (a call's creation waited for
// until its create request times out, then the call's last requests and a
// logout each given their grace).
inline constexpr int kQuittingInstanceWaitMs = 60000;
// How long a launch waits for the process that holds the instance lock to
// listen: it listens the moment it has the lock, so this covers only a
// process taking the lock this instant, or one at the very end of its quit.
inline constexpr int kStartingInstanceWaitMs = 5000;
// How often an instance that started without the lock tries to take it.
inline constexpr int kInstanceLockRetryMs = 1000;
// The pause between a launch's tries to reach that instance.
inline constexpr int kHandOffRetryMs = 100;

class InstanceLock;

// The number of the first argument that starts with "tel:" (any letter case):
// the rest percent-decoded as UTF-8, keeping only decimal digits, "+", "*"
// and "#". Empty when there is none.
QString parseTelArgument(const QStringList &arguments);

// What one try to hand this launch over came to.
enum class HandOff {
    Taken,            // an instance of this user took it: the process exits
    NoInstance,       // none listens (or only another user's)
    QuittingEnded,    // the running one was quitting and has ended
    QuittingOutlasted // the running one was quitting and has not ended in time
};

// Hand-off client, one try: connects to the running instance (at most
// `timeoutMs`), checks that it runs as `expectedUid`, and sends the number,
// or "FOCUS" when it is empty, waiting at most `timeoutMs` for the write;
// then waits at most `replyWaitMs` for the reply. Taken when an instance of
// this user took the launch (it said so, or closed the connection without a
// word as an instance from before the reply did, or did not answer in time,
// or did not read the message in time). When the running one is quitting,
// waits at most `quitWaitMs` for its process to end.
HandOff handOffToRunningInstance(const QString &number, const QString &serverName = QLatin1String(kSingleInstanceName),
                                 int timeoutMs = 300, qint64 expectedUid = -2, int replyWaitMs = kHandOffReplyMs,
                                 int quitWaitMs = kQuittingInstanceWaitMs);

// Where the instance's directory lies: the user's runtime directory
// ($XDG_RUNTIME_DIR, the user's own, where no other user can create
// anything), or the temporary directory where that is not set.
QString instanceRuntimeBase();
// The instance's directory that goes with the name `serverName`: in
// instanceRuntimeBase() (or beside an absolute name), named for this user.
// The instance lock and the instance's socket lie in it.
QString instanceLockDirectory(const QString &serverName = QLatin1String(kSingleInstanceName));
// Where the instance of that name listens: "socket" in its directory.
QString instanceSocketPath(const QString &serverName = QLatin1String(kSingleInstanceName));

// How long a launch tries; the program's own by default.
struct LaunchBounds
{
    int connectMs = 300;
    int replyWaitMs = kHandOffReplyMs;
    int quitWaitMs = kQuittingInstanceWaitMs;
    int startWaitMs = kStartingInstanceWaitMs;
    int retryMs = kHandOffRetryMs;
    qint64 expectedUid = -2; // this process's user
};

enum class LaunchRole {
    HandedOver, // a running instance took the launch: the process exits with 0
    Instance    // this launch starts as an instance (holding the lock, or, logged, not)
};

// The launch's role: it hands over to the running instance (listening at
// instanceSocketPath(serverName)) when one takes it; when none does, it
// takes `lock` and starts as the instance. A running instance that is
// quitting is waited for (at most quitWaitMs), then the launch tries again.
// When another process holds the lock (a launch taking it this instant, or
// an instance at the very end of its quit) the launch tries the hand-over
// again every retryMs until that one listens or ends, at most startWaitMs.
// The lock, once taken, is held by `lock`. A launch that cannot hand over
// within those bounds (the holder never listens, the quitting instance
// never ends), or where no lock can be had at all, says why in the log and
// starts as an instance without the lock, so that its number is not lost
// (InstanceOwner takes the lock once it is free).
LaunchRole claimInstanceOrHandOff(const QString &number, InstanceLock &lock,
                                  const QString &serverName = QLatin1String(kSingleInstanceName),
                                  const LaunchBounds &bounds = {});

// Hand-off server of the running instance. Only connections from processes
// of the same user are read, at most 256 bytes of the first data, and
// answered "TAKEN". Once the program quits (refuseHandOffs), no launch is
// taken any more: each connection, those not read yet included, is answered
// "QUITTING" and held open until this process ends, so that the launch
// tries again only after this one is gone.
class SingleInstanceServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 256;

    explicit SingleInstanceServer(QObject *parent = nullptr);
    // At the end of a quit: the launches that connected since the event loop
    // last ran are answered and held too, before the server stops listening.
    ~SingleInstanceServer() override;

    // The program is quitting: from now on no launch is taken. One way.
    void refuseHandOffs();
    bool refusingHandOffs() const { return m_refusing; }

    // Removes a stale server of the same name and listens (owner-only
    // access), whatever the length of the path: a name that is no absolute
    // path lies in the temporary directory. A failure is not logged here:
    // errorString() says why.
    bool listen(const QString &name = QLatin1String(kSingleInstanceName));
    // The path listened at, while listening.
    QString fullServerName() const;
    QString errorString() const;
    bool isListening() const;

    // Until deliverMessages(), what launches hand over is taken and kept
    // (the interface that acts on it is not there yet); then it is
    // delivered in the order it came, and from then on at once.
    void holdMessages() { m_holding = true; }
    void deliverMessages();

    // Tests only: the user id a peer must run as (default: this process's).
    void setExpectedPeerUidForTesting(qint64 uid) { m_expectedUid = uid; }

signals:
    // The text a later launch sent and this instance took: a number,
    // "FOCUS", or anything else it wrote.
    void messageReceived(const QString &text);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void refuse(QLocalSocket *socket);
    void answerLaunchesAtTheEnd();

    QLocalServer *m_server;
    std::unique_ptr<SocketPath> m_path; // how the server's path is reached
    QString m_error;
    qint64 m_expectedUid;
    bool m_refusing = false;
    bool m_holding = false;
    QStringList m_held;              // messages taken while holding
    QList<QLocalSocket *> m_unread; // connections of this user not read yet
};

// The running instance's hold on being the instance: the instance lock and
// the socket later launches reach it at, kept together. It listens while it
// holds the lock (or where no lock can be had, in the user's own directory
// all the same); a lock it holds and cannot listen with is let go (logged),
// so no launch waits for an instance it cannot reach. An instance that
// started without the lock (its holder could not be reached in time) tries
// to take it every kInstanceLockRetryMs and listens once it has it.
class InstanceOwner : public QObject
{
    Q_OBJECT
public:
    // `lock` outlives this object (it is kept until the process ends).
    InstanceOwner(InstanceLock *lock, const QString &serverName = QLatin1String(kSingleInstanceName),
                  QObject *parent = nullptr, int lockRetryMs = kInstanceLockRetryMs);

    // Listens now, or starts trying to take the lock.
    void start();
    SingleInstanceServer *server() const { return m_server; }
    bool reachable() const { return m_server->isListening(); }

private:
    void listenWithLock();
    void tryToTakeLock();

    InstanceLock *m_lock;
    QString m_socketPath;
    SingleInstanceServer *m_server;
    QTimer *m_lockRetry;
};

// Tests only: closes the connections held for launches refused while
// quitting, as the end of this process does.
void releaseRefusedLaunchesForTesting();

// Registers this executable as the current user's handler of "tel:" links.
// Runs at every start of a first instance; failures are not reported.
void registerTelProtocol();
