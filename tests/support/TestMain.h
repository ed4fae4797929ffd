#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QProcessEnvironment>
#include <QUrl>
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

// The environment of the real program started by a test: its own home,
// XDG directories, runtime and temporary directories under `root` (created
// here), offscreen, and every remote endpoint on a closed local port, so
// nothing leaves the machine unless the test points an endpoint elsewhere.
inline QProcessEnvironment privateProgramEnvironment(const QString &root, const QString &closedBase)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"home", "config", "data", "runtime", "tmp", "work"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), root + "/home");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + "/config");
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + "/data");
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + "/runtime");
    env.insert(QStringLiteral("TMPDIR"), root + "/tmp");
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *var : {"QUORBAVINTH_GQL", "QUORBAVINTH_LEGACY_GQL", "QUORBAVINTH_CAP", "QUORBAVINTH_PELIX",
                            "QUORBAVINTH_CONTROL", "QUORBAVINTH_CAMPAIGN", "QUORBAVINTH_ENVOY",
                            "QUORBAVINTH_UPDATE_MANIFEST", "QUORBAVINTH_BRIDGE"})
        env.insert(QString::fromLatin1(var), closedBase);
    env.insert(QStringLiteral("QUORBAVINTH_API_HOST"), QUrl(closedBase).authority());
    return env;
}

// scripts/test sets QUORBA_TEST_NO_SKIP=1: there every test must run, so a
// test whose environment is missing (no audio server, no network namespace)
// fails with the reason instead of being skipped and counted as a pass.
inline bool skipsFail()
{
    return qEnvironmentVariableIntValue("QUORBA_TEST_NO_SKIP") != 0;
}

// For a test that times how long the program takes to quit: under
// AddressSanitizer the leak check walks the whole heap after main returns,
// which is the sanitizer's work and not the quit's (~0.6 s alone, several
// seconds on a loaded machine). Those runs of the program go without it; the
// other runs keep it. Empty (nothing to set) in an uninstrumented build.
inline QString asanOptionsWithoutLeakCheck()
{
#ifdef __SANITIZE_ADDRESS__
    const QString options = qEnvironmentVariable("ASAN_OPTIONS");
    return options + (options.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("detect_leaks=0");
#else
    return {};
#endif
}
} // namespace quorbatest

// Skips with `reason` in a manual run; fails with it under scripts/test.
#define QUORBA_SKIP_OR_FAIL(reason)                                                                                    \
    do {                                                                                                               \
        if (quorbatest::skipsFail())                                                                                   \
            QFAIL(QByteArray(QByteArray(reason) + " (QUORBA_TEST_NO_SKIP is set, so this cannot be skipped)")        \
                      .constData());                                                                                   \
        QSKIP(reason);                                                                                                 \
    } while (false)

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
