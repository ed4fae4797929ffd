/*
 * Runs the shared outbound call test with true passed to its base constructor instead.
 */
#include "tests/e2e/OutboundCallTest.h"
#include "tests/support/TestMain.h"

class TestE2eOutboundWebRtc : public OutboundCallTest
{
    Q_OBJECT
public:
    TestE2eOutboundWebRtc()
        : OutboundCallTest(true)
    {
    }
};

QUORBA_TEST_MAIN(TestE2eOutboundWebRtc)
#include "tst_e2e_outbound_webrtc.moc"
