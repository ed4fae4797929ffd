#pragma once

#include <QAudioFormat>
#include <QByteArray>

#include <functional>

// A double-burst ring of two mixed sine tones (480 Hz and 440 Hz): per cycle a
// 0.4 s burst, 0.2 s silence, a 0.4 s burst and 1.2 s silence, with 5 ms fades.
// Signed 16-bit little-endian mono PCM at sampleRate; seconds / 3 + 1 cycles.
QByteArray makeRingtone(int sampleRate, int seconds);

// The output format of the ringtone: 8000 Hz mono signed 16-bit when the
// device takes it, else the device's preferred rate as mono signed 16-bit.
QAudioFormat ringtoneFormat(const QAudioFormat &preferred,
                            const std::function<bool(const QAudioFormat &)> &isSupported);
