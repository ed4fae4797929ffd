#pragma once

class QAudioDevice;
class QAudioFormat;
class QAudioSink;

// Stops a speaker stream and frees it only some seconds later, on its own
// thread. Qt 6.4's PulseAudio backend starts draining a push-mode stream that
// ran dry with the sink itself as the drain's context and does not cancel
// that drain when the sink stops, so the audio server's late answer would
// reach freed memory if the sink went at once (under load that answer can
// take long).
//
// The wait is the only handle there is: once stopped, the sink reports
// nothing about that drain. Its end shows only as the idle state, and only
// when it completes before the stop; a drain the stop overtakes ends without
// any report to the sink's owner, so no signal can say "nothing will call
// back now". Measured with Qt 6.4.2 on the test server (90
// stops of a sink that had run dry, at 480-580 ms after its last write,
// pinned to two loaded cores): the sink changed state after its stop in none
// of them. The delay is therefore kept, far above the server's answer time.
//
// The sink must have been made without a parent: Qt 6.4 gives the
// platform stream inside it the sink's parent, which would free it with the
// parent. If the sink's thread ends before the delay is over, the sink is
// never freed.
void retireAudioSink(QAudioSink *sink);

// How long a retired sink is kept; shortened by tests.
int retiredAudioSinkDelayMs();
void setRetiredAudioSinkDelayMsForTesting(int ms);

// A speaker stream to be handed to retireAudioSink when it is done: made
// without a parent. One retired within the delay before the program ends is
// left to the process end on purpose (its timer never fires); leak checkers
// are told so by this function's name (scripts/lsan.supp).
QAudioSink *newRetirableAudioSink(const QAudioDevice &device, const QAudioFormat &format);
