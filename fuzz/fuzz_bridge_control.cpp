// The call controller's handling of what the media bridge sends: control
// messages (text) and binary audio frames, fed to a controller in a call with
// a scripted backend, scripted audio and a scripted WebRTC transport.
#include "fuzz/FuzzCommon.h"
#include "tests/call/CallTestKit.h"

#include <QSettings>

namespace {
struct Rig
{
    FakeCallBackend backend;
    ScriptedAudio audio;
    Store *store = nullptr;
    QList<QPointer<FakeTransport>> transports;

    Rig()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), QStringLiteral("http://127.0.0.1:9"));
        Endpoints::overrideForTesting(env);
        store = new Store();
        store->saveAuth(QStringLiteral("own-token"), QStringLiteral("refresh"), QStringLiteral("agent-1"),
                        QStringLiteral("+911234567890"));
        store->setWrapupSeconds(0);
    }
};

Rig &rig()
{
    static Rig *r = new Rig();
    return *r;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApp();
    Rig &r = rig();
    fuzz::Input in(data, size);
    {
        CallController call(nullptr, r.store);
        WebRtcHooks hooks;
        hooks.create = [&r](QNetworkAccessManager *, QObject *parent) {
            auto *t = new FakeTransport(parent);
            r.transports.append(t);
            return t;
        };
        call.setWebRtcHooks(hooks);
        call.setBackend(&r.backend);
        call.setAudioIo(&r.audio, &r.audio);
        call.setTimings(fastTimings());
        r.backend.creates.clear();

        const quint8 how = in.byte();
        if (how & 1) {
            call.answerInbound(QStringLiteral("c-in"), QStringLiteral("hi"), QStringLiteral("+15550009"),
                               QStringLiteral("Ava"), QString());
        } else {
            call.dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), (how & 2) ? QStringLiteral("agent-1") : QString(),
                      QStringLiteral("Ava"));
            if (!r.backend.creates.isEmpty())
                r.backend.creates.last().callback(QStringLiteral("c1"),
                                                  QStringLiteral("wss://127.0.0.1:9/ws?callId=c1&sampleRate=%1")
                                                      .arg((how & 4) ? 8000 : 16000),
                                                  QString());
        }
        FakeTransport *t = r.transports.isEmpty() ? nullptr : r.transports.last().data();
        if (t)
            t->connectNow();
        int steps = 0;
        while (!in.atEnd() && steps++ < 64) {
            const quint8 kind = in.byte();
            QByteArray piece = in.piece();
            if ((kind & 3) == 0) {
                call.onWsBinaryMessage(piece);
            } else if ((kind & 3) == 1) {
                // A text message read as the transports hand it over.
                t = r.transports.isEmpty() ? nullptr : r.transports.last().data();
                if (t)
                    t->receiveControl(QString::fromUtf8(piece));
                else
                    call.onWsTextMessage(QString::fromUtf8(piece));
            } else if ((kind & 3) == 2) {
                // A JSON event with a fuzzed member, so that the event names get through.
                static const char *events[] = {"transcript", "playAudio", "wireAck", "holdChanged",
                                               "transcriptionLanguageChanged", "error", "clearAudio",
                                               "checkpoint", "callStatus", "status", "hangup", "bogus"};
                const QString event = QString::fromLatin1(events[kind / 4 % 12]);
                call.onWsTextMessage(QStringLiteral("{\"event\":\"%1\",%2}").arg(event, QString::fromUtf8(piece)));
            } else {
                fuzz::drainEvents();
            }
        }
        fuzz::drainEvents();
        call.hangup();
        call.finishWrapup();
        fuzz::drainEvents();
    }
    fuzz::drainEvents();
    // Every call lands in the call log; a log kept full (100 calls) would be
    // read and written whole after each input and dominate the run time.
    // Settings objects of one file share their data within the process.
    QSettings(r.store->fileName(), QSettings::IniFormat).remove(r.store->callLogKey());
    r.transports.clear();
    r.audio.played.clear();
    r.backend.hangUps.clear();
    r.backend.reports.clear();
    r.backend.saves.clear();
    r.backend.statusReads.clear();
    return 0;
}
