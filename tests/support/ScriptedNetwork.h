#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

// A network reply whose bytes, headers and end a test (or a fuzz target)
// scripts by hand, so that orders the network rarely produces are exact:
// bytes that arrive with the end of the reply and were never announced by
// readyRead, a finish right after a read, an abort of a finished reply.
// Behaves like Qt's HTTP reply where the client can tell: abort() of a running
// reply finishes it at once with OperationCanceledError; abort() of a finished
// reply does nothing.
class ScriptedReply : public QNetworkReply
{
    Q_OBJECT
public:
    ScriptedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, const QByteArray &body,
                  QObject *parent);

    QByteArray requestBody() const { return m_requestBody; }

    // Appends bytes for the client to read; emits readyRead unless quiet.
    void deliver(const QByteArray &bytes, bool announce = true);
    void setHeader(const QByteArray &name, const QByteArray &value) { setRawHeader(name, value); }
    // Ends the reply: status code, then errorOccurred (for an error) and finished.
    void finish(int httpStatus = 200, NetworkError error = NoError, const QString &errorText = QString());

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_requestBody;
    QByteArray m_data;
};

// Hands out a ScriptedReply for every request and announces it.
class ScriptedNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    QList<QPointer<ScriptedReply>> replies() const { return m_replies; }
    // Replies still alive whose request path ends with the given text, oldest first.
    QList<QPointer<ScriptedReply>> repliesFor(const QString &pathSuffix) const;
    // The newest reply for such a path, alive or null.
    ScriptedReply *lastFor(const QString &pathSuffix) const;
    // Requests made to such a path, including those whose reply is gone.
    int requestCount(const QString &pathSuffix) const;
    // Forgets every request; replies still alive are deleted.
    void reset();

signals:
    void replyCreated(ScriptedReply *reply);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QList<QPointer<ScriptedReply>> m_replies;
    QStringList m_paths;
};
