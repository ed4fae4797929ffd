#pragma once

// Qt 6.4's PulseAudio backend drops its server connection at the end of the
// process (its engine is a static object) without holding the lock of the
// client library's event thread. When the server is still answering at that
// moment (a stream was closed just before: the call's devices close at quit),
// that thread is inside the client library at the same time and the library
// aborts ("Assertion '!e->dead' failed"). This layer makes the connection's
// disconnect and release take that lock, as the client library requires.
//
// It wraps pa_threaded_mainloop_new/free, pa_context_new and
// pa_context_disconnect/unref of the process: the program's definitions take
// the place of the library's for Qt, and forward to them. Calling this once
// links the layer into a program; it does nothing else.
void usePulseTeardownLock();

// For tests: how many disconnects and releases ran under the event thread's
// lock from another thread.
int pulseLockedTeardownsForTesting();
// For tests: how many server connections are known with their event thread.
int pulseConnectionsKnownForTesting();
