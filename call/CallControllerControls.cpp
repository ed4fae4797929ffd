// The in-call controls (mute, hold, merge, the speaker indicator) and the
// call's audio figures: the one-second audio tick with its counters log and
// the echo canceller's starvation check, the bandwidth figures, and the dump
// of the received audio.

#include "call/CallController.h"

#include "call/CallAudio.h"
#include "call/CallBackend.h"
#include "core/Store.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

// --- mute ---

void CallController::toggleMute()
{
    ++m_muteToggles;
    m_muted = !m_muted;
    const CallAudioCounters c = m_audioMonitor ? m_audioMonitor->audioCounters() : CallAudioCounters{};
    qInfo().noquote() << QStringLiteral("[Audio] MUTE %1 (#%2) at %3s — captured=%4 ref=%5 underruns=%6 dropped=%7 "
                                        "sinkRestarts=%8")
                             .arg(m_muted ? QStringLiteral("ON") : QStringLiteral("OFF"))
                             .arg(m_muteToggles)
                             .arg(m_durationSec)
                             .arg(c.capturedFrames)
                             .arg(c.referenceFrames)
                             .arg(c.underruns)
                             .arg(c.droppedBlocks)
                             .arg(c.sinkRestarts);
    if (m_audioSource)
        m_audioSource->setMuted(m_muted);
    emit mutedChanged();
}

// --- hold ---

void CallController::setOthersOnHold(bool held)
{
    const bool live = (m_transport && m_webRtcLive) || mediaSocketConnected();
    if (!live) {
        qWarning() << "[Call] hold ignored — WS not connected";
        return;
    }
    if (held == m_othersHeld || m_holdPending)
        return;

    m_requestedHold = held;
    m_holdPending = true;
    emit conferenceChanged();
    sendControl(held ? QStringLiteral("{\"event\":\"hold\"}") : QStringLiteral("{\"event\":\"unhold\"}"));
    qInfo() << "[Call] hold requested =" << held << "callId=" << m_callId;

    // Each request has its own number: a check left over from an earlier
    // request never reports a failure for a later one.
    const quint64 request = ++m_holdRequest;
    const quint64 generation = m_generation;
    defer("holdConfirm", m_timings.holdConfirmMs, [this, request, generation, held] {
        if (generation != m_generation || request != m_holdRequest || !m_holdPending || m_requestedHold != held)
            return;
        qWarning() << "[Call] hold" << held << "not confirmed in" << m_timings.holdConfirmMs
                   << "ms — server may not support hold;"
                   << "staying on othersHeld =" << m_othersHeld;
        m_holdPending = false;
        emit conferenceChanged();
        emit holdFailed(tr("Hold isn’t available on this call"));
    });
}

void CallController::toggleHold()
{
    setOthersOnHold(!m_othersHeld);
}

// --- merge ---

void CallController::mergeParticipant(const QString &number)
{
    const QString target = number.trimmed();
    if (target.isEmpty()) {
        emit mergeFailed(tr("Enter a number to add"));
        return;
    }
    if (m_callId.isEmpty() || m_state == u"idle") {
        emit mergeFailed(tr("No active call to merge into"));
        return;
    }
    if (m_merging)
        return;
    const QString tokenId = m_store ? m_store->lastTokenId() : QString();
    if (tokenId.isEmpty()) {
        emit mergeFailed(tr("No calling number selected"));
        return;
    }

    m_merging = true;
    emit conferenceChanged();
    qInfo() << "[Call] merging" << target << "into callId=" << m_callId;
    if (!m_backend) {
        onMergeFinished(target, false, QString());
        return;
    }
    const quint64 request = ++m_mergeRequest;
    QPointer<CallController> self(this);
    m_backend->mergeIntoCall(m_callId, target, tokenId, [self, request, target](bool ok, const QString &error) {
        // A reply for a call that has since finished is dropped.
        if (self && request == self->m_mergeRequest)
            self->onMergeFinished(target, ok, error);
    });
}

void CallController::onMergeFinished(const QString &number, bool ok, const QString &error)
{
    m_merging = false;
    emit conferenceChanged();
    if (ok) {
        qInfo() << "[Call] merge accepted — dialling" << number << "into the call";
        return;
    }
    qWarning() << "[Call] merge FAILED for" << number << ":" << error;
    emit mergeFailed(error.isEmpty() ? tr("Could not add %1 to the call").arg(number) : error);
}

void CallController::clearMerge()
{
    ++m_mergeRequest;
    if (!m_merging)
        return;
    m_merging = false;
    emit conferenceChanged();
}

// --- speaker indicator ---

void CallController::setSpeaker(const QString &value)
{
    if (value == m_speaker)
        return;
    m_speaker = value;
    emit speakerChanged();
}

// --- audio figures ---

void CallController::resetAudioStats()
{
    m_muteToggles = 0;
    m_lastLoggedSecond = -1;
    m_starvation.reset();
    m_snapCaptured = 0;
    m_snapReference = 0;
    m_snapUnderruns = 0;
    m_snapDropped = 0;
    if (m_audioMonitor)
        m_audioMonitor->resetCallCounters();
}

void CallController::audioTick()
{
    m_durationSec = int(m_sinceAnswer.elapsed() / 1000);
    if (m_audioMonitor) {
        m_audioMonitor->setCallSeconds(m_durationSec);
        CallAudioCounters c = m_audioMonitor->audioCounters();
        if (m_answered && c.echoCancellerActive && m_durationSec > 3
            && m_starvation.check(c.underruns, m_durationSec)) {
            m_audioMonitor->rebuildEchoCanceller();
            m_snapCaptured = 0;
            m_snapReference = 0;
            m_snapUnderruns = 0;
            c = m_audioMonitor->audioCounters();
        }
        if (m_durationSec > 0 && m_durationSec % 5 == 0 && m_durationSec != m_lastLoggedSecond) {
            m_lastLoggedSecond = m_durationSec;
            qInfo().noquote() << QStringLiteral("[Audio] t=%1s muted=%2 | +cap=%3 +ref=%4 +underrun=%5 +dropped=%6 | "
                                                "sinkRestarts=%7")
                                     .arg(m_durationSec)
                                     .arg(m_muted ? QStringLiteral("Y") : QStringLiteral("n"))
                                     .arg(c.capturedFrames - m_snapCaptured)
                                     .arg(c.referenceFrames - m_snapReference)
                                     .arg(c.underruns - m_snapUnderruns)
                                     .arg(c.droppedBlocks - m_snapDropped)
                                     .arg(c.sinkRestarts);
            m_snapCaptured = c.capturedFrames;
            m_snapReference = c.referenceFrames;
            m_snapUnderruns = c.underruns;
            m_snapDropped = c.droppedBlocks;
        }
    }
    emit tick();
}

void CallController::bandwidthTick()
{
    const double up = audio::kbpsFromBytes(m_bytesSent);
    const double down = audio::kbpsFromBytes(m_bytesReceived);
    const double legacy = audio::kbpsFromBytes(m_legacyBytes);
    m_bytesSent = 0;
    m_bytesReceived = 0;
    m_legacyBytes = 0;
    // The WebRTC media's bytes are read from the transport's statistics;
    // they arrive a moment later and count in the second that starts now.
    // Every second asks, whatever the figures: a second that asked nothing
    // would count nothing, and the next one two seconds.
    if (m_transport && m_webRtcLive)
        m_transport->sampleTraffic();
    // The meters redraw on every notification: none for a window that
    // changed nothing (every second between calls, steady audio in one).
    if (up == m_upKbps && down == m_downKbps && legacy == m_legacyKbps)
        return;
    m_upKbps = up;
    m_downKbps = down;
    m_legacyKbps = legacy;
    emit bandwidthChanged();
}

int CallController::savedPercent() const
{
    // What the binary wire saves over JSON media events; WebRTC carries
    // neither.
    return audio::savedPercent(m_binaryWire && !m_webRtcLive, m_legacyKbps, m_upKbps);
}

QString CallController::wireFormat() const
{
    if (m_binaryWire && m_muLawWire)
        return QStringLiteral("μ-law binary");
    if (m_binaryWire)
        return QStringLiteral("PCM binary");
    return QStringLiteral("JSON base64");
}

// --- received-audio dump ---

void CallController::dumpRx(const QByteArray &pcm16)
{
    static const QString path = qEnvironmentVariable("QUORBAVINTH_DUMP_RX");
    if (path.isEmpty())
        return;
    m_rxDump.setPath(path);
    m_rxDump.append(pcm16, m_wireRate);
}

void CallController::closeRxDump()
{
    if (m_rxDump.isOpen())
        m_rxDump.close();
}
