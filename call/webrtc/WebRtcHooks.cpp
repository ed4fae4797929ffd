#include "call/CallMediaTransport.h"

#include "call/webrtc/WebRtcTransport.h"
#include "call/webrtc/WebRtcWarmUp.h"

#include <QDebug>
#include <QString>

// Calls go over the WebRTC transport when the media library and the elements
// it needs are installed; otherwise they use the media WebSocket.
WebRtcHooks defaultWebRtcHooks()
{
    WebRtcHooks hooks;
    hooks.create = [](QNetworkAccessManager *nam, QObject *parent) -> CallMediaTransport * {
        // Looked up once: the installed elements do not change while the program runs.
        static const bool available = [] {
            const bool ok = WebRtcTransport::isAvailable();
            if (!ok)
                qWarning() << "[webrtc] the media library or one of its elements is missing —"
                           << "calls use the media WebSocket";
            return ok;
        }();
        if (!available)
            return nullptr;
        return new WebRtcTransport(nam, parent);
    };
    hooks.prefetchIceServers = [](QNetworkAccessManager *nam, const QUrl &bridgeBase) {
        // Ahead of a call, as the ICE-server list: the media library's start
        // and its DTLS certificate (once per process, on a thread of its own).
        WebRtcWarmUp::start();
        WebRtcTransport::prefetchIceServers(nam, bridgeBase.toString());
    };
    return hooks;
}
