// The audio server connection is dropped under the lock of the client
// library's event thread: the program's own definitions stand in for the
// library's disconnect and release, also for Qt's PulseAudio backend.

#include "core/platform/PulseTeardownLock.h"

#include <QAudioDevice>

#include "tests/call/AudioTestKit.h"
#include "tests/support/TestMain.h"

#include <QMediaDevices>
#include <QSemaphore>

#include <dlfcn.h>

#include <atomic>
#include <thread>

extern "C" {
struct pa_threaded_mainloop;
struct pa_mainloop_api;
struct pa_context;
pa_threaded_mainloop *pa_threaded_mainloop_new();
void pa_threaded_mainloop_free(pa_threaded_mainloop *m);
pa_context *pa_context_new(pa_mainloop_api *api, const char *name);
void pa_context_disconnect(pa_context *c);
void pa_context_unref(pa_context *c);
}

namespace {
template<typename Fn>
Fn pulse(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}
} // namespace

class TestPulseTeardown : public QObject
{
    Q_OBJECT

private slots:
    // Qt's own connection goes through this layer.
    void qtConnectionIsKnown()
    {
        QUORBA_REQUIRE_AUDIO_DEVICES();
        QVERIFY(pulseConnectionsKnownForTesting() >= 1);
    }

    // While the event thread is busy (holds its lock), a disconnect from
    // another thread waits for it, then runs.
    void disconnectWaitsForTheEventThread()
    {
        usePulseTeardownLock();
        const auto start = pulse<int (*)(pa_threaded_mainloop *)>("pa_threaded_mainloop_start");
        const auto stop = pulse<void (*)(pa_threaded_mainloop *)>("pa_threaded_mainloop_stop");
        const auto lock = pulse<void (*)(pa_threaded_mainloop *)>("pa_threaded_mainloop_lock");
        const auto unlock = pulse<void (*)(pa_threaded_mainloop *)>("pa_threaded_mainloop_unlock");
        const auto api = pulse<pa_mainloop_api *(*)(pa_threaded_mainloop *)>("pa_threaded_mainloop_get_api");
        QVERIFY(start && stop && lock && unlock && api);

        pa_threaded_mainloop *m = pa_threaded_mainloop_new();
        QVERIFY(m);
        QCOMPARE(start(m), 0);
        const int knownBefore = pulseConnectionsKnownForTesting();
        pa_context *c = pa_context_new(api(m), "teardown test");
        QVERIFY(c);
        QCOMPARE(pulseConnectionsKnownForTesting(), knownBefore + 1);

        QSemaphore held;
        QSemaphore release;
        std::thread busy([&] {
            lock(m);
            held.release();
            release.acquire();
            unlock(m);
        });
        QVERIFY(held.tryAcquire(1, 5000));
        const int lockedBefore = pulseLockedTeardownsForTesting();
        std::atomic<bool> done{false};
        std::thread closer([&] {
            pa_context_disconnect(c);
            done = true;
        });
        QTest::qWait(100);
        QVERIFY(!done); // still waiting for the busy event thread
        release.release();
        QTRY_VERIFY(done.load());
        closer.join();
        busy.join();
        QCOMPARE(pulseLockedTeardownsForTesting(), lockedBefore + 1);

        pa_context_unref(c);
        stop(m);
        pa_threaded_mainloop_free(m);
        QCOMPARE(pulseConnectionsKnownForTesting(), knownBefore);
    }
};

QUORBA_TEST_MAIN(TestPulseTeardown)
#include "tst_pulseteardown.moc"
