/*
 * Carries signals into the event loop: the handler writes the signal number as one byte to a
 * socket pair, and drain() reads it back and emits it. The descriptors are shared by the whole
 * process, so only one instance may exist at a time.
 */
#include "app/UnixSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int fds[2] = {-1, -1};

void handler(int signal)
{
    // write() may change errno under the interrupted code.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const auto written = ::write(fds[0], &byte, 1);
    errno = saved;
}

} // namespace

UnixSignals::UnixSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        qFatal("Cannot create the signal socket pair: %s", strerror(errno));
    notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &UnixSignals::drain);

    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

UnixSignals::~UnixSignals()
{
    // Before the closes, so no handler writes to a closed descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    ::close(fds[0]);
    ::close(fds[1]);
    fds[0] = fds[1] = -1;
}

void UnixSignals::drain()
{
    char byte = 0;
    // Non-blocking: the loop stops once the socket is empty.
    while (::read(fds[1], &byte, 1) == 1)
        emit received(int(byte));
}
