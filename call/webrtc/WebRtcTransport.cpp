/*
 * Runs the outer life of a media session: start closes the previous session, resets the per-call
 * state and obtains ICE servers, from the shared cache when fresh or else over HTTP, before
 * negotiation goes on. endSession undoes this and raises the session number, by which late replies
 * are recognised. State shared with other threads is changed under the guard's lock. A prefetch
 * can fill the cache ahead of a call, and the last functions forward to free functions of the same
 * module.
 */
#include "call/webrtc/WebRtcTransportPrivate.h"

#include "call/webrtc/WebRtcIce.h"
#include "call/webrtc/WebRtcSignalling.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

using namespace webrtctransport;

namespace {

// Keeps host and port but replaces the path, and maps wss to https and ws to http because the list
// is fetched by a plain HTTP request. start keeps the query, the prefetch drops it.
QUrl iceUrlFrom(const QString &url, bool keepQuery)
{
    QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        u.setScheme(QStringLiteral("https"));
    else if (scheme == QLatin1String("ws"))
        u.setScheme(QStringLiteral("http"));
    u.setPath(QStringLiteral("/webrtc/ice"));
    if (!keepQuery)
        u.setQuery(QString());
    u.setFragment(QString());
    return u;
}

} // namespace

// ---------------------------------------------------------------- public interface

WebRtcTransport::WebRtcTransport(QNetworkAccessManager *nam, QObject *parent)
    : CallMediaTransport(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->nam = nam;
    d->guard->priv.store(d.get());
    d->playoutTimer = new QTimer(this);
    d->playoutTimer->setInterval(kPlayoutIntervalMs);
    d->playoutTimer->setTimerType(Qt::PreciseTimer);
    connect(d->playoutTimer, &QTimer::timeout, this, [this] { d->playoutTick(); });
    d->connectTimer = new QTimer(this);
    d->connectTimer->setSingleShot(true);
    // Reports the failure but does not end the session here. The time is shown in whole seconds,
    // so 15500 ms reads as 15s.
    connect(d->connectTimer, &QTimer::timeout, this, [this] {
        if (!d->connectedOnce)
            Q_EMIT errorOccurred(QStringLiteral("no ICE candidate pair connected within %1s — UDP blocked and TURN "
                                                "unreachable?")
                                     .arg(d->connectTimeoutMs / 1000));
    });
    d->gatherTimer = new QTimer(this);
    d->gatherTimer->setSingleShot(true);
    d->gatherTimer->setTimerType(Qt::PreciseTimer); // a bound, not a hint: never early
    connect(d->gatherTimer, &QTimer::timeout, this, [this] { d->onGatheringTimer(); });
    ensureGstInit();
    installDebugHookOnce();
}

WebRtcTransport::~WebRtcTransport()
{
    {
        // Taking the lock waits for a thread that holds it, and clearing the pointer keeps later
        // ones from reaching an object being destroyed. The scope closes before endSession, which
        // takes the same lock.
        QMutexLocker locker(&d->guard->lock);
        d->guard->priv.store(nullptr);
    }
    endSession();
    // Deleted on its own thread; a tick there finds the guard empty meanwhile.
    if (d->directTimer)
        d->directTimer->deleteLater();
}

void WebRtcTransport::setConnectTimeoutMs(int ms)
{
    d->connectTimeoutMs = ms;
}

void WebRtcTransport::setRelayWaitCapMs(int ms)
{
    d->relayWaitCapMs = ms;
}

void WebRtcTransport::setIceFetchTimeoutMs(int ms)
{
    d->iceFetchTimeoutMs = ms;
}

void WebRtcTransport::setGatheringBoundMs(int ms)
{
    d->gatheringBoundMs = ms;
}

void WebRtcTransport::setChannelCloseGraceMs(int ms)
{
    d->channelCloseGraceMs = ms;
}

void WebRtcTransport::start(const QString &offerUrl, const QString &callId, const QVariantMap &extras)
{
    // Ending the old session first stops its timers and replies before the fields below are reset
    // for the new one.
    endSession();
    d->sessionOpen = true;
    d->startClock.start();
    d->connectedOnce = false;
    d->failureReported = false;
    d->disconnectReported = false;
    {
        QMutexLocker locker(&d->guard->lock);
        d->dtlsUp = false;
        d->peerRejected = false;
    }
    d->appliedAnswer.clear();
    d->answerFingerprint.clear();
    d->answerFingerprintAlgorithm.clear();
    d->offerUrl = offerUrl;
    d->callId = callId;
    d->extras = extras;
    d->trafficMeter.reset();
    // Started before the ICE servers are known, so the limit covers their fetch as well as the
    // connection itself.
    d->connectTimer->start(d->connectTimeoutMs);

    IceServerCache &cache = iceServerCache();
    // With a fresh list, negotiation begins inside this call, without a network round trip. A
    // stale list does not count here and a new one is requested.
    if (cache.isFresh()) {
        qInfo().noquote() << QStringLiteral("[webrtc] timing: ice servers from cache (age %1 s) at + %2 ms")
                                 .arg(cache.age.elapsed() / 1000)
                                 .arg(d->sinceStart());
        d->iceServers = cache.servers;
        d->negotiate();
        return;
    }
    QNetworkRequest request(iceUrlFrom(offerUrl, true));
    request.setTransferTimeout(d->iceFetchTimeoutMs);
    QNetworkReply *reply = d->network()->get(request);
    d->iceReply = reply;
    // The number is captured by value; if the session has moved on when the reply finishes, the
    // reply is only deleted and its content ignored.
    const quint64 s = d->session;
    connect(reply, &QNetworkReply::finished, this, [this, reply, s] {
        if (s != d->session) {
            reply->deleteLater();
            return;
        }
        d->onIceReply(reply);
    });
}

quint64 WebRtcTransport::mediaWakeUps() const
{
    QMutexLocker locker(&d->guard->lock);
    return d->mediaWakeUps;
}

// May be called with no session open, as start and the destructor do. The summary is logged while
// the counters still belong to this session, and not again on a second call because sessionOpen is
// false by then.
void WebRtcTransport::endSession()
{
    {
        QMutexLocker locker(&d->guard->lock);
        if (d->sessionOpen && (d->counters.sent || d->counters.dropped || d->counters.received))
            qInfo().noquote() << sessionEndedText(d->counters, d->jitter);
        d->directRunning = false;
        // Replies of this negotiation must not reach the next one.
        ++d->session;
        d->inbound.clear();
        d->inboundWoken = false;
        d->playedOut.clear();
        d->playedOutWoken = false;
    }
    d->sessionOpen = false;
    d->playoutTimer->stop();
    // A QTimer may only be stopped from its own thread, so the stop is queued there. directRunning
    // is already false before it takes effect.
    if (d->directTimer)
        QMetaObject::invokeMethod(d->directTimer, &QTimer::stop, Qt::QueuedConnection);
    d->connectTimer->stop();
    d->gatherTimer->stop();
    for (QPointer<QNetworkReply> *r : {&d->iceReply, &d->offerReply}) {
        if (QNetworkReply *reply = r->data()) {
            // abort() can emit finished at once, so the reply is disconnected first; that is also
            // why it has to be deleted here instead of in its handler.
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        *r = nullptr;
    }
    d->teardownPipeline();
}

// Does nothing while the list is fresh or another prefetch is running. A failed or empty reply
// leaves the cached list as it was, so an older one remains available.
void WebRtcTransport::prefetchIceServers(QNetworkAccessManager *nam, const QString &mediaUrl)
{
    IceServerCache &cache = iceServerCache();
    if (!nam || cache.isFresh() || cache.prefetchInFlight)
        return;
    cache.prefetchInFlight = true;
    QNetworkRequest request(iceUrlFrom(mediaUrl, false));
    request.setTransferTimeout(kIceFetchTimeoutMs);
    QNetworkReply *reply = nam->get(request);
    // The reply is its own context object, so the handler needs no transport to exist. deleteLater
    // takes effect back in the event loop, which leaves the reply readable below.
    connect(reply, &QNetworkReply::finished, reply, [reply] {
        reply->deleteLater();
        IceServerCache &c = iceServerCache();
        // Cleared before the outcome is looked at, since a failure that left it set would block
        // every later prefetch.
        c.prefetchInFlight = false;
        if (reply->error() != QNetworkReply::NoError) {
            qWarning() << "[webrtc] ICE server prefetch failed:" << reply->errorString();
            return;
        }
        QList<IceServer> list;
        qint64 ttl = 0;
        parseIceServersReply(reply->readAll(), &list, &ttl);
        if (list.isEmpty()) {
            qWarning().noquote() << "[webrtc] ICE server prefetch returned nothing usable";
            return;
        }
        c.store(list, ttl);
        qInfo().noquote() << QStringLiteral("[webrtc] ICE servers cached: %1 server(s), ttl %2 s, good for %3 s")
                                 .arg(list.size())
                                 .arg(ttl)
                                 .arg(c.goodForMs / 1000);
    });
}

bool WebRtcTransport::parseIceServers(const QByteArray &body, QList<IceServer> *servers, qint64 *ttlSeconds)
{
    return parseIceServersReply(body, servers, ttlSeconds);
}

bool WebRtcTransport::isUsableIceUrl(const QString &url)
{
    // The leading :: selects the free function; without it the name would find this member and
    // call itself endlessly. The forwarders below rely on the same.
    return ::isUsableIceUrl(url);
}

bool WebRtcTransport::isPrivateAddress(const QString &host)
{
    return ::isPrivateAddress(host);
}

QString WebRtcTransport::pruneAnswerCandidates(const QString &sdp)
{
    return ::pruneAnswerCandidates(sdp);
}

QString WebRtcTransport::candidateType(const QString &line)
{
    return ::candidateType(line);
}
