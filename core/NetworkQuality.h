#pragma once

#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QThread;
class QTimer;
class NetworkProbeWorker;

// The quality of the link to the media bridge, from how long a bare TCP
// connection to it takes to open: the average of the last six connect times
// (rttMs), their mean absolute deviation (jitterMs), and a level with bars,
// a label and an explanation for the header's indicator. Nothing is ever sent.
//
// The connections are opened and timed on a thread of their own: timed on the
// interface thread, a connect would also count however long that thread was
// busy (loading pages, drawing) before it saw the connection open, and the
// start-up's first samples would read a loopback bridge as "poor".
class NetworkQuality : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString level READ level NOTIFY changed)
    Q_PROPERTY(int rttMs READ rttMs NOTIFY changed)
    Q_PROPERTY(int jitterMs READ jitterMs NOTIFY changed)
    Q_PROPERTY(int bars READ bars NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
public:
    static constexpr int kIdleIntervalMs = 15000;
    static constexpr int kInCallIntervalMs = 5000;
    static constexpr int kProbeTimeoutMs = 4000;
    static constexpr int kWindow = 6;

    // Probes the media bridge's host and port (QUORBAVINTH_BRIDGE).
    explicit NetworkQuality(QObject *parent = nullptr);
    // Probes the given host and port; the intervals and the time-out can be
    // shortened (tests).
    NetworkQuality(const QString &host, quint16 port, QObject *parent = nullptr, int idleIntervalMs = kIdleIntervalMs,
                   int inCallIntervalMs = kInCallIntervalMs, int probeTimeoutMs = kProbeTimeoutMs);
    // Looks the host up on the probe thread: by default QHostInfo.
    using HostLookup = std::function<QHostInfo(const QString &host)>;
    // The same with the host's lookup made by `lookup` (tests).
    NetworkQuality(const QString &host, quint16 port, HostLookup lookup, QObject *parent = nullptr,
                   int idleIntervalMs = kIdleIntervalMs, int inCallIntervalMs = kInCallIntervalMs,
                   int probeTimeoutMs = kProbeTimeoutMs);
    ~NetworkQuality() override;

    // The measured level, or "offline" while the service is not reached
    // (the one judgement of that is the session's: setServiceUnreached).
    QString level() const;
    int rttMs() const { return m_rttMs; }
    int jitterMs() const { return m_jitterMs; }
    int bars() const;
    QString label() const;
    QString detail() const;

    Q_INVOKABLE void probeNow();

    // The service cannot be reached (Session): the indicator says "No
    // connection" whatever the bridge's probe measures.
    void setServiceUnreached(bool unreached);
    bool serviceUnreached() const { return m_serviceUnreached; }

    void setInCall(bool inCall);
    bool inCall() const { return m_inCall; }
    int probeInterval() const;
    // A lookup or a connection is under way.
    bool probing() const { return m_probing; }

    // One probe's outcome: the connect time in ms, or -1 for a failure.
    void recordSample(int result);
    QList<int> window() const { return m_window; }

signals:
    void changed();
    void levelChanged(const QString &level);
    // A probe of the bridge failed (the session checks the service).
    void probeFailed();

private:
    void probe();
    void onProbed(int result);
    void recompute();

    int m_idleIntervalMs;
    int m_inCallIntervalMs;
    QTimer *m_timer;
    QThread *m_thread;
    NetworkProbeWorker *m_worker;
    bool m_probing = false;
    QList<int> m_window;
    QString m_level = QStringLiteral("unknown");
    int m_rttMs = 0;
    int m_jitterMs = 0;
    int m_failures = 0;
    bool m_inCall = false;
    bool m_serviceUnreached = false;
};
