#include "call/CallMediaTransport.h"

// No WebRTC transport is built in yet: every call uses the media WebSocket.
WebRtcHooks defaultWebRtcHooks()
{
    return WebRtcHooks{};
}
