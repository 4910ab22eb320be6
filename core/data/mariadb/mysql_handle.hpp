#pragma once
// Shared state of one MariaDB / MySQL connection: the Connector/C handle in
// non-blocking mode, its active-command guard, the open result stream and
// the cancel delivery (KILL QUERY on a second connection). Commands, readers
// and transactions keep it alive, so they may outlive the connection object.
// Internal to the MySQL client.

#include "core/data/active_command_guard.hpp"
#include "core/data/cancel_delivery.hpp"
#include "core/data/socket_wait.hpp"
#include "core/util/errors.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mysql.h>
#include <optional>
#include <stop_token>

namespace dorvane::core::data::mysql_detail {

struct Handle {
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    // Frees the open result (reading what is left of it) and the handle.
    void Release() noexcept;

    ActiveCommandGuard guard;
    // Set and cleared under the guard's lock while no call is inside.
    MYSQL* mysql = nullptr;
    std::uint64_t generation = 0;
    CancelDelivery delivery;
    // Set by Close before it waits for the call inside: a statement that
    // call is about to send is not sent, or is cancelled once it is.
    std::atomic<bool> closing{false};
    // The mysql_use_result stream being read. The handle owns it: it must be
    // freed before the MYSQL handle, which a reader cannot promise.
    MYSQL_RES* result = nullptr;
    // The reader whose results are still arriving; the library takes no
    // other command meanwhile, so another execution is refused.
    const void* stream_owner = nullptr;
    // A statement failed because the server's end is gone (see IsLostError):
    // the library does not reconnect, so every later command fails too.
    std::atomic<bool> lost{false};
    // "Allow User Variables" and "Convert Zero DateTime" of the connection.
    bool allow_user_variables = false;
    bool convert_zero_date_time = false;
};

// Drives one non-blocking library operation to its end.
//   start: () -> int status, cont: (int ready) -> int status.
class Call {
public:
    Call(Handle& handle, const void* owner, ExecutionFlags* flags, std::stop_token token,
         int timeout_seconds);
    // For clean-up calls; nullopt when the gate is shut or another call is in.
    static std::optional<Call> TryEnter(Handle& handle, const void* owner);
    Call(Call&&) = default;
    Call& operator=(Call&&) = delete;
    ~Call() = default;

    MYSQL* Mysql() const noexcept { return handle_->mysql; }
    Handle& Owner() const noexcept { return *handle_; }

    template <typename Start, typename Cont> void Drive(Start start, Cont cont) {
        int status = start();
        while (status != 0) {
            status = cont(Await(status));
        }
    }

    // Before sending: waits for a KILL still in flight, then refuses to start
    // when the token or Cancel() came first.
    void BeforeSend() const;
    // Sends the statement, marks it as on the server, and waits for the
    // server's first answer. False when the server answered with an error.
    bool Run(const std::string& sql);
    // The statement is over (the last result was read).
    void Ended() const noexcept;

    // Throws the connection's last error: OperationCanceledError when the
    // stop token stopped the statement, the time-out error when the deadline
    // did, else the engine's.
    [[noreturn]] void Fail() const;

private:
    Call(Handle& handle, ActiveCommandGuard::Entry entry, const void* owner, ExecutionFlags* flags,
         std::stop_token token, int timeout_seconds);
    // Waits until the library can go on; returns the ready status for cont.
    int Await(int status);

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

// The library's error on the handle, as the engine's message with its
// SQLSTATE and error number.
util::DbException Error(MYSQL* mysql);
// The engine's own words for a statement stopped before it ran.
util::DbException Interrupted();
inline constexpr unsigned int kErrorQueryInterrupted = 1317;
// The client's "Server has gone away", "Lost connection to server during
// query" (plain and extended) and the server's "Connection was killed".
inline bool IsLostError(std::int64_t code) noexcept {
    return code == 2006 || code == 2013 || code == 2055 || code == 1927;
}

// Runs a statement whose results are of no interest ("COMMIT").
void Exec(Call& call, const std::string& sql);
// Reads and drops what is left of the statement's results.
void DrainResults(Call& call) noexcept;

// Makes sure the library is initialised once per process.
void InitLibrary();

} // namespace dorvane::core::data::mysql_detail
