#pragma once

// Deterministic test signals for the audio paths: a speech-like far end and a
// synthetic echo path (delay, attenuation, a few decaying reflections).

#include "call/audio/AecProcessor.h"

#include <QByteArray>
#include <QVector>
#include <QtEndian>

#include <cmath>
#include <cstdint>

namespace quorbatest {

class Lcg
{
public:
    explicit Lcg(uint32_t seed = 12345u) : m_state(seed) {}
    uint32_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state;
    }
    // Uniform in [-1, 1).
    double uniform() { return double(next() >> 8) / double(1u << 23) - 1.0; }
    // Uniform in [lo, hi).
    double range(double lo, double hi) { return lo + (hi - lo) * (uniform() + 1.0) * 0.5; }

private:
    uint32_t m_state;
};

// Two-pole resonator (a formant) at frequency f with bandwidth bw.
struct Resonator
{
    double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
    void set(double f, double bw, double fs)
    {
        const double r = std::exp(-M_PI * bw / fs);
        a1 = -2.0 * r * std::cos(2.0 * M_PI * f / fs);
        a2 = r * r;
        g = 1.0 - r;
    }
    double run(double x)
    {
        const double y = g * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Speech-like signal: syllables of 80-300 ms with short pauses, voiced parts
// from a gliding pitch pulse train (90-220 Hz) through three moving formants,
// unvoiced parts from noise; about -20 dBFS RMS while active.
inline QVector<float> speechLike(int rate, double seconds, uint32_t seed = 7u)
{
    const qsizetype n = qsizetype(seconds * rate);
    QVector<float> out(n, 0.0f);
    Lcg rng(seed);
    Resonator f1, f2, f3;
    qsizetype i = 0;
    double phase = 0.0;
    while (i < n) {
        const qsizetype syll = qsizetype(rng.range(0.08, 0.30) * rate);
        const qsizetype pause = qsizetype(rng.range(0.02, 0.18) * rate);
        const bool voiced = rng.uniform() > -0.6; // about 80 % voiced
        const double pitch0 = rng.range(90.0, 220.0);
        const double pitch1 = pitch0 * rng.range(0.8, 1.25);
        const double F1 = rng.range(300.0, 850.0), F2 = rng.range(900.0, 2300.0), F3 = rng.range(2400.0, 3200.0);
        f1.set(F1, 90.0, rate);
        f2.set(qMin(F2, rate * 0.45), 120.0, rate);
        f3.set(qMin(F3, rate * 0.45), 180.0, rate);
        for (qsizetype k = 0; k < syll && i < n; ++k, ++i) {
            const double t = double(k) / double(syll);
            const double env = std::sin(M_PI * t) * (0.7 + 0.3 * std::sin(2 * M_PI * 3.0 * t));
            double src;
            if (voiced) {
                const double pitch = pitch0 + (pitch1 - pitch0) * t;
                phase += pitch / rate;
                if (phase >= 1.0)
                    phase -= 1.0;
                // Glottal-like pulse: a short decaying pulse per period plus a little breath noise.
                src = std::exp(-phase * 12.0) - 0.08 + 0.05 * rng.uniform();
            } else {
                src = 0.6 * rng.uniform();
            }
            const double y = 2.2 * f1.run(src) + 1.4 * f2.run(src) + 0.8 * f3.run(src);
            out[i] = float(0.35 * env * y);
        }
        i += pause;
    }
    return out;
}

// The echo a microphone hears: the far end delayed by `delayMs`, attenuated by
// `attenuationDb`, with three weaker reflections a few milliseconds later.
inline QVector<float> echoOf(const QVector<float> &far, int rate, int delayMs, double attenuationDb)
{
    const double g = std::pow(10.0, -attenuationDb / 20.0);
    struct Tap { double ms; double gain; };
    const Tap taps[] = {{0.0, 1.0}, {2.5, -0.35}, {7.0, 0.2}, {16.0, -0.1}};
    QVector<float> out(far.size(), 0.0f);
    for (const Tap &t : taps) {
        const qsizetype d = qsizetype((delayMs + t.ms) * rate / 1000.0);
        for (qsizetype i = d; i < far.size(); ++i)
            out[i] += float(g * t.gain * far[i - d]);
    }
    return out;
}

inline QByteArray toPcm16(const float *x, qsizetype n)
{
    QByteArray out(n * 2, '\0');
    uchar *p = reinterpret_cast<uchar *>(out.data());
    for (qsizetype i = 0; i < n; ++i) {
        const float v = x[i] > 1.0f ? 1.0f : (x[i] < -1.0f ? -1.0f : x[i]);
        qToLittleEndian<qint16>(qint16(v * 32767.0f), p + 2 * i);
    }
    return out;
}

inline double energyOfPcm16(const QByteArray &pcm)
{
    const uchar *p = reinterpret_cast<const uchar *>(pcm.constData());
    double e = 0.0;
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        const double s = qFromLittleEndian<qint16>(p + 2 * i);
        e += s * s;
    }
    return e;
}

inline double energyOf(const float *x, qsizetype n)
{
    double e = 0.0;
    for (qsizetype i = 0; i < n; ++i)
        e += double(x[i]) * 32767.0 * double(x[i]) * 32767.0;
    return e;
}

struct ErleResult
{
    double erleDb = 0.0;        // echo energy over residual energy after convergence
    double echoEnergy = 0.0;
    double residualEnergy = 0.0;
    qsizetype outputSamples = 0;
};

// Runs a far end through the echo path and the canceller in 20 ms blocks, the
// reference of each block fed before the microphone block that carries its
// echo, and measures the residual after `convergeSeconds`. `toldDelayMs` is
// the echo-path delay the canceller is told (negative: left at its default).
inline ErleResult runEchoCanceller(AecProcessor &aec, int rate, int delayMs, double attenuationDb, double seconds,
                                   double convergeSeconds, int toldDelayMs = -1, uint32_t seed = 7u)
{
    if (toldDelayMs >= 0)
        aec.setEchoPathDelayMs(toldDelayMs);
    const QVector<float> far = speechLike(rate, seconds, seed);
    const QVector<float> echo = echoOf(far, rate, delayMs, attenuationDb);
    const qsizetype block = rate / 50;
    const qsizetype skip = qsizetype(convergeSeconds * rate);
    ErleResult r;
    qsizetype outPos = 0;
    for (qsizetype at = 0; at + block <= far.size(); at += block) {
        aec.feedReference(toPcm16(far.constData() + at, block));
        QByteArray mic = toPcm16(echo.constData() + at, block);
        aec.processCapture(mic);
        const uchar *p = reinterpret_cast<const uchar *>(mic.constData());
        for (qsizetype i = 0; i < mic.size() / 2; ++i, ++outPos) {
            if (outPos < skip)
                continue;
            const double s = qFromLittleEndian<qint16>(p + 2 * i);
            r.residualEnergy += s * s;
            const double e = double(qBound(-1.0f, echo[outPos], 1.0f)) * 32767.0;
            r.echoEnergy += e * e;
        }
    }
    r.outputSamples = outPos;
    r.erleDb = 10.0 * std::log10(r.echoEnergy / qMax(r.residualEnergy, 1.0));
    return r;
}

} // namespace quorbatest
