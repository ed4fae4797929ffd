#include "call/audio/DeviceCallAudio.h"

#include "call/audio/AudioDevices.h"
#include "call/audio/AudioDsp.h"
#include "call/audio/RetiredAudioSink.h"
#include "core/ContextThread.h"
#include "core/OwnerRoute.h"
#include "core/platform/PulseTeardownLock.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QDebug>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <chrono>

using audio::PlaybackQueue;

// The speaker's push-mode stream as the playback chain writes to it. On
// PulseAudio the buffer is the stream's target length in the server and the
// room in it is what the server has asked for since: both come from the
// server itself, as it plays.
class DeviceCallAudio::SinkStream : public PlaybackDevice
{
public:
    SinkStream(QAudioSink *sink, QIODevice *stream, AudioServerCall &serverCall)
        : m_sink(sink)
        , m_stream(stream)
        , m_serverCall(serverCall)
    {
    }

    qint64 bufferBytes() const override { return m_sink->bufferSize(); }
    qint64 freeBytes() const override { return m_stream ? m_sink->bytesFree() : 0; }
    qint64 write(const char *data, qint64 bytes) override { return m_stream ? m_stream->write(data, bytes) : 0; }
    bool restart() override
    {
        AudioServerCall::Scope call(m_serverCall, AudioServerCall::Step::RestartingSpeaker);
        m_sink->stop();
        m_stream = m_sink->start();
        return m_stream != nullptr;
    }

private:
    QAudioSink *m_sink;
    QIODevice *m_stream;
    AudioServerCall &m_serverCall;
};

// The microphone thread's way back to the device audio, cleared before the
// device audio goes: a stream that outlives it (on a thread left waiting on
// the audio server) reaches nothing.
struct DeviceCallAudio::MicrophoneRoute : OwnerRoute<DeviceCallAudio>
{
};

// The microphone's recording stream, on the microphone thread: opened,
// read as the device hands its audio over, and closed there. Each stream
// belongs to one capture (its generation); what it reads goes to the device
// audio's thread with that generation, where a capture already ended drops it.
class DeviceCallAudio::MicrophoneStream : public QObject
{
public:
    MicrophoneStream(std::shared_ptr<MicrophoneRoute> route, std::shared_ptr<AudioServerCall> serverCall)
        : m_route(std::move(route))
        , m_serverCall(std::move(serverCall))
    {
    }
    ~MicrophoneStream() override { close(); }

    void open(quint64 generation, const QAudioDevice &device, const QAudioFormat &format, qsizetype bufferBytes)
    {
        close();
        auto *source = new QAudioSource(device, format, this);
        source->setBufferSize(bufferBytes);
        QIODevice *io = nullptr;
        {
            AudioServerCall::Scope call(*m_serverCall, AudioServerCall::Step::OpeningMicrophone);
            io = source->start();
        }
        {
            QMutexLocker locker(&m_lock);
            m_source = source;
            m_generation = generation;
        }
        m_io = io;
        if (io)
            connect(io, &QIODevice::readyRead, this, &MicrophoneStream::read);
        const qsizetype opened = source->bufferSize();
        m_route->toOwner([route = m_route, generation, opened] {
            if (route->owner)
                route->owner->onMicOpened(generation, opened);
        });
    }

    void close()
    {
        QAudioSource *source = nullptr;
        {
            QMutexLocker locker(&m_lock);
            source = m_source;
        }
        if (!source)
            return;
        if (m_io)
            disconnect(m_io, nullptr, this, nullptr);
        m_io = nullptr;
        {
            AudioServerCall::Scope call(*m_serverCall, AudioServerCall::Step::ClosingMicrophone);
            source->stop();
        }
        {
            QMutexLocker locker(&m_lock);
            m_source = nullptr;
        }
        source->deleteLater();
    }

    // Any thread: the open stream of capture `generation`, if it is open.
    QAudioSource *source(quint64 generation) const
    {
        QMutexLocker locker(&m_lock);
        return m_generation == generation ? m_source : nullptr;
    }

private:
    void read()
    {
        if (!m_io)
            return;
        QByteArray bytes = m_io->readAll();
        if (bytes.isEmpty())
            return;
        quint64 generation = 0;
        {
            QMutexLocker locker(&m_lock);
            generation = m_generation;
        }
        m_route->toOwner([route = m_route, generation, bytes = std::move(bytes)] {
            if (route->owner)
                route->owner->onMicBytes(generation, bytes);
        });
    }

    std::shared_ptr<MicrophoneRoute> m_route;
    std::shared_ptr<AudioServerCall> m_serverCall;
    mutable QMutex m_lock;
    QAudioSource *m_source = nullptr; // written on this thread, read from any
    quint64 m_generation = 0;
    QIODevice *m_io = nullptr;
};

// --- calls into the audio server ---

QString AudioServerCall::describe(Step step)
{
    switch (step) {
    case Step::None: return QStringLiteral("nothing");
    case Step::OpeningMicrophone: return QStringLiteral("opening the microphone");
    case Step::ClosingMicrophone: return QStringLiteral("closing the microphone");
    case Step::OpeningSpeaker: return QStringLiteral("opening the speaker");
    case Step::RestartingSpeaker: return QStringLiteral("restarting the speaker");
    case Step::ClosingSpeaker: return QStringLiteral("closing the speaker");
    }
    return QString();
}

qint64 AudioServerCall::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

AudioServerCall::State AudioServerCall::state() const
{
    QMutexLocker locker(&m_lock);
    return m_state;
}

void AudioServerCall::setObserver(std::function<void(const State &)> observer)
{
    QMutexLocker locker(&m_lock);
    m_observer = std::move(observer);
}

void AudioServerCall::set(Step step)
{
    // The program's one judgement of the server hears of it too.
    if (step != Step::None)
        m_mark.emplace(describe(step));
    else
        m_mark.reset();
    State now;
    std::function<void(const State &)> observer;
    {
        QMutexLocker locker(&m_lock);
        if (step != Step::None)
            ++m_state.number;
        m_state.step = step;
        m_state.sinceMs = step != Step::None ? nowMs() : 0;
        now = m_state;
        observer = m_observer;
    }
    if (observer)
        observer(now);
}

AudioServerCall::Scope::Scope(AudioServerCall &call, Step step)
    : m_call(call)
{
    m_call.set(step);
}

AudioServerCall::Scope::~Scope()
{
    m_call.set(Step::None);
}

DeviceCallAudio::DeviceCallAudio(AudioDevices *devices, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
{
    usePulseTeardownLock();
    if (devices)
        connect(devices, &AudioDevices::changed, this, &DeviceCallAudio::onDevicesChanged);
}

DeviceCallAudio::~DeviceCallAudio()
{
    stopCapture();
    stopPlayback();
    endMicrophoneThread();
    m_aec.shutdown();
}

void DeviceCallAudio::startMicrophoneThread()
{
    if (m_micThread)
        return;
    m_micRoute = std::make_shared<MicrophoneRoute>();
    m_micRoute->owner = this;
    auto *thread = new ContextThread;
    thread->setObjectName(QStringLiteral("call microphone"));
    m_mic = new MicrophoneStream(m_micRoute, m_micServerCall);
    m_mic->moveToThread(thread);
    thread->context = m_mic;
    m_micThread = thread;
    thread->start();
    // It carries the microphone's audio: the priority the desktop gives
    // audio, like the call's other threads.
    QMetaObject::invokeMethod(
        m_mic,
        [] {
            if (QCoreApplication::instance())
                AudioServer::raiseThisThread(QStringLiteral("call microphone"));
        },
        Qt::QueuedConnection);
}

void DeviceCallAudio::endMicrophoneThread()
{
    if (!m_micThread)
        return;
    m_micRoute->clear();
    // The stream closes as the thread ends (its context goes with it).
    m_micThread->quit();
    if (AudioServer::waitForThread(m_micThread, kMicrophoneStopWaitMs, QStringLiteral("call microphone")))
        delete m_micThread;
    // Else it waits inside the audio server and is left to the end of the
    // process; what it does later reaches nothing here.
    m_micThread = nullptr;
    m_mic = nullptr;
}

QAudioSource *DeviceCallAudio::audioSource() const
{
    return m_mic && m_capturing ? m_mic->source(m_captureGeneration) : nullptr;
}

// --- devices ---

namespace {

AudioDeviceInfo platformDevice(const QAudioDevice &device)
{
    return AudioDeviceInfo{device.id(), device.description(), device};
}

// A choice made before the device list was known (the audio server had not
// answered it yet) names nothing: the system default is asked for here, on
// the device audio's thread, which may wait for the server.
QAudioDevice chosen(AudioDeviceInfo info, QString *id, QString *description, bool input)
{
    if (info.id.isEmpty() && info.device.isNull())
        info = platformDevice(input ? QMediaDevices::defaultAudioInput() : QMediaDevices::defaultAudioOutput());
    *id = AudioDevices::idText(info.id);
    *description = info.description;
    return info.device;
}

} // namespace

QAudioDevice DeviceCallAudio::inputDevice(QString *id, QString *description) const
{
    if (m_hasChoice)
        return chosen(m_chosenInput, id, description, true);
    return chosen(m_devices ? m_devices->inputDeviceInfo() : AudioDeviceInfo{}, id, description, true);
}

QAudioDevice DeviceCallAudio::outputDevice(QString *id, QString *description) const
{
    if (m_hasChoice)
        return chosen(m_chosenOutput, id, description, false);
    return chosen(m_devices ? m_devices->outputDeviceInfo() : AudioDeviceInfo{}, id, description, false);
}

// --- capture ---

void DeviceCallAudio::startCapture(int wireRate, int frameSamples, Handlers handlers)
{
    closeCapture();
    m_wireRate = wireRate;
    m_frameSamples = frameSamples;
    m_handlers = std::move(handlers);
    m_captureBlocks = 0;
    m_deviceFramesRead = 0;
    m_framesDelivered = 0;
    openCapture();
}

void DeviceCallAudio::openCapture()
{
    QString id;
    QString description;
    const QAudioDevice device = inputDevice(&id, &description);
    m_micId = id;
    if (device.isNull()) {
        qWarning() << "[Call] no microphone available — the call goes on without microphone audio";
        return;
    }
    qInfo() << "[Call] mic device:" << description;

    // The stream opens at the device's own format (known from the device
    // list: nothing here waits for the server).
    m_captureFormat = device.preferredFormat();
    m_captureRate = m_captureFormat.sampleRate() > 0 ? m_captureFormat.sampleRate() : 8000;
    qInfo() << "[Call] mic format negotiated: rate=" << m_captureFormat.sampleRate()
            << "channels=" << m_captureFormat.channelCount() << "sampleFormat=" << int(m_captureFormat.sampleFormat());

    m_capture.configure(m_captureFormat, m_wireRate, m_frameSamples);
    m_capture.setEchoCanceller(&m_aec, m_aecRate);

    // 40 ms of device frames; the delay the echo canceller counts with
    // follows what the server gave once the stream opened.
    const qsizetype bufferBytes = qsizetype(m_captureFormat.bytesPerFrame()) * m_captureRate * 4 / 100;
    m_capturing = true;
    onMicOpened(m_captureGeneration, bufferBytes);

    // Opened on the microphone thread: the speaker, opened and fed here,
    // does not wait for it.
    startMicrophoneThread();
    QMetaObject::invokeMethod(
        m_mic,
        [mic = m_mic, generation = m_captureGeneration, device, format = m_captureFormat, bufferBytes] {
            mic->open(generation, device, format, bufferBytes);
        },
        Qt::QueuedConnection);
}

void DeviceCallAudio::onMicOpened(quint64 generation, qsizetype bufferBytes)
{
    if (generation != m_captureGeneration || !m_capturing)
        return;
    // The echo reaches the canceller after the device's capture buffering.
    const int bytesPerSecond = m_captureFormat.bytesPerFrame() * m_captureRate;
    if (bytesPerSecond > 0 && bufferBytes > 0)
        m_playback.setCaptureDelayMs(int(qint64(bufferBytes) * 1000 / bytesPerSecond));
}

void DeviceCallAudio::closeCapture()
{
    ++m_captureGeneration;
    if (!m_capturing)
        return;
    m_capturing = false;
    QMetaObject::invokeMethod(m_mic, [mic = m_mic] { mic->close(); }, Qt::QueuedConnection);
}

void DeviceCallAudio::stopCapture()
{
    closeCapture();
    m_capture.clearPending();
    m_handlers = Handlers{};
}

void DeviceCallAudio::setMuted(bool muted)
{
    m_muted = muted;
}

void DeviceCallAudio::onMicBytes(quint64 generation, const QByteArray &bytes)
{
    if (generation != m_captureGeneration || !m_capturing)
        return;
    ++m_captureBlocks;
    if (m_captureFormat.bytesPerFrame() > 0)
        m_deviceFramesRead += bytes.size() / m_captureFormat.bytesPerFrame();

    QList<QByteArray> frames;
    const CaptureChain::BlockResult result = m_capture.process(bytes, m_muted, frames);

    // The handlers may end the call (and close capture) while frames go out.
    const Handlers handlers = m_handlers;
    if (result.speech && handlers.speech)
        handlers.speech();
    for (const QByteArray &frame : std::as_const(frames)) {
        if (generation != m_captureGeneration)
            break;
        ++m_framesDelivered;
        if (handlers.frame)
            handlers.frame(frame);
    }
}

// --- playback ---

QAudioFormat DeviceCallAudio::chooseSinkFormat(const QAudioDevice &speaker, int captureRate, int wireRate)
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(1);
    auto supports = [&](int rate) {
        QAudioFormat f = format;
        f.setSampleRate(rate);
        return speaker.isFormatSupported(f);
    };
    const bool native = captureRate == 8000 || captureRate == 16000 || captureRate == 32000 || captureRate == 48000;
    if (native && captureRate != wireRate && supports(captureRate)) {
        format.setSampleRate(captureRate);
    } else if (supports(wireRate)) {
        format.setSampleRate(wireRate);
    } else {
        format = speaker.preferredFormat();
        format.setSampleFormat(QAudioFormat::Int16);
        format.setChannelCount(1);
    }
    return format;
}

void DeviceCallAudio::startPlayback(int wireRate)
{
    closeSink();
    m_wireRate = wireRate;
    openSink();
}

void DeviceCallAudio::openSink()
{
    QString id;
    QString description;
    const QAudioDevice device = outputDevice(&id, &description);
    m_speakerId = id;
    if (device.isNull()) {
        qWarning() << "[Call] no speaker available — the call goes on without playback";
        return;
    }
    qInfo() << "[Call] speaker device:" << description;

    const QAudioFormat format = chooseSinkFormat(device, m_captureRate, m_wireRate);
    m_sinkRate = format.sampleRate() > 0 ? format.sampleRate() : m_wireRate;
    // Made without a parent: a stopped sink is freed only later (see retireAudioSink).
    m_sink = newRetirableAudioSink(device, format);
    // On PulseAudio the buffer asked for is the stream's target length: the
    // server sets the device's latency from it and starts the stream only once
    // nearly that much is queued. It must lie within what the playback queue
    // keeps. Asked for 400 ms, the server ran the device 180 ms ahead and held
    // the stream back until 200 ms were queued: the queue, kept near 60 ms,
    // underran every 20 ms and the speaker played nothing (or, where the queue
    // had filled up to its limit, played some 220 ms late and dropped blocks
    // there). At 80 ms the device runs 20 ms ahead and the stream starts once
    // 40 ms are queued, within the 60 ms the queue is primed with.
    m_sink->setBufferSize(qsizetype(m_sinkRate) * 2 * kSpeakerBufferMs / 1000);
    QIODevice *stream = nullptr;
    {
        AudioServerCall::Scope call(*m_serverCall, AudioServerCall::Step::OpeningSpeaker);
        stream = m_sink->start();
    }
    m_sinkStream = std::make_unique<SinkStream>(m_sink, stream, *m_serverCall);
    m_playback.open(stream ? m_sinkStream.get() : nullptr, m_wireRate, m_sinkRate);

    if (!m_pump) {
        m_pump = new QTimer(this);
        m_pump->setInterval(kSilencePumpMs);
        connect(m_pump, &QTimer::timeout, this, &DeviceCallAudio::onSilencePump);
        m_feed = new QTimer(this);
        m_feed->setTimerType(Qt::PreciseTimer);
        m_feed->setInterval(kFeedMs);
        connect(m_feed, &QTimer::timeout, this, &DeviceCallAudio::onFeed);
    }
    // Primed as soon as the requests already queued here have run: a stream
    // starts playing only once it holds its pre-buffer (40 of the 60 ms the
    // server gives it for an 80 ms request), so a first block that came
    // before the pump's first turn would wait there, unplayed, until more
    // came. Audio that waited for the speaker to open goes first and takes
    // the primer's place as far as it reaches (PlaybackChain::writeBlocks).
    QMetaObject::invokeMethod(this, &DeviceCallAudio::onSilencePump, Qt::QueuedConnection);
    m_pump->start();
    configureAec();
}

void DeviceCallAudio::closeSink()
{
    if (m_pump)
        m_pump->stop();
    if (m_feed)
        m_feed->stop();
    m_playback.close();
    m_speakerStalledAtMs = 0;
    if (!m_sink)
        return;
    QAudioSink *sink = m_sink;
    m_sink = nullptr;
    m_sinkStream.reset();
    AudioServerCall::Scope call(*m_serverCall, AudioServerCall::Step::ClosingSpeaker);
    retireAudioSink(sink);
}

void DeviceCallAudio::playBlock(const QByteArray &pcm16)
{
    playBlocks({pcm16});
}

void DeviceCallAudio::playBlocks(const QList<QByteArray> &blocks, const QList<qint64> &arrivedMs)
{
    if (!m_sink || blocks.isEmpty())
        return;
    m_playback.writeBlocks(blocks, arrivedMs);
    if (m_playback.audioStarted() && m_pump && m_pump->isActive())
        m_pump->stop();
    const qint64 waiting = m_playback.waitingBytes();
    const qint64 blockUs = PlaybackQueue::bytesToUs(blocks.last().size(), m_wireRate);
    if (waiting > PlaybackQueue::usToBytes(blockUs, m_sinkRate)) {
        // A backlog: handed on as the device plays.
        m_feed->setSingleShot(false);
        m_feed->start(kFeedMs);
    } else if (waiting > 0 && (!m_feed->isActive() || m_feed->isSingleShot())) {
        m_feed->setSingleShot(true);
        m_feed->start(int(blockUs * 3 / 2 / 1000));
    }
    watchSpeaker();
}

void DeviceCallAudio::watchSpeaker()
{
    const qint64 stalled = m_playback.stalledForMs();
    if (m_speakerStalledAtMs == 0) {
        if (stalled < AudioServer::answerMs())
            return;
        m_speakerStalledAtMs = AudioServerCall::nowMs() - stalled;
        qWarning().noquote() << QStringLiteral("[Audio] the speaker has taken no audio for %1 ms: the audio server "
                                               "does not answer; the call goes on, its sound waits for the server")
                                    .arg(stalled);
        return;
    }
    if (stalled >= AudioServer::answerMs())
        return;
    qInfo().noquote() << QStringLiteral("[Audio] the speaker takes audio again after %1 ms")
                             .arg(AudioServerCall::nowMs() - stalled - m_speakerStalledAtMs);
    m_speakerStalledAtMs = 0;
}

bool DeviceCallAudio::feedRunning() const
{
    return m_feed && m_feed->isActive();
}

void DeviceCallAudio::onFeed()
{
    if (m_playback.feed() == 0) {
        m_feed->stop();
    } else if (m_feed->isSingleShot()) {
        // No block came to take what was left: handed on as the device plays.
        m_feed->setSingleShot(false);
        m_feed->start(kFeedMs);
    }
    watchSpeaker();
}

void DeviceCallAudio::onSilencePump()
{
    if (!m_sink || m_playback.audioStarted()) {
        m_pump->stop();
        return;
    }
    m_playback.pumpSilence();
}

bool DeviceCallAudio::silencePumpRunning() const
{
    return m_pump && m_pump->isActive();
}

void DeviceCallAudio::clearQueue()
{
    if (m_sink)
        m_playback.clearQueue();
    if (m_feed)
        m_feed->stop();
}

void DeviceCallAudio::stopSilencePump()
{
    if (m_pump)
        m_pump->stop();
}

void DeviceCallAudio::stopPlayback()
{
    closeSink();
}

// --- echo canceller ---

bool DeviceCallAudio::configureAec()
{
    m_aecRate = AecProcessor::chooseRate(m_captureRate, m_sinkRate, m_wireRate);
    const bool active = m_aec.init(m_aecRate);
    m_capture.setEchoCanceller(&m_aec, m_aecRate);
    m_playback.setEchoCanceller(&m_aec, m_aecRate);
    return active;
}

void DeviceCallAudio::rebuildEchoCanceller()
{
    m_aec.init(m_aecRate);
}

void DeviceCallAudio::shutdownEchoCanceller()
{
    m_aec.shutdown();
}

CallAudioCounters DeviceCallAudio::audioCounters() const
{
    CallAudioCounters c;
    c.echoCancellerActive = m_aec.isActive();
    c.echoBackend = m_aec.backendName();
    c.capturedFrames = m_aec.capturedFrames();
    c.referenceFrames = m_aec.referenceFrames();
    c.underruns = m_aec.underruns();
    c.droppedBlocks = m_playback.droppedBlocks();
    c.sinkRestarts = m_playback.sinkRestarts();
    return c;
}

void DeviceCallAudio::resetCallCounters()
{
    m_playback.resetCounters();
}

void DeviceCallAudio::setCallSeconds(int seconds)
{
    m_playback.setCallSeconds(seconds);
}

// --- the agent picks another device mid-call ---

void DeviceCallAudio::setDeviceChoice(const AudioDeviceInfo &input, const AudioDeviceInfo &output)
{
    m_hasChoice = true;
    m_chosenInput = input;
    m_chosenOutput = output;
    reopenChangedDevices();
}

void DeviceCallAudio::onDevicesChanged()
{
    if (!m_devices)
        return;
    reopenChangedDevices();
}

void DeviceCallAudio::reopenChangedDevices()
{
    QString id;
    QString description;
    if (m_capturing) {
        inputDevice(&id, &description);
        if (!id.isEmpty() && id != m_micId) {
            qInfo() << "[Call] microphone changed mid-call — reopening capture";
            closeCapture();
            m_capture.clearPending();
            openCapture();
            configureAec();
        }
    }
    if (m_sink) {
        outputDevice(&id, &description);
        if (!id.isEmpty() && id != m_speakerId) {
            qInfo() << "[Call] speaker changed mid-call — reopening playback";
            closeSink();
            openSink();
        }
    }
}
