/*
 * Turns received RTP packets into playable payloads, words a call's log and statistics lines, and
 * provides helpers that pace playout, simulate a bad network and hold waiting control messages.
 * The parsing and text functions work on their arguments alone. The process-wide state is the
 * network simulation configuration, filled from the environment on first use, and an optional
 * seeded generator behind a mutex.
 */
#include "call/webrtc/WebRtcMedia.h"

#include "call/webrtc/JitterBuffer.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <mutex>
#include <optional>

// Walks the header from the front, growing h past each optional part, and returns with kind still
// Ignored when the packet ends too soon. With one CSRC and a one-word extension, h is 16 and then
// 24. The payload is a copy, so data may go away afterwards.
RtpPacketInfo parseRtpPacket(const char *data, int size)
{
    RtpPacketInfo r;
    if (!data || size <= 12)
        return r;
    const auto *b = reinterpret_cast<const quint8 *>(data);
    const int version = b[0] >> 6;
    const bool pad = b[0] & 0x20;
    const bool ext = b[0] & 0x10;
    const int cc = b[0] & 0x0F;
    r.payloadType = b[1] & 0x7F;
    r.seq = quint16((b[2] << 8) | b[3]);
    // This comes before the remaining length checks, so a NonAudio result carries a type and
    // sequence number but no header length or payload.
    if (version != 2 || r.payloadType != 0) {
        r.kind = RtpPacketInfo::Kind::NonAudio;
        return r;
    }
    int h = 12 + 4 * cc;
    if (ext) {
        if (size < h + 4)
            return r;
        const int words = (b[h + 2] << 8) | b[h + 3];
        h += 4 + 4 * words;
    }
    int len = size - h;
    // The last byte of a padded packet counts the padding, itself included: with 164 bytes left
    // and a last byte of 4, 160 remain. A count of zero or above len is not subtracted.
    if (pad) {
        const int v = b[size - 1];
        if (v != 0 && v <= len)
            len -= v;
    }
    if (len <= 0 || h + len > size)
        return r;
    r.kind = RtpPacketInfo::Kind::Audio;
    r.headerLength = h;
    r.payload = QByteArray(data + h, len);
    return r;
}

QString rtpPacketLogLine(int loggedCount, quint16 seq, int headerLength, const QByteArray &payload)
{
    QStringList hex;
    for (int i = 0; i < qMin(8, int(payload.size())); ++i)
        hex << QStringLiteral("%1").arg(quint8(payload[i]), 2, 16, QLatin1Char('0')).toUpper();
    bool constant = !payload.isEmpty();
    for (const char c : payload)
        constant = constant && c == payload[0];
    QString note;
    if (constant)
        note = QStringLiteral("  <-- CONSTANT 0x%1")
                   .arg(QStringLiteral("%1").arg(quint8(payload[0]), 2, 16, QLatin1Char('0')).toUpper());
    return QStringLiteral("[webrtc] rtp %1: seq=%2 hdr=%3 len=%4 first8=%5%6")
        .arg(loggedCount, 2)
        .arg(seq)
        .arg(headerLength)
        .arg(payload.size())
        .arg(hex.join(QLatin1Char(' ')), note);
}

QString candidateType(const QString &line)
{
    if (line.contains(QLatin1String("typ relay"))) {
        if (line.contains(QLatin1String(" tcp "), Qt::CaseInsensitive))
            return QStringLiteral("relay/tcp");
        if (line.contains(QLatin1String(" udp "), Qt::CaseInsensitive))
            return QStringLiteral("relay/udp");
        return QStringLiteral("relay");
    }
    if (line.contains(QLatin1String("typ srflx")))
        return QStringLiteral("srflx");
    if (line.contains(QLatin1String("typ prflx")))
        return QStringLiteral("prflx");
    return QStringLiteral("host");
}

// "jitter_ms=40,loss_pct=5" gives an active configuration from second 0 without an end. A piece
// with no key before its "=" is skipped, an unreadable number becomes 0, and the last of a
// repeated key wins.
NetSimConfig parseNetSim(const QString &value)
{
    NetSimConfig c;
    if (value.isEmpty())
        return c;
    for (const QString &piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int eq = piece.indexOf(QLatin1Char('='));
        if (eq < 1)
            continue;
        const QString key = piece.left(eq).trimmed();
        bool ok = false;
        int v = piece.mid(eq + 1).trimmed().toInt(&ok, 10);
        if (!ok)
            v = 0;
        if (key == QLatin1String("from"))
            c.from = v;
        else if (key == QLatin1String("to"))
            c.to = v;
        else if (key == QLatin1String("jitter_ms"))
            c.jitterMs = v;
        else if (key == QLatin1String("loss_pct"))
            c.lossPct = v;
        else if (key == QLatin1String("pop_skip_pct"))
            c.popSkipPct = v;
    }
    c.active = c.jitterMs > 0 || c.lossPct > 0 || c.popSkipPct > 0;
    return c;
}

QString netSimActiveText(const NetSimConfig &c)
{
    return QStringLiteral("[netsim] ACTIVE — window %1-%2s | jitter %3 ms | loss %4% | pop-skip %5% — INBOUND AUDIO IS "
                          "DELIBERATELY DEGRADED")
        .arg(c.from)
        .arg(c.to > 0 ? QString::number(c.to) : QStringLiteral("end"))
        .arg(c.jitterMs)
        .arg(c.lossPct)
        .arg(c.popSkipPct);
}

namespace {
NetSimConfig &netSimStorage()
{
    // A static initializer runs once even when several threads arrive together, so the variable is
    // read and the warning logged a single time.
    static NetSimConfig config = [] {
        const NetSimConfig c = parseNetSim(qEnvironmentVariable("QUORBAVINTH_NETSIM"));
        if (c.active)
            qWarning().noquote() << netSimActiveText(c);
        return c;
    }();
    return config;
}
} // namespace

const NetSimConfig &netSimConfig()
{
    return netSimStorage();
}

void setNetSimConfigForTesting(const NetSimConfig &config)
{
    // The first use still reads the environment; the assignment then overwrites the result in
    // place, so references already handed out see the new values.
    netSimStorage() = config;
}

int playoutPopCount(bool clockRunning, qint64 nowMs, qint64 &lastTickMs)
{
    if (!clockRunning)
        return 1;
    int count = 1;
    // A lastTickMs below 1 means there was no earlier tick. From 1000 to 1065 ms, 65 / 20 gives 3
    // frames; to 1039 it gives 1, and the spare 19 ms are not carried over. A 200 ms stall still
    // gives 3.
    if (lastTickMs >= 1) {
        const qint64 n = (nowMs - lastTickMs) / 20;
        count = int(qBound<qint64>(qint64(1), n, qint64(3)));
    }
    lastTickMs = nowMs;
    return count;
}

namespace {
// Drawn from on the streaming thread; set by tests on the main thread.
std::mutex g_seededMutex;
std::optional<QRandomGenerator> g_seeded;
} // namespace

void seedNetSimRandomForTesting(quint32 seed)
{
    const std::lock_guard<std::mutex> lock(g_seededMutex);
    g_seeded.emplace(seed);
}

int boundedRandom(int n)
{
    if (n <= 0)
        return 0;
    quint32 r = 0;
    {
        const std::lock_guard<std::mutex> lock(g_seededMutex);
        r = g_seeded ? g_seeded->generate() : QRandomGenerator::global()->generate();
    }
    // Scales the 32-bit draw to the range: r * n / 2^32 stays below n because r is below 2^32. For
    // n = 100, a draw of 2^31 gives 50. The product needs 64 bits.
    return int((quint64(r) * quint64(n)) >> 32);
}

bool ControlQueue::enqueue(const QString &message)
{
    if (m_items.size() >= kCapacity)
        return false;
    m_items.append(message);
    return true;
}

QStringList ControlQueue::takeAll()
{
    QStringList out;
    // The swap hands over the messages in arrival order and leaves the queue empty, with its full
    // capacity free again.
    out.swap(m_items);
    return out;
}

QString redactWebRtcDebugLine(const QString &line)
{
    static const QRegularExpression userinfo(QStringLiteral("(turns?:(?://)?)[^@\\s/]+@"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression secret(
        QStringLiteral("((?:ice-pwd|pwd|password|passwd|credential)[\"']?(?:\\s*[:=]\\s*|\\s+)[\"']?)[^\\s\"',;)]+"),
        QRegularExpression::CaseInsensitiveOption);
    QString s = line;
    // Keeps the scheme and masks up to the "@", so "turn:bob:pw@host" becomes "turn:***@host". The
    // second pass turns "ice-pwd:abc" into "ice-pwd:***".
    s.replace(userinfo, QStringLiteral("\\1***@"));
    s.replace(secret, QStringLiteral("\\1***"));
    return s;
}

QString statsSummaryText(const MediaCounters &c, const JitterBuffer &jb)
{
    return QStringLiteral("sent %1 | recv %2 | played %3 | concealed %4 | reordered %5 | late %6 | dup %7 | cap-discarded %8")
        .arg(c.sent)
        .arg(c.received)
        .arg(jb.played())
        .arg(jb.concealed())
        .arg(jb.reordered())
        .arg(jb.late())
        .arg(jb.dup())
        .arg(jb.capDiscarded());
}

QString sessionEndedText(const MediaCounters &c, const JitterBuffer &jb)
{
    // Each arg call fills the lowest-numbered marker left, so the calls must follow the numbering.
    // %10 is read as one two-digit marker.
    return QStringLiteral("[webrtc] session ended — sent %1 | received %2 | played %3 | concealed %4 | reordered %5 | "
                          "late %6 | dup %7 | cap-discarded %8 | dropped (track closed) %9 | non-audio ignored %10")
        .arg(c.sent)
        .arg(c.received)
        .arg(jb.played())
        .arg(jb.concealed())
        .arg(jb.reordered())
        .arg(jb.late())
        .arg(jb.dup())
        .arg(jb.capDiscarded())
        .arg(c.dropped)
        .arg(c.nonAudioIgnored);
}
