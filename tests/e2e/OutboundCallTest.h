/*
 * Drives a call controller through complete outbound calls and checks each result from three
 * sides: the controller's own state, the backend's record of the call and the local call log. One
 * audio double serves as both microphone and speaker, producing a tone on a timer and measuring
 * what is played, so no sound hardware takes part. The constructor flag picks the transport, and
 * the data table picks who ends the call, if anyone answers. Each data row gets its own temporary
 * directory and backend process state, created before the controller objects and torn down after
 * them. Waiting checks keep the event loop running, which the timer and the network replies depend
 * on.
 */
#pragma once

#include "call/CallAudio.h"
#include "call/CallController.h"
#include "call/CallMediaTransport.h"
#include "call/webrtc/WebRtcTransport.h"
#include "services/DialerService.h"
#include "tests/e2e/E2eKit.h"

#include <QtMath>

namespace {

// A microphone that sends a steady 440 Hz tone in real time, and a speaker
// that keeps what it is asked to play.
class ToneAudio : public CallAudioSource, public CallAudioSink
{
public:
    ToneAudio()
    {
        // The interval is fixed and does not follow the arguments of startCapture(). It gives real
        // time when a frame lasts 20 ms, as with the defaults: 160 samples / 8000 Hz = 0.02 s.
        m_timer.setInterval(20);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The lambda holds a bare this; the connection ends with m_timer, which is a member and so
        // cannot outlive the object.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sendFrame(); });
    }

    void startCapture(int wireRate, int frameSamples, Handlers handlers) override
    {
        m_rate = wireRate;
        m_samples = frameSamples;
        m_handlers = std::move(handlers);
        ++captureStarts;
        m_timer.start();
    }
    // Dropping the handlers as well as stopping the timer releases whatever they captured, and
    // leaves sendFrame() nothing to call.
    void stopCapture() override
    {
        m_timer.stop();
        m_handlers = Handlers{};
    }
    // Muting leaves the timer running. sendFrame() then returns early, so framesSent and the
    // tone's phase stand still until unmuted.
    void setMuted(bool muted) override { m_muted = muted; }
    void startPlayback(int wireRate) override
    {
        playbackRate = wireRate;
        ++playbackStarts;
    }
    // Measures the block at once and keeps only the count and the loudest sample. Dividing by 2
    // turns bytes into whole samples, so a 320-byte block gives 160 and an odd last byte is
    // ignored. Widening to int before qAbs matters because 32768, the magnitude of the lowest
    // sample, does not fit in qint16.
    void playBlock(const QByteArray &pcm16) override
    {
        ++blocksPlayed;
        const auto *s = reinterpret_cast<const qint16 *>(pcm16.constData());
        for (qsizetype i = 0; i < pcm16.size() / 2; ++i)
            peakPlayed = qMax(peakPlayed, qAbs(int(s[i])));
    }
    // Nothing is ever queued here, since playBlock() handles each block as it arrives.
    void clearQueue() override {}
    void stopPlayback() override { playbackRate = 0; }

    int captureStarts = 0;
    int playbackStarts = 0;
    // Rate of the running playback, 0 while stopped; a check for 8000 therefore also shows that
    // playback has not been stopped.
    int playbackRate = 0;
    int framesSent = 0;
    int blocksPlayed = 0;
    int peakPlayed = 0;

private:
    void sendFrame()
    {
        if (m_muted || !m_handlers.frame || m_samples <= 0)
            return;
        // The buffer may start uninitialized because the loop below writes each of its samples.
        QByteArray pcm(m_samples * 2, Qt::Uninitialized);
        auto *s = reinterpret_cast<qint16 *>(pcm.data());
        // The phase runs on from frame to frame. A 20 ms frame holds 8.8 periods of 440 Hz, so
        // starting each frame at zero would put a jump in the wave at every boundary.
        for (int i = 0; i < m_samples; ++i, ++m_phase)
            s[i] = qint16(6000 * qSin(2 * M_PI * 440.0 * double(m_phase) / m_rate));
        ++framesSent;
        m_handlers.frame(pcm);
        // Each frame sent is also announced as speech, as the tone never pauses.
        if (m_handlers.speech)
            m_handlers.speech();
    }

    QTimer m_timer;
    Handlers m_handlers;
    int m_rate = 8000;
    int m_samples = 160;
    qint64 m_phase = 0;
    bool m_muted = false;
};

} // namespace

// An outbound call placed through the call controller, with the program's
// dialler service and store and a signed-in session, against the stand-in
// backend and its simulated customer; media over the media WebSocket or over
// WebRTC.
class OutboundCallTest : public QObject
{
    Q_OBJECT

public:
    explicit OutboundCallTest(bool webRtc)
        : m_webRtc(webRtc)
    {
    }

private:
    const bool m_webRtc;

    static constexpr const char *kOtp = "975310";

    // The sandbox works in a directory below root, so root is declared first: members are
    // destroyed in reverse order, the sandbox before its directory.
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<e2e::Sandbox> sandbox;

    // Interim lines are left out because their text may still change; only final customer lines
    // can be matched against a fixed sentence.
    static QStringList customerLines(const QVariantList &transcript)
    {
        QStringList out;
        for (const QVariant &v : transcript) {
            const QVariantMap line = v.toMap();
            if (line.value(QStringLiteral("speaker")).toString() == QLatin1String("Caller")
                && !line.value(QStringLiteral("interim")).toBool())
                out << line.value(QStringLiteral("text")).toString();
        }
        return out;
    }

    // Keeps the reports in the backend's order and keeps repeats, so comparing the list also
    // catches a doubled or misplaced report.
    QStringList reportedStatuses(const QString &callId) const
    {
        QStringList out;
        for (const QJsonValue &v : sandbox->state().value(QStringLiteral("reports")).toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value(QStringLiteral("call_id")).toString() == callId)
                out << r.value(QStringLiteral("CallStatus")).toString();
        }
        return out;
    }

private slots:
    // The bridge's WebRTC answer offers host candidates on 127.0.0.1; the ICE
    // agent gathers there too, so nothing leaves 127.0.0.1.
    void initTestCase() { WebRtcTransport::setLocalAddressesForTesting({QStringLiteral("127.0.0.1")}); }
    void init() { root = std::make_unique<QTemporaryDir>(); }
    // Qt Test runs this after every data row, failed ones included, so the next row starts with a
    // fresh backend.
    void cleanup()
    {
        sandbox.reset();
        root.reset();
    }

    void outboundCall_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("endedBy"); // "agent", "customer" or "" (the line is busy)
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QString>("status");        // the call's end status, in the call log
        QTest::addColumn<QString>("backendStatus"); // the backend's record
        const QStringList answered{"connecting", "ringing", "in-progress", "completed", "idle"};
        QTest::newRow("agent hangs up") << "+919800012345" << "agent" << answered << "completed" << "completed";
        QTest::newRow("customer hangs up") << "+919800067890" << "customer" << answered << "customer-disconnected"
                                           << "completed";
        // The busy row has no "in-progress" state, and its empty endedBy makes the test skip the
        // media checks.
        if (!m_webRtc)
            QTest::newRow("busy line") << "+919800011999" << ""
                                       << QStringList{"connecting", "ringing", "completed", "idle"} << "busy" << "busy";
    }
    void outboundCall()
    {
        QFETCH(QString, number);
        QFETCH(QString, endedBy);
        QFETCH(QStringList, states);
        QFETCH(QString, status);
        QFETCH(QString, backendStatus);
        const bool webRtc = m_webRtc;
        if (webRtc)
            QVERIFY2(defaultWebRtcHooks().create, "the call controller has no WebRTC transport");
        // The choice is made before the controller exists; webRtcLive() below confirms that the
        // call really took this transport.
        if (webRtc)
            qunsetenv("QUORBAVINTH_WEBRTC");
        else
            qputenv("QUORBAVINTH_WEBRTC", "0");

        sandbox = std::make_unique<e2e::Sandbox>();
        QString error;
        QVERIFY2(sandbox->start(root->path() + "/sandbox", {"--otp", kOtp, "--ring-seconds", "0.4"}, &error),
                 qPrintable(error));
        const e2e::Session session = e2e::signIn(*sandbox, QStringLiteral("+919833344455"), QString::fromLatin1(kOtp));
        QVERIFY(!session.authToken.isEmpty());

        // Must come before the first request, so that the dialler's traffic goes to the sandbox.
        Endpoints::overrideForTesting(sandbox->env());
        MeteredNetworkAccessManager nam;
        GraphQLClient gql(&nam);
        Store store;
        // The store is not handed the session, so this proves that it found the signed-in user by
        // itself.
        QCOMPARE(store.authId(), session.userId);
        store.setWrapupSeconds(0);
        DialerService dialer(&gql, &store);
        // Declared before the controller, which is given its address, and so destroyed after it.
        ToneAudio audio;
        CallController call(&dialer, &store);
        call.setAudioIo(&audio, &audio);
        CallTimings timings;
        timings.finishDelayMs = 300;
        call.setTimings(timings);

        // A caller line of the account.
        dialer.load(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialer.tokens().isEmpty(), 10000);
        const QString tokenId = dialer.tokens().first().toMap().value(QStringLiteral("id")).toString();
        QVERIFY(!tokenId.isEmpty());
        // Only growth is checked later, so entries already in the log do no harm.
        const int logBefore = store.callLog().size();

        QStringList seen;
        QString callId;
        // Connected before dial() so that the first state, "connecting", is recorded too. The
        // first non-empty call id is kept.
        connect(&call, &CallController::stateChanged, this, [&] {
            seen << call.state();
            if (callId.isEmpty() && !call.callId().isEmpty())
                callId = call.callId();
        });
        call.dial(number, tokenId, QString(), QString());
        // The 0.4 s ring time set above keeps this state up long enough for the polling to see it.
        QTRY_VERIFY_WITH_TIMEOUT(call.state() == QLatin1String("ringing"), 10000);
        callId = call.callId();
        QVERIFY(!callId.isEmpty());
        QCOMPARE(call.webRtcLive(), webRtc);
        if (!webRtc) {
            // The bridge acknowledges the wire format in its first message,
            // which comes after the socket's connect (and so after "ringing").
            QTRY_VERIFY_WITH_TIMEOUT(call.binaryWire(), 10000);
            QVERIFY(call.muLawWire());
        }
        QCOMPARE(call.wireRate(), 8000);
        QCOMPARE(sandbox->call(callId).value(QStringLiteral("phone_to")).toString(), number);

        if (!endedBy.isEmpty()) {
            // The customer answers and speaks; the transcript follows.
            QTRY_COMPARE_WITH_TIMEOUT(call.state(), QStringLiteral("in-progress"), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(customerLines(call.transcript()).contains(QStringLiteral("Hello? Yes, speaking.")),
                                     15000);
            // Audio both ways: the tone reached the bridge as speech, the
            // customer's voice reached the speaker.
            const QJsonObject media = sandbox->call(callId).value(QStringLiteral("media")).toObject();
            QCOMPARE(media.value(QStringLiteral("transport")).toString(),
                     webRtc ? QStringLiteral("webrtc") : QStringLiteral("websocket"));
            QCOMPARE(media.value(QStringLiteral("codec")).toString(),
                     webRtc ? QStringLiteral("pcmu") : QStringLiteral("ulaw"));
            // On failure the message shows how many tone frames were sent: 0 points to capture, a
            // large number to the transport.
            QVERIFY2(media.value(QStringLiteral("rx_frames")).toInt() >= 25, qPrintable(QString::number(audio.framesSent)));
            QVERIFY(media.value(QStringLiteral("rx_speech_frames")).toInt() >= 25);
            QVERIFY(media.value(QStringLiteral("tx_frames")).toInt() >= 25);
            QVERIFY(audio.blocksPlayed >= 25);
            // Silence would leave the peak at 0, so counting blocks alone would not prove that a
            // voice arrived.
            QVERIFY2(audio.peakPlayed > 1000, qPrintable(QString::number(audio.peakPlayed)));
            QCOMPARE(audio.playbackRate, 8000);
            QCOMPARE(reportedStatuses(callId), QStringList{QStringLiteral("in-progress")});

            if (endedBy == QLatin1String("agent")) {
                call.hangup();
            } else {
                QCOMPARE(sandbox->post(QStringLiteral("/sandbox/calls/%1/hangup").arg(callId)), 200);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(call.state(), QStringLiteral("idle"), 10000);
        QCOMPARE(seen, states);

        // The backend's record of the call.
        const QJsonObject row = sandbox->call(callId);
        // The backend's record may settle a little after the controller is idle, hence the wait.
        QTRY_COMPARE(sandbox->call(callId).value(QStringLiteral("call_status")).toString(), backendStatus);
        if (!endedBy.isEmpty()) {
            QCOMPARE(row.value(QStringLiteral("hang_up_source")).toString(), endedBy);
            const QJsonObject events = sandbox->call(callId)
                                           .value(QStringLiteral("media"))
                                           .toObject()
                                           .value(QStringLiteral("events"))
                                           .toObject();
            QVERIFY2(events.value(QStringLiteral("playedStream")).toInt() >= 1, "checkpoints were not answered");
            // Over WebRTC the control channel closes right after the agent's
            // "hangup" is queued on it, so the bridge may not see it; the
            // backend hang-up still ends the call for the agent.
            if (!webRtc)
                QCOMPARE(events.value(QStringLiteral("hangup")).toInt(), endedBy == QLatin1String("agent") ? 1 : 0);
            // The end report of an answered call says "completed" whoever ended it.
            QTRY_COMPARE(reportedStatuses(callId),
                         (QStringList{QStringLiteral("in-progress"), QStringLiteral("completed")}));
        } else {
            // A busy call is never answered, so not even a "completed" report is expected.
            QVERIFY(reportedStatuses(callId).isEmpty());
        }

        // The local call log.
        const QVariantList log = store.callLog();
        QCOMPARE(log.size(), logBefore + 1);
        // The newest entry comes first in the log.
        const QVariantMap entry = log.first().toMap();
        QCOMPARE(entry.value(QStringLiteral("id")).toString(), callId);
        QCOMPARE(entry.value(QStringLiteral("type")).toString(), QStringLiteral("outbound"));
        QCOMPARE(entry.value(QStringLiteral("number")).toString(), number);
        // The two records can differ: after a customer hang-up the log says
        // "customer-disconnected" while the backend says "completed".
        QCOMPARE(entry.value(QStringLiteral("status")).toString(), status);
        QVERIFY(QDateTime::fromString(entry.value(QStringLiteral("createdAt")).toString(), Qt::ISODateWithMs).isValid());
        QStringList said;
        for (const QVariant &v : entry.value(QStringLiteral("transcript")).toList()) {
            if (!v.toMap().value(QStringLiteral("agent")).toBool())
                said << v.toMap().value(QStringLiteral("content")).toString();
        }
        if (endedBy.isEmpty()) {
            QVERIFY(said.isEmpty());
            QCOMPARE(entry.value(QStringLiteral("duration")).toInt(), 0);
        } else {
            QVERIFY(said.contains(QStringLiteral("Hello? Yes, speaking.")));
            QVERIFY(entry.value(QStringLiteral("duration")).toInt() >= 1);
        }
    }
};
