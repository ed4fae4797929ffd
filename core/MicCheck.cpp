/*
 * Opens the microphone on the interface sounds' thread and measures its audio on the check's own
 * thread. Input owns the stream and sends its open result and captured bytes back through m_link;
 * each carries a generation number, and MicCheck ignores those from an input it has since stopped.
 * A request passes through permission, then the device list, then the opening of the device, and
 * any of these may answer later. A self-test ends by timer with a verdict on the peak, while a
 * meter runs until stopInput.
 */
#include "core/MicCheck.h"

#include "core/AudioDeviceList.h"
#include "core/InterfaceSounds.h"
#include "core/platform/AudioServer.h"

#include <QAudioSource>
#include <QDebug>
#include <QIODevice>
#include <QTimer>
#include <QtEndian>

#include <cmath>

// The microphone's stream, on the interface sounds' thread. Each open is
// answered (opened or not), and what the device gives is handed on, tagged
// with the open it belongs to.
class MicCheck::Input : public QObject
{
public:
    Input(std::shared_ptr<Link> link, MicCheck *check)
        : m_link(std::move(link))
        , m_check(check)
    {
    }
    // The stream goes with it, here and now.
    ~Input() override { close(false); }

    // Runs on the sounds' thread and replaces any stream still open. The owner gets an answer in
    // both cases, since its m_opening flag stays set until one arrives.
    void open(quint64 generation, const QAudioDevice &device, const QAudioFormat &format)
    {
        close();
        m_generation = generation;
        // Without a parent: Qt's PulseAudio source runs pending events as
        // it goes, which may free this input; a child would then be freed a
        // second time with it.
        m_source = new QAudioSource(device, format);
        // Room for 40 ms of audio: 16-bit mono at 48000 Hz gives 2 * 48000 * 4 / 100 = 7680 bytes.
        m_source->setBufferSize(qsizetype(format.bytesPerFrame()) * format.sampleRate() * 4 / 100);
        {
            AudioServer::Call call(QStringLiteral("opening the microphone check's input"));
            m_io = m_source->start();
        }
        const bool opened = m_io != nullptr;
        if (opened)
            connect(m_io, &QIODevice::readyRead, this, &Input::read);
        else
            close();
        // Copied to a local so that the lambda does not capture this input, which may be gone by
        // the time the owner runs it.
        MicCheck *check = m_check;
        m_link->toOwner([check, generation, opened] { check->onInputOpened(generation, opened); });
    }

    void close(bool later = true)
    {
        // Disconnected and cleared before the source stops, because the device belongs to the
        // source; a read() that still comes finds null and returns.
        if (m_io) {
            m_io->disconnect(this);
            m_io = nullptr;
        }
        if (m_source) {
            AudioServer::Call call(QStringLiteral("closing the microphone check's input"));
            m_source->stop();
            // Deferred by default, since the source may still be on the call stack; the destructor
            // asks for immediate deletion instead, so nothing depends on the event loop running
            // again.
            if (later)
                m_source->deleteLater();
            else
                delete m_source;
            m_source = nullptr;
        }
    }

private:
    void read()
    {
        if (!m_io)
            return;
        const QByteArray bytes = m_io->readAll();
        if (bytes.isEmpty())
            return;
        const quint64 generation = m_generation;
        MicCheck *check = m_check;
        m_link->toOwner([check, generation, bytes] { check->onInputChunk(generation, bytes); });
    }

    std::shared_ptr<Link> m_link;
    MicCheck *m_check; // reached only through m_link, while it lives
    QAudioSource *m_source = nullptr;
    QIODevice *m_io = nullptr; // the source's own
    quint64 m_generation = 0;
};

MicCheck::MicCheck(QObject *parent)
    : MicCheck(nullptr, parent)
{
}

MicCheck::MicCheck(MicrophonePermission *permission, QObject *parent, int selfTestMs)
    : QObject(parent)
    , m_selfTestTimer(new QTimer(this))
    , m_selfTestMs(selfTestMs)
    , m_permission(permission ? permission : new MicrophonePermission(this))
{
    m_link = std::make_shared<Link>();
    m_link->owner = this;
    // Takes over ownership of a permission object passed in by the caller, so it is freed with
    // this check.
    m_permission->setParent(this);
    m_selfTestTimer->setSingleShot(true);
    connect(m_selfTestTimer, &QTimer::timeout, this, &MicCheck::onSelfTestDone);
    connect(AudioServer::watch(), &AudioServer::Watch::answeringChanged, this, &MicCheck::sayServerState);
}

void MicCheck::setInputDeviceSource(std::function<QAudioDevice()> source)
{
    m_inputSource = std::move(source);
}

MicCheck::~MicCheck()
{
    // Stopping first queues the close of the stream; clearing the link then keeps results still
    // under way from reaching a destroyed check. The input itself is deleted on its own thread.
    stopInput();
    m_link->clear();
    // Once the sounds' thread has ended (the application's end) the input
    // went with it.
    if (m_input && InterfaceSounds::context())
        m_input->deleteLater();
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
        // The state stays "checking" until the user's answer arrives in onPermissionResult.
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

// Without a grant this goes through check(), so an input opened after the user agrees starts as a
// self-test.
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
    // Only unfinished states are reset; a verdict such as "ok", "silent" or "denied" stays
    // readable after the meter stops.
    if (m_state == QLatin1String("checking") || m_state == QLatin1String("noserver"))
        setState(QStringLiteral("unknown"));
}

// Starts from a clean slate by stopping whatever ran before. It returns early in two cases: with
// the device list unknown, onDeviceListChanged calls it again later; with no device or no sounds'
// thread, the state becomes "nomic" and metering stays off.
void MicCheck::startInput(bool selfTest)
{
    stopInput();
    // The system's default input is known once the audio server has
    // answered the program's device list: until then the check waits for
    // that list (and says so while the server does not answer).
    if (!m_inputSource) {
        AudioDeviceList *list = AudioDeviceList::instance();
        if (!m_listWatched) {
            m_listWatched = true;
            connect(list, &AudioDeviceList::changed, this, &MicCheck::onDeviceListChanged);
        }
        if (!list->known()) {
            m_waitingForList = true;
            m_listSelfTest = m_listSelfTest || selfTest;
            // Metering already reads true during the wait, so the interface shows the request as
            // running and stopMeter can cancel it.
            if (!m_metering) {
                m_metering = true;
                emit meteringChanged();
            }
            if (selfTest)
                setState(QStringLiteral("checking"));
            sayServerState();
            return;
        }
    }
    const QAudioDevice device = m_inputSource ? m_inputSource() : AudioDeviceList::instance()->defaultInput();
    QObject *sounds = device.isNull() ? nullptr : InterfaceSounds::context();
    if (!sounds) {
        setState(QStringLiteral("nomic"));
        return;
    }
    // Made once and reused for later starts. It is created here without a parent and then moved,
    // and its parent is set on the sounds' thread, because QObject does not allow a parent from
    // another thread.
    if (!m_input) {
        m_input = new Input(m_link, this);
        m_input->moveToThread(sounds->thread());
        Input *input = m_input;
        // Goes with the thread's end if this check outlives it.
        QMetaObject::invokeMethod(sounds, [input, sounds] { input->setParent(sounds); }, Qt::QueuedConnection);
    }
    m_format = device.preferredFormat();
    // Marks everything this input sends. The first start gets 1, a stop raises it to 2 and the
    // next start gets 3, so a late chunk tagged 1 is dropped.
    const quint64 generation = ++m_generation;
    m_inputActive = true;
    m_peak = 0.0;
    m_samplesCame = false;
    if (!m_metering) {
        m_metering = true;
        emit meteringChanged();
    }
    if (selfTest) {
        m_selfTesting = true;
        setState(QStringLiteral("checking"));
    }
    Input *input = m_input;
    const QAudioFormat format = m_format;
    // Set before the open is queued and before sayServerState below, so a self-test started while
    // the server is silent shows "noserver" at once.
    m_opening = true;
    QMetaObject::invokeMethod(
        input, [input, generation, device, format] { input->open(generation, device, format); },
        Qt::QueuedConnection);
    sayServerState();
}

void MicCheck::onDeviceListChanged()
{
    if (!m_waitingForList)
        return;
    // Read before startInput, whose stopInput call clears both waiting flags.
    const bool selfTest = m_listSelfTest;
    m_waitingForList = false;
    m_listSelfTest = false;
    startInput(selfTest);
}

void MicCheck::sayServerState()
{
    // A self-test that waits on the audio server (for the device list, or
    // for its input to open) says that the server does not answer, and goes
    // on checking once it answers.
    const bool waiting = (m_waitingForList && m_listSelfTest) || (m_selfTesting && m_opening);
    // A plain meter never counts as waiting here, so a silent server does not change its state.
    // When the server answers, "noserver" returns to "checking" if the self-test still waits.
    const bool answering = AudioServer::watch()->isAnswering();
    if (waiting && !answering)
        setState(QStringLiteral("noserver"));
    else if (m_state == QLatin1String("noserver"))
        setState(waiting ? QStringLiteral("checking") : QStringLiteral("unknown"));
}

void MicCheck::onInputOpened(quint64 generation, bool opened)
{
    // The answer to an open that has been stopped or replaced since is ignored; otherwise it would
    // end or time the wrong input.
    if (generation != m_generation || !m_inputActive)
        return;
    m_opening = false;
    if (m_state == QLatin1String("noserver"))
        setState(QStringLiteral("checking"));
    if (!opened) {
        // stopInput does not touch the state, so "nomic" stays after the input is closed.
        setState(QStringLiteral("nomic"));
        stopInput();
        return;
    }
    // Until the first samples come; then the listening itself.
    if (m_selfTesting)
        m_selfTestTimer->start(m_selfTestMs + kFirstSamplesWaitMs);
}

// Can be called at any time, also with nothing running. It leaves m_state and m_peak alone, so
// callers set the state themselves and peak() stays readable until the next start.
void MicCheck::stopInput()
{
    m_selfTestTimer->stop();
    m_selfTesting = false;
    m_opening = false;
    m_waitingForList = false;
    m_listSelfTest = false;
    if (m_inputActive) {
        m_inputActive = false;
        // Invalidates the chunks already on their way, as the close below only happens later on
        // the other thread.
        ++m_generation;
        if (m_input && InterfaceSounds::context()) {
            Input *input = m_input;
            QMetaObject::invokeMethod(input, [input] { input->close(); }, Qt::QueuedConnection);
        }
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

void MicCheck::onInputChunk(quint64 generation, const QByteArray &bytes)
{
    if (generation != m_generation || !m_inputActive)
        return;
    if (!m_samplesCame) {
        m_samplesCame = true;
        // With the default lengths the timer was started at 2000 + 3000 = 5000 ms; the first chunk
        // restarts it at 2000 ms, so the full listening time is spent on real audio. A meter has
        // no active timer and skips this.
        if (m_selfTestTimer->isActive())
            m_selfTestTimer->start(m_selfTestMs);
    }
    processChunk(bytes, m_format);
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
    // Whole frames only: 7 bytes of 16-bit stereo hold one 4-byte frame, and the other 3 bytes are
    // ignored.
    const qsizetype frames = bytes.size() / (qsizetype(channels) * bytesPerSample);
    if (frames == 0)
        return;
    const qsizetype samples = frames * channels;
    const char *p = bytes.constData();
    double peak = 0.0;
    for (qsizetype i = 0; i < samples; ++i) {
        const char *s = p + i * bytesPerSample;
        double v = 0.0;
        // Every format is scaled so that full scale is 1.0. Unsigned 8-bit samples are silent at
        // 128, so that is subtracted first; a 16-bit sample of -16384 gives -0.5, which counts as
        // a peak of 0.5.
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
    // Smooths the meter across chunks: from 0, two chunks peaking at 0.5 give 0.2 and then 0.32.
    // The peak is clamped here because float samples may exceed 1.0; m_peak keeps the unclamped
    // value.
    m_level = 0.4 * std::min(peak, 1.0) + 0.6 * m_level;
    emit levelChanged();
}

void MicCheck::onSelfTestDone()
{
    const double peak = m_peak;
    if (!m_samplesCame)
        qWarning() << "[MicCheck] the microphone delivered no audio within" << m_selfTestMs + kFirstSamplesWaitMs
                   << "ms";
    // Stopped before the verdict is set, so listeners of stateChanged find metering off and
    // selfTestRunning() false.
    stopInput();
    // The peak must exceed 0.01: for 16-bit audio a largest sample of 328 (about 0.01001) reads
    // "ok", while 327 (about 0.00998) reads "silent". With no samples the peak is still 0, hence
    // "silent".
    setState(peak > kSignalPeak ? QStringLiteral("ok") : QStringLiteral("silent"));
    qInfo() << "[MicCheck] self-test done: peak=" << peak << "->" << m_state;
}
