#pragma once

// Pieces of the call-audio tests: a capture of the program's log lines, the
// test run's audio server, and simple signal measurements.

#include "call/audio/AudioDevices.h"
#include "core/Store.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <QtTest>

#include "tests/support/TestMain.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace quorbatest {

// Collects every log line while alive (and still passes it on).
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const { return m_lines; }
    QStringList matching(const QString &part) const
    {
        QStringList out;
        for (const QString &l : m_lines)
            if (l.contains(part))
                out.append(l);
        return out;
    }
    void clear() { m_lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current) {
            s_current->m_lines.append(message);
            if (s_current->m_previous)
                s_current->m_previous(type, context, message);
        }
    }
    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// The tests that need devices run against the audio server that the test
// script starts (PULSE_SERVER). Without that variable (a manual run without
// an audio server) they are skipped, except under scripts/test, where that
// fails; with it, missing devices are a failure.
#define QUORBA_REQUIRE_AUDIO_DEVICES()                                                                                 \
    do {                                                                                                               \
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))                                                               \
            QUORBA_SKIP_OR_FAIL("no PULSE_SERVER: run through scripts/test for the audio-server tests");              \
        QVERIFY2(!QMediaDevices::audioInputs().isEmpty(), "the audio server offers no input device");                  \
        QVERIFY2(!QMediaDevices::audioOutputs().isEmpty(), "the audio server offers no output device");                \
    } while (false)

// Streams this process has open on the audio server ("source-outputs" or
// "sink-inputs"); -1 when the server cannot be asked (no pactl, or pactl
// failed). A leak check fails on -1 under scripts/test (see
// QUORBA_VERIFY_NO_AUDIO_STREAMS) rather than passing for want of an answer.
inline int audioServerStreams(const char *kind)
{
    const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    if (pactl.isEmpty())
        return -1;
    QProcess p;
    p.start(pactl, {QStringLiteral("list"), QString::fromLatin1(kind)});
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        return -1;
    const QString own = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    return int(QString::fromUtf8(p.readAllStandardOutput()).count(own));
}

// Waits until this process holds no stream on the audio server. Where the
// server cannot be asked, a manual run skips the check; scripts/test fails.
#define QUORBA_VERIFY_NO_AUDIO_STREAMS()                                                                               \
    do {                                                                                                               \
        if (audioServerStreams("source-outputs") < 0) {                                                                \
            if (quorbatest::skipsFail())                                                                               \
                QFAIL("the audio server's streams cannot be listed (is pactl installed, and PULSE_SERVER reachable?)"); \
            qWarning("stream leak check not run: pactl is missing or the audio server did not answer");               \
            break;                                                                                                     \
        }                                                                                                              \
        QTRY_COMPARE(audioServerStreams("source-outputs"), 0);                                                         \
        QTRY_COMPARE(audioServerStreams("sink-inputs"), 0);                                                            \
    } while (false)

// Dominant frequency of 16-bit PCM by its zero crossings.
inline double crossingFrequency(const QByteArray &pcm16, int rate)
{
    const qsizetype n = pcm16.size() / 2;
    if (n < 2)
        return 0.0;
    const uchar *p = reinterpret_cast<const uchar *>(pcm16.constData());
    int crossings = 0;
    qint16 prev = qFromLittleEndian<qint16>(p);
    for (qsizetype i = 1; i < n; ++i) {
        const qint16 s = qFromLittleEndian<qint16>(p + 2 * i);
        if ((prev < 0) != (s < 0))
            ++crossings;
        prev = s;
    }
    return double(crossings) / 2.0 / (double(n) / rate);
}

inline double rmsOf(const QByteArray &pcm16)
{
    const qsizetype n = pcm16.size() / 2;
    if (n == 0)
        return 0.0;
    const uchar *p = reinterpret_cast<const uchar *>(pcm16.constData());
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const double s = qFromLittleEndian<qint16>(p + 2 * i);
        sum += s * s;
    }
    return std::sqrt(sum / double(n));
}

// The steady clock in microseconds: the moments the kit and the fake bridge
// note are on it.
inline qint64 steadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What was heard of a tone (PrivateSpeaker::toneHeard).
struct ToneHeard
{
    int pieces = 0;        // 10 ms pieces that carry the tone
    int expected = 0;      // the tone's length in 10 ms pieces
    int longestGapMs = -1; // between its first and last heard piece, less what the far end fell behind there (-1: none heard)
    qint64 firstMs = -1;   // its first sound after its first block left (-1: none heard)
    int farEndBehindMs = 0; // the most the far end fell behind its pace within 200 ms
    double share() const { return expected > 0 ? double(pieces) / expected : 0.0; }
    // Heard whole: at least 95 % of it, no gap over 40 ms, the first sound
    // within 200 ms. Under the sanitizers (scripts/test --sanitize), whose
    // build runs several times slower, the two times stretch with the
    // program's deadlines (QUORBA_TEST_DEADLINE_SCALE); the share does not.
    bool whole() const
    {
        static const double scale = [] {
            bool ok = false;
            const double v = qEnvironmentVariable("QUORBA_TEST_DEADLINE_SCALE").toDouble(&ok);
            return ok && v >= 1.0 ? v : 1.0;
        }();
        return share() >= 0.95 && longestGapMs >= 0 && longestGapMs <= 40 * scale && firstMs >= 0
            && firstMs <= 200 * scale;
    }
    QString text() const
    {
        return QStringLiteral("heard %1 of %2 pieces of 10 ms (%3 %), longest gap %4 ms (the far end fell behind "
                              "its pace by up to %5 ms), first sound %6 ms after the first block")
            .arg(pieces)
            .arg(expected)
            .arg(int(share() * 100))
            .arg(longestGapMs)
            .arg(farEndBehindMs)
            .arg(firstMs);
    }
};

// A speaker of the test's own on the test run's audio server, as an agent's
// desk has it: a plain null sink at 48000 Hz loaded for the test (and
// unloaded when done, with the desk's microphone, see devices()), so that no
// other test's audio mixes in, and what it
// plays read back from its monitor with parec (16-bit mono at 48000 Hz),
// every read stamped on the steady clock: what an agent would hear, and
// when, rather than what went into the speaker's stream.
//
// A recorder's latency holds the sink to it as well: one far longer than the
// call's stream lets the sink, idle before the call, render that far ahead,
// and a null sink plays a stream that comes later only once that lead has
// run out. The default, 40 ms, leaves the sink's pace to the call's stream.
// A second client (secondClientMs) plays silence into the sink at that
// latency, as another program on a desk often does.
class PrivateSpeaker
{
public:
    static constexpr int kRate = 48000;
    static constexpr qsizetype kPieceBytes = 2 * kRate / 100;

    ~PrivateSpeaker()
    {
        for (QProcess *p : {&m_recorder, &m_secondClient}) {
            p->kill();
            p->waitForFinished(3000);
        }
        for (auto m = m_modules.crbegin(); m != m_modules.crend(); ++m)
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), *m});
    }

    // Loads the sink and the microphone, waits until the platform lists
    // them, the second client plays into the sink and the recording of it has
    // begun; false (with the reason in `why`) when that fails.
    // The two ways a test listens to the speaker, as rows of its _data
    // function: a recorder that leaves the speaker's pace to the call's
    // stream, and a second client holding the speaker at 10 ms.
    static void addListenerRows()
    {
        QTest::addColumn<int>("recorderMs");
        QTest::addColumn<int>("secondClientMs");
        QTest::newRow("recorder at 40 ms") << 40 << 0;
        QTest::newRow("second client at 10 ms") << 10 << 10;
    }

    // start() with the current row of addListenerRows().
    bool startForRow(QString *why)
    {
        QFETCH(int, recorderMs);
        QFETCH(int, secondClientMs);
        return start(why, recorderMs, secondClientMs);
    }

    bool start(QString *why, int recorderLatencyMs = 40, int secondClientMs = 0)
    {
        const QString base = QStringLiteral("quorba_desk_%1_%2").arg(QCoreApplication::applicationPid()).arg(++s_count);
        m_name = base + QStringLiteral("_speaker");
        const QString feed = base + QStringLiteral("_micfeed");
        const QString mic = base + QStringLiteral("_mic");
        const QList<QStringList> modules = {
            {QStringLiteral("module-null-sink"), QStringLiteral("sink_name=%1").arg(m_name), QStringLiteral("rate=48000")},
            {QStringLiteral("module-null-sink"), QStringLiteral("sink_name=%1").arg(feed), QStringLiteral("rate=48000")},
            {QStringLiteral("module-sine"), QStringLiteral("sink=%1").arg(feed), QStringLiteral("frequency=440")},
            {QStringLiteral("module-remap-source"), QStringLiteral("source_name=%1").arg(mic),
             QStringLiteral("master=%1.monitor").arg(feed)}};
        for (const QStringList &module : modules) {
            QProcess pactl;
            pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + module);
            if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) {
                *why = QStringLiteral("pactl could not load %1: %2")
                           .arg(module.first(), QString::fromUtf8(pactl.readAllStandardError()));
                return false;
            }
            m_modules.append(QString::fromUtf8(pactl.readAllStandardOutput()).trimmed());
        }
        auto listed = [&] {
            for (const QAudioDevice &d : QMediaDevices::audioOutputs()) {
                if (d.id() == m_name.toUtf8())
                    m_device = d;
            }
            for (const QAudioDevice &d : QMediaDevices::audioInputs()) {
                if (d.id() == mic.toUtf8())
                    m_microphone = d;
            }
            return !m_device.isNull() && !m_microphone.isNull();
        };
        if (!QTest::qWaitFor(listed, 5000)) {
            *why = QStringLiteral("the loaded sink or microphone is not listed");
            return false;
        }
        if (secondClientMs > 0) {
            m_secondClient.start(QStringLiteral("pacat"),
                                 {QStringLiteral("--playback"), QStringLiteral("--device=%1").arg(m_name),
                                  QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                  QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=%1").arg(secondClientMs),
                                  QStringLiteral("/dev/zero")});
            if (!m_secondClient.waitForStarted(5000) || !QTest::qWaitFor([&] { return streamsOnSink() >= 1; }, 5000)) {
                *why = QStringLiteral("the second client does not play into the sink");
                return false;
            }
        }
        QObject::connect(&m_recorder, &QProcess::readyReadStandardOutput, &m_recorder, [this] { read(); });
        m_recorder.start(QStringLiteral("parec"),
                         {QStringLiteral("--device=%1.monitor").arg(m_name), QStringLiteral("--format=s16le"),
                          QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                          QStringLiteral("--latency-msec=%1").arg(recorderLatencyMs)});
        if (!m_recorder.waitForStarted(5000) || !QTest::qWaitFor([&] { return !heard().isEmpty(); }, 5000)) {
            *why = QStringLiteral("parec records nothing of the sink's monitor");
            return false;
        }
        return true;
    }

    const QAudioDevice &device() const { return m_device; }
    QString name() const { return m_name; }

    // Everything heard since the recording began.
    const QByteArray &heard()
    {
        read();
        return m_pcm;
    }

    // The level above which a 10 ms piece counts as the test's tone.
    static constexpr double kToneRms = 3000.0;
    // How long the speaker may stay quiet, beyond a stall of the far end,
    // while it starts again (toneHeard).
    static constexpr int kResumeMs = 60;

    // How many 10 ms pieces heard so far carry a tone (loud, whatever its pitch).
    int tonePieces()
    {
        loudPieces();
        return int(std::count(m_loud.cbegin(), m_loud.cend(), true));
    }
    // The tone has been heard, and the last 300 ms were quiet again. (Each
    // piece is looked at once, so that waiting for this costs the thread that
    // plays the audio next to nothing.)
    bool toneHeardThenQuiet()
    {
        const QList<bool> &loud = loudPieces();
        if (loud.size() <= 30 || !m_anyLoud)
            return false;
        return std::none_of(loud.cend() - 30, loud.cend(), [](bool l) { return l; });
    }
    // The median pitch of the pieces with the tone (a piece cut by a gap
    // counts as one outlier, not as a shift of the whole).
    double toneFrequency()
    {
        const QByteArray tone = tonePart(heard());
        QList<double> f;
        for (qsizetype at = 0; at + kPieceBytes <= tone.size(); at += kPieceBytes)
            f.append(crossingFrequency(tone.mid(at, kPieceBytes), kRate));
        std::sort(f.begin(), f.end());
        return f.isEmpty() ? 0.0 : f.at(f.size() / 2);
    }

    // What was heard of a tone at `frequency` whose 20 ms blocks left the
    // far end at the moments sentAtUs (steady clock): each 10 ms piece
    // counts when it is loud and at the tone's pitch (within 10 %). A gap
    // counts less what the far end itself fell behind its pace around the
    // block whose sound ends it (a far end that stalls leaves a gap whatever
    // the speaker does; nothing of the tone is lost, so the pieces heard
    // before a gap count its place).
    ToneHeard toneHeard(const QList<qint64> &sentAtUs, double frequency)
    {
        const QByteArray &pcm = heard();
        ToneHeard h;
        h.expected = int(sentAtUs.size()) * 2;
        if (sentAtUs.isEmpty())
            return h;
        // How far behind its pace the far end was by each block (its longest
        // delay so far), and how much of that it fell behind within 200 ms.
        QList<qint64> behind;
        qint64 most = std::numeric_limits<qint64>::min();
        for (qsizetype k = 0; k < sentAtUs.size(); ++k)
            behind.append(most = std::max(most, sentAtUs.at(k) - qint64(k) * 20000));
        auto fellBehindMs = [&](qsizetype at) {
            const qsizetype last = behind.size() - 1;
            return int((behind.at(std::clamp<qsizetype>(at + 10, 0, last)) - behind.at(std::clamp<qsizetype>(at - 10, 0, last)))
                       / 1000);
        };
        for (qsizetype k = 0; k < behind.size(); ++k)
            h.farEndBehindMs = std::max(h.farEndBehindMs, fellBehindMs(k));
        int first = -1;
        int run = 0;
        int gap = 0;
        const int pieces = int(pcm.size() / kPieceBytes);
        for (int i = 0; i < pieces; ++i) {
            const QByteArray piece = pcm.mid(i * kPieceBytes, kPieceBytes);
            const bool tone = rmsOf(piece) > kToneRms
                && std::abs(crossingFrequency(piece, kRate) - frequency) <= frequency / 10;
            if (!tone) {
                ++run;
                continue;
            }
            if (first >= 0 && run > 0) {
                int own = fellBehindMs(h.pieces / 2);
                // Once the far end sends again, the speaker's stream plays
                // only when it holds its pre-buffer again (40 ms).
                if (own >= 20)
                    own += kResumeMs;
                gap = std::max(gap, run * 10 - own);
            }
            run = 0;
            first = first < 0 ? i : first;
            ++h.pieces;
        }
        if (first < 0)
            return h;
        h.longestGapMs = std::max(gap, 0);
        // From the first block, less what the far end fell behind over its
        // first three.
        const qint64 sinceFirst = momentOf(qint64(first) * kPieceBytes / 2) - sentAtUs.first();
        const qint64 late = behind.at(std::min<qsizetype>(2, behind.size() - 1)) - sentAtUs.first();
        h.firstMs = std::min(sinceFirst, std::max<qint64>(sinceFirst - late, 0)) / 1000;
        return h;
    }

    // The buffer latency the audio server reports for this process's stream
    // into the sink, in microseconds: what the stream holds that the sink has
    // not taken yet (-1 when there is no such stream).
    qint64 serverBufferLatencyUs() const
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
        if (!p.waitForFinished(5000))
            return -1;
        const QString own = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
        const QStringList inputs = QString::fromUtf8(p.readAllStandardOutput()).split(QStringLiteral("Sink Input #"));
        const QString sink = QStringLiteral("Sink: %1\n").arg(sinkIndex());
        for (const QString &input : inputs) {
            if (!input.contains(own) || !input.contains(sink))
                continue;
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Buffer Latency: (\\d+) usec")).match(input);
            if (m.hasMatch())
                return m.captured(1).toLongLong();
        }
        return -1;
    }

    // How far ahead of the present the sink has rendered, in microseconds
    // (-1 when it cannot be read).
    qint64 sinkLatencyUs() const
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
        if (!p.waitForFinished(5000))
            return -1;
        for (const QString &sink : QString::fromUtf8(p.readAllStandardOutput()).split(QStringLiteral("Sink #"))) {
            if (!sink.contains(QStringLiteral("Name: %1\n").arg(m_name)))
                continue;
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Latency: (\\d+) usec")).match(sink);
            if (m.hasMatch())
                return m.captured(1).toLongLong();
        }
        return -1;
    }

    // The desk's microphone and speaker, as the device list a call opens
    // (taken over by the AudioDevices it is given to). The microphone is the
    // monitor of a null sink a sine generator plays into, remapped as a
    // source: it hands its audio over as it comes, as a device does.
    AudioDeviceSource *devices() const
    {
        class Source : public AudioDeviceSource
        {
        public:
            Source(const QAudioDevice &microphone, const QAudioDevice &speaker)
                : m_in{microphone.id(), microphone.description(), microphone}
                , m_out{speaker.id(), speaker.description(), speaker}
            {
            }
            QList<AudioDeviceInfo> inputs() const override { return {m_in}; }
            QList<AudioDeviceInfo> outputs() const override { return {m_out}; }
            AudioDeviceInfo defaultInput() const override { return m_in; }
            AudioDeviceInfo defaultOutput() const override { return m_out; }

        private:
            AudioDeviceInfo m_in;
            AudioDeviceInfo m_out;
        };
        return new Source(m_microphone, m_device);
    }

private:
    // Whether each whole 10 ms piece heard so far is loud, looked at once each.
    const QList<bool> &loudPieces()
    {
        const QByteArray &pcm = heard();
        for (qsizetype at = m_loud.size() * kPieceBytes; at + kPieceBytes <= pcm.size(); at += kPieceBytes) {
            const bool loud = rmsOf(pcm.mid(at, kPieceBytes)) > kToneRms;
            m_anyLoud = m_anyLoud || loud;
            m_loud.append(loud);
        }
        return m_loud;
    }

    void read()
    {
        const QByteArray more = m_recorder.readAllStandardOutput();
        if (more.isEmpty())
            return;
        m_pcm += more;
        m_reads.append({m_pcm.size() / 2, steadyNowUs()});
    }

    // When the sample at `index` was made: the last sample of a read was
    // made just before the read came (read by read, since a sink that
    // renders ahead hands its monitor long stretches at once).
    qint64 momentOf(qint64 index) const
    {
        for (const auto &[samples, arrived] : m_reads) {
            if (samples > index)
                return arrived - (samples - 1 - index) * 1000000 / kRate;
        }
        return steadyNowUs();
    }

    QString sinkIndex() const
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
        p.waitForFinished(5000);
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() > 1 && f.at(1) == m_name)
                return f.at(0);
        }
        return QString();
    }

    int streamsOnSink() const
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        p.waitForFinished(5000);
        const QString index = sinkIndex();
        int n = 0;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            n += f.size() > 1 && f.at(1) == index;
        }
        return n;
    }

    // The 10 ms pieces of `pcm16` that carry a tone, joined.
    static QByteArray tonePart(const QByteArray &pcm16)
    {
        QByteArray tone;
        for (qsizetype at = 0; at + kPieceBytes <= pcm16.size(); at += kPieceBytes) {
            const QByteArray piece = pcm16.mid(at, kPieceBytes);
            if (rmsOf(piece) > kToneRms)
                tone += piece;
        }
        return tone;
    }

    static inline int s_count = 0;
    QString m_name;
    QStringList m_modules;
    QAudioDevice m_device;
    QAudioDevice m_microphone;
    QProcess m_recorder;
    QProcess m_secondClient;
    QByteArray m_pcm;
    QList<bool> m_loud;
    bool m_anyLoud = false;
    QList<QPair<qint64, qint64>> m_reads; // (samples recorded so far, steady-clock µs when they came)
};

// A private speaker with the device list that chooses it (the saved choice
// of a store of its own), for an audio path opened on it.
struct PrivateDesk
{
    PrivateSpeaker speaker;
    Store store;
    std::unique_ptr<AudioDevices> devices;

    bool start(QString *why, int recorderLatencyMs = 40, int secondClientMs = 0)
    {
        if (!speaker.start(why, recorderLatencyMs, secondClientMs))
            return false;
        devices = std::make_unique<AudioDevices>(&store, speaker.devices());
        return true;
    }
};

} // namespace quorbatest
