#include "inbound/IncomingCallService.h"

#include "call/CallController.h"
#include "inbound/Ringtone.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QDebug>
#include <QMediaDevices>

IncomingCallService::IncomingCallService(QNetworkAccessManager *nam, GraphQLClient *gql, Store *store,
                                         CallController *call, QObject *parent)
    : QObject(parent)
    , m_nam(nam)
    , m_gql(gql)
    , m_store(store)
    , m_call(call)
{
}

void IncomingCallService::start() {}
void IncomingCallService::stop()
{
    stopRingtone();
}
void IncomingCallService::registerForClient(const QString &) {}
void IncomingCallService::updateStreamToken() {}
void IncomingCallService::onPresenceChanged() {}

void IncomingCallService::startRingtone()
{
    if (ringtoneSink)
        return; // one ringtone at a time; a finished clip is not restarted
    if (m_call && m_call->state() != QLatin1String("idle")) {
        qInfo() << "[Incoming] on a call — queuing new call silently (no ring)";
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        qWarning() << "[Incoming] no audio output for ringtone";
        return;
    }
    const QAudioFormat format = ringtoneFormat(device.preferredFormat(), [&device](const QAudioFormat &f) {
        return device.isFormatSupported(f);
    });
    const int rate = format.sampleRate();

    ringtoneBuffer = new QBuffer(this);
    ringtoneBuffer->setData(makeRingtone(rate, kRingtoneSeconds));
    ringtoneBuffer->open(QIODevice::ReadOnly);
    ringtoneSink = new QAudioSink(device, format, this);
    ringtoneSink->setBufferSize(qsizetype(rate) * 160 / 1000);
    ringtoneSink->setVolume(1.0);
    ringtoneSink->start(ringtoneBuffer);
    qInfo() << "[Incoming] ringtone playing on" << device.description() << "@" << rate << "Hz";
}

void IncomingCallService::stopRingtone()
{
    if (ringtoneBuffer)
        ringtoneBuffer->close();
    if (ringtoneSink) {
        ringtoneSink->suspend();
        ringtoneSink->reset();
        ringtoneSink->stop();
        ringtoneSink->deleteLater();
        ringtoneSink = nullptr;
    }
    if (ringtoneBuffer) {
        ringtoneBuffer->deleteLater();
        ringtoneBuffer = nullptr;
    }
}
