#include "core/NetworkMeter.h"

#include <QNetworkReply>

#include <memory>

NetworkMeter *NetworkMeter::instance()
{
    // Created once, never deleted: it ends with the process.
    static NetworkMeter *meter = new NetworkMeter();
    return meter;
}

NetworkMeter::NetworkMeter()
    : QObject(nullptr)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &NetworkMeter::tick);
    m_timer->start();
}

void NetworkMeter::addSent(qint64 bytes)
{
    if (bytes <= 0)
        return;
    m_sentWindow += quint64(bytes);
    m_sentTotal += bytes;
}

void NetworkMeter::addReceived(qint64 bytes)
{
    if (bytes <= 0)
        return;
    m_receivedWindow += quint64(bytes);
    m_receivedTotal += bytes;
}

void NetworkMeter::tick()
{
    const double up = double(m_sentWindow) * 0.008;
    const double down = double(m_receivedWindow) * 0.008;
    m_sentWindow = 0;
    m_receivedWindow = 0;
    // The read-outs redraw on every notification: send one only when a
    // figure moved, not every second of a quiet line.
    const qint64 total = m_sentTotal + m_receivedTotal;
    if (up == m_upKbps && down == m_downKbps && total == m_reportedTotal)
        return;
    m_upKbps = up;
    m_downKbps = down;
    m_reportedTotal = total;
    emit changed();
}

MeteredNetworkAccessManager::MeteredNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QNetworkReply *MeteredNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                          QIODevice *outgoingData)
{
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    if (!reply)
        return nullptr;
    // Last progress seen in each direction; shared by the two handlers and
    // released with them when the reply goes.
    auto progress = std::make_shared<std::pair<qint64, qint64>>(0, 0);
    connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64) {
        if (sent > progress->first) {
            NetworkMeter::instance()->addSent(sent - progress->first);
            progress->first = sent;
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [progress](qint64 received, qint64) {
        if (received > progress->second) {
            NetworkMeter::instance()->addReceived(received - progress->second);
            progress->second = received;
        }
    });
    return reply;
}
