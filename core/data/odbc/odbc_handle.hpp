#pragma once
// Shared state of one ODBC connection, internal to the ODBC client: the
// connection handle with its active-command guard, and the canceller that
// delivers SQLCancel. Commands, readers and transactions keep it alive, so
// they may outlive the connection object.

#include "core/data/active_command_guard.hpp"
#include "core/data/odbc/odbc_api.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace dorvane::core::data::odbc_detail {

// Delivers SQLCancel to a statement that is inside the driver, on a thread of
// its own: the cancelling thread (often the UI's) never waits for the
// driver, which may open a network connection to cancel (psqlODBC does).
//
// A cancel belongs to one execution (from the start of a command to the
// close of its reader). The driver may get SQLCancel just before it sends
// the statement and then ignore it, so the canceller repeats it while that
// execution stays inside the driver. The same thread enforces client-side
// deadlines for drivers that refuse a query time-out.
class Canceller {
public:
    using Clock = std::chrono::steady_clock;

    Canceller() = default;
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;
    ~Canceller();

    // A new execution id (never 0).
    std::uint64_t NewExecution() noexcept { return next_execution_.fetch_add(1) + 1; }

    // The worker is about to call the driver with this statement for the
    // execution. False when cancel_flag is set already or the connection
    // is closing (the call must not run). Waits while a SQLCancel is being sent, so a late cancel of an
    // earlier execution cannot hit this one.
    bool BeginCall(std::uint64_t execution, SQLHSTMT statement, const std::atomic<bool>& cancel_flag,
                   std::optional<Clock::time_point> deadline);
    void EndCall() noexcept;

    // Cancels the execution: now when it is inside the driver, else its
    // next call sees the flag the caller set first.
    void Request(std::uint64_t execution) noexcept;
    // The connection closes: cancels whatever is inside the driver, and no
    // further call starts until Reopen.
    void Shut() noexcept;
    void Reopen() noexcept;
    bool IsShut() const noexcept;
    // The execution ended: forget its cancel and deadline.
    void Forget(std::uint64_t execution) noexcept;
    // True when the execution's deadline passed and the canceller stopped it.
    bool TimedOut(std::uint64_t execution) const noexcept;

    // Held while statement or connection handles are freed: no SQLCancel is
    // in progress and none starts meanwhile.
    std::unique_lock<std::mutex> LockForFree();

private:
    void Run(std::stop_token stop);
    void EnsureThread();

    std::atomic<std::uint64_t> next_execution_{0};
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    struct InFlight {
        std::uint64_t Execution;
        SQLHSTMT Statement;
        std::optional<Clock::time_point> Deadline;
    };
    std::optional<InFlight> in_flight_;
    std::uint64_t cancel_execution_ = 0;
    std::uint64_t timed_out_execution_ = 0;
    bool sending_ = false;
    bool shut_ = false;
    std::jthread thread_;
};

struct Handle {
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    ActiveCommandGuard guard;
    // Set and cleared under the guard's lock while no call is inside.
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Bumped on every open: statements allocated under an older value were
    // freed with the connection.
    std::uint64_t generation = 0;
    // True between BeginTransaction and its end.
    bool in_transaction = false;
    Canceller canceller;

    // Rolls back, disconnects and frees dbc. Call under the guard's lock
    // with no call inside.
    void ReleaseConnection() noexcept;
};

// One call into the engine: checks the token and enters the guard.
class Call {
public:
    Call(Handle& handle, const void* owner, const std::stop_token& token);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    SQLHDBC Dbc() const noexcept { return handle_.dbc; }
    Handle& Owner() const noexcept { return handle_; }

private:
    static ActiveCommandGuard::Entry EnterChecked(Handle& handle, const void* owner,
                                                  const std::stop_token& token);
    ActiveCommandGuard::Entry entry_;
    Handle& handle_;
};

} // namespace dorvane::core::data::odbc_detail
