#pragma once

// Shared pieces of the history and analytics tests: log capture, GraphQL
// replies the test holds back and releases in the order it wants, and a count
// of finished replies to wait on.

#include "tests/support/FakeHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QStringList>

namespace recordstest {

inline QStringList &capturedLog()
{
    static QStringList log;
    return log;
}

inline QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void captureMessage(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    capturedLog().append(msg);
    if (previousHandler())
        previousHandler()(type, ctx, msg);
}

inline void installLogCapture() { previousHandler() = qInstallMessageHandler(captureMessage); }
inline void removeLogCapture() { qInstallMessageHandler(previousHandler()); }

inline QString loggedLine(const QString &needle)
{
    for (const QString &line : std::as_const(capturedLog()))
        if (line.contains(needle))
            return line;
    return QString();
}

inline QJsonObject obj(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }
inline QJsonArray arr(const QByteArray &json) { return QJsonDocument::fromJson(json).array(); }

inline QByteArray dataBody(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
}

inline QByteArray errorBody(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("errors"),
                                      QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}})
        .toJson(QJsonDocument::Compact);
}

// Replies of the operations handed to hold() are kept open until release().
class HeldReplies : public QObject
{
public:
    struct Held
    {
        int stream;
        RecordedRequest request;
    };

    explicit HeldReplies(FakeHttpServer *server)
        : m_server(server)
    {
        connect(server, &FakeHttpServer::streamOpened, this,
                [this](int id, const RecordedRequest &req) { m_held.append({id, req}); });
    }

    void hold(const QString &operation)
    {
        m_server->onGraphQL(operation, [](const RecordedRequest &) {
            FakeResponse r;
            r.openStream = true;
            return r;
        });
    }

    int count(const QString &operation) const
    {
        int n = 0;
        for (const Held &h : m_held)
            n += h.request.operationName == operation ? 1 : 0;
        return n;
    }

    // The index-th held reply of the operation (in arrival order).
    Held at(const QString &operation, int index) const
    {
        for (const Held &h : m_held) {
            if (h.request.operationName == operation && index-- == 0)
                return h;
        }
        return {-1, RecordedRequest()};
    }

    // The index of the held reply whose request has the variable `name` equal to `value`; -1 when none.
    int indexOf(const QString &operation, const QString &name, const QString &value) const
    {
        int index = 0;
        for (const Held &h : m_held) {
            if (h.request.operationName != operation)
                continue;
            if (h.request.variables().value(name).toString() == value)
                return index;
            ++index;
        }
        return -1;
    }

    bool release(const QString &operation, int index, const QByteArray &body)
    {
        const Held h = at(operation, index);
        return h.stream >= 0 && m_server->pushChunk(h.stream, body) && m_server->endStream(h.stream);
    }

private:
    FakeHttpServer *m_server;
    QList<Held> m_held;
};

// Counts the replies the access manager has finished. The callback of a
// GraphQL request runs within the reply's finished signal, so once the count
// moves the reply has been handled.
class FinishedReplies : public QObject
{
public:
    explicit FinishedReplies(QNetworkAccessManager *nam)
    {
        connect(nam, &QNetworkAccessManager::finished, this, [this](QNetworkReply *) { ++m_count; });
    }
    int count() const { return m_count; }

private:
    int m_count = 0;
};

} // namespace recordstest
