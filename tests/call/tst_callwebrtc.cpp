// Calls through the real call controller over the real WebRTC transport,
// against the stand-in bridge on an independent WebRTC stack (aiortc).

#include "CallTestKit.h"

#include "call/webrtc/WebRtcIce.h"
#include "call/webrtc/WebRtcTransport.h"
#include "core/NetworkMeter.h"

#include "tests/support/TestMain.h"
#include "tests/support/WebRtcBridgeProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>

#include <cstdlib>

namespace {

int peakOf(const QByteArray &pcm)
{
    int peak = 0;
    for (int i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(pcm.constData() + i))));
    return peak;
}

QJsonObject parsed(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

class TestCallWebRtc : public QObject
{
    Q_OBJECT

    BridgeProcess m_bridge;
    std::unique_ptr<CallRig> rig;
    QStringList states;

    CallController *call() const { return rig->call.get(); }

    // The media URL the backend hands out for an outbound call on the stand-in bridge.
    QString bridgeMediaUrl(const QString &query) const
    {
        QString ws = m_bridge.base();
        ws.replace(0, 4, QStringLiteral("ws"));
        return ws + QStringLiteral("/ws/?") + query;
    }

    QStringList bridgeMessages()
    {
        QStringList out;
        for (const QJsonValue &v : m_bridge.state().value("messages").toArray())
            out << v.toString();
        return out;
    }
    bool bridgeReceived(const QJsonObject &message)
    {
        for (const QString &m : bridgeMessages()) {
            if (parsed(m) == message)
                return true;
        }
        return false;
    }

    // Dials and lets the backend create the call on the stand-in bridge;
    // the media URL asks for 24 kHz, which WebRTC does not carry.
    void dialOverWebRtc(const QString &callId = QStringLiteral("c1"))
    {
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QStringLiteral("ag-7"), QStringLiteral("Ava"));
        rig->backend.answerCreate(callId,
                                  bridgeMediaUrl(QStringLiteral("callId=%1&sampleRate=24000&agentId=ag-7").arg(callId)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(WebRtcTransport::isAvailable());
        QVERIFY(m_bridge.start());
        // The ICE agents on both sides gather on 127.0.0.1 only.
        WebRtcTransport::setLocalAddressesForTesting({QStringLiteral("127.0.0.1")});
    }
    void cleanupTestCase() { m_bridge.stop(); }

    void init()
    {
        qunsetenv("QUORBAVINTH_WEBRTC");
        m_bridge.reset();
        iceServerCache().clear();
        rig = std::make_unique<CallRig>();
        // The configured bridge (inbound media URLs, ICE prefetch, fallback
        // STUN host) is the stand-in; the rig's socket bridge stays reachable
        // through its own URLs.
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), m_bridge.base());
        Endpoints::overrideForTesting(env);
        // Negotiation takes a few hundred milliseconds; the watchdogs must not
        // decide the call before that on a loaded machine.
        CallTimings timings = fastTimings();
        timings.noAnswerMs = 15000;
        timings.mediaSilenceMs = 5000;
        call()->setTimings(timings);
        call()->setWebRtcHooks(defaultWebRtcHooks());
        states.clear();
        connect(call(), &CallController::stateChanged, this, [this] { states.append(call()->state()); });
    }
    void cleanup()
    {
        rig.reset();
        qunsetenv("QUORBAVINTH_WEBRTC");
    }

    void startupPrefetchFillsTheIceCache()
    {
        // The controller's start-up prefetch asks the configured bridge.
        QTRY_VERIFY_WITH_TIMEOUT(iceServerCache().isFresh(), 5000);
        QCOMPARE(m_bridge.iceRequests(), QStringList{QStringLiteral("/webrtc/ice")});
    }

    void outboundCallCarriesAudioBothWays()
    {
        dialOverWebRtc();
        QTRY_COMPARE_WITH_TIMEOUT(call()->state(), QStringLiteral("in-progress"), 10000);
        QCOMPARE(states, (QStringList{"connecting", "ringing", "in-progress"}));
        QVERIFY(call()->webRtcLive());

        // One complete offer for the call, with the media URL's fields.
        const QJsonArray offers = m_bridge.state().value("offers").toArray();
        QCOMPARE(offers.size(), 1);
        const QJsonObject offer = offers.at(0).toObject();
        QCOMPARE(offer.value("call_id").toString(), QStringLiteral("c1"));
        QCOMPARE(offer.value("role").toString(), QStringLiteral("human"));
        QCOMPARE(offer.value("transcription_language").toString(), QStringLiteral("en"));
        QCOMPARE(offer.value("agent_id").toString(), QStringLiteral("ag-7"));
        QVERIFY(offer.value("sdp").toString().contains(QStringLiteral("PCMU/8000")));
        QVERIFY(m_bridge.wsRequests().isEmpty());
        QCOMPARE(rig->bridge.connectionCount(), 0);

        // WebRTC carries 8000 Hz in 160-sample frames, whatever the URL asked.
        QCOMPARE(call()->wireRate(), 8000);
        QCOMPARE(call()->frameSamples(), 160);
        QCOMPARE(rig->audio.wireRate, 8000);
        QCOMPARE(rig->audio.frameSamples, 160);

        // The bridge's tone plays out in 20 ms blocks.
        QTRY_VERIFY_WITH_TIMEOUT(rig->audio.played.size() >= 25, 5000);
        int peak = 0;
        for (const QByteArray &block : std::as_const(rig->audio.played)) {
            QCOMPARE(block.size(), 320);
            peak = std::max(peak, peakOf(block));
        }
        QVERIFY2(peak > 7000 && peak < 8300, qPrintable(QString::number(peak)));

        // Microphone frames leave paced like the capture path; the bridge
        // decodes G.711 mu-law to exactly the levels the codec gives.
        QTimer pace;
        connect(&pace, &QTimer::timeout, this, [this] { rig->audio.pushFrame(toneFrame(160, 8000)); });
        pace.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge.state().value("audio_frames").toInt() >= 25, 5000);
        pace.stop();
        const QJsonObject st = m_bridge.state();
        QCOMPARE(st.value("frame_samples").toArray(), QJsonArray{160});
        QCOMPARE(st.value("sample_rates").toArray(), QJsonArray{8000});
        const int level = std::max(std::abs(int(mulawDecodeSample(mulawEncodeSample(8000)))),
                                   std::abs(int(mulawDecodeSample(mulawEncodeSample(-8000)))));
        QCOMPARE(st.value("peak").toInt(), level);
        QCOMPARE(call()->state(), QStringLiteral("in-progress"));
    }

    // The bandwidth read-out counts the WebRTC media (the transport's bytes
    // on the network, both ways) in the call's figures and in the
    // program-wide meter, and claims no saving over JSON media events.
    void bandwidthCountsTheWebRtcMedia()
    {
        dialOverWebRtc();
        QTRY_COMPARE_WITH_TIMEOUT(call()->state(), QStringLiteral("in-progress"), 10000);
        QVERIFY(call()->webRtcLive());
        QTimer pace;
        connect(&pace, &QTimer::timeout, this, [this] { rig->audio.pushFrame(toneFrame(160, 8000)); });
        pace.start(20);
        // 50 mu-law packets of 160 bytes a second each way: 64 kbps of audio
        // before any header; a loaded machine paces fewer.
        QTRY_VERIFY_WITH_TIMEOUT(call()->upKbps() > 40 && call()->downKbps() > 40, 8000);
        QVERIFY2(call()->upKbps() < 200 && call()->downKbps() < 200,
                 qPrintable(QStringLiteral("%1 %2").arg(call()->upKbps()).arg(call()->downKbps())));
        QCOMPARE(call()->totalKbps(), call()->upKbps() + call()->downKbps());
        QTRY_VERIFY_WITH_TIMEOUT(NetworkMeter::instance()->upKbps() > 40 && NetworkMeter::instance()->downKbps() > 40,
                                 5000);
        QVERIFY(call()->legacyKbps() > 0);
        QCOMPARE(call()->savedPercent(), 0);
        pace.stop();
    }

    void controlEventsTravelOnTheDataChannel()
    {
        dialOverWebRtc();
        QTRY_COMPARE_WITH_TIMEOUT(call()->state(), QStringLiteral("in-progress"), 10000);

        // The bridge's checkpoint is answered on the channel.
        m_bridge.sendOnChannel(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_VERIFY_WITH_TIMEOUT(bridgeReceived({{"event", "playedStream"}, {"name", "audio"}}), 5000);

        // Hold goes out on the channel and the bridge's confirmation comes back on it.
        QVERIFY(call()->sendControl(QStringLiteral("{\"event\":\"hold\"}")));
        QTRY_VERIFY_WITH_TIMEOUT(call()->othersHeld(), 5000);

        // So does a transcription language switch.
        call()->setTranscriptionLanguage(QStringLiteral("Tamil"));
        QTRY_VERIFY_WITH_TIMEOUT(
            bridgeReceived({{"event", "setTranscriptionLanguage"}, {"data", QJsonObject{{"language", "Tamil"}}}}), 5000);
        m_bridge.sendOnChannel(QStringLiteral("{\"event\":\"transcriptionLanguageChanged\",\"language\":\"Tamil\"}"));
        QTRY_VERIFY_WITH_TIMEOUT(!call()->switchingLanguage(), 5000);
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Tamil"));

        // The agent's hang-up reaches the bridge on the channel before the media closes.
        call()->hangup();
        QCOMPARE(call()->state(), QStringLiteral("completed"));
        QTRY_VERIFY_WITH_TIMEOUT(bridgeReceived({{"event", "hangup"}, {"reason", "user"}}), 5000);
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(call()->endStatus(), QStringLiteral("completed"));
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        QCOMPARE(rig->store->callLog().at(0).toMap().value("status").toString(), QStringLiteral("completed"));
        QVERIFY(m_bridge.wsRequests().isEmpty());
    }

    void lostAnswerRaceIsAnsweredElsewhere()
    {
        m_bridge.configure({{"offer_mode", "already_answered"}});
        QSignalSpy elsewhere(call(), &CallController::answeredElsewhere);
        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QStringLiteral("en"), QStringLiteral("+4930123"), QString(),
                                      QString()));
        QTRY_COMPARE_WITH_TIMEOUT(elsewhere.size(), 1, 10000);
        QCOMPARE(call()->endStatus(), QStringLiteral("answered-elsewhere"));
        QVERIFY(!states.contains(QStringLiteral("in-progress")));
        QVERIFY(rig->backend.hangUps.isEmpty()); // another agent has the call: nothing to hang up
        const QJsonArray offers = m_bridge.state().value("offers").toArray();
        QCOMPARE(offers.size(), 1);
        QCOMPARE(offers.at(0).toObject().value("call_id").toString(), QStringLiteral("in-1"));
        QVERIFY(m_bridge.wsRequests().isEmpty());
    }

    void failureBeforeConnectIsAFailedCall_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("signalling refused") << "busy";
        QTest::newRow("peer certificate mismatch") << "wrong_fingerprint";
    }
    void failureBeforeConnectIsAFailedCall()
    {
        QFETCH(QString, mode);
        m_bridge.configure({{"offer_mode", mode}});
        dialOverWebRtc();
        QTRY_COMPARE_WITH_TIMEOUT(call()->state(), QStringLiteral("completed"), 10000);
        QCOMPARE(call()->errorMessage(), QStringLiteral("Could not establish audio. Check network/TURN."));
        QCOMPARE(call()->endStatus(), QStringLiteral("failed"));
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("c1"));
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        QCOMPARE(rig->store->callLog().at(0).toMap().value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(states, (QStringList{"connecting", "completed", "idle"}));
        // No second try over the media socket.
        QVERIFY(m_bridge.wsRequests().isEmpty());
        QCOMPARE(rig->bridge.connectionCount(), 0);
        QCOMPARE(m_bridge.state().value("offers").toArray().size(), 1);
    }

    void switchedOffByEnvironmentUsesTheSocket()
    {
        qputenv("QUORBAVINTH_WEBRTC", "0");
        call()->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QStringLiteral("Ava"));
        rig->backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl(QStringLiteral("callId=c1&sampleRate=16000")));
        QVERIFY(rig->waitConnected());
        QCOMPARE(rig->bridge.connectionCount(), 1);
        QVERIFY(!call()->webRtcLive());
        // The socket keeps the URL's rate.
        QCOMPARE(call()->wireRate(), 16000);
        QCOMPARE(rig->audio.frameSamples, 320);
        QVERIFY(m_bridge.state().value("offers").toArray().isEmpty());
        call()->hangup();
        QTRY_VERIFY(rig->bridge.connection().closed);
    }
};

QUORBA_TEST_MAIN(TestCallWebRtc)
#include "tst_callwebrtc.moc"
