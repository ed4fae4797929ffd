/*
 * Sends messages through the log handler and reads the log file back as lines to check format,
 * level, order and completeness. Before each test init() deletes the file and installs the
 * handler, and cleanup() gives Qt its default handler back. Some tests call the handler directly
 * to choose the type and context, others go through Qt's logging macros or the QML warning hook.
 * They share one file, so the exact line counts hold only while nothing else logs during a test.
 */
#include "core/Logging.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QQmlError>
#include <QRegularExpression>
#include <QThread>

#include <vector>

class TestLogging : public QObject
{
    Q_OBJECT

    static QStringList readLines()
    {
        QFile f(QString::fromLatin1(kLogFileName));
        // A file that was never created reads as no lines, so a test expecting output fails on its
        // count.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // Splitting text that ends in a newline leaves one empty piece: "a\nb\n" gives "a", "b"
        // and "", which becomes two lines. Only that last piece is dropped, so a blank line
        // elsewhere still counts.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private slots:
    void init()
    {
        QFile::remove(QString::fromLatin1(kLogFileName));
        qInstallMessageHandler(messageHandler);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    // Debug and info share the word INFO; the other types have their own.
    void levelsAndFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("word");
        QTest::newRow("debug") << int(QtDebugMsg) << "INFO";
        QTest::newRow("info") << int(QtInfoMsg) << "INFO";
        QTest::newRow("warning") << int(QtWarningMsg) << "WARN";
        QTest::newRow("critical") << int(QtCriticalMsg) << "CRIT";
        QTest::newRow("fatal") << int(QtFatalMsg) << "FATAL";
    }
    void levelsAndFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, word);
        // Fatal would abort through qFatal; the handler itself formats it like any other.
        messageHandler(QtMsgType(type), QMessageLogContext(), QStringLiteral("[App] hello \"x\""));
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 1);
        // A timestamp to the second, the level in brackets, then the rest of the line, which must
        // equal the message unchanged, quotes included.
        static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d \\[([A-Z]+)\\] (.*)$"));
        const auto m = re.match(lines.first());
        QVERIFY2(m.hasMatch(), qPrintable(lines.first()));
        QCOMPARE(m.captured(1), word);
        QCOMPARE(m.captured(2), QStringLiteral("[App] hello \"x\""));
    }

    void programMessagesThroughQt()
    {
        // Built without message context: no source suffix, no trailing blanks; quoting is Qt's.
        qInfo() << "[Store] auth/id corrected on refresh:" << QStringLiteral("a") << "->" << QStringLiteral("b");
        qWarning().noquote() << "QML:" << QStringLiteral("text");
        qDebug() << "count" << 3 << true;
        // Each logging statement hands over its message when its temporary stream is destroyed at
        // the semicolon. Reading at once therefore also requires the handler to have its line in
        // the file by the time it returns.
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(QStringLiteral("[INFO] [Store] auth/id corrected on refresh: \"a\" -> \"b\"")));
        QVERIFY(lines[1].endsWith(QStringLiteral("[WARN] QML: text")));
        QVERIFY(lines[2].endsWith(QStringLiteral("[INFO] count 3 true")));
    }

    void sourceLocationSuffix()
    {
        // File and line follow the text after two spaces; the function and category given here
        // must not appear after the level.
        QMessageLogContext ctx("dir/file.cpp", 42, "void f()", "default");
        messageHandler(QtWarningMsg, ctx, QStringLiteral("located"));
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral("[WARN] located  (dir/file.cpp:42)")), qPrintable(lines.first()));
    }

    void appendsNeverTruncates()
    {
        {
            // The inner block closes this file, and so flushes the earlier line, before the
            // handler writes to it.
            QFile f(QString::fromLatin1(kLogFileName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier line\n");
        }
        qInfo() << "first";
        qInfo() << "second";
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("earlier line"));
        QVERIFY(lines[1].endsWith(QStringLiteral("first")));
        QVERIFY(lines[2].endsWith(QStringLiteral("second")));
    }

    void qmlWarningsAreCritical()
    {
        QQmlError e;
        e.setUrl(QUrl(QStringLiteral("qrc:/qt/qml/QuorbaDialer/Main.qml")));
        e.setLine(7);
        e.setColumn(3);
        e.setDescription(QStringLiteral("Something broke"));
        // The same error passed twice must give two lines: repeats are not merged.
        onQmlWarnings({e, e});
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(QStringLiteral("[CRIT] QML: qrc:/qt/qml/QuorbaDialer/Main.qml:7:3: Something broke")),
                 qPrintable(lines[0]));
    }

    void concurrentWritersKeepLinesWhole()
    {
        constexpr int kThreads = 6;
        constexpr int kPerThread = 200;
        std::vector<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(QThread::create([t] {
                // Each thread repeats its own letter, "a" to "f", 300 times, so text from two
                // threads mixed in one line can be recognised.
                const QString payload = QString(300, QChar(u'a' + t));
                for (int i = 0; i < kPerThread; ++i)
                    qInfo().noquote() << payload;
            }));
            threads.back()->start();
        }
        for (QThread *th : threads) {
            // All writers must have ended before the file is read; the wait gives up after 30
            // seconds.
            QVERIFY(th->wait(30000));
            delete th;
        }
        const QStringList lines = readLines();
        QCOMPARE(lines.size(), kThreads * kPerThread);
        // One letter followed by 299 repeats of it makes exactly 300, so a torn or mixed line does
        // not match. The count of 6 * 200 = 1200 lines catches lost or joined ones.
        static const QRegularExpression re(QStringLiteral("^\\S+ \\[INFO\\] ([a-z])\\1{299}$"));
        for (const QString &l : lines)
            QVERIFY2(re.match(l).hasMatch(), qPrintable(l.left(80)));
    }

    void unwritableLogIsDropped()
    {
        // A directory where the file should be: the message is lost, nothing else happens.
        QVERIFY(QDir().mkdir(QString::fromLatin1(kLogFileName)));
        qInfo() << "goes nowhere";
        QVERIFY(QFileInfo(QString::fromLatin1(kLogFileName)).isDir());
        // Removing the directory succeeds only if it is empty, and it clears the name for the next
        // test: the file removal in init() does not remove directories.
        QVERIFY(QDir().rmdir(QString::fromLatin1(kLogFileName)));
    }
};

QUORBA_TEST_MAIN(TestLogging)
#include "tst_logging.moc"
