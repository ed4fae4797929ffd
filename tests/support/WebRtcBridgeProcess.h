#pragma once

// The stand-in media bridge of the WebRTC tests (tests/support/fake_webrtc_bridge.py:
// aiortc behind aiohttp, on 127.0.0.1 only), started and stopped by this
// process as its own child and driven over its test endpoints.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QUrl>

#ifndef QUORBA_SOURCE_DIR
#error "QUORBA_SOURCE_DIR must name the source tree"
#endif

// Drives the stand-in bridge (aiortc behind aiohttp) over its test endpoints.
class BridgeProcess
{
public:
    ~BridgeProcess() { stop(); }

    bool start()
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({QStringLiteral(QUORBA_SOURCE_DIR "/tests/support/fake_webrtc_bridge.py")});
        // Its diagnostics go to this test's stderr, so a full pipe never stalls it.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 15000) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        const QByteArray line = out.left(out.indexOf('\n')).trimmed();
        if (!line.startsWith("PORT "))
            return false;
        m_port = line.mid(5).toInt();
        return m_port > 0;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate(); // SIGTERM to our own child, by its PID
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString offerUrl() const { return base() + QStringLiteral("/webrtc/offer"); }

    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        QNetworkRequest req{QUrl(base() + path)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = method == "GET" ? m_nam.get(req)
                                               : m_nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait(10000);
        const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return o;
    }
    QJsonObject state() { return call("GET", QStringLiteral("/test/state")); }
    void configure(const QJsonObject &config) { call("POST", QStringLiteral("/test/config"), config); }
    void reset() { call("POST", QStringLiteral("/test/reset")); }
    void sendOnChannel(const QString &text) { call("POST", QStringLiteral("/test/send"), {{"text", text}}); }
    void closePeer() { call("POST", QStringLiteral("/test/close")); }
    QJsonObject iceList() { return call("GET", QStringLiteral("/webrtc/ice")); }
    // Media WebSocket requests the bridge saw (it serves none).
    QStringList wsRequests()
    {
        QStringList out;
        for (const QJsonValue &v : state().value("ws_requests").toArray())
            out << v.toString();
        return out;
    }
    QStringList iceRequests()
    {
        QStringList out;
        for (const QJsonValue &v : state().value("ice_requests").toArray())
            out << v.toString();
        return out;
    }

private:
    QProcess m_process;
    QNetworkAccessManager m_nam;
    int m_port = 0;
};
