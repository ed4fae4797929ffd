#include "call/audio/CallAudioChain.h"

#include "call/audio/AecProcessor.h"

#include <QDebug>
#include <QtEndian>

#include <cstring>

using namespace audio;

// ---------------------------------------------------------------------------
// Capture

void CaptureChain::configure(const QAudioFormat &deviceFormat, int wireRate, int frameSamples)
{
    m_format = deviceFormat;
    m_captureRate = deviceFormat.sampleRate() > 0 ? deviceFormat.sampleRate() : 8000;
    m_wireRate = wireRate;
    m_bytesPerFrame = bytesPerSample(deviceFormat.sampleFormat()) * deviceFormat.channelCount();
    m_lowPass = LowPass4();
    m_lowPass.configure(wireRate, m_captureRate);
    m_resampler.setRates(m_captureRate, wireRate);
    m_frames.setFrameSamples(frameSamples);
    m_frames.clear();
    m_partial.clear();
}

void CaptureChain::setEchoCanceller(AecProcessor *aec, int rate)
{
    m_aec = aec;
    m_aecRate = rate;
}

bool CaptureChain::echoAtDeviceRate() const
{
    return m_aecRate == m_captureRate && m_captureRate != m_wireRate;
}

CaptureChain::BlockResult CaptureChain::process(const char *data, qsizetype bytes, bool muted,
                                                QList<QByteArray> &frames)
{
    BlockResult result;
    if (m_bytesPerFrame <= 0 || bytes <= 0)
        return result;

    // A read that ends inside a device frame keeps those bytes for the next
    // read, so the channels of later frames stay in step.
    const char *in = data;
    qsizetype length = bytes;
    QByteArray joined;
    if (!m_partial.isEmpty()) {
        joined = m_partial;
        joined.append(data, bytes);
        m_partial.clear();
        in = joined.constData();
        length = joined.size();
    }
    const qsizetype whole = length - length % m_bytesPerFrame;
    if (whole < length)
        m_partial = QByteArray(in + whole, length - whole);
    if (whole == 0)
        return result;

    if (!downmixToMono(in, whole, m_format.sampleFormat(), m_format.channelCount(), m_mono, &result.peak))
        return result;
    result.readable = true;
    result.speech = !muted && result.peak > kSpeechPeak;

    m_lowPass.process(m_mono);

    const bool aecFirst = echoAtDeviceRate();
    if (aecFirst && m_aec) {
        floatsToPcm16(m_mono.constData(), m_mono.size(), m_pcm);
        m_aec->processCapture(m_pcm);
        pcm16ToFloats(m_pcm, m_mono);
    }

    const float *samples = m_mono.constData();
    qsizetype count = m_mono.size();
    if (m_captureRate != m_wireRate) {
        m_resampled.clear();
        m_resampler.process(m_mono.constData(), m_mono.size(), m_resampled);
        samples = m_resampled.constData();
        count = m_resampled.size();
    }
    floatsToPcm16(samples, count, m_pcm);

    if (!aecFirst && m_aec)
        m_aec->processCapture(m_pcm);

    if (muted)
        return result;
    m_frames.append(m_pcm);
    while (m_frames.takeFrame(m_frame)) {
        frames.append(m_frame);
        ++result.frames;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Playback

PlaybackChain::PlaybackChain(PlaybackQueue::Clock nowMs)
    : m_queue(std::move(nowMs))
{
}

void PlaybackChain::open(PlaybackDevice *device, int wireRate, int sinkRate)
{
    m_device = device;
    m_wireRate = wireRate;
    m_sinkRate = sinkRate;
    m_waiting.clear();
    m_blocksInStream = 0;
    m_queue.open(wireRate, sinkRate);
    m_lastTakenMs = m_queue.nowMs();
    m_startUntilMs = m_lastTakenMs;
    m_lowPass = LowPass4();
    m_lowPass.configure(wireRate, sinkRate);
    m_resampler.setRates(wireRate, sinkRate);
}

void PlaybackChain::close()
{
    m_device = nullptr;
    m_waiting.clear();
}

void PlaybackChain::setEchoCanceller(AecProcessor *aec, int rate)
{
    m_aec = aec;
    m_aecRate = rate;
}

qint64 PlaybackChain::heldBytes() const
{
    if (!m_device)
        return 0;
    return qMax<qint64>(m_device->bufferBytes() - m_device->freeBytes(), 0) + m_waiting.size();
}

qint64 PlaybackChain::queuedUs() const
{
    return PlaybackQueue::bytesToUs(heldBytes(), m_sinkRate);
}

qint64 PlaybackChain::feed()
{
    if (!m_device || m_waiting.isEmpty())
        return m_waiting.size();
    // Whole samples only.
    const qint64 room = qMin<qint64>(m_device->freeBytes(), m_waiting.size()) & ~qint64(1);
    if (room > 0) {
        const qint64 written = m_device->write(m_waiting.constData(), room);
        if (written > 0) {
            m_waiting.remove(0, written);
            m_lastTakenMs = m_queue.nowMs();
        }
    }
    return m_waiting.size();
}

qint64 PlaybackChain::stalledForMs() const
{
    if (!m_device || m_waiting.isEmpty())
        return 0;
    return qMax<qint64>(m_queue.nowMs() - m_lastTakenMs, 0);
}

void PlaybackChain::restartStream()
{
    m_waiting.clear();
    m_blocksInStream = 0;
    m_lastTakenMs = m_queue.nowMs();
    if (!m_device)
        return;
    if (!m_device->restart())
        m_device = nullptr;
}

void PlaybackChain::clearQueue()
{
    restartStream();
}

PlaybackChain::Outcome PlaybackChain::write(const QByteArray &block)
{
    if (!m_device)
        return Outcome::NoSink;

    const PlaybackQueue::Decision decision = m_queue.offer(queuedUs());
    if (decision.action == PlaybackQueue::Action::Drop)
        return Outcome::Dropped;
    if (decision.action == PlaybackQueue::Action::Restart) {
        qWarning().noquote() << PlaybackQueue::restartWarningText(m_queue.sinkRestarts(), m_callSeconds,
                                                                  decision.queuedUs);
        restartStream();
        return Outcome::Restarted;
    }

    QByteArray faded = block;
    m_queue.fade().apply(faded);

    const QByteArray *output = &faded;
    if (m_wireRate != m_sinkRate) {
        pcm16ToFloats(faded, m_in);
        m_out.clear();
        m_resampler.process(m_in.constData(), m_in.size(), m_out);
        m_lowPass.process(m_out);
        floatsToPcm16(m_out.constData(), m_out.size(), m_pcm);
        output = &m_pcm;
    }

    if (m_aec) {
        // The block plays once what is queued ahead of it has played; its echo
        // then reaches the capture side after that side's buffering.
        const qint64 queuedMs = qMax<qint64>(decision.queuedUs, 0) / 1000;
        m_aec->setEchoPathDelayMs(int(queuedMs) + m_captureDelayMs);
        m_aec->feedReference(m_aecRate == m_sinkRate ? *output : faded);
    }

    // Audio that starts to wait now has waited no time yet.
    if (m_waiting.isEmpty())
        m_lastTakenMs = m_queue.nowMs();
    m_waiting.append(*output);
    feed();
    ++m_blocksWritten;
    ++m_blocksInStream;
    return Outcome::Written;
}

void PlaybackChain::writeBlocks(const QList<QByteArray> &blocks, const QList<qint64> &arrivedMs)
{
    if (m_device && !m_queue.audioStarted()) {
        // A stream opened with audio already waiting plays it without the
        // whole primer ahead of it.
        qint64 bytes = 0;
        for (const QByteArray &block : blocks)
            bytes += block.size();
        pumpSilence(PlaybackQueue::bytesToUs(bytes, m_wireRate));
    }
    // The far end's first audio on this stream, and every block that arrived
    // before it was played: its first words, however long they waited (the
    // audio thread held up after the open, the blocks then handed on in
    // several turns between other requests). They are not a backlog to shed.
    if (m_device && !m_queue.audioStarted())
        m_startUntilMs = m_queue.nowMs();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // A block stamped in the millisecond the stream opened (or its first
        // audio was played) in may well have waited for it (a quick open
        // right after the audio thread was freed): the clock cannot tell, and
        // judging a waiting block as live audio drops it and all that follows
        // it past the limit.
        const bool early = m_device && i < arrivedMs.size() && arrivedMs.at(i) <= m_startUntilMs;
        if (!early) {
            write(blocks.at(i));
            continue;
        }
        m_queue.beginStartBacklog();
        write(blocks.at(i));
        m_queue.endStartBacklog(queuedUs());
    }
}

qint64 PlaybackChain::pumpSilence(qint64 comingUs)
{
    if (!m_device || m_queue.audioStarted())
        return 0;
    // Never more than the stream has room for: silence that waited here
    // would only delay the first audio.
    const qint64 bytes = qMin(m_queue.prerollBytes(queuedUs() + comingUs), m_device->freeBytes()) & ~qint64(1);
    if (bytes <= 0)
        return 0;
    const qint64 written = m_device->write(QByteArray(bytes, '\0').constData(), bytes);
    if (written > 0)
        m_lastTakenMs = m_queue.nowMs();
    return written > 0 ? written : 0;
}
