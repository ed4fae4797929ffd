#pragma once

#include <QList>

// The kernel ids of the audio server client's event threads in this process
// (PulseAudio's threaded main loops: Qt's audio backend runs one, which
// carries every stream's audio to and from the server). They do audio work
// and are given the priority audio gets (AudioPriority). Known once each
// loop has started; the layer wraps pa_threaded_mainloop_start of the
// process, whose definition takes the place of the library's for Qt and
// forwards to it.
QList<qint64> pulseEventThreadIds();
