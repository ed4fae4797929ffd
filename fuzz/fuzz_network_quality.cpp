// The network-quality window fed any run of probe results (connect times and
// failures): the figures always follow the last six samples, two failures in
// a row read offline, and the level and its signals agree with the figures.
#include "core/NetworkQuality.h"
#include "fuzz/FuzzCommon.h"

#include <QList>

#include <cstdlib>

namespace {

struct Model
{
    QList<int> window;
    QString level;
    int rtt = 0;
    int jitter = 0;
    int failures = 0;
};

NetworkQuality &quality()
{
    // Never probes: the first probe's answer waits in the event queue, which
    // this target never runs, and no further probe starts while it is due.
    static NetworkQuality *q = new NetworkQuality(QStringLiteral("127.0.0.1"), 9, nullptr, 3600000, 3600000, 3600000);
    return *q;
}

// Element by element: Qt's QList<int> == hands memcmp a null pointer for an
// empty list, which UBSan reports.
bool sameWindow(const QList<int> &a, const QList<int> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i))
            return false;
    return true;
}

int sampleFrom(fuzz::Input &in)
{
    const quint8 kind = in.byte();
    switch (kind % 8) {
    case 0:
    case 1: return -1;
    case 2: return in.byte();           // a near host
    case 3: return 100 + in.byte() * 2; // around the thresholds
    case 4: return int(in.u16());
    case 5: return int((quint32(in.u16()) << 16) | in.u16()) & 0x7fffffff;
    case 6: return 150 + (in.byte() % 3) - 1;
    default: return 300 + (in.byte() % 3) - 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApp();
    NetworkQuality &q = quality();
    // A known start: two failures read offline with an empty window.
    q.recordSample(-1);
    q.recordSample(-1);
    FUZZ_CHECK(q.level() == QLatin1String("offline") && q.window().isEmpty(), "two failures read offline");
    Model m{{}, QStringLiteral("offline"), 0, 0, 2};

    int changes = 0;
    QStringList levelSignals;
    const auto c1 = QObject::connect(&q, &NetworkQuality::changed, [&changes] { ++changes; });
    const auto c2 = QObject::connect(&q, &NetworkQuality::levelChanged,
                                     [&levelSignals](const QString &l) { levelSignals.append(l); });

    fuzz::Input in(data, size);
    int steps = 0;
    while (!in.atEnd() && steps++ < 256) {
        const int sample = sampleFrom(in);
        const QString before = m.level;
        changes = 0;
        levelSignals.clear();
        q.recordSample(sample);

        bool changed = false;
        if (sample >= 0) {
            m.failures = 0;
            m.window.append(sample);
            if (m.window.size() > NetworkQuality::kWindow)
                m.window.removeFirst();
            qint64 sum = 0;
            for (int v : m.window)
                sum += v;
            m.rtt = int(sum / m.window.size());
            qint64 dev = 0;
            for (int v : m.window)
                dev += std::llabs(qint64(v) - m.rtt);
            m.jitter = int(dev / m.window.size());
            m.level = (m.rtt <= 150 && m.jitter <= 30) ? QStringLiteral("good")
                : (m.rtt > 300 || m.jitter > 60)        ? QStringLiteral("poor")
                                                        : QStringLiteral("fair");
            changed = true;
        } else if (++m.failures >= 2) {
            m.window.clear();
            m.rtt = 0;
            m.jitter = 0;
            m.level = QStringLiteral("offline");
            changed = true;
        }

        FUZZ_CHECK(sameWindow(q.window(), m.window), "the window holds the last six connect times");
        FUZZ_CHECK(q.window().size() <= NetworkQuality::kWindow, "at most six samples");
        FUZZ_CHECK(q.rttMs() == m.rtt, "rtt is the window's mean");
        FUZZ_CHECK(q.jitterMs() == m.jitter, "jitter is the mean absolute deviation");
        FUZZ_CHECK(q.rttMs() >= 0 && q.jitterMs() >= 0, "figures are never negative");
        FUZZ_CHECK(q.level() == m.level, "the level follows the figures");
        FUZZ_CHECK(changes == (changed ? 1 : 0), "changed once per sample that moved the figures");
        if (m.level != before)
            FUZZ_CHECK(levelSignals == QStringList{m.level}, "levelChanged once with the new level");
        else
            FUZZ_CHECK(levelSignals.isEmpty(), "no levelChanged without a new level");

        const int bars = q.bars();
        FUZZ_CHECK(bars >= 0 && bars <= 4, "bars in 0..4");
        if (m.level == QLatin1String("good"))
            FUZZ_CHECK(bars == 4, "good shows four bars");
        else if (m.level == QLatin1String("fair"))
            FUZZ_CHECK(bars == 3, "fair shows three bars");
        else if (m.level == QLatin1String("poor"))
            FUZZ_CHECK(bars == (m.rtt <= 600 ? 2 : 1), "poor shows two bars, one above 600 ms");
        else
            FUZZ_CHECK(bars == 0, "offline shows none");
        FUZZ_CHECK(!q.label().isEmpty() && !q.detail().isEmpty(), "label and detail are never empty");
        if (m.level != QLatin1String("offline"))
            FUZZ_CHECK(q.detail().startsWith(QStringLiteral("Latency %1 ms · jitter %2 ms").arg(m.rtt).arg(m.jitter)),
                       "the detail names the figures");
    }
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return 0;
}
