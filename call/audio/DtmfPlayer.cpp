/*
 * Synthesizes keypad tones and hands them to a ClipPlayer. A press must pass the stored setting
 * and the suppression flag; then the output device decides the format. Its sample rate governs the
 * cache, which holds tones of one rate at a time, so useRate has to run before toneFor.
 */
#include "call/audio/DtmfPlayer.h"

#include "call/audio/AudioDsp.h"
#include "call/audio/ClipPlayer.h"
#include "core/AudioDeviceList.h"
#include "core/Store.h"

#include <QAudioDevice>
#include <QDebug>
#include <QPair>
#include <QtEndian>

#include <cmath>

namespace {
// Each pair holds the row frequency, then the column frequency, in hertz.
const QHash<QString, QPair<int, int>> &dtmfFrequencies()
{
    static const QHash<QString, QPair<int, int>> table{
        {QStringLiteral("1"), {697, 1209}}, {QStringLiteral("2"), {697, 1336}}, {QStringLiteral("3"), {697, 1477}},
        {QStringLiteral("4"), {770, 1209}}, {QStringLiteral("5"), {770, 1336}}, {QStringLiteral("6"), {770, 1477}},
        {QStringLiteral("7"), {852, 1209}}, {QStringLiteral("8"), {852, 1336}}, {QStringLiteral("9"), {852, 1477}},
        {QStringLiteral("*"), {941, 1209}}, {QStringLiteral("0"), {941, 1336}}, {QStringLiteral("#"), {941, 1477}},
    };
    return table;
}
} // namespace

DtmfPlayer::DtmfPlayer(Store *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_clips(new ClipPlayer(this))
{
    // The tones play on the default output as the device list knows it:
    // its first listing starts now, off the interface's thread.
    AudioDeviceList::instance();
}

DtmfPlayer::~DtmfPlayer()
{
    // The clip player is a child object, so it still exists here; QObject's destructor frees it
    // afterwards.
    stop();
}

bool DtmfPlayer::enabled() const
{
    // Without a store, tones count as enabled, as in play().
    return m_store ? m_store->keypadTones() : true;
}

void DtmfPlayer::setEnabled(bool on)
{
    if (m_store)
        m_store->setKeypadTones(on);
    emit enabledChanged();
}

void DtmfPlayer::setSuppressed(bool suppressed)
{
    if (m_suppressed == suppressed)
        return;
    m_suppressed = suppressed;
    if (suppressed)
        stop();
}

QAudioFormat DtmfPlayer::toneFormat(const QAudioFormat &preferred,
                                    const std::function<bool(const QAudioFormat &)> &isSupported)
{
    return audio::toneOutputFormat(preferred, isSupported);
}

void DtmfPlayer::useRate(int rate)
{
    // The cache rate starts at 0, for which makeTone returns nothing, so toneFor yields no tone
    // until a rate is set here.
    if (rate == m_cacheRate)
        return;
    m_cacheRate = rate;
    m_cache.clear();
}

QByteArray DtmfPlayer::makeTone(const QString &key, int rate)
{
    const auto it = dtmfFrequencies().constFind(key);
    if (it == dtmfFrequencies().constEnd() || rate <= 0)
        return {};
    const double row = it->first;
    const double column = it->second;
    // At 8000 Hz this gives 560 samples with ramps of 40.
    const int n = rate * kToneMs / 1000;
    const int ramp = rate * kRampMs / 1000;
    constexpr double kTwoPi = 6.283185307179586;
    // Left uninitialized because the loop writes both bytes of every sample.
    QByteArray out(qsizetype(n) * 2, Qt::Uninitialized);
    char *p = out.data();
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / double(rate);
        // Halving the sum of two sines keeps it within -1 to 1.
        double v = (std::sin(kTwoPi * column * t) + std::sin(kTwoPi * row * t)) * 0.5;
        // Below 200 Hz the ramp rounds down to 0 samples, and dividing by it must be avoided.
        if (ramp > 0) {
            if (i < ramp)
                v *= double(i) / double(ramp);
            // With 560 samples, the factor falls from 39/40 at sample 520 to 0 at sample 559, so
            // the tone ends without a click.
            if (i >= n - ramp)
                v *= double(n - 1 - i) / double(ramp);
        }
        // The peak is at most 0.6 * 32767, truncated to 19660, so the 16-bit conversion cannot
        // overflow.
        qToLittleEndian<qint16>(qint16(std::trunc(v * 0.6 * 32767.0)), p + qsizetype(i) * 2);
    }
    return out;
}

QByteArray DtmfPlayer::toneFor(const QString &key)
{
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd())
        return *cached;
    const QByteArray tone = makeTone(key, m_cacheRate);
    // Empty results are not cached, so unknown keys never add entries.
    if (tone.isEmpty())
        return {};
    m_cache.insert(key, tone);
    return tone;
}

void DtmfPlayer::play(const QString &digit)
{
    if (m_store && !m_store->keypadTones())
        return;
    if (m_suppressed)
        return;
    const QAudioDevice device = AudioDeviceList::instance()->defaultOutput();
    if (device.isNull())
        return;
    const QAudioFormat format = toneFormat(device.preferredFormat(), [&device](const QAudioFormat &f) {
        return device.isFormatSupported(f);
    });
    useRate(format.sampleRate());
    const QByteArray tone = toneFor(digit);
    if (tone.isEmpty())
        return; // a key without a tone; a tone still playing goes on

    // A second press cuts the first tone off.
    m_clips->play(device, format, tone, qsizetype(format.sampleRate()) * 80 / 1000);
}

void DtmfPlayer::stop()
{
    m_clips->stop();
}
