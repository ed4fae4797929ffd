#pragma once

// Pieces of the call-audio tests: a capture of the program's log lines, the
// test run's audio server, and simple signal measurements.

#include "call/audio/AudioDevices.h"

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

#include <algorithm>
#include <cmath>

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

// A speaker of the test's own on the test run's audio server: a null sink
// loaded for it (and unloaded when done), so that no other test's audio mixes
// in, and what it plays read back from its monitor with parec (16-bit mono at
// 48000 Hz): what an agent would hear, rather than what went into the
// speaker's stream. The recording asks for a long latency so that it leaves
// the sink's latency to the streams played into it (a recording at 20 ms holds
// the sink to 20 ms, and one without a latency of its own stalls the server's
// timing reports to those streams for most of a second).
class PrivateSpeaker
{
public:
    static constexpr int kRate = 48000;
    static constexpr qsizetype kPieceBytes = 2 * kRate / 100;

    ~PrivateSpeaker()
    {
        m_recorder.kill();
        m_recorder.waitForFinished(3000);
        if (!m_module.isEmpty())
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
    }

    // Loads the sink, waits until the platform lists it and the recording of
    // it has begun; false (with the reason in `why`) when that fails.
    bool start(QString *why)
    {
        const QString name = QStringLiteral("quorba_speaker_%1").arg(QCoreApplication::applicationPid());
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                              QStringLiteral("sink_name=%1").arg(name)});
        if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) {
            *why = QStringLiteral("pactl could not load a null sink: ") + QString::fromUtf8(pactl.readAllStandardError());
            return false;
        }
        m_module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        auto listed = [&] {
            for (const QAudioDevice &d : QMediaDevices::audioOutputs()) {
                if (d.id() == name.toUtf8())
                    m_device = d;
            }
            return !m_device.isNull();
        };
        if (!QTest::qWaitFor(listed, 5000)) {
            *why = QStringLiteral("the loaded sink is not listed");
            return false;
        }
        m_recorder.start(QStringLiteral("parec"),
                         {QStringLiteral("--device=%1.monitor").arg(name), QStringLiteral("--format=s16le"),
                          QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                          QStringLiteral("--latency-msec=1000")});
        if (!m_recorder.waitForStarted(5000) || !QTest::qWaitFor([&] { return !heard().isEmpty(); }, 5000)) {
            *why = QStringLiteral("parec records nothing of the sink's monitor");
            return false;
        }
        return true;
    }

    const QAudioDevice &device() const { return m_device; }

    // Everything heard since the recording began.
    const QByteArray &heard()
    {
        m_pcm += m_recorder.readAllStandardOutput();
        return m_pcm;
    }

    // The level above which a 10 ms piece counts as the test's tone.
    static constexpr double kToneRms = 3000.0;

    // How many 10 ms pieces heard so far carry the tone.
    int tonePieces() { return int(tonePart(heard()).size() / kPieceBytes); }
    // The tone has been heard, and the last 300 ms were quiet again.
    bool toneHeardThenQuiet()
    {
        const QByteArray &pcm = heard();
        const qsizetype quiet = 2 * kRate * 3 / 10;
        return pcm.size() > quiet && tonePieces() > 0 && tonePart(pcm.right(quiet)).isEmpty();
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

    // The platform's microphone and this speaker, as the device list a call
    // opens (taken over by the AudioDevices it is given to).
    AudioDeviceSource *devices() const
    {
        class Source : public AudioDeviceSource
        {
        public:
            explicit Source(const QAudioDevice &speaker)
                : m_in{QByteArray("mic"), QStringLiteral("Microphone"), QMediaDevices::defaultAudioInput()}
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
        return new Source(m_device);
    }

private:
    // The 10 ms pieces of `pcm16` that carry the tone, joined.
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

    QString m_module;
    QAudioDevice m_device;
    QProcess m_recorder;
    QByteArray m_pcm;
};

} // namespace quorbatest
