#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

// Process-wide meter of the program's network traffic: upload and download
// rates of the last one-second window and the totals since start.
class NetworkMeter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double upKbps READ upKbps NOTIFY changed)
    Q_PROPERTY(double downKbps READ downKbps NOTIFY changed)
    Q_PROPERTY(double totalKbps READ totalKbps NOTIFY changed)
    Q_PROPERTY(double sessionMB READ sessionMB NOTIFY changed)
public:
    static NetworkMeter *instance();

    void addSent(qint64 bytes);
    void addReceived(qint64 bytes);

    double upKbps() const { return m_upKbps; }
    double downKbps() const { return m_downKbps; }
    double totalKbps() const { return m_downKbps + m_upKbps; }
    double sessionMB() const { return double(m_sentTotal + m_receivedTotal) / 1048576.0; }

    // Closes the current window; runs every second from the meter's timer.
    // Notifies only when a rate or the session total changed.
    void tick();

signals:
    void changed();

private:
    NetworkMeter();

    quint64 m_sentWindow = 0;
    quint64 m_receivedWindow = 0;
    qint64 m_sentTotal = 0;
    qint64 m_receivedTotal = 0;
    qint64 m_reportedTotal = 0; // the totals at the last notification
    double m_upKbps = 0.0;
    double m_downKbps = 0.0;
    QTimer *m_timer = nullptr;
};

// A network access manager that reports every request and reply body to the meter.
class MeteredNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit MeteredNetworkAccessManager(QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};
