#pragma once

// Readies the media library for the first call, on a thread of its own, once
// per process: starts it, loads the elements a call's pipeline uses, and has
// it make its DTLS certificate. The library makes that certificate (an RSA
// key) when the first call's pipeline asks for it, once per process; made
// there, it held the first call's offer for 0.1-0.6 s of key generation.
namespace WebRtcWarmUp {

// Starts the work unless it was started before in this process, or WebRTC
// is turned off (QUORBAVINTH_WEBRTC=0), or there is no application object.
// The application object's destruction waits for the work to end.
void start();

// Whether start() started the work, and whether the work has ended.
bool started();
bool finished();

} // namespace WebRtcWarmUp
