#include "call/webrtc/JitterBuffer.h"

#include <QtEndian>

#include <algorithm>

JitterBuffer::JitterBuffer(int frameSamples, int targetDepth)
    : m_frameSamples(std::max(0, frameSamples))
    , m_targetDepth(targetDepth < 2 ? 1 : targetDepth)
{
}

std::optional<quint64> JitterBuffer::peekExtended(quint16 seq) const
{
    if (!m_haveLastSeq)
        return quint64(seq);
    const qint16 d = qint16(quint16(seq - m_lastSeq));
    if (d > 0) {
        const quint64 cycles = seq < m_lastSeq ? m_cycles + 1 : m_cycles;
        return (cycles << 16) | seq;
    }
    if (d < 0 && seq > m_lastSeq) {
        // An older packet from before the last wrap. Before the first wrap
        // there is no older cycle: it was sent before the stream's first
        // packet, so it lies in the past, not 65536 numbers ahead.
        if (m_cycles == 0)
            return std::nullopt;
        return ((m_cycles - 1) << 16) | seq;
    }
    return (m_cycles << 16) | seq;
}

std::optional<quint64> JitterBuffer::extend(quint16 seq)
{
    const std::optional<quint64> e = peekExtended(seq);
    if (!m_haveLastSeq) {
        m_haveLastSeq = true;
        m_lastSeq = seq;
        return e;
    }
    const qint16 d = qint16(quint16(seq - m_lastSeq));
    if (d > 0) {
        if (seq < m_lastSeq)
            ++m_cycles;
        m_lastSeq = seq;
    }
    return e;
}

void JitterBuffer::push(quint16 seq, const QByteArray &frame)
{
    if (frame.isEmpty())
        return;
    const std::optional<quint64> extended = extend(seq);
    if (!extended) {
        ++m_late; // from before the stream's first packet
        return;
    }
    const quint64 e = *extended;
    if (!m_haveCursor) {
        m_haveCursor = true;
        m_cursor = e;
    }
    if (e < m_cursor) {
        ++m_late;
        return;
    }
    if (m_frames.count(e)) {
        ++m_dup;
        return;
    }
    if (m_haveHighest && e < m_highest) {
        ++m_reordered;
    } else {
        m_highest = e;
        m_haveHighest = true;
    }
    m_frames.emplace(e, frame);
}

bool JitterBuffer::pop(QByteArray &out)
{
    if (!m_haveCursor)
        return false;
    if (!m_playing) {
        if (int(m_frames.size()) < m_targetDepth)
            return false;
        m_playing = true;
        m_cursor = m_frames.begin()->first;
        m_missRun = 0;
    }
    const auto it = m_frames.find(m_cursor);
    if (it != m_frames.end()) {
        out = it->second;
        m_lastFrame = it->second;
        m_missRun = 0;
        m_frames.erase(it);
        ++m_played;
    } else {
        if (m_missRun >= kMaxMissRun) {
            // The far end has gone quiet for longer than a loss: it may only
            // be late (a stalled sender, a delayed path). What the concealment
            // stood in for is taken when it comes, and play resumes from the
            // first frame missed rather than dropping it as late.
            m_cursor -= quint64(m_missRun);
            m_playing = false;
            return false;
        }
        out = conceal();
    }
    ++m_cursor;
    while (int(m_frames.size()) > kCapFactor * m_targetDepth) {
        m_frames.erase(m_frames.begin());
        ++m_capDiscarded;
    }
    if (!m_frames.empty() && m_cursor < m_frames.begin()->first) {
        m_cursor = m_frames.begin()->first;
        m_missRun = 0;
    }
    return true;
}

QByteArray JitterBuffer::conceal()
{
    ++m_concealed;
    float gain;
    if (m_missRun <= 0)
        gain = 1.0f;
    else if (m_missRun <= 3)
        gain = 1.0f - 0.25f * float(m_missRun);
    else
        gain = 0.0f;
    ++m_missRun;

    if (m_lastFrame.isEmpty() || gain == 0.0f)
        return QByteArray(m_frameSamples * 2, '\0');

    QByteArray copy = m_lastFrame;
    const int n = int(copy.size() / 2);
    const float d = float(std::max(n - 1, 1));
    char *p = copy.data();
    for (int i = 0; i < n; ++i) {
        const qint16 s = qFromLittleEndian<qint16>(p + 2 * i);
        const float v = (1.0f - 0.15f * float(i) / d) * gain * float(s);
        qToLittleEndian<qint16>(qint16(v), p + 2 * i); // truncated toward zero
    }
    return copy;
}

void JitterBuffer::reset()
{
    m_frames.clear();
    m_cursor = 0;
    m_cycles = 0;
    m_highest = 0;
    m_lastSeq = 0;
    m_missRun = 0;
    m_haveCursor = false;
    m_playing = false;
    m_haveLastSeq = false;
    m_haveHighest = false;
    m_lastFrame.clear();
    m_played = m_concealed = m_reordered = m_late = m_dup = m_capDiscarded = 0;
}
