#pragma once

class QObject;
class QThread;

// The thread of the interface's sounds: the keypad's tones, the ringtone,
// the microphone check and the listing of the audio devices. Each of them
// waits on the audio server (opening a stream, or the first listing, waits
// for the server's answer), and a server that does not answer must not
// freeze the window, nor the call controller, which lives on the same
// thread as the window. The thread runs at the priority audio gets and
// until the application ends; what still lives on it then goes with it.
namespace InterfaceSounds {

// An object living on the sounds' thread, for the work to run there (made
// on first use); null once that thread has ended with the application.
QObject *context();
// The sounds' thread (made on first use).
QThread *thread();
// How long the application's end waits for the thread before it leaves it
// to the end of the process (no longer once it waits on an audio server
// that does not answer).
inline constexpr int kStopWaitMs = 3000;

} // namespace InterfaceSounds
