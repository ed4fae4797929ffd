// The in-call controls and the call's audio figures against the fake bridge,
// with scripted audio: hold and its confirmation check, mute and its log,
// merge, the speaker indicator, bandwidth figures, the audio tick with the
// echo canceller's starvation check, the received-audio dump and the order
// of the media teardown.

#include "tests/call/AudioTestKit.h"
#include "tests/call/CallTestKit.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QSignalSpy>

#include <tuple>
#include <QWebSocket>

using namespace quorbatest;

namespace {

// Scripted audio that also reports counters like the device audio does, and
// records the order in which the teardown reaches it.
class MonitoredAudio : public ScriptedAudio, public CallAudioMonitor
{
public:
    CallAudioCounters counters;
    int counterResets = 0;
    int rebuilds = 0;
    int lastSeconds = -1;
    QStringList steps;
    std::function<void(int seconds)> onSecond;
    std::function<void()> onSinkStop;

    CallAudioCounters audioCounters() const override { return counters; }
    void resetCallCounters() override
    {
        ++counterResets;
        counters.droppedBlocks = 0;
        counters.sinkRestarts = 0;
    }
    void setCallSeconds(int seconds) override
    {
        lastSeconds = seconds;
        if (onSecond)
            onSecond(seconds);
    }
    void rebuildEchoCanceller() override
    {
        ++rebuilds;
        counters.capturedFrames = 0;
        counters.referenceFrames = 0;
        counters.underruns = 0;
    }
    void shutdownEchoCanceller() override
    {
        steps.append(QStringLiteral("canceller"));
        counters.echoCancellerActive = false;
    }
    void stopCapture() override
    {
        steps.append(QStringLiteral("capture"));
        ScriptedAudio::stopCapture();
    }
    void stopSilencePump() override { steps.append(QStringLiteral("pump")); }
    void stopPlayback() override
    {
        steps.append(QStringLiteral("sink"));
        if (onSinkStop)
            onSinkStop();
        ScriptedAudio::stopPlayback();
    }
};

// Records merge requests; the test completes them.
struct MergeBackend : FakeCallBackend
{
    struct Merge
    {
        QString callId, number, tokenId;
        MergeCallback callback;
    };
    QList<Merge> merges;
    void mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                       MergeCallback callback) override
    {
        merges.append({callId, number, tokenId, std::move(callback)});
    }
};

QString rxDumpPath()
{
    return QDir::temp().filePath(QStringLiteral("rx-dump.wav"));
}

quint32 le32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData()) + at);
}

} // namespace

class TestCallControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;
    MonitoredAudio audio;
    MergeBackend backend;
    // The hold confirmation's time-outs, run by the tests themselves.
    HeldWaits waits;

    CallController *call() const { return rig->call.get(); }

    void setTimings(const std::function<void(CallTimings &)> &change)
    {
        CallTimings t = fastTimings();
        t.holdConfirmMs = 300;
        t.statusPollMs = 60000;
        t.noAnswerMs = 20000;
        change(t);
        call()->setTimings(t);
    }

    void connectedCall(const QString &codec = QStringLiteral("ulaw"))
    {
        rig->bridge.setWireAckCodec(codec);
        const int before = rig->bridge.connectionCount();
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        QVERIFY(QTest::qWaitFor([&] { return rig->bridge.connectionCount() > before && audio.capturing; }, 5000));
        if (!codec.isEmpty())
            QTRY_VERIFY(call()->binaryWire());
    }

    void answer()
    {
        rig->bridge.sendBinary(packMediaFrame(2, 1, mulawEncode(toneFrame(160))));
        QTRY_COMPARE(call()->state(), QStringLiteral("in-progress"));
    }

private slots:
    void initTestCase()
    {
        // Read once per process, at the first received block.
        qputenv("QUORBAVINTH_DUMP_RX", rxDumpPath().toLocal8Bit());
    }

    void init()
    {
        rig = std::make_unique<CallRig>();
        audio = MonitoredAudio();
        backend.merges.clear();
        call()->setAudioIo(&audio, &audio);
        call()->setBackend(&backend);
        setTimings([](CallTimings &) {});
        waits.attach(call(), {QStringLiteral("holdConfirm")});
    }

    void cleanup()
    {
        rig.reset();
        qunsetenv("QUORBAVINTH_WEBRTC");
    }

    // --- hold ---

    void twoHoldRequestsSendOneEventAndAnUnconfirmedHoldFails()
    {
        connectedCall();
        QSignalSpy failed(call(), &CallController::holdFailed);
        QSignalSpy conference(call(), &CallController::conferenceChanged);
        call()->setOthersOnHold(true);
        call()->setOthersOnHold(true);
        QVERIFY(call()->holdPending());
        QCOMPARE(conference.size(), 1);
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("hold")),
                     QStringList{QStringLiteral("{\"event\":\"hold\"}")});

        QCOMPARE(failed.size(), 0);
        QCOMPARE(waits.count(QStringLiteral("holdConfirm")), 1);
        QCOMPARE(waits.waits.first().ms, 300);
        QVERIFY(waits.runNext(QStringLiteral("holdConfirm")));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Hold isn’t available on this call"));
        QVERIFY(!call()->holdPending());
        QVERIFY(!call()->othersHeld());
        QCOMPARE(rig->bridge.eventsNamed(QStringLiteral("hold")).size(), 1);

        // Resume with nothing held is no request at all.
        call()->setOthersOnHold(false);
        QVERIFY(!call()->holdPending());
    }

    void confirmedHoldDoesNotFail()
    {
        connectedCall();
        QSignalSpy failed(call(), &CallController::holdFailed);
        call()->toggleHold();
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("hold")).size(), 1);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"holdChanged\",\"held\":true}"));
        QTRY_VERIFY(call()->othersHeld());
        QVERIFY(!call()->holdPending());
        QVERIFY(waits.runNext(QStringLiteral("holdConfirm")));
        QCOMPARE(failed.size(), 0);

        call()->toggleHold();
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("unhold")).size(), 1);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"holdChanged\"}"));
        QTRY_VERIFY(!call()->othersHeld());
        QVERIFY(!call()->holdPending());
    }

    void staleCheckNeverFailsALaterRequest()
    {
        connectedCall();
        QSignalSpy failed(call(), &CallController::holdFailed);
        // Hold, confirmed; resume, confirmed; hold again, unanswered - all
        // while the first request's check is still to come.
        call()->setOthersOnHold(true);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"holdChanged\",\"held\":true}"));
        QTRY_VERIFY(call()->othersHeld());
        call()->setOthersOnHold(false);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"holdChanged\",\"held\":false}"));
        QTRY_VERIFY(!call()->othersHeld());
        call()->setOthersOnHold(true);
        QVERIFY(call()->holdPending());

        // The first and second checks come and go; the third request is still pending.
        QCOMPARE(waits.count(QStringLiteral("holdConfirm")), 3);
        QVERIFY(waits.runNext(QStringLiteral("holdConfirm")));
        QVERIFY(waits.runNext(QStringLiteral("holdConfirm")));
        QCOMPARE(failed.size(), 0);
        QVERIFY(call()->holdPending());
        // Its own check reports it.
        QVERIFY(waits.runNext(QStringLiteral("holdConfirm")));
        QCOMPARE(failed.size(), 1);
        QVERIFY(!call()->holdPending());
    }

    void holdWithoutLiveTransportOnlyWarns()
    {
        QSignalSpy conference(call(), &CallController::conferenceChanged);
        QSignalSpy failed(call(), &CallController::holdFailed);
        QTest::ignoreMessage(QtWarningMsg, "[Call] hold ignored — WS not connected");
        call()->setOthersOnHold(true);
        QVERIFY(!call()->holdPending());
        QCOMPARE(conference.size(), 0);
        QCOMPARE(waits.count(QStringLiteral("holdConfirm")), 0); // no check to come
        QCOMPARE(failed.size(), 0);
    }

    void holdTravelsOnTheDataChannelUnderWebRtc()
    {
        rig->useWebRtc();
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        QVERIFY(rig->transport());
        rig->transport()->connectNow();
        call()->setOthersOnHold(true);
        QCOMPARE(rig->transport()->controls, QStringList{QStringLiteral("{\"event\":\"hold\"}")});
        QCOMPARE(rig->bridge.connectionCount(), 0);
    }

    // --- mute ---

    void muteLogCarriesTheAudioCounters()
    {
        LogCapture log;
        audio.counters.capturedFrames = 12;
        audio.counters.referenceFrames = 34;
        audio.counters.underruns = 5;
        audio.counters.droppedBlocks = 2;
        audio.counters.sinkRestarts = 1;
        QSignalSpy muted(call(), &CallController::mutedChanged);
        call()->toggleMute();
        QVERIFY(call()->muted());
        QVERIFY(audio.muted);
        QCOMPARE(muted.size(), 1);
        QCOMPARE(log.matching(QStringLiteral("[Audio] MUTE")),
                 QStringList{QStringLiteral(
                     "[Audio] MUTE ON (#1) at 0s — captured=12 ref=34 underruns=5 dropped=2 sinkRestarts=1")});
    }

    void callStartedMutedSendsNothingAndItsTeardownUnmutes()
    {
        call()->toggleMute();
        connectedCall();
        QVERIFY(audio.muted);
        audio.pushFrame(toneFrame(160));
        audio.speak();
        QCOMPARE(call()->speaker(), QStringLiteral("none"));
        call()->toggleMute();
        audio.pushFrame(toneFrame(160));
        QTRY_COMPARE(rig->bridge.connection().binaries.size(), 1);

        LogCapture log;
        call()->toggleMute();
        QCOMPARE(log.matching(QStringLiteral("[Audio] MUTE ON (#2)")).size(), 1);
        call()->hangup();
        QVERIFY(!call()->muted());
        QVERIFY(!audio.muted);

        // The next call counts its own mute changes.
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        connectedCall();
        log.clear();
        call()->toggleMute();
        QCOMPARE(log.matching(QStringLiteral("[Audio] MUTE ON (#1)")).size(), 1);
    }

    // --- merge ---

    void mergePreconditions_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QString>("tokenId");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank number") << QStringLiteral("   ") << true << QStringLiteral("tok-9")
                                      << QStringLiteral("Enter a number to add");
        QTest::newRow("no call") << QStringLiteral("+4401") << false << QStringLiteral("tok-9")
                                 << QStringLiteral("No active call to merge into");
        QTest::newRow("no caller line") << QStringLiteral("+4401") << true << QString()
                                        << QStringLiteral("No calling number selected");
    }

    void mergePreconditions()
    {
        QFETCH(QString, number);
        QFETCH(bool, inCall);
        QFETCH(QString, tokenId);
        QFETCH(QString, message);
        rig->store->setLastTokenId(tokenId);
        if (inCall)
            connectedCall();
        QSignalSpy failed(call(), &CallController::mergeFailed);
        call()->mergeParticipant(number);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), message);
        QVERIFY(!call()->merging());
        QVERIFY(backend.merges.isEmpty());
    }

    void mergeRequestAndItsOutcomes()
    {
        rig->store->setLastTokenId(QStringLiteral("tok-9"));
        connectedCall();
        QSignalSpy failed(call(), &CallController::mergeFailed);
        call()->mergeParticipant(QStringLiteral("  +4401  "));
        QVERIFY(call()->merging());
        call()->mergeParticipant(QStringLiteral("+4402")); // ignored while one is under way
        QCOMPARE(backend.merges.size(), 1);
        QCOMPARE(backend.merges.at(0).callId, QStringLiteral("c1"));
        QCOMPARE(backend.merges.at(0).number, QStringLiteral("+4401"));
        QCOMPARE(backend.merges.at(0).tokenId, QStringLiteral("tok-9"));
        backend.merges.at(0).callback(true, QString());
        QVERIFY(!call()->merging());
        QCOMPARE(failed.size(), 0);

        call()->mergeParticipant(QStringLiteral("+4402"));
        backend.merges.at(1).callback(false, QString());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Could not add +4402 to the call"));

        call()->mergeParticipant(QStringLiteral("+4403"));
        backend.merges.at(2).callback(false, QStringLiteral("Participant busy"));
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("Participant busy"));
    }

    void mergeInWrapupAndAReplyAfterTheCall()
    {
        rig->store->setLastTokenId(QStringLiteral("tok-9"));
        rig->store->setWrapupSeconds(30);
        connectedCall();
        call()->hangup();
        QCOMPARE(call()->state(), QStringLiteral("completed"));
        // During wrap-up the call id is still set: the request goes out.
        call()->mergeParticipant(QStringLiteral("+4401"));
        QCOMPARE(backend.merges.size(), 1);
        QVERIFY(call()->merging());

        // The call finishes before the reply: merging ends with the call and
        // the late reply changes nothing.
        QSignalSpy failed(call(), &CallController::mergeFailed);
        call()->finishWrapup();
        QCOMPARE(call()->state(), QStringLiteral("idle"));
        QVERIFY(!call()->merging());
        backend.merges.at(0).callback(false, QStringLiteral("too late"));
        QCOMPARE(failed.size(), 0);
        QVERIFY(!call()->merging());
    }

    // --- speaker indicator ---

    void speakerFollowsWhoIsTalking()
    {
        // The indicator's time-outs run out only when the test fires them.
        setTimings([](CallTimings &t) {
            t.speakerAgentMs = 600000;
            t.speakerUserMs = 500000;
        });
        connectedCall();
        QTimer *speaker = callTimer(call(), "speaker");
        QVERIFY(speaker);
        // Timed to the millisecond (a long coarse timer counts in seconds), so
        // a restart shows in its remaining time.
        speaker->setTimerType(Qt::PreciseTimer);
        rig->bridge.startAudio(packMediaFrame(2, 1, mulawEncode(toneFrame(160))));
        QTRY_COMPARE(call()->speaker(), QStringLiteral("agent"));
        QSignalSpy changes(call(), &CallController::speakerChanged);
        // Each block received starts the indicator's wait again.
        QVERIFY(speaker->isActive());
        QCOMPARE(speaker->interval(), 600000);
        int left = 0;
        QTRY_VERIFY((left = speaker->remainingTime()) < 600000 - 10);
        QTRY_VERIFY(speaker->remainingTime() > left);
        QCOMPARE(call()->speaker(), QStringLiteral("agent"));
        QCOMPARE(changes.size(), 0);
        rig->bridge.stopAudio();
        QVERIFY(fireTimer(speaker));
        QCOMPARE(call()->speaker(), QStringLiteral("none"));

        audio.speak();
        QCOMPARE(call()->speaker(), QStringLiteral("user"));
        QCOMPARE(speaker->interval(), 500000);
        QVERIFY(fireTimer(speaker));
        QCOMPARE(call()->speaker(), QStringLiteral("none"));
        call()->toggleMute();
        audio.muted = false; // a source that still reported speech is not believed while muted
        audio.speak();
        QCOMPARE(call()->speaker(), QStringLiteral("none"));
    }

    // --- bandwidth ---

    void bandwidthFigures_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<double>("up");
        QTest::addColumn<double>("legacy");
        QTest::addColumn<int>("saved");
        QTest::newRow("mu-law") << QStringLiteral("ulaw") << 68.0 << 207.6 << 67;
        QTest::newRow("L16") << QStringLiteral("l16") << 132.0 << 207.6 << 36;
        QTest::newRow("JSON") << QString() << -1.0 << 207.6 << 0;
        QTest::newRow("WebRTC") << QStringLiteral("webrtc") << 0.0 << 207.6 << 0;
    }

    void bandwidthFigures()
    {
        QFETCH(QString, route);
        QFETCH(double, up);
        QFETCH(double, legacy);
        QFETCH(int, saved);
        // The figures are the bytes of one window; a short window holds the
        // fifty frames of a second just as well.
        setTimings([](CallTimings &t) { t.bandwidthTickMs = 200; });
        if (route == u"webrtc") {
            rig->useWebRtc();
            call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
            backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
            QVERIFY(rig->transport());
            rig->transport()->connectNow();
        } else {
            connectedCall(route);
        }
        // Fifty 20 ms frames inside one window: first one frame, so that
        // the window it lands in closes (the figures changed: a notification).
        QSignalSpy window(call(), &CallController::bandwidthChanged);
        audio.pushFrame(toneFrame(160));
        QVERIFY(window.wait(2000));
        window.clear();
        for (int i = 0; i < 50; ++i)
            audio.pushFrame(toneFrame(160));
        window.clear();
        QVERIFY(window.wait(2000));
        if (up >= 0)
            QCOMPARE(call()->upKbps(), up);
        else
            QVERIFY(call()->upKbps() > legacy); // JSON costs more than the legacy estimate's frames
        QCOMPARE(call()->legacyKbps(), legacy);
        QCOMPARE(call()->savedPercent(), saved);
        QCOMPARE(call()->totalKbps(), call()->upKbps() + call()->downKbps());

        // A notification only for a window that changed a figure: the
        // audio stops, the rates fall and stay; every notification shows
        // figures other than the one before it.
        using Figures = std::tuple<double, double, double>;
        QList<Figures> seen{{call()->upKbps(), call()->downKbps(), call()->legacyKbps()}};
        QMetaObject::Connection c = connect(call(), &CallController::bandwidthChanged, this, [&] {
            seen << Figures{call()->upKbps(), call()->downKbps(), call()->legacyKbps()};
        });
        QTRY_COMPARE_WITH_TIMEOUT(call()->upKbps(), 0.0, 2000);
        // Three more windows close, each a chance for a needless notification.
        QSignalSpy ticks(callTimer(call(), "bandwidth"), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 5000);
        disconnect(c);
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY2(seen.at(i) != seen.at(i - 1), qPrintable(QString::number(i)));
    }

    // Under WebRTC the figures come from the transport's traffic samples,
    // which every window asks for; no saving over JSON media events is
    // claimed, whatever the control channel says about a wire format.
    void webRtcTrafficFigures()
    {
        setTimings([](CallTimings &t) { t.bandwidthTickMs = 200; });
        rig->useWebRtc();
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        FakeTransport *transport = rig->transport();
        QVERIFY(transport);
        transport->connectNow();
        QVERIFY(call()->webRtcLive());
        transport->receiveControl(QStringLiteral("{\"event\":\"wireAck\",\"codec\":\"ulaw\"}"));
        QSignalSpy window(call(), &CallController::bandwidthChanged);
        QVERIFY(window.wait(2000));
        QVERIFY(transport->trafficSamples >= 1);

        window.clear();
        transport->reportTraffic(1000, 2500);
        for (int i = 0; i < 50; ++i)
            audio.pushFrame(toneFrame(160));
        QVERIFY(window.wait(2000));
        QCOMPARE(call()->upKbps(), 8.0);
        QCOMPARE(call()->downKbps(), 20.0);
        QCOMPARE(call()->totalKbps(), 28.0);
        QCOMPARE(call()->legacyKbps(), 207.6);
        QCOMPARE(call()->savedPercent(), 0);
    }

    // Every second of a live WebRTC call asks the transport for a sample,
    // also when its figures equal the last second's: steady audio reads the
    // same each second, and a call whose figures stay 0 keeps asking. The
    // ticks are run by hand, ten seconds of them.
    void webRtcSamplesEverySecond_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<double>("up");
        QTest::addColumn<double>("down");
        // Fifty G.711 packets a second: 160 bytes of payload and the
        // 12-byte RTP header each (the transport's count) one way; a
        // second stream's worth the other.
        QTest::newRow("steady audio") << qint64(50 * 172) << qint64(100 * 172) << 68.8 << 137.6;
        QTest::newRow("nothing moves") << qint64(0) << qint64(0) << 0.0 << 0.0;
    }
    void webRtcSamplesEverySecond()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, received);
        QFETCH(double, up);
        QFETCH(double, down);
        setTimings([](CallTimings &t) { t.bandwidthTickMs = 3600000; });
        rig->useWebRtc();
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl());
        FakeTransport *transport = rig->transport();
        QVERIFY(transport);
        transport->sampleAnswer = std::make_pair(sent, received);
        transport->connectNow();
        QVERIFY(call()->webRtcLive());
        QSignalSpy answers(transport, &CallMediaTransport::trafficSampled);
        QSignalSpy notified(call(), &CallController::bandwidthChanged);
        QTimer *tick = callTimer(call(), "bandwidth");

        // The first second asks for the first sample; each later one shows
        // the second before it.
        for (int second = 1; second <= 11; ++second) {
            QVERIFY(fireTimer(tick));
            QCOMPARE(transport->trafficSamples, second);
            QTRY_COMPARE(answers.size(), second);
            if (second > 1) {
                QCOMPARE(call()->upKbps(), up);
                QCOMPARE(call()->downKbps(), down);
                QCOMPARE(call()->totalKbps(), up + down);
            }
        }
        // One notification when the figures rose, none for the equal seconds after.
        QCOMPARE(notified.size(), up > 0 ? 1 : 0);
    }

    // --- audio tick ---

    void audioTickLogsEveryFiveSecondsAndRebuildsAStarvedCanceller()
    {
        // Four ticks a second; every tick of second 4 finds ten frames without
        // far end, then the far end is back.
        setTimings([](CallTimings &t) {
            t.durationTickMs = 250;
            t.mediaSilenceMs = 20000;
        });
        audio.counters.echoCancellerActive = true;
        audio.counters.echoBackend = QStringLiteral("webrtc-aec");
        audio.onSecond = [this](int seconds) {
            audio.counters.capturedFrames += 12;
            if (seconds == 4)
                audio.counters.underruns += 10;
        };
        LogCapture log;
        connectedCall();
        answer();
        QTRY_VERIFY_WITH_TIMEOUT(audio.lastSeconds >= 6, 8000);

        QCOMPARE(audio.rebuilds, 1);
        QCOMPARE(call()->echoResets(), 1);
        const QStringList rebuilt = log.matching(QStringLiteral("[AEC] reference recovered after sustained starvation"));
        QCOMPARE(rebuilt.size(), 1);
        QVERIFY2(rebuilt.first().contains(QStringLiteral("(reset #1 at 5s)")), qPrintable(rebuilt.first()));
        const QStringList counters = log.matching(QStringLiteral("[Audio] t="));
        QCOMPARE(counters.size(), 1);
        QVERIFY2(counters.first().startsWith(QStringLiteral("[Audio] t=5s muted=n | +cap=")), qPrintable(counters.first()));
        QVERIFY2(counters.first().endsWith(QStringLiteral("| sinkRestarts=0")), qPrintable(counters.first()));

        call()->hangup();
        const QStringList summary = log.matching(QStringLiteral("[AEC] call ended — backend"));
        QCOMPARE(summary.size(), 1);
        QVERIFY2(summary.first().endsWith(QStringLiteral("| mute toggles 0 | aec resets 1")), qPrintable(summary.first()));
    }

    // --- received-audio dump and teardown ---

    void teardownRunsInOrderAndPatchesTheDump()
    {
        audio.counters.echoCancellerActive = true;
        audio.counters.echoBackend = QStringLiteral("webrtc-aec");
        LogCapture log;
        connectedCall();
        for (int i = 0; i < 3; ++i)
            rig->bridge.sendBinary(packMediaFrame(2, 0, toneFrame(160)));
        // An odd L16 payload loses its last byte, in the dump as well.
        rig->bridge.sendBinary(packMediaFrame(2, 0, toneFrame(160) + QByteArray(1, '\x7f')));
        QTRY_COMPARE(audio.played.size(), 4);

        bool dumpClosedFirst = false;
        bool socketOpenAtSinkStop = false;
        audio.onSinkStop = [&] {
            QFile f(rxDumpPath());
            dumpClosedFirst = f.open(QIODevice::ReadOnly) && le32(f.read(44), 40) == 4 * 320;
            socketOpenAtSinkStop = !call()->findChildren<QWebSocket *>().isEmpty()
                && call()->findChildren<QWebSocket *>().first()->state() == QAbstractSocket::ConnectedState;
        };
        call()->hangup();
        QCOMPARE(audio.steps, (QStringList{QStringLiteral("canceller"), QStringLiteral("capture"),
                                           QStringLiteral("pump"), QStringLiteral("sink")}));
        QVERIFY(dumpClosedFirst);
        QVERIFY(socketOpenAtSinkStop);
        QTRY_VERIFY(rig->bridge.connection().closed);
        QCOMPARE(rig->bridge.connection().closeCode, 1000);
        QCOMPARE(rig->bridge.connection().closeReason, QStringLiteral("client hangup"));

        QFile f(rxDumpPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray wav = f.readAll();
        QCOMPARE(wav.size(), 44 + 4 * 320);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(le32(wav, 4), quint32(4 * 320 + 36));
        QCOMPARE(le32(wav, 24), quint32(8000));
        QCOMPARE(le32(wav, 40), quint32(4 * 320));
        QCOMPARE(wav.mid(44, 320), toneFrame(160));
        QCOMPARE(log.matching(QStringLiteral("[Audio] RX dump closed — 640 samples")).size(), 1);
        f.close();

        // The next call writes the dump afresh.
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        connectedCall();
        rig->bridge.sendBinary(packMediaFrame(2, 0, toneFrame(160)));
        QTRY_COMPARE(audio.played.size(), 5);
        call()->hangup();
        audio.onSinkStop = nullptr;
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), 44 + 320);
    }
};

QUORBA_TEST_MAIN(TestCallControls)
#include "tst_callcontrols.moc"
