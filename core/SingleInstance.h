#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running program per user: a later launch hands its "tel:" number (or a
// request to come to the front) to the running one over a local socket.
// The running instance answers with a short reply: it took the launch, or it
// is quitting, in which case it holds the connection open until its process
// ends and the launch then tries again.
//
// Only the holder of the instance lock (InstanceLock, next to the socket) may
// become the instance: a launch takes it before it builds anything and keeps
// it until its process ends, so two launches that find no instance at the
// same moment (a double-click on a link, two launches outwaiting one quit)
// cannot both start. The one that does not get it hands its number over to
// the one that did, once that one listens.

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
// How long a launch waits for the launch that holds the instance lock to
// listen (its start, interface included, on a slow or loaded machine).
inline constexpr int kStartingInstanceWaitMs = 60000;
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

// The directory of the instance lock that goes with the server `serverName`
// (beside its socket, named for this user).
QString instanceLockDirectory(const QString &serverName = QLatin1String(kSingleInstanceName));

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
    Instance,   // this launch starts as the instance
    Ended       // neither could be within the bounds (logged): the process ends
};

// The launch's role: it hands over to the running instance when one takes
// it; when none does, it takes `lock` and starts as the instance. A running
// instance that is quitting is waited for (at most quitWaitMs), then the
// launch tries again. When another process holds the lock (a launch that
// starts, or an instance at the very end of its quit) the launch tries the
// hand-over again every retryMs until that one listens or ends, at most
// startWaitMs. The lock, once taken, is held by `lock`; without any lock to
// be had here (logged) the launch starts as the instance as it did before
// there was one.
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
    // access). A failure is not reported beyond the result.
    bool listen(const QString &name = QLatin1String(kSingleInstanceName));
    QString fullServerName() const;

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

    QLocalServer *m_server;
    qint64 m_expectedUid;
    bool m_refusing = false;
    QList<QLocalSocket *> m_unread; // connections of this user not read yet
};

// Tests only: closes the connections held for launches refused while
// quitting, as the end of this process does.
void releaseRefusedLaunchesForTesting();

// Registers this executable as the current user's handler of "tel:" links.
// Runs at every start of a first instance; failures are not reported.
void registerTelProtocol();
