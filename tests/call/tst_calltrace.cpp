// The call trace: with CCDBG set, call set-up writes its lines, in order,
// to "dialer_debug.log" beside the executable.

#include "tests/call/CallTestKit.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QRegularExpression>

// Runs calls through CallRig with tracing on and compares the lines that end up in the log file.
// The first test makes a complete outbound call and checks every line's time stamp and prefix
// before matching the set-up messages by position; the second lets the creation fail. Both share
// one file on disk, so the test case removes it at the start and at the end, and the second test
// clears it again before its own call.
class TestCallTrace : public QObject
{
    Q_OBJECT

    QStringList traceLines() const
    {
        QFile file(CallController::debugTracePath());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        // The line break after the last entry yields no empty string here, so the list size equals
        // the number of trace lines.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        // The trace decides once per process, at its first line.
        qputenv("CCDBG", "1");
        QFile::remove(CallController::debugTracePath());
    }
    void cleanupTestCase()
    {
        QFile::remove(CallController::debugTracePath());
    }

    void outboundCallWritesItsSetUpInOrder()
    {
        CallRig rig;
        rig.dialAndCreate();
        QVERIFY(rig.waitConnected());
        QVERIFY(rig.answerWithAudio());
        rig.call->hangup();
        QTRY_VERIFY(rig.bridge.connection().closed);

        const QStringList lines = traceLines();
        const QRegularExpression shape(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\[Call\\] (.*)$"));
        QStringList messages;
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = shape.match(line);
            // Applies to every line in the file, also those after the five set-up messages.
            QVERIFY2(m.hasMatch(), qPrintable(line));
            messages.append(m.captured(1));
        }
        const QStringList starts = {
            QStringLiteral("dial: OUTBOUND to +15550001 tokenId=tok-1 agentId= — creating call"),
            QStringLiteral("dial: createDirectCall OK callId=c1 websocket='ws://"),
            QStringLiteral("openSession: connecting to ws://"),
            QStringLiteral("WS CONNECTED (outbound) — mic+sink starting, awaiting first playAudio; callId=c1"),
            QStringLiteral("FIRST playAudio — AUDIO CONNECTED ("),
        };
        // A lower bound only, since the hang-up may add lines after the set-up.
        QVERIFY(messages.size() >= starts.size());
        for (int i = 0; i < starts.size(); ++i)
            QVERIFY2(messages.at(i).startsWith(starts.at(i)), qPrintable(messages.at(i)));
        // The milliseconds in the middle vary from run to run, so only the text on either side of
        // them is compared.
        QVERIFY(messages.at(4).endsWith(QStringLiteral(" ms after WS) callId=c1")));
    }

    void failedCreationIsTraced()
    {
        QFile::remove(CallController::debugTracePath());
        CallRig rig;
        rig.call->dial(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(), QString());
        rig.backend.answerCreate(QString(), QString(), QStringLiteral("Number is blocked"));
        const QStringList lines = traceLines();
        // Exactly the dial line and the failure line: nothing about a session may follow a failed
        // creation.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(1).endsWith(
            QStringLiteral("[Call] dial: createDirectCall FAILED for +15550001: Number is blocked  <-- call never placed")));
    }
};

QUORBA_TEST_MAIN(TestCallTrace)
#include "tst_calltrace.moc"
