#include <gst/gst.h>

#include "call/CallMediaTransport.h"
#include "call/webrtc/WebRtcTransport.h"
#include "call/webrtc/WebRtcWarmUp.h"

#include "tests/support/TestMain.h"

#include <QMutex>
#include <QThread>
#include <QUrl>

#include <cstring>
#include <utility>

namespace {
QMutex certMutex;
// The media library's "made a new certificate" lines, with the thread that made it.
QList<Qt::HANDLE> certificateThreads;

void onLibraryLog(GstDebugCategory *category, GstDebugLevel, const gchar *, const gchar *, gint, GObject *,
                  GstDebugMessage *message, gpointer)
{
    if (std::strcmp(gst_debug_category_get_name(category), "dtlsdec") != 0)
        return;
    const gchar *text = gst_debug_message_get(message);
    if (text && std::strstr(text, "generated cert found, creating new")) {
        QMutexLocker lock(&certMutex);
        certificateThreads << QThread::currentThreadId();
    }
}

int certificatesMade()
{
    QMutexLocker lock(&certMutex);
    return int(certificateThreads.size());
}

void prefetchAsTheCallControllerDoes()
{
    // No access manager: the ICE-server prefetch itself does nothing.
    defaultWebRtcHooks().prefetchIceServers(nullptr, QUrl(QStringLiteral("http://127.0.0.1:9")));
}
} // namespace

// The call controller's prefetch ahead of calls also readies the media
// library: its DTLS certificate is made then, on a thread of its own, and
// not when the first call's pipeline asks for it.
class TestWebRtcWarmUp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(WebRtcTransport::isAvailable());
        gst_debug_set_threshold_for_name("dtlsdec", GST_LEVEL_DEBUG);
        gst_debug_add_log_function(onLibraryLog, nullptr, nullptr);
    }

    void nothingWhileWebRtcIsOff()
    {
        qputenv("QUORBAVINTH_WEBRTC", "0");
        prefetchAsTheCallControllerDoes();
        qunsetenv("QUORBAVINTH_WEBRTC");
        QVERIFY(!WebRtcWarmUp::started());
        QCOMPARE(certificatesMade(), 0);
    }

    void certificateMadeAheadOnceOffTheMainThread()
    {
        prefetchAsTheCallControllerDoes();
        QVERIFY(WebRtcWarmUp::started());
        QTRY_VERIFY_WITH_TIMEOUT(WebRtcWarmUp::finished(), 60000);
        QCOMPARE(certificatesMade(), 1);
        {
            QMutexLocker lock(&certMutex);
            QVERIFY(certificateThreads.first() != QThread::currentThreadId());
        }

        // A call's decoder takes the certificate made then.
        GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr);
        QVERIFY(dtls);
        gst_object_unref(gst_object_ref_sink(dtls));
        QCOMPARE(certificatesMade(), 1);

        // Once per process: a later prefetch readies nothing more.
        prefetchAsTheCallControllerDoes();
        QCOMPARE(certificatesMade(), 1);
    }
};

QUORBA_TEST_MAIN(TestWebRtcWarmUp)
#include "tst_webrtcwarmup.moc"
