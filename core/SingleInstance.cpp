#include "core/SingleInstance.h"

#include "core/platform/LocalPeer.h"
#include "core/platform/TelRegistration.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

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

bool handOffToRunningInstance(const QString &number, const QString &serverName, int timeoutMs, qint64 expectedUid)
{
    if (expectedUid == -2)
        expectedUid = currentUserId();
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // A socket of that name held by another user is not our instance.
    const qint64 peer = localPeerUid(socket.socketDescriptor());
    if (peer < 0 || peer != expectedUid) {
        qWarning() << "[App] single-instance socket belongs to another user — starting normally";
        socket.abort();
        return false;
    }
    socket.write(number.isEmpty() ? QByteArray(kFocusMessage) : number.toUtf8());
    socket.flush();
    socket.waitForBytesWritten(timeoutMs);
    // No third wait: bytes not written by now may be lost with this process.
    socket.disconnectFromServer();
    return true;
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

bool SingleInstanceServer::listen(const QString &name)
{
    // A failure is not reported: later launches then start instances of their own.
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

QString SingleInstanceServer::fullServerName() const
{
    return m_server->fullServerName();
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
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstanceServer::onReadyRead(QLocalSocket *socket)
{
    // Only the first data of a connection counts; later bytes are not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QByteArray bytes = socket->read(kMaxMessageBytes);
    socket->abort();
    socket->deleteLater();
    emit messageReceived(QString::fromUtf8(bytes));
}

void registerTelProtocol()
{
    telregistration::registerFor(QCoreApplication::applicationFilePath());
}
