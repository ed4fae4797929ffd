/*
 * Times TCP connects to one host and turns the results into a level, with bars and texts for
 * display. A timer on the owner's thread calls NetworkQuality::probe(), which posts the work to
 * NetworkProbeWorker on the probe thread. The worker finds the address, connects and emits
 * probed(), and onProbed() receives that back on the owner's thread, where the sample window and
 * level are kept. One probe runs at a time: m_probing guards the owner's side, m_socket and
 * m_resolving the worker's.
 */
#include "core/NetworkQuality.h"

#include "core/Endpoints.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <QThread>

#include <cstdlib>

// Looks the host up, opens one connection and times it, all on the probe
// thread; reports the connect time in ms, or -1 for a failure.
class NetworkProbeWorker : public QObject
{
    Q_OBJECT
public:
    NetworkProbeWorker(const QString &host, quint16 port, int timeoutMs, NetworkQuality::HostLookup lookup)
        : m_host(host)
        , m_port(port)
        , m_timeoutMs(timeoutMs)
        , m_lookup(std::move(lookup))
    {
    }

    void probe()
    {
        // m_resolving covers the lookup, when there is no socket yet to show that a probe is under
        // way.
        if (m_socket || m_resolving)
            return;
        // An address that worked is reused, so later probes skip the lookup until one fails.
        if (!m_address.isNull()) {
            connectProbe();
            return;
        }
        m_resolving = true;
        if (m_lookup) {
            const QHostInfo info = m_lookup(m_host);
            // Queued, so the result arrives in a later turn of the loop and not inside probe().
            QMetaObject::invokeMethod(this, [this, info] { onLookedUp(info); }, Qt::QueuedConnection);
            return;
        }
        QHostInfo::lookupHost(m_host, this, &NetworkProbeWorker::onLookedUp);
    }

signals:
    void probed(int result);

private:
    void onLookedUp(const QHostInfo &info)
    {
        m_resolving = false;
        if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) {
            m_address = info.addresses().constFirst();
            connectProbe();
        } else {
            emit probed(-1);
        }
    }

    void connectProbe()
    {
        // Created here, not in the constructor, which runs on the owner's thread: a child must
        // belong to the same thread as its parent.
        m_socket = new QTcpSocket(this);
        m_timeout = new QTimer(this);
        m_timeout->setSingleShot(true);
        // Each handler compares its captured socket with m_socket, which finish() clears, so the
        // first outcome wins and a late signal from an ended attempt is ignored.
        QTcpSocket *socket = m_socket;
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            if (socket == m_socket)
                finish(int(m_stopwatch.elapsed()));
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (socket == m_socket)
                finish(-1);
        });
        connect(m_timeout, &QTimer::timeout, this, [this, socket] {
            if (socket == m_socket)
                finish(-1);
        });
        // Started after the lookup, so the figure covers the connect alone. The timer must also
        // exist by now, because finish() uses it.
        m_stopwatch.start();
        m_timeout->start(m_timeoutMs);
        socket->connectToHost(m_address, m_port, QIODevice::ReadWrite);
    }

    // Ends the attempt from within a signal of the socket or the timer, hence deleteLater() for
    // both. m_socket is cleared and the signals disconnected before abort(), so closing the socket
    // cannot report a second result.
    void finish(int result)
    {
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        m_timeout->stop();
        m_timeout->deleteLater();
        m_timeout = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        if (result < 0)
            m_address.clear(); // the next probe looks the host up again
        emit probed(result);
    }

    const QString m_host;
    const quint16 m_port;
    const int m_timeoutMs;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_timeout = nullptr;
    QElapsedTimer m_stopwatch;
    const NetworkQuality::HostLookup m_lookup;
    // Null means that the next probe has to look the host up.
    QHostAddress m_address;
    bool m_resolving = false;
};

NetworkQuality::NetworkQuality(QObject *parent)
    : NetworkQuality(kBridgeHost, quint16(Endpoints::current().bridgePort()), parent)
{
}

NetworkQuality::NetworkQuality(const QString &host, quint16 port, QObject *parent, int idleIntervalMs,
                               int inCallIntervalMs, int probeTimeoutMs)
    : NetworkQuality(host, port, HostLookup(), parent, idleIntervalMs, inCallIntervalMs, probeTimeoutMs)
{
}

// The worker gets no parent, since an object with one cannot be moved to another thread; the
// thread's finished handler deletes it instead.
NetworkQuality::NetworkQuality(const QString &host, quint16 port, HostLookup lookup, QObject *parent,
                               int idleIntervalMs, int inCallIntervalMs, int probeTimeoutMs)
    : QObject(parent)
    , m_idleIntervalMs(idleIntervalMs)
    , m_inCallIntervalMs(inCallIntervalMs)
    , m_timer(new QTimer(this))
    , m_thread(new QThread(this))
    , m_worker(new NetworkProbeWorker(host, port, probeTimeoutMs, std::move(lookup)))
{
    m_thread->setObjectName(QStringLiteral("network-probe"));
    m_worker->moveToThread(m_thread);
    connect(m_worker, &NetworkProbeWorker::probed, this, &NetworkQuality::onProbed);
    // The worker and its socket go on the probe thread, after its loop.
    NetworkProbeWorker *worker = m_worker;
    // Direct, so the delete runs on the ending probe thread. Queued, it would need the owner's
    // event loop, which is blocked in the destructor's wait().
    connect(m_thread, &QThread::finished, m_thread, [worker] { delete worker; }, Qt::DirectConnection);
    m_thread->start();
    m_timer->setInterval(m_idleIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &NetworkQuality::probe);
    m_timer->start();
    probe();
}

NetworkQuality::~NetworkQuality()
{
    // quit() needs no event, so this holds at exit too, when the application
    // object is already gone; a probe under way is aborted with its socket.
    m_thread->quit();
    // The QThread is a child of this object and must not be destroyed while still running.
    m_thread->wait();
}

// The override leaves m_level alone, so the last measured level shows again once the service is
// reached.
QString NetworkQuality::level() const
{
    return m_serviceUnreached ? QStringLiteral("offline") : m_level;
}

void NetworkQuality::setServiceUnreached(bool unreached)
{
    if (unreached == m_serviceUnreached)
        return;
    m_serviceUnreached = unreached;
    emit changed();
    // Reached again: measured afresh at once, not a period later.
    if (!unreached)
        probe();
}

int NetworkQuality::bars() const
{
    const QString shown = level();
    if (shown == QLatin1String("good"))
        return 4;
    if (shown == QLatin1String("fair"))
        return 3;
    // Jitter alone can make a link poor: an average of 100 ms with jitter 80 gives two bars, an
    // average of 700 ms gives one.
    if (shown == QLatin1String("poor"))
        return m_rttMs <= 600 ? 2 : 1;
    return 0;
}

QString NetworkQuality::label() const
{
    const QString shown = level();
    if (shown == QLatin1String("good"))
        return tr("Good connection");
    if (shown == QLatin1String("fair"))
        return tr("Fair connection");
    if (shown == QLatin1String("poor"))
        return tr("Poor connection");
    if (shown == QLatin1String("offline"))
        return tr("No connection");
    return tr("Checking connection…");
}

// Tests m_level, not level(), after the first check, so an unreached service and an unreached
// bridge get different texts under the same label.
QString NetworkQuality::detail() const
{
    if (m_serviceUnreached)
        return tr("Can't reach the service. Trying again…");
    QString advice;
    if (m_level == QLatin1String("good"))
        advice = tr("Your connection is good for calls.");
    else if (m_level == QLatin1String("fair"))
        advice = tr("Usable, but audio may occasionally break up.");
    else if (m_level == QLatin1String("poor"))
        advice = tr("Calls may sound choppy. Try a wired connection or move closer to the router.");
    else if (m_level == QLatin1String("offline"))
        return tr("Can't reach the call server. Check your internet.");
    else
        return tr("Measuring connection quality…");
    return tr("Latency %1 ms · jitter %2 ms").arg(m_rttMs).arg(m_jitterMs) + QLatin1Char('\n') + advice;
}

void NetworkQuality::probeNow()
{
    probe();
}

int NetworkQuality::probeInterval() const
{
    return m_timer->interval();
}

void NetworkQuality::setInCall(bool inCall)
{
    if (inCall == m_inCall)
        return;
    m_inCall = inCall;
    // start() also restarts the countdown, so the next periodic probe is a full new interval away.
    m_timer->start(inCall ? m_inCallIntervalMs : m_idleIntervalMs);
    if (inCall)
        probe();
}

// A request made during a probe is dropped, not queued; the result under way serves for it.
void NetworkQuality::probe()
{
    if (m_probing)
        return;
    m_probing = true;
    QMetaObject::invokeMethod(m_worker, &NetworkProbeWorker::probe);
}

void NetworkQuality::onProbed(int result)
{
    // Cleared first, or the repeat probe below would return at once.
    m_probing = false;
    recordSample(result);
    if (result < 0)
        emit probeFailed();
    // A first failure is checked again at once, not a period later: until
    // then the level shown is the last one measured, and a bridge that has
    // gone away reads as offline within a probe's time.
    if (result < 0 && m_failures == 1)
        probe();
}

// A single failure changes no figure and emits nothing. The second in a row discards the window,
// so after an outage the level is judged from new samples only.
void NetworkQuality::recordSample(int result)
{
    if (result >= 0) {
        m_failures = 0;
        m_window.append(result);
        while (m_window.size() > kWindow)
            m_window.removeFirst();
        recompute();
        return;
    }
    ++m_failures;
    if (m_failures < 2)
        return;
    m_window.clear();
    m_rttMs = 0;
    m_jitterMs = 0;
    const bool wasOffline = m_level == QLatin1String("offline");
    m_level = QStringLiteral("offline");
    // Sent on each further failure too, while levelChanged marks just the step into offline.
    emit changed();
    if (!wasOffline)
        emit levelChanged(m_level);
}

// Both divisions drop the fraction. Five samples of 100 and one of 220 average 120; the deviations
// add up to 200, giving jitter 33, which is over 30, so the level is "fair".
void NetworkQuality::recompute()
{
    if (m_window.isEmpty())
        return;
    const int n = int(m_window.size());
    qint64 sum = 0;
    for (int v : std::as_const(m_window))
        sum += v;
    const int average = int(sum / n);
    qint64 deviation = 0;
    for (int v : std::as_const(m_window))
        deviation += std::abs(v - average);
    const int jitter = int(deviation / n);
    m_rttMs = average;
    m_jitterMs = jitter;
    QString level;
    // Good needs both figures low, while either one high is enough for poor.
    if (average <= 150 && jitter <= 30)
        level = QStringLiteral("good");
    else if (average > 300 || jitter > 60)
        level = QStringLiteral("poor");
    else
        level = QStringLiteral("fair");
    // Compared before m_level is overwritten.
    const bool levelDiffers = level != m_level;
    m_level = level;
    emit changed();
    if (levelDiffers) {
        qInfo() << "[Network] quality ->" << level << "rtt=" << average << "ms jitter=" << jitter << "ms";
        emit levelChanged(level);
    }
}

#include "NetworkQuality.moc"
