#include "call/audio/ClipPlayer.h"
#include "call/audio/ContextThread.h"

#include "call/audio/RetiredAudioSink.h"
#include "core/platform/PulseTeardownLock.h"

#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMutex>
#include <QThread>

#include <atomic>

// One player's stream, on the sounds' thread.
class ClipPlayer::Stream : public QObject
{
public:
    using QObject::QObject;
    ~Stream() override { stop(); }

    void play(const QAudioDevice &device, const QAudioFormat &format, const QByteArray &pcm, qsizetype bufferBytes)
    {
        stop();
        m_buffer = new QBuffer(this);
        m_buffer->setData(pcm);
        m_buffer->open(QIODevice::ReadOnly);
        // Made without a parent: a stopped sink is freed only later (see retireAudioSink).
        m_sink = newRetirableAudioSink(device, format);
        m_sink->setBufferSize(bufferBytes);
        m_sink->setVolume(1.0);
        m_sink->start(m_buffer);
    }

    void stop()
    {
        if (m_buffer)
            m_buffer->close();
        if (m_sink) {
            m_sink->suspend();
            m_sink->reset();
            retireAudioSink(m_sink);
            m_sink = nullptr;
        }
        if (m_buffer) {
            m_buffer->deleteLater();
            m_buffer = nullptr;
        }
    }

    QAudioSink *sink() const { return m_sink; }

private:
    QAudioSink *m_sink = nullptr;
    QBuffer *m_buffer = nullptr;
};

namespace {

// The sounds' thread runs until the application ends; what still lives on
// it (every player's stream) goes there with it.
using SoundsThread = ContextThread;

QMutex g_lock;
SoundsThread *g_thread = nullptr;
std::atomic<bool> g_ended{false};

// At the application's end (before its children, the players, go): the
// loop ends without an event. A thread that waits on an audio server that
// does not answer is left to the end of the process.
void endSoundsThread()
{
    QMutexLocker locker(&g_lock);
    if (!g_thread)
        return;
    g_thread->quit();
    if (!g_thread->wait(QDeadlineTimer(1000))) {
        qWarning() << "[Audio] the interface's sounds thread waits on the audio server; it is left to the end of "
                      "the program";
        noteAudioServerThreadLeft();
        g_thread = nullptr;
    } else {
        delete g_thread;
        g_thread = nullptr;
    }
    g_ended = true;
}

QObject *soundsContext()
{
    QMutexLocker locker(&g_lock);
    if (!g_thread) {
        auto *thread = new SoundsThread;
        thread->setObjectName(QStringLiteral("interface sounds"));
        thread->context = new QObject;
        thread->context->moveToThread(thread);
        thread->start();
        g_thread = thread;
        qAddPostRoutine(endSoundsThread);
    }
    return g_thread->context;
}

} // namespace

ClipPlayer::ClipPlayer(QObject *parent)
    : QObject(parent)
{
    QObject *context = soundsContext();
    m_stream = new Stream;
    m_stream->moveToThread(context->thread());
    Stream *stream = m_stream;
    // Goes with the thread's end if this player outlives it.
    QMetaObject::invokeMethod(context, [stream, context] { stream->setParent(context); }, Qt::QueuedConnection);
}

ClipPlayer::~ClipPlayer()
{
    // After the sounds' thread ended (the application's end) the stream
    // went with it.
    if (g_ended)
        return;
    Stream *stream = m_stream;
    QMetaObject::invokeMethod(stream, [stream] { delete stream; }, Qt::QueuedConnection);
}

void ClipPlayer::play(const QAudioDevice &device, const QAudioFormat &format, const QByteArray &pcm,
                      qsizetype bufferBytes)
{
    m_playing = true;
    Stream *stream = m_stream;
    QMetaObject::invokeMethod(
        stream, [stream, device, format, pcm, bufferBytes] { stream->play(device, format, pcm, bufferBytes); },
        Qt::QueuedConnection);
}

void ClipPlayer::stop()
{
    if (!m_playing)
        return;
    m_playing = false;
    Stream *stream = m_stream;
    QMetaObject::invokeMethod(stream, [stream] { stream->stop(); }, Qt::QueuedConnection);
}

void ClipPlayer::inspect(const std::function<void(QAudioSink *)> &fn) const
{
    Stream *stream = m_stream;
    QMetaObject::invokeMethod(stream, [stream, &fn] { fn(stream->sink()); }, Qt::BlockingQueuedConnection);
}

QThread *ClipPlayer::soundsThread()
{
    return soundsContext()->thread();
}

QObject *ClipPlayer::soundsContextObject()
{
    if (g_ended)
        return nullptr;
    return soundsContext();
}
