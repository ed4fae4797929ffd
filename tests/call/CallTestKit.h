#pragma once

// Shared pieces of the call-engine tests: a scripted backend, scripted audio,
// a scripted WebRTC transport, and a rig that puts a controller against the
// fake media bridge with short timings.

#include "call/CallAudio.h"
#include "call/CallBackend.h"
#include "call/CallController.h"
#include "call/MediaFrame.h"
#include "core/Endpoints.h"
#include "core/Store.h"
#include "tests/support/FakeMediaBridge.h"

#include <QJsonDocument>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

class FakeCallBackend : public CallBackend
{
public:
    struct Create
    {
        QString number, tokenId, agentId;
        CreateCallback callback;
    };
    struct HangUp
    {
        QString callId, clientId, token;
    };
    struct StatusRead
    {
        QString callId, token;
    };

    QList<Create> creates;
    QList<HangUp> hangUps;
    QList<StatusRead> statusReads;
    QList<QJsonObject> reports;
    QList<QPair<QString, QVariantList>> saves;
    // When set, saves are answered only by answerHeldSaves.
    bool holdSaves = false;
    QList<DataSaveCallback> heldSaves;
    // How saves not held are answered (Unanswered: the backend is away).
    SaveOutcome saveAnswer = BackendAnswer::Data;
    // When set, hang-ups and reports are answered only by answerHeldRequests.
    bool holdRequests = false;
    QList<DoneCallback> heldRequests;
    QString defaultKey;
    // Answers a status read (status, error); by default nothing is visible.
    std::function<QPair<QString, QString>(const QString &callId, const QString &token)> statusAnswer;

    void createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                          CreateCallback callback) override
    {
        creates.append({number, tokenId, agentId, std::move(callback)});
    }
    // Completes the newest creation.
    void answerCreate(const QString &callId, const QString &mediaUrl, const QString &error = QString())
    {
        QVERIFY(!creates.isEmpty());
        creates.last().callback(callId, mediaUrl, error);
    }
    void hangUpCall(const QString &callId, const QString &clientId, const QString &token, DoneCallback done) override
    {
        hangUps.append({callId, clientId, token});
        answer(std::move(done));
    }
    void fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token) override
    {
        statusReads.append({callId, token});
        const QPair<QString, QString> answer =
            statusAnswer ? statusAnswer(callId, token) : qMakePair(QString(), QString());
        QTimer::singleShot(0, [callback, answer] { callback(answer.first, answer.second); });
    }
    void reportCallUpdate(const QJsonObject &report, DoneCallback done) override
    {
        reports.append(report);
        answer(std::move(done));
    }
    void mergeIntoCall(const QString &, const QString &, const QString &, MergeCallback) override {}
    QString defaultDispositionKey() const override { return defaultKey; }
    void fetchAgentSchema(const QString &, SchemaCallback) override {}
    void fetchProspect(const QString &, const QString &, ProspectCallback, const QString &, const QString &) override {}
    void resolveCustomerNumber(const QString &, const QString &, NumberCallback) override {}
    void updateProspectData(const QString &, const QVariantList &, SaveCallback, const QString &) override {}
    void saveCollectedData(const QString &callId, const QVariantList &items, DataSaveCallback done) override
    {
        saves.append({callId, items});
        if (holdSaves)
            heldSaves.append(std::move(done));
        else
            QTimer::singleShot(0, [done = std::move(done), outcome = saveAnswer] { done(outcome); });
    }
    // Answers the held saves, oldest first (the backend answers them late).
    void answerHeldSaves(SaveOutcome outcome = BackendAnswer::Data)
    {
        const QList<DataSaveCallback> held = std::exchange(heldSaves, {});
        for (const DataSaveCallback &done : held)
            done(outcome);
    }
    void answerHeldRequests(bool ok = true)
    {
        const QList<DoneCallback> held = std::exchange(heldRequests, {});
        for (const DoneCallback &done : held)
            done(ok);
    }

private:
    void answer(DoneCallback done)
    {
        if (!done)
            return;
        if (holdRequests)
            heldRequests.append(std::move(done));
        else
            QTimer::singleShot(0, [done = std::move(done)] { done(true); });
    }

public:
};

// Stands in for the microphone and the speaker: the test pushes microphone
// frames and reads what was played.
class ScriptedAudio : public CallAudioSource, public CallAudioSink
{
public:
    bool capturing = false;
    bool playing = false;
    bool muted = false;
    int captureStarts = 0;
    int playbackStarts = 0;
    int clears = 0;
    int wireRate = 0;
    int frameSamples = 0;
    QList<QByteArray> played;
    Handlers handlers;

    void startCapture(int rate, int samples, Handlers h) override
    {
        capturing = true;
        ++captureStarts;
        wireRate = rate;
        frameSamples = samples;
        handlers = std::move(h);
    }
    void stopCapture() override
    {
        capturing = false;
        handlers = Handlers{};
    }
    void setMuted(bool m) override { muted = m; }
    void startPlayback(int) override
    {
        playing = true;
        ++playbackStarts;
    }
    void playBlock(const QByteArray &pcm16) override { played.append(pcm16); }
    void clearQueue() override { ++clears; }
    void stopPlayback() override { playing = false; }

    // One microphone frame as the capture path would deliver it.
    void pushFrame(const QByteArray &pcm16)
    {
        if (capturing && !muted && handlers.frame)
            handlers.frame(pcm16);
    }
    void speak()
    {
        if (capturing && !muted && handlers.speech)
            handlers.speech();
    }
};

// A WebRTC transport the test drives by hand.
class FakeTransport : public CallMediaTransport
{
public:
    using CallMediaTransport::CallMediaTransport;
    QString offerUrl;
    QString callId;
    QVariantMap extras;
    QStringList controls;
    QList<QByteArray> audio;
    int starts = 0;
    int ends = 0;

    void start(const QString &url, const QString &id, const QVariantMap &x) override
    {
        ++starts;
        offerUrl = url;
        callId = id;
        extras = x;
    }
    void endSession() override { ++ends; }
    void sendAudio(const QByteArray &pcm16) override { audio.append(pcm16); }
    void sendControl(const QString &json) override { controls.append(json); }
    QString statsSummary() const override { return QStringLiteral("sent=%1").arg(audio.size()); }
    int trafficSamples = 0;
    // When set, every sample is answered on the event loop, as the real
    // transport answers, with this growth (sent, received).
    std::optional<std::pair<qint64, qint64>> sampleAnswer;
    void sampleTraffic() override
    {
        ++trafficSamples;
        if (sampleAnswer) {
            const auto growth = *sampleAnswer;
            QTimer::singleShot(0, this, [this, growth] { emit trafficSampled(growth.first, growth.second); });
        }
    }

    void connectNow() { emit connected(); }
    void fail(const QString &message) { emit errorOccurred(message); }
    void reject(const QString &reason) { emit offerRejected(reason); }
    void receiveControl(const QString &json) { emit controlMessageReceived(json); }
    void receiveAudio(const QByteArray &pcm16) { emit audioReceived(pcm16); }
    void close() { emit disconnected(); }
    void reportTraffic(qint64 sent, qint64 received) { emit trafficSampled(sent, received); }
};

// The two watchdogs that end a call (silence after the answer, no answer)
// run out only when a test fires them (callTimer() and fireTimer()): on a
// loaded machine a short one would end calls that tests are still setting up.
inline CallTimings fastTimings()
{
    CallTimings t;
    t.statusPollMs = 100;
    t.mediaSilenceMs = 600000;
    t.noAnswerMs = 600000;
    t.errorReturnMs = 200;
    t.finishDelayMs = 120;
    t.wrapupStepMs = 20;
    t.durationTickMs = 50;
    t.answerGraceMs = 300;
    t.speakerAgentMs = 80;
    t.speakerUserMs = 40;
    t.socketDeleteDelayMs = 50;
    return t;
}

inline QByteArray toneFrame(int samples = 160, int amplitude = 8000)
{
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const qint16 s = qint16((i % 16 < 8) ? amplitude : -amplitude);
        pcm[2 * i] = char(s & 0xFF);
        pcm[2 * i + 1] = char((quint16(s) >> 8) & 0xFF);
    }
    return pcm;
}

inline QString eventName(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("event")).toString();
}

// One of the controller's own timers, by what it times ("mediaSilence",
// "noAnswer", "statusPoll", "speaker", "duration", "wrapup", "bandwidth").
inline QTimer *callTimer(CallController *call, const char *name)
{
    return call->findChild<QTimer *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

// Runs a running timer's work now, as if its time had come (a single-shot
// timer stops first, as it would). A test sets the timer's duration far
// beyond the test's length, so only this fires it.
inline bool fireTimer(QTimer *timer)
{
    if (!timer || !timer->isActive())
        return false;
    if (timer->isSingleShot())
        timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

// The controller's one-off waits of the given names (of "errorReturn",
// "finishDelay", "holdConfirm", "languageConfirm"), held for the test to run
// when it chooses; the others run on their timers as usual.
struct HeldWaits
{
    struct Wait
    {
        QString what;
        int ms = 0;
        std::function<void()> run;
    };
    QList<Wait> waits;

    void attach(CallController *call, const QStringList &held)
    {
        waits.clear();
        call->setDeferHookForTesting([this, call, held](const char *what, int ms, std::function<void()> run) {
            if (held.contains(QLatin1String(what)))
                waits.append({QString::fromLatin1(what), ms, std::move(run)});
            else
                QTimer::singleShot(ms, call, std::move(run));
        });
    }
    qsizetype count(const QString &what) const
    {
        return std::count_if(waits.cbegin(), waits.cend(), [&](const Wait &w) { return w.what == what; });
    }
    // Runs the oldest held wait of that name; false when none is held.
    bool runNext(const QString &what)
    {
        for (qsizetype i = 0; i < waits.size(); ++i) {
            if (waits.at(i).what == what) {
                const Wait w = waits.takeAt(i);
                w.run();
                return true;
            }
        }
        return false;
    }
};

// A controller against the fake bridge, with a signed-in store, the scripted
// backend and scripted audio. WebRTC is off unless the test hands hooks.
struct CallRig
{
    FakeMediaBridge bridge;
    FakeCallBackend backend;
    ScriptedAudio audio;
    std::unique_ptr<Store> store;
    std::unique_ptr<CallController> call;
    QList<QPointer<FakeTransport>> transports;

    CallRig()
    {
        if (!bridge.listen())
            qFatal("fake bridge cannot listen");
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), bridge.httpBase());
        Endpoints::overrideForTesting(env);
        store = std::make_unique<Store>();
        // A user of its own, so every rig starts with an empty call log.
        static int users = 0;
        store->saveAuth(QStringLiteral("own-token"), QStringLiteral("refresh"), QStringLiteral("agent-%1").arg(++users),
                        QStringLiteral("+911234567890"));
        store->setWrapupSeconds(0);
        // Saves an earlier rig left kept are none of this one's calls: gone
        // before its outbox reads them.
        store->setUnsentSaves(QJsonObject());
        call = std::make_unique<CallController>(nullptr, store.get());
        call->setWebRtcHooks(WebRtcHooks{});
        call->setBackend(&backend);
        call->setAudioIo(&audio, &audio);
        call->setTimings(fastTimings());
    }
    ~CallRig()
    {
        call.reset();
    }

    // Hands the controller a scripted WebRTC transport for every call.
    void useWebRtc()
    {
        WebRtcHooks hooks;
        hooks.create = [this](QNetworkAccessManager *, QObject *parent) {
            auto *t = new FakeTransport(parent);
            transports.append(t);
            return t;
        };
        call->setWebRtcHooks(hooks);
    }
    FakeTransport *transport() const { return transports.isEmpty() ? nullptr : transports.last().data(); }

    QString outboundUrl(const QString &query = QStringLiteral("callId=c1&sampleRate=8000")) const
    {
        return bridge.wsBase() + QStringLiteral("/ws/?") + query;
    }

    // Dials and lets the backend create call "c1" on the fake bridge.
    void dialAndCreate(const QString &callId = QStringLiteral("c1"), const QString &agentId = QString())
    {
        call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), agentId, QStringLiteral("Ava"));
        backend.answerCreate(callId, outboundUrl(QStringLiteral("callId=%1&sampleRate=8000").arg(callId)));
    }
    // True once the bridge holds the given number of connections and the
    // controller has started the call's audio (its media is connected).
    bool waitConnected(int connections = 1)
    {
        return QTest::qWaitFor([&] { return bridge.connectionCount() >= connections && audio.capturing; }, 5000);
    }
    // The customer's first audio frame answers the call.
    bool answerWithAudio()
    {
        bridge.sendBinary(packMediaFrame(2, 0, toneFrame(160)));
        return QTest::qWaitFor([&] { return call->state() == QStringLiteral("in-progress"); }, 5000);
    }
    QStringList callLogIds() const
    {
        QStringList ids;
        for (const QVariant &v : store->callLog())
            ids.append(v.toMap().value(QStringLiteral("id")).toString());
        return ids;
    }
};
