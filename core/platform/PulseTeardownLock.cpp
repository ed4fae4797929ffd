#include "core/platform/PulseTeardownLock.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

// The client library's types stay opaque here; only pointers pass through.
extern "C" {
struct pa_threaded_mainloop;
struct pa_mainloop_api;
struct pa_context;
}

namespace {

template<typename Fn>
Fn libraryFunction(const char *name, bool next)
{
    return reinterpret_cast<Fn>(dlsym(next ? RTLD_NEXT : RTLD_DEFAULT, name));
}

using MainloopNew = pa_threaded_mainloop *(*)();
using MainloopFree = void (*)(pa_threaded_mainloop *);
using MainloopApi = pa_mainloop_api *(*)(pa_threaded_mainloop *);
using MainloopLock = void (*)(pa_threaded_mainloop *);
using MainloopInThread = int (*)(pa_threaded_mainloop *);
using ContextNew = pa_context *(*)(pa_mainloop_api *, const char *);
using ContextCall = void (*)(pa_context *);

// Which event thread each connection runs on.
struct Registry
{
    std::mutex lock;
    std::vector<pa_threaded_mainloop *> mainloops;
    std::map<pa_context *, pa_threaded_mainloop *> contexts;
};

// Never destroyed: Qt's backend goes at the very end of the process, maybe
// after this file's static objects.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

std::atomic<int> g_lockedTeardowns{0};

pa_threaded_mainloop *mainloopOf(pa_context *c)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> locker(r.lock);
    const auto it = r.contexts.find(c);
    return it == r.contexts.end() ? nullptr : it->second;
}

// Runs `call` on the connection with its event thread's lock held, unless
// this is that thread (where the lock is already held) or the thread is unknown.
void underMainloopLock(pa_context *c, ContextCall call)
{
    if (!call)
        return;
    static const auto lockFn = libraryFunction<MainloopLock>("pa_threaded_mainloop_lock", false);
    static const auto unlockFn = libraryFunction<MainloopLock>("pa_threaded_mainloop_unlock", false);
    static const auto inThread = libraryFunction<MainloopInThread>("pa_threaded_mainloop_in_thread", false);
    pa_threaded_mainloop *m = c ? mainloopOf(c) : nullptr;
    if (!m || !lockFn || !unlockFn || !inThread || inThread(m)) {
        call(c);
        return;
    }
    lockFn(m); // recursive: also right when the caller holds it already
    call(c);
    unlockFn(m);
    ++g_lockedTeardowns;
}

} // namespace

void usePulseTeardownLock()
{
    // The definitions below are what matters; this only makes the linker keep them.
}

int pulseLockedTeardownsForTesting()
{
    return g_lockedTeardowns.load();
}

int pulseConnectionsKnownForTesting()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> locker(r.lock);
    return int(r.contexts.size());
}

extern "C" {

pa_threaded_mainloop *pa_threaded_mainloop_new()
{
    static const auto real = libraryFunction<MainloopNew>("pa_threaded_mainloop_new", true);
    pa_threaded_mainloop *m = real ? real() : nullptr;
    if (m) {
        Registry &r = registry();
        std::lock_guard<std::mutex> locker(r.lock);
        r.mainloops.push_back(m);
    }
    return m;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop *m)
{
    static const auto real = libraryFunction<MainloopFree>("pa_threaded_mainloop_free", true);
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> locker(r.lock);
        std::erase(r.mainloops, m);
        std::erase_if(r.contexts, [m](const auto &entry) { return entry.second == m; });
    }
    if (real)
        real(m);
}

pa_context *pa_context_new(pa_mainloop_api *api, const char *name)
{
    static const auto real = libraryFunction<ContextNew>("pa_context_new", true);
    static const auto apiOf = libraryFunction<MainloopApi>("pa_threaded_mainloop_get_api", false);
    pa_context *c = real ? real(api, name) : nullptr;
    if (c && apiOf) {
        Registry &r = registry();
        std::lock_guard<std::mutex> locker(r.lock);
        for (pa_threaded_mainloop *m : r.mainloops) {
            if (apiOf(m) == api) {
                r.contexts[c] = m;
                break;
            }
        }
    }
    return c;
}

void pa_context_disconnect(pa_context *c)
{
    static const auto real = libraryFunction<ContextCall>("pa_context_disconnect", true);
    underMainloopLock(c, real);
}

void pa_context_unref(pa_context *c)
{
    static const auto real = libraryFunction<ContextCall>("pa_context_unref", true);
    underMainloopLock(c, real);
}

} // extern "C"
