// The media path: media URLs, the wire format negotiation, the bridge's
// control events in both directions, the WebRTC route of control messages,
// the warm-up and the size limit of the media socket.

#include "tests/call/CallTestKit.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

// Drives a CallController against fake peers held in one CallRig and checks what comes out at each
// end: the URL it connects to, the frames and events it sends, the audio it plays, and the state
// and end status it settles on. Slots with a _data twin run once per row, on a fresh rig each
// time. Socket cases are asynchronous, so they wait with QTRY or send a checkpoint event and wait
// for its playedStream reply, which shows that earlier messages were handled. WebRTC cases call
// the fake transport directly and mostly compare at once.
class TestCallProtocol : public QObject
{
    Q_OBJECT

    std::unique_ptr<CallRig> rig;

    // Looks the controller up through the rig on each use, because init() replaces the rig and
    // with it the controller. A pointer kept from one test would dangle in the next.
    CallController *call() const { return rig->call.get(); }

    // An outbound call on the media socket, connected, optionally answered.
    void connectedCall(bool answer = false)
    {
        // The steps have to stay in this order: the call must exist before its socket can connect,
        // and be connected before audio can answer it. A QVERIFY that fails in here marks the test
        // as failed but returns from this helper alone, so the calling test carries on with its
        // next line.
        rig->dialAndCreate();
        QVERIFY(rig->waitConnected());
        if (answer) {
            QVERIFY(rig->answerWithAudio());
        }
    }

private slots:
    void init() { rig = std::make_unique<CallRig>(); }
    // Runs after each test and data row, including one that a failed check left early, which is
    // why the teardown sits here and not at the end of the tests.
    void cleanup()
    {
        rig.reset();
        // The variable belongs to the process, not to the rig. Left set, it would keep the later
        // WebRTC tests on the media socket.
        qunsetenv("QUORBAVINTH_WEBRTC");
    }

    // The rows fix four rules: the slash that ends the path goes, old role, transcriptionLanguage,
    // wire and codec items go however often they occur, other items keep their order, and the four
    // are appended anew in a fixed order. The language is en with an agent and hi without. The
    // comparison is on the whole string, so a change of item order fails here even though a server
    // might read both URLs alike.
    void normalizeMediaUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hasAgent");
        QTest::addColumn<QString>("expected");
        // The path /ws/ becomes /ws although a query follows it. role=bot is taken out of the
        // middle, so callId and sampleRate close up, and role=human comes back behind them.
        QTest::newRow("slash before query, agent")
            << "wss://b.example/ws/?callId=c1&role=bot&sampleRate=8000" << true
            << "wss://b.example/ws?callId=c1&sampleRate=8000&role=human&transcriptionLanguage=en&wire=bin&codec=ulaw";
        QTest::newRow("no agent") << "wss://b.example/ws/?callId=c1&sampleRate=8000" << false
                                  << "wss://b.example/ws?callId=c1&sampleRate=8000&role=human&transcriptionLanguage=hi"
                                     "&wire=bin&codec=ulaw";
        QTest::newRow("trailing slash, no query") << "wss://b.example/ws/" << false
                                                  << "wss://b.example/ws?role=human&transcriptionLanguage=hi&wire=bin"
                                                     "&codec=ulaw";
        // Both role items and both wire items vanish, as do the French language and the l16 codec.
        // Of the seven old items callId=x alone survives, now in first place.
        QTest::newRow("repeated items replaced")
            << "ws://127.0.0.1:9000/ws?role=a&wire=json&transcriptionLanguage=fr&codec=l16&callId=x&role=b&wire=txt" << true
            << "ws://127.0.0.1:9000/ws?callId=x&role=human&transcriptionLanguage=en&wire=bin&codec=ulaw";
        QTest::newRow("other items keep their places")
            << "wss://b.example/ws?agentId=ag-1&callId=c2&sampleRate=16000" << true
            << "wss://b.example/ws?agentId=ag-1&callId=c2&sampleRate=16000&role=human&transcriptionLanguage=en&wire=bin"
               "&codec=ulaw";
    }
    void normalizeMediaUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, hasAgent);
        QFETCH(QString, expected);
        QCOMPARE(CallController::normalizeMediaUrl(url, hasAgent), expected);
    }

    // 8000, 16000 and 48000 are taken as they stand. Anything else gives 24000, whether the item
    // is absent, zero, negative, text, or a real audio rate outside the set such as 44100.
    void wireRate_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rate");
        QTest::newRow("8000") << "sampleRate=8000" << 8000;
        QTest::newRow("16000") << "sampleRate=16000" << 16000;
        QTest::newRow("48000") << "sampleRate=48000" << 48000;
        QTest::newRow("absent") << "callId=x" << 24000;
        QTest::newRow("zero") << "sampleRate=0" << 24000;
        QTest::newRow("negative") << "sampleRate=-8000" << 24000;
        QTest::newRow("not a number") << "sampleRate=fast" << 24000;
        QTest::newRow("unsupported rate") << "sampleRate=44100" << 24000;
    }
    void wireRate()
    {
        QFETCH(QString, query);
        QFETCH(int, rate);
        QCOMPARE(CallController::wireRateFromUrl(QStringLiteral("wss://b.example/ws?") + query), rate);
    }

    // The frame length does not simply follow the rate. 160 samples at 8000 Hz and 320 at 16000 Hz
    // both last 20 ms, but the default 24000 Hz also uses 320 samples, which is about 13.3 ms.
    void outboundWireRateSetsFrameLength_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("samples");
        QTest::newRow("8000") << "callId=c1&sampleRate=8000" << 8000 << 160;
        QTest::newRow("16000") << "callId=c1&sampleRate=16000" << 16000 << 320;
        QTest::newRow("absent") << "callId=c1" << 24000 << 320;
    }
    void outboundWireRateSetsFrameLength()
    {
        QFETCH(QString, query);
        QFETCH(int, rate);
        QFETCH(int, samples);
        // Dials by hand instead of through connectedCall(), since the rate comes from the media
        // URL in the backend's answer and each row needs its own.
        call()->dial(QStringLiteral("+1555"), QStringLiteral("tok"), QString(), QString());
        rig->backend.answerCreate(QStringLiteral("c1"), rig->outboundUrl(query));
        QVERIFY(rig->waitConnected());
        QCOMPARE(call()->wireRate(), rate);
        // The audio side must be given the same rate as the controller reports; if the two
        // differed, sound would be captured or played at the wrong speed.
        QCOMPARE(rig->audio.wireRate, rate);
        QCOMPARE(rig->audio.frameSamples, samples);
    }

    void socketForcedByEnvironmentAsksForBinaryOnce()
    {
        // Set before the dial, with the WebRTC hooks installed right after it: the value 0 has to
        // win over hooks that are ready for use. The empty transport list below shows that it did.
        qputenv("QUORBAVINTH_WEBRTC", "0");
        rig->useWebRtc();
        call()->dial(QStringLiteral("+1555"), QStringLiteral("tok"), QString(), QString());
        rig->backend.answerCreate(QStringLiteral("c1"),
                                  rig->outboundUrl(QStringLiteral("callId=c1&wire=json&codec=l16&sampleRate=8000&wire=x")));
        QVERIFY(rig->waitConnected());
        QVERIFY(rig->transports.isEmpty());
        const QUrlQuery query(rig->bridge.connection().url);
        // allQueryItemValues returns each occurrence of a key, so a leftover wire=json or wire=x
        // would show up as a longer list. A lookup of the first value could miss it.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("wire")), QStringList{QStringLiteral("bin")});
        QCOMPARE(query.allQueryItemValues(QStringLiteral("codec")), QStringList{QStringLiteral("ulaw")});
    }

    // The codec named in the bridge's wireAck decides how microphone frames leave. A frame of 160
    // samples is 160 bytes in μ-law and 320 in 16-bit PCM, and a 4-byte header makes that 164 and
    // 324. A codec that is not known, or no wireAck at all, falls back to base64 inside JSON
    // events, for which the row gives 0 bytes.
    void wireAckSelectsTheFrameFormat_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("frameBytes"); // 0: JSON media events
        QTest::newRow("ulaw") << "ulaw" << QStringLiteral("μ-law binary") << 164;
        QTest::newRow("l16") << "l16" << QStringLiteral("PCM binary") << 324;
        QTest::newRow("unknown codec") << "opus" << QStringLiteral("JSON base64") << 0;
        QTest::newRow("no wireAck") << "" << QStringLiteral("JSON base64") << 0;
    }
    void wireAckSelectsTheFrameFormat()
    {
        QFETCH(QString, codec);
        QFETCH(QString, format);
        QFETCH(int, frameBytes);
        if (!codec.isEmpty())
            rig->bridge.setGreeting({QStringLiteral("{\"event\":\"wireAck\",\"codec\":\"%1\"}").arg(codec)});
        connectedCall();
        // The greeting arrives right after the connection; a checkpoint round trip
        // shows it has been handled.
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")).size(), 1);
        QCOMPARE(call()->wireFormat(), format);

        // Two frames are pushed and two must arrive, one message for each. The first is then taken
        // apart to check its content.
        const QByteArray mic = toneFrame(160);
        rig->audio.pushFrame(mic);
        rig->audio.pushFrame(mic);
        if (frameBytes > 0) {
            QTRY_COMPARE(rig->bridge.connection().binaries.size(), 2);
            const QByteArray frame = rig->bridge.connection().binaries.at(0);
            QCOMPARE(frame.size(), frameBytes);
            quint8 kind = 0, c = 0;
            QByteArray payload;
            QVERIFY(parseMediaFrame(frame, &kind, &c, &payload));
            QCOMPARE(int(kind), 1);
            // μ-law loses precision, so the decoded frame cannot equal the microphone's samples.
            // It is compared with the same samples sent once through encode and decode. PCM must
            // come back byte for byte.
            QCOMPARE(decodeMediaPayload(c, payload), c == 1 ? mulawDecode(mulawEncode(mic)) : mic);
        } else {
            QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("media")).size(), 2);
            const QJsonObject media = QJsonDocument::fromJson(rig->bridge.eventsNamed(QStringLiteral("media")).at(0).toUtf8())
                                          .object()
                                          .value(QStringLiteral("media"))
                                          .toObject();
            QCOMPARE(media.value(QStringLiteral("contentType")).toString(), QStringLiteral("audio/x-l16"));
            QCOMPARE(media.value(QStringLiteral("sampleRate")).toInt(), 8000);
            QCOMPARE(QByteArray::fromBase64(media.value(QStringLiteral("payload")).toString().toLatin1()), mic);
            // Falling back to JSON replaces the binary frames and does not double them; audio sent
            // both ways would reach the bridge twice.
            QVERIFY(rig->bridge.connection().binaries.isEmpty());
        }
    }

    // Speaker 0 answers the call at once. Another speaker index answers once strictly more than
    // answerGraceMs has passed since the media connected, so exactly at the grace is still too
    // early and one millisecond more is enough. A speaker that is absent, is text, or lies outside
    // the integer range does not answer, however late it comes.
    void transcriptAnswerRule_data()
    {
        QTest::addColumn<QString>("speaker"); // JSON text of the member, empty: absent
        QTest::addColumn<int>("afterMs"); // since the media connected, by the controller's clock
        QTest::addColumn<bool>("answers");
        const int grace = fastTimings().answerGraceMs;
        QTest::newRow("caller at once") << "0" << 0 << true;
        QTest::newRow("other speaker early") << "1" << 0 << false;
        QTest::newRow("other speaker at the grace's end") << "1" << grace << false;
        QTest::newRow("other speaker late") << "1" << grace + 1 << true;
        QTest::newRow("no speaker late") << "" << grace + 150 << false;
        QTest::newRow("speaker as text") << "\"0\"" << 0 << false;
        // Out of every integer's range: no speaker index at all.
        QTest::newRow("speaker 2^63 late") << "9223372036854775808" << 450 << false;
        QTest::newRow("speaker 1e300 late") << "1e300" << 450 << false;
        // Near 2^63 doubles lie 2048 apart beyond that power of two, and this number is the next
        // one below -2^63. A number closer to -2^63 would be rounded to it when read as a double
        // and would then fit a 64-bit integer after all.
        QTest::newRow("speaker -2^63 - 1 at once") << "-9223372036854777856" << 0 << false;
    }
    void transcriptAnswerRule()
    {
        QFETCH(QString, speaker);
        QFETCH(int, afterMs);
        QFETCH(bool, answers);
        // Only the controller's clock moves: no watchdog runs out meanwhile.
        CallTimings t = fastTimings();
        t.noAnswerMs = 600000;
        t.mediaSilenceMs = 600000;
        call()->setTimings(t);
        // Shared between the test and the lambda the controller keeps, so the time stays valid for
        // as long as the controller may ask for it, even after this function has returned. The
        // clock is installed before the call connects, because the grace is counted from the
        // connection and both readings must come from the same clock.
        auto nowMs = std::make_shared<qint64>(1715000000000);
        call()->setClock([nowMs] { return *nowMs; });
        connectedCall();
        *nowMs += afterMs;
        // The speaker goes in as raw JSON, so a row can tell the number 0 from the text "0" and
        // can leave the member out altogether.
        const QString member = speaker.isEmpty() ? QString() : QStringLiteral(",\"speaker\":%1").arg(speaker);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcript\",\"transcript\":\"hello there\",\"is_final\":true%1}")
                                 .arg(member));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")).size(), 1);
        // Checked after the checkpoint's reply. Without that wait, ringing would also be seen when
        // the transcript had simply not been handled yet, and the negative rows would prove
        // nothing.
        QCOMPARE(call()->state(), answers ? QStringLiteral("in-progress") : QStringLiteral("ringing"));
        // The line that answers is the transcript's first; lines before the answer are dropped.
        QCOMPARE(call()->transcript().size(), answers ? 1 : 0);
        if (answers)
            QCOMPARE(call()->transcript().at(0).toMap().value("text").toString(), QStringLiteral("hello there"));
    }

    // Names are compared with their case: hangup and hangUp both end the call, while Hangup and
    // HANGUP do not. A case-insensitive comparison would break the second group of rows.
    void terminalEventsMatchExactly_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("ends");
        for (const char *e : {"hangup", "hangUp", "bye", "call_ended", "complete", "closed"})
            QTest::newRow(e) << QString::fromLatin1(e) << true;
        for (const char *e : {"HANGUP", "Hangup", "Complete", "hang_up"})
            QTest::newRow(e) << QString::fromLatin1(e) << false;
    }
    void terminalEventsMatchExactly()
    {
        QFETCH(QString, event);
        QFETCH(bool, ends);
        connectedCall();
        rig->bridge.sendText(QStringLiteral("{\"event\":\"%1\"}").arg(event));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        if (ends) {
            QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
            QCOMPARE(call()->endStatus(), QStringLiteral("no-answer"));
            // The bridge has said that the call is over, so the controller must not ask the
            // backend to hang it up as well. The end status is no-answer because nobody answered
            // before the event came.
            QVERIFY(rig->backend.hangUps.isEmpty());
        } else {
            QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")).size(), 1);
            QCOMPARE(call()->state(), QStringLiteral("ringing"));
        }
    }

    // The status may stand in status, in call_status, or in status inside data, and its case does
    // not matter: Completed ends the call as completed. A status such as ringing does not end it.
    // Nor does a message that carries completed in both top-level members, since the joined text
    // completedcompleted names no final status.
    void statusEvents_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("endStatus"); // empty: the call goes on
        QTest::newRow("status Completed") << "{\"event\":\"status\",\"status\":\"Completed\"}" << "completed";
        QTest::newRow("callStatus ringing in data") << "{\"event\":\"callStatus\",\"data\":{\"status\":\"ringing\"}}" << "";
        QTest::newRow("both members concatenated")
            << "{\"event\":\"status\",\"status\":\"completed\",\"call_status\":\"completed\"}" << "";
        QTest::newRow("call_status busy") << "{\"event\":\"call_status\",\"call_status\":\"busy\"}" << "busy";
        QTest::newRow("data status Failed") << "{\"event\":\"callStatus\",\"data\":{\"status\":\"Failed\"}}" << "failed";
    }
    void statusEvents()
    {
        QFETCH(QString, message);
        QFETCH(QString, endStatus);
        // The call is answered first, so rows that must not end it can be told by in-progress, and
        // rows that do end it show the bridge's own word as the end status.
        connectedCall(true);
        rig->bridge.sendText(message);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        if (endStatus.isEmpty()) {
            QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")).size(), 1);
            QCOMPARE(call()->state(), QStringLiteral("in-progress"));
        } else {
            QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
            QCOMPARE(call()->endStatus(), endStatus);
            QCOMPARE(call()->backendStatus(), endStatus);
        }
    }

    // The same close of the socket, with the normal code 1000, means different things by the
    // call's progress: no-answer while it still rings, customer-disconnected once it has been
    // answered.
    void bridgeCloseEndsTheCall_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("endStatus");
        QTest::addColumn<QString>("reason");
        QTest::newRow("before the answer") << false << "no-answer" << "No answer";
        QTest::newRow("after the answer") << true << "customer-disconnected" << "Customer disconnected";
    }
    void bridgeCloseEndsTheCall()
    {
        QFETCH(bool, answered);
        QFETCH(QString, endStatus);
        QFETCH(QString, reason);
        connectedCall(answered);
        rig->bridge.closeClient(1000, QStringLiteral("bye"));
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->endStatus(), endStatus);
        QCOMPARE(call()->endReason(), reason);
        QVERIFY(rig->backend.hangUps.isEmpty());
        // An unanswered call sends the backend no report. An answered one has sent two by now, and
        // the second names the server as the side that hung up.
        QCOMPARE(rig->backend.reports.size(), answered ? 2 : 0);
        if (answered)
            QCOMPARE(rig->backend.reports.at(1).value("HangupSource").toString(), QStringLiteral("server"));
        // The call log tells an answered call from an unanswered one whatever
        // its end status says.
        call()->finishWrapup();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        // The log entry is read once the controller is back to idle, after wrap-up has been
        // finished.
        const QVariantMap entry = rig->store->callLog().at(0).toMap();
        QCOMPARE(entry.value("status").toString(), endStatus);
        QCOMPARE(entry.value("answered").toBool(), answered);
    }

    // A socket that cannot connect ends the call as no-answer but leaves an error message for the
    // user. The WebRTC route differs here: a transport that fails before it connects gives the
    // status failed.
    void refusedSocketReportsItsError()
    {
        // A bridge that is not there: the connection fails at once.
        call()->dial(QStringLiteral("+1555"), QStringLiteral("tok"), QString(), QString());
        rig->backend.answerCreate(QStringLiteral("c1"), QStringLiteral("ws://127.0.0.1:1/ws?callId=c1&sampleRate=8000"));
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
        QVERIFY(!call()->errorMessage().isEmpty());
        QCOMPARE(call()->endStatus(), QStringLiteral("no-answer"));
    }

    void controlEventsOfTheBridge()
    {
        connectedCall(true);
        QSignalSpy conference(call(), &CallController::conferenceChanged);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"holdChanged\",\"held\":true}"));
        QTRY_VERIFY(call()->othersHeld());
        QCOMPARE(conference.size(), 1);
        // A holdChanged without held counts as false, so this message releases the hold that the
        // one before it set.
        rig->bridge.sendText(QStringLiteral("{\"event\":\"holdChanged\"}"));
        QTRY_COMPARE(conference.size(), 2);
        QVERIFY(!call()->othersHeld());

        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcriptionLanguageChanged\",\"language\":\"Hindi\"}"));
        QTRY_COMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
        // The spy is attached after the switch to Hindi, so it counts what the two errors cause
        // and nothing earlier. Of these, unsupported_language raises the change signal although
        // the language stays Hindi, and switchingLanguage is false afterwards.
        QSignalSpy language(call(), &CallController::transcriptionLanguageChanged);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"error\",\"reason\":\"rate_limited\",\"message\":\"x\"}"));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"error\",\"reason\":\"unsupported_language\",\"message\":\"no\"}"));
        QTRY_COMPARE(language.size(), 1);
        QCOMPARE(call()->transcriptionLanguage(), QStringLiteral("Hindi"));
        QVERIFY(!call()->switchingLanguage());

        rig->bridge.sendText(QStringLiteral("{\"event\":\"clearAudio\"}"));
        QTRY_COMPARE(rig->audio.clears, 1);

        const QByteArray pcm = toneFrame(160, 1234);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"playAudio\",\"media\":{\"payload\":\"%1\"}}")
                                 .arg(QString::fromLatin1(pcm.toBase64())));
        QTRY_VERIFY(rig->audio.played.contains(pcm));

        // Text that cannot be parsed must neither end the call nor stop later messages. The
        // checkpoint behind it still gets its reply, and that is the one reply in the whole list.
        rig->bridge.sendText(QStringLiteral("not json at all"));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")),
                     QStringList{QStringLiteral("{\"event\":\"playedStream\",\"name\":\"audio\"}")});
        QCOMPARE(call()->state(), QStringLiteral("in-progress"));
    }

    void binaryFramesOfTheBridge()
    {
        connectedCall();
        // Malformed frames are dropped, and reported once rather than per frame.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropping malformed binary frame")));
        // ignoreMessage uses up a single matching warning and fails the test if none comes. This
        // line turns any further match into a failure, so together they demand exactly one warning
        // for the two bad frames.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("dropping malformed binary frame")));
        // The length is passed explicitly because the fourth byte is zero; built from the bare
        // literal, the array would stop there and lose its payload.
        rig->bridge.sendBinary(QByteArray("V\x02\x05\x00\x01\x02", 6)); // codec 5: malformed
        rig->bridge.sendBinary(QByteArray("V\x02\x05\x00\x01\x02", 6));
        rig->bridge.sendBinary(packMediaFrame(1, 0, toneFrame(160)));  // our own kind: ignored
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")).size(), 1);
        QVERIFY(rig->audio.played.isEmpty());
        // Neither the malformed frames nor one of our own kind counts as audio from the other
        // side, so the call is still ringing.
        QCOMPARE(call()->state(), QStringLiteral("ringing"));

        // An L16 payload of odd length loses its last byte before it is played.
        const QByteArray odd = toneFrame(160) + QByteArray(1, '\x11');
        // Samples are two bytes each: the 321 bytes sent are cut to 320, which is the tone frame
        // unchanged.
        rig->bridge.sendBinary(packMediaFrame(2, 0, odd));
        QTRY_COMPARE(rig->audio.played.size(), 1);
        QCOMPARE(rig->audio.played.at(0), toneFrame(160));
        // A payload of one byte holds no sample: nothing is played.
        rig->bridge.sendBinary(packMediaFrame(2, 0, QByteArray(1, '\x11')));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QTRY_COMPARE(rig->bridge.eventsNamed(QStringLiteral("playedStream")).size(), 2);
        // The count is still that of the odd frame. An empty buffer handed to the audio side would
        // have made it two.
        QCOMPARE(rig->audio.played.size(), 1);
    }

    void oversizedMessageClosesTheSocket()
    {
        // Nothing but the message ends this call, however long it takes to arrive.
        CallTimings t = fastTimings();
        t.noAnswerMs = 600000;
        call()->setTimings(t);
        connectedCall();
        // The message is well-formed and would end the call as a hangup if it were read. The close
        // code is therefore what tells the size limit from the event. The padding of 1536 * 1024
        // characters alone is 1572864 bytes in UTF-8.
        QString huge = QStringLiteral("{\"event\":\"hangup\",\"pad\":\"");
        huge += QString(1536 * 1024, QLatin1Char('x'));
        huge += QStringLiteral("\"}");
        rig->bridge.sendText(huge);
        QTRY_VERIFY(rig->bridge.connection().closed);
        QCOMPARE(rig->bridge.connection().closeCode, int(QWebSocketProtocol::CloseCodeTooMuchData));
        QTRY_COMPARE(call()->state(), QStringLiteral("completed"));
    }

    void webRtcCarriesTheCall()
    {
        rig->useWebRtc();
        call()->dial(QStringLiteral("+1555"), QStringLiteral("tok"), QStringLiteral("ag-9"), QStringLiteral("Ava"));
        rig->backend.answerCreate(QStringLiteral("c1"),
                                  rig->bridge.wsBase() + QStringLiteral("/ws/?callId=c1&sampleRate=24000&agentId=ag-9"));
        FakeTransport *t = rig->transport();
        QVERIFY(t);
        QCOMPARE(t->starts, 1);
        // The offer address is the media URL's host and port with the http scheme and its own
        // path; the /ws/ path and the query are not carried over. What the query would have told
        // the bridge goes along as extras instead.
        QCOMPARE(t->offerUrl, rig->bridge.httpBase() + QStringLiteral("/webrtc/offer"));
        QCOMPARE(t->callId, QStringLiteral("c1"));
        QCOMPARE(t->extras.value("role").toString(), QStringLiteral("human"));
        QCOMPARE(t->extras.value("transcription_language").toString(), QStringLiteral("en"));
        QCOMPARE(t->extras.value("agent_id").toString(), QStringLiteral("ag-9"));
        QCOMPARE(call()->wireRate(), 8000); // WebRTC carries 8000 Hz whatever the URL asked
        QCOMPARE(call()->frameSamples(), 160);
        QCOMPARE(rig->bridge.connectionCount(), 0);

        // Before the transport is live a control reply has nowhere to go.
        t->receiveControl(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QVERIFY(t->controls.isEmpty());

        t->connectNow();
        QVERIFY(call()->webRtcLive());
        QCOMPARE(call()->state(), QStringLiteral("ringing"));
        QCOMPARE(rig->audio.wireRate, 8000);
        rig->audio.pushFrame(toneFrame(160));
        QCOMPARE(t->audio.size(), 1);

        // The first audio received answers the call, as it takes the state from ringing to
        // in-progress with no other event.
        t->receiveAudio(toneFrame(160));
        QCOMPARE(call()->state(), QStringLiteral("in-progress"));
        t->receiveControl(QStringLiteral("{\"event\":\"checkpoint\"}"));
        QCOMPARE(t->controls, QStringList{QStringLiteral("{\"event\":\"playedStream\",\"name\":\"audio\"}")});

        // hangup() sends the control message, ends the transport and lets go of it, but the object
        // is deleted later from the event loop. That is why t can still be read right after the
        // call, and why the guard is awaited with QTRY.
        QPointer<FakeTransport> guard(t);
        call()->hangup();
        QCOMPARE(t->controls.last(), QStringLiteral("{\"event\":\"hangup\",\"reason\":\"user\"}"));
        QCOMPARE(t->ends, 1);
        QVERIFY(!call()->webRtcLive());
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(call()->endStatus(), QStringLiteral("completed"));
    }

    // wss turns into https and the port 8443 stays, while path and query are replaced by the offer
    // path. Without an agent the agent_id is empty and the language is hi, the same choice as
    // normalizeMediaUrl makes.
    void secureMediaUrlGivesHttpsOffer()
    {
        rig->useWebRtc();
        call()->dial(QStringLiteral("+1555"), QStringLiteral("tok"), QString(), QString());
        rig->backend.answerCreate(QStringLiteral("c1"), QStringLiteral("wss://bridge.example:8443/ws/?callId=c1"));
        QVERIFY(rig->transport());
        QCOMPARE(rig->transport()->offerUrl, QStringLiteral("https://bridge.example:8443/webrtc/offer"));
        QCOMPARE(rig->transport()->extras.value("agent_id").toString(), QString());
        QCOMPARE(rig->transport()->extras.value("transcription_language").toString(), QStringLiteral("hi"));
    }

    void webRtcThatNeverConnectsIsAFailedCall()
    {
        rig->useWebRtc();
        rig->dialAndCreate();
        rig->transport()->fail(QStringLiteral("ICE failed"));
        QCOMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->errorMessage(), QStringLiteral("Could not establish audio. Check network/TURN."));
        QCOMPARE(call()->endStatus(), QStringLiteral("failed"));
        QCOMPARE(call()->endReason(), QStringLiteral("Call failed"));
        // The backend has created the call, so a failure to set up audio has to release it there.
        // One request is sent, and the user's hangup after the end must not add a second.
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QCOMPARE(rig->backend.hangUps.at(0).callId, QStringLiteral("c1"));
        QCOMPARE(rig->bridge.connectionCount(), 0); // no fallback to the socket
        call()->hangup();
        QCOMPARE(rig->backend.hangUps.size(), 1);
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));
        QCOMPARE(rig->store->callLog().at(0).toMap().value("status").toString(), QStringLiteral("failed"));
    }

    // The same fail() that ends a call still connecting leaves a live one alone: no error text, no
    // request to the backend. It takes close() to end it.
    void webRtcErrorMidCallOnlyLogs()
    {
        rig->useWebRtc();
        rig->dialAndCreate();
        rig->transport()->connectNow();
        rig->transport()->receiveAudio(toneFrame(160));
        rig->transport()->fail(QStringLiteral("glitch"));
        QCOMPARE(call()->state(), QStringLiteral("in-progress"));
        QVERIFY(rig->backend.hangUps.isEmpty());
        QCOMPARE(call()->errorMessage(), QString());

        // The transport closing ends the call from the bridge's side.
        rig->transport()->close();
        QCOMPARE(call()->state(), QStringLiteral("completed"));
        QCOMPARE(call()->endStatus(), QStringLiteral("customer-disconnected"));
    }

    void lostAnswerRaceStandsDown()
    {
        rig->useWebRtc();
        QStringList order;
        connect(call(), &CallController::stateChanged, this, [&] { order.append(call()->state()); });
        connect(call(), &CallController::answeredElsewhere, this, [&] { order.append(QStringLiteral("elsewhere")); });
        QVERIFY(call()->answerInbound(QStringLiteral("in-1"), QStringLiteral("en"), QStringLiteral("+49"), QString(),
                                      QString()));
        rig->transport()->reject(QStringLiteral("already_answered"));
        // The state must be completed before answeredElsewhere is emitted, so a listener to that
        // signal finds the call already over. No hang-up goes to the backend, since another party
        // now holds the call.
        QCOMPARE(order, (QStringList{QStringLiteral("connecting"), QStringLiteral("completed"), QStringLiteral("elsewhere")}));
        QCOMPARE(call()->endStatus(), QStringLiteral("answered-elsewhere"));
        QCOMPARE(call()->endReason(), QStringLiteral("Answered elsewhere"));
        QVERIFY(rig->backend.hangUps.isEmpty());
    }

    // hangup() detaches the transport before it returns. A close arriving afterwards would
    // otherwise end the call again and could overwrite no-answer with another status.
    void transportClosingAfterHangupEndsNothingMore()
    {
        rig->useWebRtc();
        rig->dialAndCreate();
        FakeTransport *t = rig->transport();
        t->connectNow();
        QSignalSpy ended(call(), &CallController::endReasonChanged);
        call()->hangup();
        t->close(); // detached already: nothing reaches the controller
        QCOMPARE(ended.size(), 1);
        QCOMPARE(call()->endStatus(), QStringLiteral("no-answer")); // ended by End before anyone answered
    }

    void everyCallStartsClean()
    {
        // Set before the connection, because the codec is announced in the greeting that opens it.
        rig->bridge.setWireAckCodec(QStringLiteral("ulaw"));
        connectedCall(true);
        rig->bridge.sendText(QStringLiteral("{\"event\":\"holdChanged\",\"held\":true}"));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcript\",\"speaker\":0,\"transcript\":\"hi\",\"is_final\":true}"));
        rig->bridge.sendText(QStringLiteral("{\"event\":\"transcriptionLanguageChanged\",\"language\":\"Tamil\"}"));
        // The last of the three messages is awaited. They arrive in the order sent, so the hold
        // and the transcript line can then be compared without waiting.
        QTRY_COMPARE(call()->transcriptionLanguage(), QStringLiteral("Tamil"));
        QVERIFY(call()->othersHeld());
        QCOMPARE(call()->transcript().size(), 1);
        QCOMPARE(call()->wireFormat(), QStringLiteral("μ-law binary"));
        call()->hangup();
        QTRY_COMPARE(call()->state(), QStringLiteral("idle"));

        // The next call runs over WebRTC and opens no media socket.
        rig->useWebRtc();
        call()->dial(QStringLiteral("+1556"), QStringLiteral("tok"), QString(), QString());
        // Compared straight after dial(), before the event loop runs: the old call's hold,
        // transcript, language and wire format must be gone by the time dial() returns, not once
        // the new media connects.
        QVERIFY(!call()->othersHeld());
        QVERIFY(call()->transcript().isEmpty());
        QCOMPARE(call()->transcriptionLanguage(), QString());
        QCOMPARE(call()->wireFormat(), QStringLiteral("JSON base64"));
        QVERIFY(!call()->binaryWire());
    }

    void warmUpPreconnectsToTheBridgeHost()
    {
        // listen() without a port lets the system choose a free one, so the address has to be put
        // into the bridge setting before warmUp() reads it.
        QTcpServer host;
        QVERIFY(host.listen(QHostAddress::LocalHost));
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), QStringLiteral("http://127.0.0.1:%1").arg(host.serverPort()));
        Endpoints::overrideForTesting(env);

        QList<QUrl> prefetches;
        WebRtcHooks hooks;
        hooks.prefetchIceServers = [&](QNetworkAccessManager *nam, const QUrl &base) {
            QVERIFY(nam);
            prefetches.append(base);
        };
        call()->setWebRtcHooks(hooks);

        call()->warmUp();
        QCOMPARE(prefetches, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(host.serverPort()))});
        QVERIFY(host.waitForNewConnection(5000));
        QTcpSocket *accepted = host.nextPendingConnection();
        QVERIFY(accepted);
        call()->warmUp(); // a further call only prefetches again
        QCOMPARE(prefetches.size(), 2);
        // Waits 100 ms for a second connection that must not come: repeated warm-ups fetch the ICE
        // servers again but keep the one connection already opened.
        QVERIFY(!host.waitForNewConnection(100));

        call()->abortWarmUp();
        QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
        call()->abortWarmUp(); // nothing left: no effect
    }

    // Nothing calls warmUp() here; a new controller prefetches by itself. QTRY runs the event
    // loop, and the hooks set right after construction are still in time to be used.
    void startupPrefetchUsesTheBridgeBase()
    {
        QList<QUrl> prefetches;
        CallController fresh(nullptr, nullptr);
        WebRtcHooks hooks;
        hooks.prefetchIceServers = [&](QNetworkAccessManager *, const QUrl &base) { prefetches.append(base); };
        fresh.setWebRtcHooks(hooks);
        QTRY_COMPARE(prefetches.size(), 1);
        QCOMPARE(prefetches.at(0), QUrl(rig->bridge.httpBase()));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its generated moc code is included below, where
// the class is already defined. Without that include the program would not link.
QUORBA_TEST_MAIN(TestCallProtocol)
#include "tst_callprotocol.moc"
