#pragma once
// Shared state of one PostgreSQL connection: the libpq handle, its
// active-command guard and the cancel delivery. Commands, readers and
// transactions keep it alive, so they may outlive the connection object.
// Internal to the PostgreSQL client.

#include "core/data/active_command_guard.hpp"
#include "core/data/cancel_delivery.hpp"
#include "core/data/socket_wait.hpp"
#include "core/util/errors.hpp"

#include <atomic>
#include <functional>
#include <libpq-fe.h>
#include <optional>
#include <stop_token>

namespace dorvane::core::data::postgresql_detail {

struct Handle {
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    ActiveCommandGuard guard;
    // Set and cleared under the guard's lock while no call is inside.
    PGconn* conn = nullptr;
    // Bumped on every open: readers of an older one find their stream gone.
    std::uint64_t generation = 0;
    CancelDelivery delivery;
    // Set by Close before it waits for the call inside: a statement that
    // call is about to send is not sent, or is cancelled once it is.
    std::atomic<bool> closing{false};
    // The reader whose results are still arriving. libpq takes no other
    // command until they are all read, so another execution is refused.
    const void* stream_owner = nullptr;
};

// One engine call: checks the token, enters the guard, and for the length of
// the call turns a stopped token into a cancel of the running statement and
// keeps the command's deadline.
class Call {
public:
    // owner: the command (reader calls pass their command too). flags: the
    // command's execution flags; may be null.
    Call(Handle& handle, const void* owner, ExecutionFlags* flags, std::stop_token token,
         int timeout_seconds);
    // For clean-up calls that have nothing to do on a closed connection:
    // nullopt when the gate is shut or the handle gone.
    static std::optional<Call> TryEnter(Handle& handle, const void* owner);
    Call(Call&&) = default;
    Call& operator=(Call&&) = delete;
    ~Call() = default;

    PGconn* Conn() const noexcept { return handle_->conn; }
    Handle& Owner() const noexcept { return *handle_; }

    // Before sending: waits for a cancel still in flight, then refuses to
    // start when the token or Cancel() came first.
    void BeforeSend() const;
    // After sending: the statement is on the server; a cancel asked for in
    // the meantime goes out now.
    void Sent() const;
    // The next result of the statement, waiting for the server as long as
    // needed; null once the statement is over. Past the deadline the
    // statement is cancelled and the call fails as timed out.
    PGresult* Next();
    // Results that have arrived already, without waiting; false when the
    // end has not arrived yet.
    bool DrainArrived() noexcept;
    // Reads and drops what is left of the statement.
    void Drain() noexcept;

    // Throws the error of an error result (taking it), after reading what
    // is left: OperationCanceledError when the stop token caused the
    // cancel, the time-out error when the deadline did, else the engine's.
    [[noreturn]] void Fail(PGresult* error);
    // Throws the connection's own error (a send that failed, a lost server).
    [[noreturn]] void FailConnection() const;

private:
    Call(Handle& handle, ActiveCommandGuard::Entry entry, const void* owner, ExecutionFlags* flags,
         std::stop_token token, int timeout_seconds);

    Handle* handle_;
    ActiveCommandGuard::Entry entry_;
    const void* owner_;
    ExecutionFlags* flags_;
    std::stop_token token_;
    int timeout_seconds_;
    SteadyTime deadline_;
    bool timed_out_ = false;
    std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop_;
};

// The engine's message of an error result ("relation \"x\" does not exist")
// with its SQLSTATE.
util::DbException ResultError(const PGresult* result, PGconn* conn);
// PQerrorMessage without its trailing line break, with a SQLSTATE for it.
util::DbException ConnectionError(PGconn* conn, const char* sql_state);
// The engine's own words for a statement stopped by Cancel().
util::DbException CancelledByUser();

// Runs a statement that returns nothing of interest ("BEGIN"); returns the
// command tag of its last result.
std::string Exec(Call& call, const char* sql);

} // namespace dorvane::core::data::postgresql_detail
