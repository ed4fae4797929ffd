/*
 * Carries a signal out of handler context over a socket pair: the handler writes its number as one
 * byte to s_fds[1], and the notifier on s_fds[0] has onReadable() emit it. The descriptors are
 * shared by the whole process, so only one instance may exist at a time.
 */
#include "core/platform/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int s_fds[2] = {-1, -1};

void onSignal(int sig)
{
    // The interrupted code may be about to read errno: leave it as it was.
    const int savedErrno = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // The write end is non-blocking: a full buffer loses the byte instead of stalling the
    // interrupted code.
    [[maybe_unused]] ssize_t n = ::write(s_fds[1], &b, 1);
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0)
        return;
    ::fcntl(s_fds[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(s_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

QuitSignals::~QuitSignals()
{
    // The handlers go before the descriptors, because onSignal() writes to s_fds[1] whenever it
    // runs.
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    if (s_fds[0] >= 0) {
        ::close(s_fds[0]);
        ::close(s_fds[1]);
        s_fds[0] = s_fds[1] = -1;
    }
}

void QuitSignals::onReadable()
{
    unsigned char b = 0;
    if (::read(s_fds[0], &b, 1) == 1)
        emit quitRequested(int(b));
}
