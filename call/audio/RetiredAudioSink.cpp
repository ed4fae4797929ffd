/*
 * Stops a speaker stream at once but deletes it from a timer, after a delay shared by the whole
 * process.
 */
#include "call/audio/RetiredAudioSink.h"

#include <QAudioSink>
#include <QTimer>

#include <atomic>

namespace {
std::atomic<int> g_delayMs{5000};
}

int retiredAudioSinkDelayMs()
{
    return g_delayMs.load();
}

void setRetiredAudioSinkDelayMsForTesting(int ms)
{
    g_delayMs.store(ms);
}

void retireAudioSink(QAudioSink *sink)
{
    if (!sink)
        return;
    Q_ASSERT(!sink->parent());
    sink->stop();
    // With the sink as context, the deletion runs on the sink's thread.
    QTimer::singleShot(retiredAudioSinkDelayMs(), sink, [sink] { delete sink; });
}

QAudioSink *newRetirableAudioSink(const QAudioDevice &device, const QAudioFormat &format)
{
    return new QAudioSink(device, format);
}
