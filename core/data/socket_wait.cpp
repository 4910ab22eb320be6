/*
 * Waits with poll for a socket to become readable or writable before a deadline, returning the
 * ready kWait bits, 0 on timeout, or all requested bits when the socket is invalid or in error so
 * the caller's own call reports the problem; SliceEnd and DeadlineAfter build deadlines.
 */
#include "core/data/socket_wait.hpp"

#include <cerrno>
#include <climits>
#include <poll.h>

namespace dorvane::core::data {

short WaitForSocket(int socket, short events, SteadyTime until) {
    if (socket < 0) {
        return events;
    }
    pollfd fd{};
    fd.fd = socket;
    fd.events = static_cast<short>(((events & kWaitRead) != 0 ? POLLIN : 0) |
                                   ((events & kWaitWrite) != 0 ? POLLOUT : 0));
    for (;;) {
        int timeout_ms = -1;
        if (until != kNoDeadline) {
            // Rounding up keeps 0.2 ms left from becoming a zero timeout and a busy loop.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timeout_ms = 0;
            } else {
                timeout_ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
            }
        }
        const int rc = ::poll(&fd, 1, timeout_ms);
        if (rc < 0) {
            if (errno == EINTR) {
                // A signal interrupted the wait; the loop recomputes the time left.
                continue;
            }
            // Let the library find out what is wrong with its socket.
            return events;
        }
        if (rc == 0) {
            // A timeout before the deadline, as after clamping to INT_MAX, waits again.
            if (timeout_ms == 0 || std::chrono::steady_clock::now() >= until) {
                return 0;
            }
            continue;
        }
        if ((fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return events;
        }
        short ready = 0;
        // Urgent data counts as readable.
        if ((fd.revents & (POLLIN | POLLPRI)) != 0) {
            ready = static_cast<short>(ready | kWaitRead);
        }
        if ((fd.revents & POLLOUT) != 0) {
            ready = static_cast<short>(ready | kWaitWrite);
        }
        if (ready != 0) {
            return ready;
        }
    }
}

SteadyTime SliceEnd(SteadyTime until, std::chrono::milliseconds slice) {
    const SteadyTime next = std::chrono::steady_clock::now() + slice;
    // The earlier of now + slice and until, e.g. a 100 ms slice with 2 s left ends in 100 ms.
    return next < until ? next : until;
}

SteadyTime DeadlineAfter(int seconds) {
    if (seconds <= 0) {
        return kNoDeadline;
    }
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

} // namespace dorvane::core::data
