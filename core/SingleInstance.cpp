#include "core/SingleInstance.h"

#include "core/platform/InstanceLock.h"
#include "core/platform/LocalPeer.h"
#include "core/platform/SocketPath.h"
#include "core/platform/TelRegistration.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The connections of launches refused while quitting: open until this
// process ends (never inherited by a program it starts).
std::vector<int> &heldLaunches()
{
    static std::vector<int> fds;
    return fds;
}

// Answers a launch's connection (the descriptor is this process's own)
// that it comes too late, and keeps the connection open until the process
// ends. What the launch wrote is never read.
void answerQuittingAndHold(int fd)
{
    const size_t length = std::strlen(kQuittingReply);
    // A fresh connection's buffer takes these few bytes at once.
    if (::send(fd, kQuittingReply, length, MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(length))
        qWarning() << "[App] a launch that came while quitting could not be told so";
    heldLaunches().push_back(fd);
}

bool isStartOf(const QByteArray &reply, const char *full)
{
    return QByteArray(full).startsWith(reply);
}

// A local server with access options binds its socket first in a directory
// it makes beside it ("<directory>/XXXXXX/s", 9 bytes past the directory)
// and then moves it into place: that path must fit in an address too.
constexpr int kServerBindingRoom = 9;

// The path a local server of this name lies at: an absolute name as it is,
// any other name in the temporary directory.
QString localServerPath(const QString &name)
{
    return name.startsWith(QLatin1Char('/')) ? name : QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name;
}
} // namespace

QString parseTelArgument(const QStringList &arguments)
{
    for (const QString &arg : arguments) {
        if (!arg.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            continue;
        const QString decoded = QUrl::fromPercentEncoding(arg.mid(4).toUtf8());
        QString number;
        for (const QChar c : decoded) {
            if (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('*') || c == QLatin1Char('#'))
                number += c;
        }
        return number;
    }
    return {};
}

HandOff handOffToRunningInstance(const QString &number, const QString &serverName, int timeoutMs, qint64 expectedUid,
                                 int replyWaitMs, int quitWaitMs)
{
    if (expectedUid == -2)
        expectedUid = currentUserId();
    // Reached whatever the length of the directory it lies in.
    const SocketPath path(localServerPath(serverName));
    QLocalSocket socket;
    socket.connectToServer(path.address(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs))
        return HandOff::NoInstance;
    // A socket of that name held by another user is not our instance.
    const qint64 peer = localPeerUid(socket.socketDescriptor());
    if (peer < 0 || peer != expectedUid) {
        qWarning() << "[App] single-instance socket belongs to another user — starting normally";
        socket.abort();
        return HandOff::NoInstance;
    }
    socket.write(number.isEmpty() ? QByteArray(kFocusMessage) : number.toUtf8());
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(timeoutMs);
    if (socket.bytesToWrite() > 0) {
        // An instance that does not read: no wait for a reply; the message
        // may be lost with this process.
        socket.abort();
        return HandOff::Taken;
    }

    // The reply: taken, or quitting. Silence, a close without a word (an
    // instance from before the reply) or anything else counts as taken.
    QByteArray reply;
    const QDeadlineTimer replyDeadline(replyWaitMs);
    while (reply != kTakenReply && reply != kQuittingReply
           && (isStartOf(reply, kTakenReply) || isStartOf(reply, kQuittingReply))) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(replyDeadline.remainingTime())))
            break;
        reply += socket.read(qMax<qint64>(0, 16 - reply.size()));
    }
    if (reply != kQuittingReply) {
        socket.disconnectFromServer();
        return HandOff::Taken;
    }

    // The running instance is quitting: it holds this connection until its
    // process ends, and this launch tries again once it has.
    qInfo() << "[App] the running instance is quitting; this launch waits for it to end";
    const QDeadlineTimer quitDeadline(quitWaitMs);
    while (socket.state() != QLocalSocket::UnconnectedState && !quitDeadline.hasExpired()) {
        socket.waitForDisconnected(int(quitDeadline.remainingTime()));
        socket.readAll(); // nothing more is expected
    }
    if (socket.state() != QLocalSocket::UnconnectedState) {
        qWarning() << "[App] the quitting instance has not ended within" << quitWaitMs << "ms; this launch ends";
        socket.abort();
        return HandOff::QuittingOutlasted;
    }
    qInfo() << "[App] the quitting instance has ended; this launch tries again";
    return HandOff::QuittingEnded;
}

QString instanceRuntimeBase()
{
    // The desktop's place for a user's sockets: the user's own, where no
    // other user can create anything. A relative path is no such place.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(runtime);
    return QDir::cleanPath(QDir::tempPath());
}

QString instanceLockDirectory(const QString &serverName)
{
    const QString base = serverName.startsWith(QLatin1Char('/'))
                             ? serverName
                             : instanceRuntimeBase() + QLatin1Char('/') + serverName;
    return base + QStringLiteral(".lock-") + QString::number(currentUserId());
}

QString instanceSocketPath(const QString &serverName)
{
    return instanceLockDirectory(serverName) + QStringLiteral("/socket");
}

LaunchRole claimInstanceOrHandOff(const QString &number, InstanceLock &lock, const QString &serverName,
                                  const LaunchBounds &bounds)
{
    const QString socketPath = instanceSocketPath(serverName);
    bool waited = false;
    // Armed while another process holds the lock and no instance takes the launch.
    std::optional<QDeadlineTimer> startDeadline;
    for (;;) {
        switch (handOffToRunningInstance(number, socketPath, bounds.connectMs, bounds.expectedUid,
                                         bounds.replyWaitMs, bounds.quitWaitMs)) {
        case HandOff::Taken:
            return LaunchRole::HandedOver;
        case HandOff::QuittingOutlasted:
            // The number is not dropped: this launch holds it as an instance
            // of its own, which takes the lock once the quitting one is gone.
            qWarning() << "[App] this launch starts as an instance with its number; it becomes the one later"
                       << "launches reach once the quitting instance has ended";
            return LaunchRole::Instance;
        case HandOff::QuittingEnded:
            // Whoever takes the lock from here on is waited for in full.
            waited = true;
            startDeadline.reset();
            break;
        case HandOff::NoInstance:
            break;
        }
        // No instance took the launch: the lock says whether this one may
        // start. Whoever has it listens from the moment it has it until its
        // process ends.
        switch (lock.tryAcquire()) {
        case InstanceLock::Outcome::Acquired:
            if (waited)
                qInfo() << "[App] this launch starts as the instance";
            return LaunchRole::Instance;
        case InstanceLock::Outcome::Unavailable:
            qWarning() << "[App] the single-instance lock cannot be had:" << lock.errorString()
                       << "— this launch starts without it";
            return LaunchRole::Instance;
        case InstanceLock::Outcome::Busy:
            break;
        }
        if (!startDeadline) {
            startDeadline = QDeadlineTimer(bounds.startWaitMs);
            qInfo() << "[App] another process is becoming the instance; this launch hands over to it once it listens";
        } else if (startDeadline->hasExpired()) {
            qWarning() << "[App] the process holding the single-instance lock has not listened within"
                       << bounds.startWaitMs
                       << "ms; this launch starts as an instance with its number, and becomes the one later"
                       << "launches reach once that process has let the lock go";
            return LaunchRole::Instance;
        }
        waited = true;
        QThread::msleep(ulong(bounds.retryMs));
    }
}

SingleInstanceServer::SingleInstanceServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_expectedUid(currentUserId())
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(8);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceServer::onNewConnection);
}

SingleInstanceServer::~SingleInstanceServer()
{
    if (m_refusing)
        answerLaunchesAtTheEnd();
    // Closed here, while the socket's path still reaches the directory it
    // lies in: closing removes the socket file.
    m_server->close();
}

void SingleInstanceServer::answerLaunchesAtTheEnd()
{
    const int listening = int(m_server->socketDescriptor());
    if (listening < 0)
        return;
    // No launch may connect from here on, and those already waiting to be
    // accepted are answered and held like the rest: a launch whose
    // connection was reset would take the silence for a hand-over.
    const QString path = m_server->fullServerName();
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
    onNewConnection();
    ::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
    for (;;) {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        const qint64 peer = localPeerUid(fd);
        if (peer < 0 || peer != m_expectedUid) {
            ::close(fd);
            continue;
        }
        qInfo() << "[App] a launch came while quitting; it tries again once this instance has ended";
        answerQuittingAndHold(fd);
    }
}

void SingleInstanceServer::refuseHandOffs()
{
    if (m_refusing)
        return;
    m_refusing = true;
    // What was sent before the quit began and is not read yet is refused
    // too: the launch tries again once this process has ended.
    const QList<QLocalSocket *> unread = m_unread;
    m_unread.clear();
    for (QLocalSocket *socket : unread)
        refuse(socket);
    onNewConnection();
}

void SingleInstanceServer::refuse(QLocalSocket *socket)
{
    disconnect(socket, nullptr, this, nullptr);
    const int fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        qInfo() << "[App] a launch came while quitting; it tries again once this instance has ended";
        answerQuittingAndHold(fd);
    }
    // Closes this process's other descriptor only: the connection stays.
    socket->abort();
    socket->deleteLater();
}

bool SingleInstanceServer::listen(const QString &name)
{
    // An earlier server goes first, while its own path still reaches it.
    m_server->close();
    m_error.clear();
    m_path = std::make_unique<SocketPath>(localServerPath(name), kServerBindingRoom);
    if (m_path->address().isEmpty()) {
        m_error = m_path->errorString();
        return false;
    }
    QLocalServer::removeServer(m_path->address());
    return m_server->listen(m_path->address());
}

QString SingleInstanceServer::fullServerName() const
{
    return m_server->isListening() && m_path ? m_path->path() : QString();
}

QString SingleInstanceServer::errorString() const
{
    return m_error.isEmpty() ? m_server->errorString() : m_error;
}

bool SingleInstanceServer::isListening() const
{
    return m_server->isListening();
}

void SingleInstanceServer::deliverMessages()
{
    m_holding = false;
    const QStringList held = std::exchange(m_held, {});
    for (const QString &text : held)
        emit messageReceived(text);
}

void SingleInstanceServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        const qint64 peer = localPeerUid(socket->socketDescriptor());
        if (peer < 0 || peer != m_expectedUid) {
            qWarning() << "[App] refused a single-instance connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_refusing) {
            refuse(socket);
            continue;
        }
        // Only the first data of a connection counts: no more is taken in.
        socket->setReadBufferSize(kMaxMessageBytes);
        m_unread.append(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_unread.removeOne(socket);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstanceServer::onReadyRead(QLocalSocket *socket)
{
    m_unread.removeOne(socket);
    disconnect(socket, nullptr, this, nullptr);
    const QByteArray bytes = socket->read(kMaxMessageBytes);
    socket->write(kTakenReply);
    socket->flush();
    socket->abort();
    socket->deleteLater();
    if (m_holding) {
        m_held.append(QString::fromUtf8(bytes));
        return;
    }
    emit messageReceived(QString::fromUtf8(bytes));
}

InstanceOwner::InstanceOwner(InstanceLock *lock, const QString &serverName, QObject *parent, int lockRetryMs)
    : QObject(parent)
    , m_lock(lock)
    , m_socketPath(instanceSocketPath(serverName))
    , m_server(new SingleInstanceServer(this))
    , m_lockRetry(new QTimer(this))
{
    m_lockRetry->setInterval(lockRetryMs);
    connect(m_lockRetry, &QTimer::timeout, this, &InstanceOwner::tryToTakeLock);
}

void InstanceOwner::start()
{
    switch (m_lock->isHeld() ? InstanceLock::Outcome::Acquired : m_lock->tryAcquire()) {
    case InstanceLock::Outcome::Acquired:
        listenWithLock();
        return;
    case InstanceLock::Outcome::Busy:
        // Another process holds the lock: this instance takes it (and
        // listens) once that one has let it go.
        m_lockRetry->start();
        return;
    case InstanceLock::Outcome::Unavailable:
        break;
    }
    // No lock to be had: the socket still goes in the user's own directory,
    // never in one that is not.
    if (!m_lock->directoryIsOwn()) {
        qWarning().noquote() << "[App] this instance cannot listen for later launches:" << m_lock->errorString()
                             << "— they start instances of their own";
        return;
    }
    if (!m_server->listen(m_socketPath))
        qWarning().noquote() << "[App] this instance cannot listen for later launches at" << m_socketPath << ":"
                             << m_server->errorString() << "— they start instances of their own";
}

void InstanceOwner::listenWithLock()
{
    if (m_server->listen(m_socketPath))
        return;
    // Nobody can reach this instance: the lock goes, so that a later launch
    // does not wait for it but starts with its number.
    qWarning().noquote() << "[App] this instance cannot listen for later launches at" << m_socketPath << ":"
                         << m_server->errorString()
                         << "— it lets the single-instance lock go; later launches start instances of their own";
    m_lock->release();
}

void InstanceOwner::tryToTakeLock()
{
    switch (m_lock->tryAcquire()) {
    case InstanceLock::Outcome::Busy:
        return;
    case InstanceLock::Outcome::Acquired:
        qInfo() << "[App] this instance has the single-instance lock now; later launches reach it";
        m_lockRetry->stop();
        listenWithLock();
        return;
    case InstanceLock::Outcome::Unavailable:
        qWarning() << "[App] the single-instance lock cannot be had:" << m_lock->errorString();
        m_lockRetry->stop();
        return;
    }
}

void releaseRefusedLaunchesForTesting()
{
    for (const int fd : heldLaunches())
        ::close(fd);
    heldLaunches().clear();
}

void registerTelProtocol()
{
    telregistration::registerFor(QCoreApplication::applicationFilePath());
}
