/*
 * Splits each player in two: the ClipPlayer called by its owner, and a Stream that touches the
 * audio sink on the sounds' thread. Play, stop and deletion are posted to the Stream as queued
 * calls, so they return at once and run there in the order they were made. Only inspect() waits
 * for its turn. The playing flag stays on the caller's side and never reflects what the sink is
 * doing.
 */
#include "call/audio/ClipPlayer.h"

#include "call/audio/RetiredAudioSink.h"
#include "core/InterfaceSounds.h"
#include "core/platform/AudioServer.h"

#include <QAudioSink>
#include <QBuffer>
#include <QDebug>


// One player's stream, on the sounds' thread.
class ClipPlayer::Stream : public QObject
{
public:
    using QObject::QObject;
    ~Stream() override { stop(); }

    void play(const QAudioDevice &device, const QAudioFormat &format, const QByteArray &pcm, qsizetype bufferBytes)
    {
        // Clears both pointers first, so a replaced clip's sink and buffer are released rather
        // than overwritten.
        stop();
        m_buffer = new QBuffer(this);
        m_buffer->setData(pcm);
        m_buffer->open(QIODevice::ReadOnly);
        // Made without a parent: a stopped sink is freed only later (see retireAudioSink).
        m_sink = newRetirableAudioSink(device, format);
        m_sink->setBufferSize(bufferBytes);
        m_sink->setVolume(1.0);
        AudioServer::Call call(QStringLiteral("playing an interface sound"));
        m_sink->start(m_buffer);
    }

    void stop()
    {
        if (m_buffer)
            m_buffer->close();
        if (m_sink) {
            AudioServer::Call call(QStringLiteral("stopping an interface sound"));
            m_sink->suspend();
            m_sink->reset();
            retireAudioSink(m_sink);
            m_sink = nullptr;
        }
        // Released only after the sink was reset, because the sink pulls its data from this
        // buffer.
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


ClipPlayer::ClipPlayer(QObject *parent)
    : QObject(parent)
{
    QObject *context = InterfaceSounds::context();
    m_stream = new Stream;
    // Works only while the stream has no parent; the parent is therefore set later, from the
    // target thread.
    m_stream->moveToThread(context->thread());
    Stream *stream = m_stream;
    // Goes with the thread's end if this player outlives it.
    QMetaObject::invokeMethod(context, [stream, context] { stream->setParent(context); }, Qt::QueuedConnection);
}

ClipPlayer::~ClipPlayer()
{
    // After the sounds' thread ended (the application's end) the stream
    // went with it.
    if (!InterfaceSounds::context())
        return;
    Stream *stream = m_stream;
    QMetaObject::invokeMethod(stream, [stream] { delete stream; }, Qt::QueuedConnection);
}

void ClipPlayer::play(const QAudioDevice &device, const QAudioFormat &format, const QByteArray &pcm,
                      qsizetype bufferBytes)
{
    m_playing = true;
    // The lambda captures the stream and copies of the arguments, not this, as the player may be
    // gone when it runs.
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
    // Capturing fn by reference holds because the caller blocks until it returns; calling this on
    // the sounds' thread would deadlock.
    QMetaObject::invokeMethod(stream, [stream, &fn] { fn(stream->sink()); }, Qt::BlockingQueuedConnection);
}

