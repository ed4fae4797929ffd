#pragma once

// The service endpoints are fixed before main() runs, from the environment.
// A test of a service that talks to them therefore points them at its fake
// server before the process starts: main() reserves a free loopback port,
// sets the endpoint variables to it and executes the test binary again.
// The reservation (a bound, non-listening socket with SO_REUSEADDR) is
// inherited across exec, so no other process can take the port meanwhile;
// the fake server binds it with SO_REUSEADDR too and the reservation is
// closed once it listens.

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace backendport {

inline constexpr const char *kPortVar = "QUORBA_TEST_BACKEND_PORT";
inline constexpr const char *kFdVar = "QUORBA_TEST_BACKEND_FD";

// In the first run: reserves a port, exports the endpoints and re-executes
// the binary (does not return unless that fails). In the second: returns.
inline void ensureEndpoints(char **argv)
{
    if (std::getenv(kPortVar))
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0); // no close-on-exec: inherited
    if (fd < 0) {
        std::perror("socket");
        std::exit(2);
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("bind");
        std::exit(2);
    }
    const std::string port = std::to_string(ntohs(addr.sin_port));
    const std::string base = "http://127.0.0.1:" + port;
    ::setenv(kPortVar, port.c_str(), 1);
    ::setenv(kFdVar, std::to_string(fd).c_str(), 1);
    ::setenv("QUORBAVINTH_GQL", (base + "/v1/graphql").c_str(), 1);
    ::setenv("QUORBAVINTH_LEGACY_GQL", (base + "/legacy/v1/graphql").c_str(), 1);
    ::setenv("QUORBAVINTH_CONTROL", base.c_str(), 1);
    ::setenv("QUORBAVINTH_CAMPAIGN", base.c_str(), 1);
    ::setenv("QUORBAVINTH_PELIX", base.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(2);
}

inline quint16 port()
{
    return quint16(qEnvironmentVariableIntValue(kPortVar));
}

// Closes the inherited reservation (after the fake server listens on the port).
inline void releaseReservation()
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue(kFdVar, &ok);
    if (ok && fd > 2) {
        ::close(fd);
        qunsetenv(kFdVar);
    }
}

} // namespace backendport

// QUORBA_TEST_MAIN with the endpoints pointed at a reserved loopback port.
#define QUORBA_BACKEND_TEST_MAIN(TestObject)                                                                           \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        backendport::ensureEndpoints(argv);                                                                            \
        QTemporaryDir quorbaTestRoot;                                                                                  \
        quorbatest::isolateProcess(quorbaTestRoot);                                                                    \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
