#pragma once

#include "call/audio/AudioDevices.h"

#include <QMediaDevices>

// The platform's first input and output, each listed under two ids, so a test
// can have the agent "change" to the other one mid-call on a test audio server
// that has one microphone and one speaker.
class TwinDevices : public AudioDeviceSource
{
public:
    TwinDevices()
    {
        const QAudioDevice in = QMediaDevices::defaultAudioInput();
        const QAudioDevice out = QMediaDevices::defaultAudioOutput();
        ins = {{QByteArray("mic-one"), QStringLiteral("Mic one"), in}, {QByteArray("mic-two"), QStringLiteral("Mic two"), in}};
        outs = {{QByteArray("spk-one"), QStringLiteral("Speaker one"), out},
                {QByteArray("spk-two"), QStringLiteral("Speaker two"), out}};
    }
    QList<AudioDeviceInfo> ins;
    QList<AudioDeviceInfo> outs;
    QList<AudioDeviceInfo> inputs() const override { return ins; }
    QList<AudioDeviceInfo> outputs() const override { return outs; }
    AudioDeviceInfo defaultInput() const override { return ins.first(); }
    AudioDeviceInfo defaultOutput() const override { return outs.first(); }
};
