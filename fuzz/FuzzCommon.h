#pragma once

// Shared pieces of the libFuzzer targets: a Qt application for the targets
// that need an event loop, and small readers of the fuzz input.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>

namespace fuzz {

// Aborts with a message: libFuzzer keeps the input that broke an invariant.
#define FUZZ_CHECK(cond, what)                                                                 \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Drops Qt's log messages: the warnings a parser gives for bad input would
// otherwise be written out for nearly every input and bound the run's pace.
// The messages are still formatted.
inline void quiet()
{
    static const bool done = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)done;
}

// A quiet QCoreApplication with a private home, made once per process.
inline QTemporaryDir *home = nullptr;

inline void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    // In memory where possible: the settings store syncs to disk on every
    // write, which would bound the targets that use it to the disk's pace.
    // scripts/fuzz hands each run a directory of its own and removes it
    // afterwards (libFuzzer ends without running exit handlers).
    const QString given = qEnvironmentVariable("QUORBA_FUZZ_HOME");
    if (given.isEmpty()) {
        home = QDir(QStringLiteral("/dev/shm")).exists()
            ? new QTemporaryDir(QStringLiteral("/dev/shm/quorba-fuzz-XXXXXX"))
            : new QTemporaryDir();
        std::atexit([] { delete home; });
    }
    const QString root = given.isEmpty() ? home->path() : given;
    for (const char *sub : {"home", "config", "data", "cache", "runtime"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", (root + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "*=false");
    quiet();
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.quorbavinth"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quorbavinth.com"));
}

// Runs what is due now: posted events and deferred deletions.
inline void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Reads the fuzz input piece by piece.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(reinterpret_cast<const char *>(data))
        , m_size(size)
    {
    }
    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }
    quint8 byte()
    {
        return atEnd() ? 0 : quint8(m_data[m_pos++]);
    }
    quint16 u16()
    {
        const quint16 hi = byte();
        return quint16((hi << 8) | byte());
    }
    // A piece whose length is the next byte (at most what remains).
    QByteArray piece()
    {
        const size_t n = qMin<size_t>(byte(), remaining());
        return take(n);
    }
    QByteArray take(size_t n)
    {
        n = qMin(n, remaining());
        QByteArray out(m_data + m_pos, qsizetype(n));
        m_pos += n;
        return out;
    }
    QByteArray rest() { return take(remaining()); }

private:
    const char *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The two bodies a stand-in backend answers any request with before it
// builds one for the request: for one choice in eight the input's own bytes,
// for another a GraphQL error; nothing for the other six (and nothing read).
inline std::optional<QByteArray> rawOrErrorBody(quint8 choice, Input &in)
{
    if (choice % 8 == 0)
        return in.piece();
    if (choice % 8 == 1)
        return QByteArray(R"({"errors":[{"message":"boom"}]})");
    return std::nullopt;
}

} // namespace fuzz
