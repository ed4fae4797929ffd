/*
 * Runs the shared outbound call test with false passed to its base constructor.
 */
#include "tests/e2e/OutboundCallTest.h"
#include "tests/support/TestMain.h"

class TestE2eOutbound : public OutboundCallTest
{
    Q_OBJECT
public:
    TestE2eOutbound()
        : OutboundCallTest(false)
    {
    }
};

QUORBA_TEST_MAIN(TestE2eOutbound)
#include "tst_e2e_outbound.moc"
