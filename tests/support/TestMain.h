#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Every test process gets its own home: settings, data, runtime and temporary
// directories under one temporary folder, set before Qt reads any of them.
// The working directory moves there too, so the log file lands in it.
namespace quorbatest {
inline QString isolateProcess(QTemporaryDir &dir)
{
    const QString root = dir.path();
    for (const char *sub : {"home", "config", "data", "cache", "runtime", "tmp", "work"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", (root + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit());
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toLocal8Bit());
    qputenv("TMPDIR", (root + "/tmp").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir::setCurrent(root + "/work");
    return root;
}
} // namespace quorbatest

#define QUORBA_TEST_MAIN(TestObject)                                                                                   \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QTemporaryDir quorbaTestRoot;                                                                                  \
        quorbatest::isolateProcess(quorbaTestRoot);                                                                    \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
