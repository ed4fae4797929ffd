#pragma once

class QAudioSink;

// Stops a speaker stream and frees it only some seconds later, on its own
// thread. Qt 6.4's PulseAudio backend starts draining a push-mode stream that
// ran dry with the sink itself as the drain's context and does not cancel
// that drain when the sink stops, so the audio server's late answer would
// reach freed memory if the sink went at once (under load that answer can
// take long). The sink must have been made without a parent: Qt 6.4 gives the
// platform stream inside it the sink's parent, which would free it with the
// parent. If the sink's thread ends before the delay is over, the sink is
// never freed.
void retireAudioSink(QAudioSink *sink);

// How long a retired sink is kept; shortened by tests.
int retiredAudioSinkDelayMs();
void setRetiredAudioSinkDelayMsForTesting(int ms);
