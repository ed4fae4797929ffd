#include "core/InterfaceSounds.h"

#include "core/ContextThread.h"
#include "core/platform/AudioServer.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <atomic>

namespace {

QMutex g_lock;
ContextThread *g_thread = nullptr;
std::atomic<bool> g_ended{false};

// At the application's end (before its children, the players and the
// microphone check, go): the loop ends without an event. A thread that
// waits on an audio server that does not answer is left to the end of the
// process.
void endSoundsThread()
{
    QMutexLocker locker(&g_lock);
    if (!g_thread)
        return;
    g_thread->quit();
    if (AudioServer::waitForThread(g_thread, InterfaceSounds::kStopWaitMs, QStringLiteral("interface sounds")))
        delete g_thread;
    g_thread = nullptr;
    g_ended = true;
}

QObject *makeContext()
{
    QMutexLocker locker(&g_lock);
    if (!g_thread) {
        auto *thread = new ContextThread;
        thread->setObjectName(QStringLiteral("interface sounds"));
        thread->context = new QObject;
        thread->context->moveToThread(thread);
        thread->start();
        g_thread = thread;
        qAddPostRoutine(endSoundsThread);
        // Sounds are audio work: the thread gets audio's priority, as the
        // call's audio threads do. Its kernel id is known on the thread itself.
        QMetaObject::invokeMethod(
            thread->context, [] { AudioServer::raiseThisThread(QStringLiteral("interface sounds")); },
            Qt::QueuedConnection);
    }
    return g_thread->context;
}

} // namespace

QObject *InterfaceSounds::context()
{
    if (g_ended)
        return nullptr;
    return makeContext();
}

QThread *InterfaceSounds::thread()
{
    return makeContext()->thread();
}
