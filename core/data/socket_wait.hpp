#pragma once
// Waiting on a client library's socket with a deadline, for the clients that
// drive their engine library without blocking calls (libpq, Connector/C).

#include <chrono>

namespace dorvane::core::data {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr short kWaitRead = 1;
inline constexpr short kWaitWrite = 2;

// Waits until the socket is ready for one of the events (kWaitRead,
// kWaitWrite), has failed, or `until` has passed. Returns the events that are
// ready (an error or hang-up counts as both), or 0 when the time ran out. A
// negative socket counts as failed.
short WaitForSocket(int socket, short events, SteadyTime until);

// `until` at most `slice` from now: waits that must also look at a stop
// token wake up this often.
SteadyTime SliceEnd(SteadyTime until, std::chrono::milliseconds slice);

// now + seconds, or the far future for 0 (no limit).
SteadyTime DeadlineAfter(int seconds);
inline constexpr SteadyTime kNoDeadline = SteadyTime::max();

} // namespace dorvane::core::data
