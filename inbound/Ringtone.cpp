/*
 * Renders one ring burst sample by sample, then joins byte copies of it with silence, so the sines
 * are computed once however long the clip is.
 */
#include "inbound/Ringtone.h"

#include "call/audio/AudioDsp.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

QByteArray makeRingtone(int sampleRate, int seconds)
{
    if (sampleRate <= 0 || seconds < 0)
        return {};
    const int r = sampleRate;
    const int burst = int(std::floor(0.4 * r));
    // At 8000 Hz this is 40 samples: the gain climbs from 0 at j = 0 and is down to 1/40 at the
    // burst's last sample, since a hard edge would click.
    const double ramp = 0.005 * r;
    const int shortGap = int(std::floor(0.2 * r));
    const int longGap = int(std::floor(1.2 * r));
    const int cycles = seconds / 3 + 1;

    // One burst, computed once; every burst starts both tones in phase 0.
    QByteArray burstBytes(qsizetype(burst) * 2, Qt::Uninitialized);
    char *out = burstBytes.data();
    for (int j = 0; j < burst; ++j) {
        double e = 1.0;
        if (j < ramp)
            e = j / ramp;
        else if (j > burst - ramp)
            e = (burst - j) / ramp;
        // Two sines sum to at most 2, so the factors keep the peak within 0.95 of full scale.
        double v = (std::sin(3015.928947446201 * j / r) + std::sin(2764.601535159018 * j / r)) * e * 0.95 * 0.5;
        v = std::clamp(v, -1.0, 1.0);
        qToLittleEndian<qint16>(qint16(v * 32767.0), out + qsizetype(j) * 2);
    }
    const QByteArray shortSilence(qsizetype(shortGap) * 2, '\0');
    const QByteArray longSilence(qsizetype(longGap) * 2, '\0');

    QByteArray clip;
    // Room for every cycle without regrowing: 70 seconds give 24 cycles of 2.2 s, under the 73 s
    // reserved.
    clip.reserve(qsizetype(r) * (seconds + 3) * 2);
    for (int c = 0; c < cycles; ++c) {
        clip += burstBytes;
        clip += shortSilence;
        clip += burstBytes;
        clip += longSilence;
    }
    return clip;
}

QAudioFormat ringtoneFormat(const QAudioFormat &preferred,
                            const std::function<bool(const QAudioFormat &)> &isSupported)
{
    return audio::toneOutputFormat(preferred, isSupported);
}
