#include <gst/gst.h>

#include "call/webrtc/WebRtcWarmUp.h"

#include "call/webrtc/WebRtcTransport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::once_flag startOnce;
std::atomic<bool> startedFlag{false};
std::atomic<bool> finishedFlag{false};
std::thread *worker = nullptr;

void joinWorker()
{
    if (worker && worker->joinable())
        worker->join();
    delete worker;
    worker = nullptr;
}

void prepare()
{
    QElapsedTimer clock;
    clock.start();
    // Starts the library as every transport does, and looks its elements up.
    if (!WebRtcTransport::isAvailable()) {
        finishedFlag = true;
        return;
    }
    // The plugins behind a call's pipeline, loaded now rather than while
    // the first call builds it.
    for (const char *name : {"webrtcbin", "nicesrc", "dtlssrtpdec", "srtpdec", "sctpdec", "rtpbin", "rtppcmupay"}) {
        if (GstElementFactory *f = gst_element_factory_find(name)) {
            if (GstPluginFeature *loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(f)))
                gst_object_unref(loaded);
            gst_object_unref(f);
        }
    }
    // A DTLS decoder without a certificate of its own makes the process's
    // shared one; every call's pipeline then takes that one.
    if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
        gst_object_unref(gst_object_ref_sink(dtls));
    qInfo().noquote() << "[webrtc] media library ready for calls (DTLS certificate made) in" << clock.elapsed()
                      << "ms";
    finishedFlag = true;
}
} // namespace

namespace WebRtcWarmUp {

void start()
{
    if (qgetenv("QUORBAVINTH_WEBRTC") == "0" || !QCoreApplication::instance())
        return;
    std::call_once(startOnce, [] {
        startedFlag = true;
        worker = new std::thread(prepare);
        qAddPostRoutine(joinWorker);
    });
}

bool started()
{
    return startedFlag;
}

bool finished()
{
    return finishedFlag;
}

} // namespace WebRtcWarmUp
