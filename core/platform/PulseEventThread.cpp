#include "core/platform/PulseEventThread.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

// The client library's types stay opaque here; only pointers pass through.
extern "C" {
struct pa_threaded_mainloop;
struct pa_mainloop_api;
}

namespace {

using MainloopCall = int (*)(pa_threaded_mainloop *);
using MainloopLock = void (*)(pa_threaded_mainloop *);
using MainloopApi = pa_mainloop_api *(*)(pa_threaded_mainloop *);
using ApiOnce = void (*)(pa_mainloop_api *, void (*)(pa_mainloop_api *, void *), void *);

template<typename Fn>
Fn libraryFunction(const char *name, bool next)
{
    return reinterpret_cast<Fn>(dlsym(next ? RTLD_NEXT : RTLD_DEFAULT, name));
}

struct Threads
{
    std::mutex lock;
    std::vector<qint64> ids;
};

// Never destroyed: the loops end with the process.
Threads &threads()
{
    static Threads *t = new Threads;
    return *t;
}

// Runs once on the loop's own thread.
void noteEventThread(pa_mainloop_api *, void *)
{
    Threads &t = threads();
    std::lock_guard<std::mutex> locker(t.lock);
    t.ids.push_back(qint64(::syscall(SYS_gettid)));
}

} // namespace

QList<qint64> pulseEventThreadIds()
{
    Threads &t = threads();
    std::lock_guard<std::mutex> locker(t.lock);
    return QList<qint64>(t.ids.begin(), t.ids.end());
}

extern "C" {

int pa_threaded_mainloop_start(pa_threaded_mainloop *m)
{
    static const auto real = libraryFunction<MainloopCall>("pa_threaded_mainloop_start", true);
    static const auto lockFn = libraryFunction<MainloopLock>("pa_threaded_mainloop_lock", false);
    static const auto unlockFn = libraryFunction<MainloopLock>("pa_threaded_mainloop_unlock", false);
    static const auto apiOf = libraryFunction<MainloopApi>("pa_threaded_mainloop_get_api", false);
    static const auto once = libraryFunction<ApiOnce>("pa_mainloop_api_once", false);
    const int rc = real ? real(m) : -1;
    if (rc >= 0 && lockFn && unlockFn && apiOf && once) {
        // Another thread may touch the loop only with its lock held.
        lockFn(m);
        once(apiOf(m), noteEventThread, nullptr);
        unlockFn(m);
    }
    return rc;
}

} // extern "C"
