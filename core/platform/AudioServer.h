#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QThread;
class QTimer;

// Whether the audio server answers, judged once for the whole program.
// Every call the program makes into the server's client library that waits
// for the server's answer (opening or closing a stream, listing the
// devices) is marked while it runs, from whichever thread makes it. The
// server does not answer while one of them has waited answerMs() or longer;
// it answers again once none has. The call audio, the interface's sounds,
// the microphone check, the device list and the end of the program all read
// this one judgement.
namespace AudioServer {

// How long a call into the server may wait for its answer before the server
// counts as not answering.
inline constexpr int kAnswerMs = 1000;
int answerMs();
// For tests: shortens the bound for the whole process.
void setAnswerMs(int ms);

// Steady clock, in milliseconds.
qint64 nowMs();

// Marks one call into the server for as long as it lives (any thread).
class Call
{
public:
    explicit Call(const QString &what);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

private:
    quint64 m_id;
};

// The call into the server that has waited longest, if any is under way.
struct Wait
{
    QString what;
    qint64 sinceMs = 0;
    qint64 waitedMs() const { return nowMs() - sinceMs; }
};
std::optional<Wait> longestWait();

// Any thread: false while a call into the server has waited answerMs().
bool answering();

// The judgement as it changes, told on the application's thread.
class Watch : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool answering READ isAnswering NOTIFY answeringChanged)
public:
    bool isAnswering() const { return m_answering; }

signals:
    // The server stopped answering (a call has waited answerMs()), or
    // answered again.
    void answeringChanged(bool answering);

private:
    friend Watch *watch();
    friend void reviewSoon();
    Watch();
    void review();

    bool m_answering = true;
    QTimer *m_timer;
};
// The watch, living on the application's thread (made on first use).
Watch *watch();

// Waits for `thread` to end: at most `stopWaitMs`, and no longer once the
// server does not answer while that thread waits inside a call into it.
// Such a thread is left to the end of the process (threadLeft()); `name`
// names it in the log. True when the thread ended.
bool waitForThread(QThread *thread, int stopWaitMs, const QString &name);
// Whether a thread of the program was left waiting inside the server's
// client library: the connection must then not be torn down at the end of
// the process (that would free the lock and condition it waits on, and the
// library aborts).
bool threadLeft();

// Raises the audio server client's event threads (which carry every
// stream's audio) to the priority audio gets, each once per process; the
// outcome is logged on `context`'s thread.
void raiseClientThreads(QObject *context);
// Raises the calling thread to the priority audio gets; the outcome is
// logged as "[Audio] <name> thread priority: …" on the application's thread,
// followed by the client's event threads.
void raiseThisThread(const QString &name);

} // namespace AudioServer
