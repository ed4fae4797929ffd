/*
 * Builds a test program around a QObject class without test slots.
 */
#include "tests/support/TestMain.h"
class TestAudioDsp : public QObject { Q_OBJECT };
QUORBA_TEST_MAIN(TestAudioDsp)
#include "tst_audiodsp.moc"
