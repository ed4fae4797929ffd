/*
 * Stands in for the network: each request yields a reply that stays open until the test delivers
 * bytes and finishes it, or the client aborts it. Delivered bytes wait in one buffer that the
 * client's reads drain, even after the end. The manager records replies and request paths in two
 * lists that must stay index-aligned, since lookups pair them by position.
 */
#include "tests/support/ScriptedNetwork.h"

#include <QNetworkRequest>

#include <cstring>

ScriptedReply::ScriptedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                             const QByteArray &body, QObject *parent)
    : QNetworkReply(parent)
    , m_requestBody(body)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    // Unbuffered keeps QIODevice from holding a second copy, so m_data is what remains unread.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void ScriptedReply::deliver(const QByteArray &bytes, bool announce)
{
    if (isFinished())
        return;
    m_data += bytes;
    if (announce && !bytes.isEmpty()) {
        emit downloadProgress(qint64(m_data.size()), -1);
        emit readyRead();
    }
}

void ScriptedReply::finish(int httpStatus, NetworkError error, const QString &errorText)
{
    if (isFinished())
        return;
    if (httpStatus > 0)
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, httpStatus);
    if (error != NoError) {
        setError(error, errorText.isEmpty() ? QStringLiteral("scripted error") : errorText);
        emit errorOccurred(error);
    }
    // Set before the signal, so a slot calling abort() or deliver() from finished() hits the early
    // return.
    setFinished(true);
    emit finished();
}

void ScriptedReply::abort()
{
    if (isFinished())
        return;
    setError(OperationCanceledError, QStringLiteral("Operation canceled"));
    emit errorOccurred(OperationCanceledError);
    setFinished(true);
    emit finished();
}

qint64 ScriptedReply::bytesAvailable() const
{
    return qint64(m_data.size()) + QNetworkReply::bytesAvailable();
}

qint64 ScriptedReply::readData(char *data, qint64 maxSize)
{
    // Zero means more may come; -1 marks the end, reported only once the leftover bytes are read.
    if (m_data.isEmpty())
        return isFinished() ? -1 : 0;
    const qint64 n = qMin<qint64>(maxSize, m_data.size());
    std::memcpy(data, m_data.constData(), size_t(n));
    // With 10 bytes held and maxSize 4, 4 are copied and 6 stay for the next read.
    m_data.remove(0, qsizetype(n));
    return n;
}

QNetworkReply *ScriptedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    const QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
    auto *reply = new ScriptedReply(op, request, body, this);
    m_replies.append(reply);
    m_paths.append(request.url().path());
    // Emitted before the caller has the reply, so signals a slot triggers here precede the
    // caller's own connections.
    emit replyCreated(reply);
    return reply;
}

QList<QPointer<ScriptedReply>> ScriptedNetworkAccessManager::repliesFor(const QString &pathSuffix) const
{
    QList<QPointer<ScriptedReply>> out;
    for (const auto &r : m_replies)
        if (r && r->url().path().endsWith(pathSuffix))
            out.append(r);
    return out;
}

ScriptedReply *ScriptedNetworkAccessManager::lastFor(const QString &pathSuffix) const
{
    for (qsizetype i = m_paths.size() - 1; i >= 0; --i)
        if (m_paths.at(i).endsWith(pathSuffix))
            return m_replies.at(i).data();
    return nullptr;
}

int ScriptedNetworkAccessManager::requestCount(const QString &pathSuffix) const
{
    int n = 0;
    for (const QString &p : m_paths)
        n += p.endsWith(pathSuffix) ? 1 : 0;
    return n;
}

void ScriptedNetworkAccessManager::reset()
{
    for (const auto &r : std::as_const(m_replies))
        delete r.data();
    m_replies.clear();
    m_paths.clear();
}
