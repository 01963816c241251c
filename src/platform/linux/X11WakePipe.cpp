/*
 * Self-pipe that lets wake() from another thread end wait(), which polls the X connection and the
 * pipe's read end. drain() clears pending wake bytes.
 */
#include "X11WakePipe.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

bool X11WakePipe::open()
{
    close();
    // Closing first stops a reopen from leaking descriptors. Non-blocking ends drain's loop on
    // empty and keeps wake from blocking on a full pipe.
    return pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) == 0;
}

void X11WakePipe::close()
{
    for (int& fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void X11WakePipe::wake()
{
    if (m_fds[1] < 0)
        return;
    const char c = 1;
    (void)!write(m_fds[1], &c, 1);
}

void X11WakePipe::drain()
{
    char buf[64];
    while (m_fds[0] >= 0 && read(m_fds[0], buf, sizeof buf) > 0) {
    }
}

X11WakePipe::Wait X11WakePipe::wait(int xConnectionFd)
{
    pollfd fds[2] = {{xConnectionFd, POLLIN, 0}, {m_fds[0], POLLIN, 0}};
    // EINTR counts as Ready; the caller re-checks.
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
        return Wait::Error;
    if (fds[0].revents & (POLLHUP | POLLERR))
        return Wait::ConnectionLost;
    return Wait::Ready;
}
