#include "core/MicCheck.h"

#include <QAudioSource>
#include <QDebug>
#include <QMediaDevices>
#include <QTimer>
#include <QtEndian>

#include <cmath>

MicCheck::MicCheck(QObject *parent)
    : MicCheck(nullptr, parent)
{
}

MicCheck::MicCheck(MicrophonePermission *permission, QObject *parent, int selfTestMs)
    : QObject(parent)
    , m_selfTestTimer(new QTimer(this))
    , m_selfTestMs(selfTestMs)
    , m_permission(permission ? permission : new MicrophonePermission(this))
    , m_inputSource([] { return QMediaDevices::defaultAudioInput(); })
{
    m_permission->setParent(this);
    m_selfTestTimer->setSingleShot(true);
    connect(m_selfTestTimer, &QTimer::timeout, this, &MicCheck::onSelfTestDone);
}

MicCheck::~MicCheck()
{
    stopInput();
}

bool MicCheck::selfTestRunning() const
{
    return m_selfTestTimer->isActive();
}

void MicCheck::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void MicCheck::check()
{
    setState(QStringLiteral("checking"));
    switch (m_permission->status()) {
    case MicrophonePermission::Status::Undetermined:
        m_permission->request([this](MicrophonePermission::Status s) { onPermissionResult(s); });
        break;
    case MicrophonePermission::Status::Denied:
        setState(QStringLiteral("denied"));
        break;
    case MicrophonePermission::Status::Granted:
        startInput(true);
        break;
    }
}

void MicCheck::onPermissionResult(MicrophonePermission::Status status)
{
    if (status == MicrophonePermission::Status::Granted)
        startInput(true);
    else
        setState(QStringLiteral("denied"));
}

void MicCheck::startMeter()
{
    if (m_permission->status() == MicrophonePermission::Status::Granted)
        startInput(false);
    else
        check();
}

void MicCheck::stopMeter()
{
    stopInput();
    if (m_state == QLatin1String("checking"))
        setState(QStringLiteral("unknown"));
}

void MicCheck::startInput(bool selfTest)
{
    stopInput();
    const QAudioDevice device = m_inputSource ? m_inputSource() : QAudioDevice();
    if (device.isNull()) {
        setState(QStringLiteral("nomic"));
        return;
    }
    const QAudioFormat format = device.preferredFormat();
    m_input = new QAudioSource(device, format, this);
    m_input->setBufferSize(qsizetype(format.bytesPerFrame()) * format.sampleRate() * 4 / 100);
    QIODevice *io = m_input->start();
    if (!io) {
        setState(QStringLiteral("nomic"));
        stopInput();
        return;
    }
    m_device = io;
    connect(io, &QIODevice::readyRead, this, &MicCheck::onReadyRead);
    m_peak = 0.0;
    if (!m_metering) {
        m_metering = true;
        emit meteringChanged();
    }
    m_samplesCame = false;
    if (selfTest) {
        setState(QStringLiteral("checking"));
        // Until the first samples come; then the listening itself.
        m_selfTestTimer->start(m_selfTestMs + kFirstSamplesWaitMs);
    }
}

void MicCheck::stopInput()
{
    m_selfTestTimer->stop();
    if (m_device) {
        m_device->disconnect(this);
        m_device = nullptr;
    }
    if (m_input) {
        m_input->stop();
        m_input->deleteLater();
        m_input = nullptr;
    }
    if (m_level != 0.0 || std::isnan(m_level)) {
        m_level = 0.0;
        emit levelChanged();
    }
    if (m_metering) {
        m_metering = false;
        emit meteringChanged();
    }
}

void MicCheck::onReadyRead()
{
    if (!m_input || !m_device)
        return;
    const QByteArray bytes = m_device->readAll();
    if (bytes.isEmpty())
        return;
    if (!m_samplesCame) {
        m_samplesCame = true;
        if (m_selfTestTimer->isActive())
            m_selfTestTimer->start(m_selfTestMs);
    }
    processChunk(bytes, m_input->format());
}

void MicCheck::processChunk(const QByteArray &bytes, const QAudioFormat &format)
{
    const int channels = format.channelCount();
    int bytesPerSample = 0;
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8: bytesPerSample = 1; break;
    case QAudioFormat::Int16: bytesPerSample = 2; break;
    case QAudioFormat::Int32:
    case QAudioFormat::Float: bytesPerSample = 4; break;
    default: return;
    }
    if (channels <= 0)
        return;
    const qsizetype frames = bytes.size() / (qsizetype(channels) * bytesPerSample);
    if (frames == 0)
        return;
    const qsizetype samples = frames * channels;
    const char *p = bytes.constData();
    double peak = 0.0;
    for (qsizetype i = 0; i < samples; ++i) {
        const char *s = p + i * bytesPerSample;
        double v = 0.0;
        switch (format.sampleFormat()) {
        case QAudioFormat::UInt8: v = (double(quint8(*s)) - 128.0) / 128.0; break;
        case QAudioFormat::Int16: v = double(qFromLittleEndian<qint16>(s)) / 32768.0; break;
        case QAudioFormat::Int32: v = double(qFromLittleEndian<qint32>(s)) / 2147483648.0; break;
        case QAudioFormat::Float: v = double(qFromLittleEndian<float>(s)); break;
        default: break;
        }
        peak = std::max(peak, std::fabs(v));
    }
    if (peak > m_peak)
        m_peak = peak;
    m_level = 0.4 * std::min(peak, 1.0) + 0.6 * m_level;
    emit levelChanged();
}

void MicCheck::onSelfTestDone()
{
    const double peak = m_peak;
    if (!m_samplesCame)
        qWarning() << "[MicCheck] the microphone delivered no audio within" << m_selfTestMs + kFirstSamplesWaitMs
                   << "ms";
    stopInput();
    setState(peak > kSignalPeak ? QStringLiteral("ok") : QStringLiteral("silent"));
    qInfo() << "[MicCheck] self-test done: peak=" << peak << "->" << m_state;
}
