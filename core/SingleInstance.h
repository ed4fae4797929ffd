#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running program per user: a later launch hands its "tel:" number (or a
// request to come to the front) to the running one over a local socket.

inline constexpr const char *kSingleInstanceName = "QuorbaDialerQt_singleton";
inline constexpr const char *kFocusMessage = "FOCUS";

// The number of the first argument that starts with "tel:" (any letter case):
// the rest percent-decoded as UTF-8, keeping only decimal digits, "+", "*"
// and "#". Empty when there is none.
QString parseTelArgument(const QStringList &arguments);

// Hand-off client: connects to the running instance (at most `timeoutMs`),
// checks that it runs as `expectedUid`, and sends the number, or "FOCUS" when
// it is empty, waiting at most `timeoutMs` for the write. True when an
// instance of this user took the connection; the process then exits.
bool handOffToRunningInstance(const QString &number, const QString &serverName = QLatin1String(kSingleInstanceName),
                              int timeoutMs = 300, qint64 expectedUid = -2);

// Hand-off server of the running instance. Only connections from processes
// of the same user are read, at most 256 bytes of the first data.
class SingleInstanceServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 256;

    explicit SingleInstanceServer(QObject *parent = nullptr);

    // Removes a stale server of the same name and listens (owner-only
    // access). A failure is not reported beyond the result.
    bool listen(const QString &name = QLatin1String(kSingleInstanceName));
    QString fullServerName() const;

    // Tests only: the user id a peer must run as (default: this process's).
    void setExpectedPeerUidForTesting(qint64 uid) { m_expectedUid = uid; }

signals:
    // The text a later launch sent: a number, "FOCUS", or anything else it wrote.
    void messageReceived(const QString &text);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QLocalServer *m_server;
    qint64 m_expectedUid;
};

// Registers this executable as the current user's handler of "tel:" links.
// Runs at every start of a first instance; failures are not reported.
void registerTelProtocol();
