#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <optional>

// Reorders decoded PCM16 audio frames by their RTP sequence number and hands
// them out one per playout tick; a short run of missing frames is hidden by a
// fading repeat of the last network frame. Main thread only.
class JitterBuffer
{
public:
    JitterBuffer(int frameSamples, int targetDepth);

    void push(quint16 seq, const QByteArray &frame);
    // True when a frame (from the network or a concealment frame) was written to out.
    bool pop(QByteArray &out);
    void reset();

    int played() const { return m_played; }
    int concealed() const { return m_concealed; }
    int reordered() const { return m_reordered; }
    int late() const { return m_late; }
    int dup() const { return m_dup; }
    int capDiscarded() const { return m_capDiscarded; }

    int bufferedFrames() const { return int(m_frames.size()); }
    bool isPlaying() const { return m_playing; }
    // The extended number the next push of seq would get, without changing
    // anything; none for a packet from before the stream's first packet
    // (older, across the 16-bit wrap, while no wrap has happened yet).
    std::optional<quint64> peekExtended(quint16 seq) const;
    quint64 cursor() const { return m_cursor; }

    static constexpr int kMaxMissRun = 5;
    static constexpr int kCapFactor = 8;

private:
    std::optional<quint64> extend(quint16 seq);
    QByteArray conceal();

    int m_frameSamples;
    int m_targetDepth;
    std::map<quint64, QByteArray> m_frames;
    quint64 m_cursor = 0;
    bool m_haveCursor = false;
    bool m_playing = false;
    quint16 m_lastSeq = 0;
    quint64 m_cycles = 0;
    bool m_haveLastSeq = false;
    quint64 m_highest = 0;
    bool m_haveHighest = false;
    QByteArray m_lastFrame;
    int m_missRun = 0;
    int m_played = 0;
    int m_concealed = 0;
    int m_reordered = 0;
    int m_late = 0;
    int m_dup = 0;
    int m_capDiscarded = 0;
};
