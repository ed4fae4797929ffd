// The bandwidth read-out's count of WebRTC media from a statistics reply
// shaped like the media library's: every RTP packet is its payload plus the
// 12-byte RTP header, in both directions.

// GStreamer before any Qt header (GLib uses "signals" as a member name).
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "call/webrtc/WebRtcTraffic.h"

#include "tests/support/TestMain.h"

namespace {

struct Stream
{
    GstWebRTCStatsType type;
    quint64 bytes;
    quint64 packets;
};

// A statistics reply: one entry per stream, under the member names the
// library uses, plus a transport entry that carries no RTP counts.
GstStructure *statsReply(const QList<Stream> &streams)
{
    GstStructure *reply = gst_structure_new_empty("application/x-webrtc-stats");
    int n = 0;
    for (const Stream &s : streams) {
        const bool outbound = s.type == GST_WEBRTC_STATS_OUTBOUND_RTP;
        const bool inbound = s.type == GST_WEBRTC_STATS_INBOUND_RTP;
        GstStructure *entry = gst_structure_new("stream", "type", GST_TYPE_WEBRTC_STATS_TYPE, s.type, nullptr);
        if (outbound || s.type == GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP)
            gst_structure_set(entry, "bytes-sent", G_TYPE_UINT64, guint64(s.bytes), "packets-sent", G_TYPE_UINT64,
                              guint64(s.packets), nullptr);
        else if (inbound || s.type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP)
            gst_structure_set(entry, "bytes-received", G_TYPE_UINT64, guint64(s.bytes), "packets-received",
                              G_TYPE_UINT64, guint64(s.packets), nullptr);
        const QByteArray name = QByteArray("stream-") + QByteArray::number(++n);
        gst_structure_set(reply, name.constData(), GST_TYPE_STRUCTURE, entry, nullptr);
        gst_structure_free(entry);
    }
    GstStructure *transport =
        gst_structure_new("transport", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_TRANSPORT, nullptr);
    gst_structure_set(reply, "transport", GST_TYPE_STRUCTURE, transport, nullptr);
    gst_structure_free(transport);
    return reply;
}

} // namespace

Q_DECLARE_METATYPE(QList<Stream>)

class TestWebRtcTraffic : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void totalsFromStats_data()
    {
        QTest::addColumn<QList<Stream>>("streams");
        QTest::addColumn<bool>("found");
        QTest::addColumn<quint64>("sent");
        QTest::addColumn<quint64>("received");
        // One second of G.711: fifty packets of 160 bytes each way.
        QTest::newRow("one second each way")
            << QList<Stream>{{GST_WEBRTC_STATS_OUTBOUND_RTP, 8000, 50}, {GST_WEBRTC_STATS_INBOUND_RTP, 8000, 50}}
            << true << quint64(50 * 172) << quint64(50 * 172);
        QTest::newRow("two inbound streams add up")
            << QList<Stream>{{GST_WEBRTC_STATS_OUTBOUND_RTP, 1600, 10},
                             {GST_WEBRTC_STATS_INBOUND_RTP, 3200, 20},
                             {GST_WEBRTC_STATS_INBOUND_RTP, 160, 1}}
            << true << quint64(1600 + 10 * 12) << quint64(3200 + 160 + 21 * 12);
        // The far end's reports about our streams are not traffic of ours.
        QTest::newRow("remote reports ignored")
            << QList<Stream>{{GST_WEBRTC_STATS_OUTBOUND_RTP, 800, 5},
                             {GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, 999999, 999},
                             {GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP, 999999, 999}}
            << true << quint64(800 + 5 * 12) << quint64(0);
        QTest::newRow("no RTP stream") << QList<Stream>{} << false << quint64(0) << quint64(0);
    }
    void totalsFromStats()
    {
        QFETCH(QList<Stream>, streams);
        GstStructure *reply = statsReply(streams);
        WebRtcTraffic totals{7, 7};
        const bool found = webRtcTrafficFromStats(reply, &totals);
        gst_structure_free(reply);
        QTEST(found, "found");
        if (found) {
            QTEST(totals.sent, "sent");
            QTEST(totals.received, "received");
        } else {
            // Totals are left as they were.
            QCOMPARE(totals.sent, quint64(7));
            QCOMPARE(totals.received, quint64(7));
        }
    }

    // Running totals of a call with steady audio give the same growth every
    // second: 50 packets of 172 bytes, 68.8 kbps.
    void steadyCallGrowsEvenly()
    {
        WebRtcTrafficMeter meter;
        for (int second = 1; second <= 5; ++second) {
            GstStructure *reply = statsReply({{GST_WEBRTC_STATS_OUTBOUND_RTP, quint64(second) * 8000, quint64(second) * 50},
                                              {GST_WEBRTC_STATS_INBOUND_RTP, quint64(second) * 8000, quint64(second) * 50}});
            WebRtcTraffic totals;
            QVERIFY(webRtcTrafficFromStats(reply, &totals));
            gst_structure_free(reply);
            const WebRtcTraffic growth = meter.advance(totals);
            QCOMPARE(growth.sent, quint64(8600));
            QCOMPARE(growth.received, quint64(8600));
            QCOMPARE(growth.sent * 0.008, 68.8);
        }
    }
};

QUORBA_TEST_MAIN(TestWebRtcTraffic)
#include "tst_webrtctraffic.moc"
