#pragma once
// Shared state of one SQLite connection: the engine handle, its active-command
// guard and what the progress and busy handlers look at. Commands, readers
// and transactions keep it alive, so they may outlive the connection object.
// Internal to the SQLite client.

#include "core/data/active_command_guard.hpp"
#include "core/util/errors.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sqlite3.h>
#include <stop_token>

namespace dorvane::core::data::sqlite_detail {

struct Handle {
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    ActiveCommandGuard guard;
    // Set and cleared under the guard's lock while no call is inside.
    sqlite3* db = nullptr;
    // Bumped on every open: statements prepared under an older value were
    // finalized when the connection closed.
    std::uint64_t generation = 0;

    // The running call. Written by the calling thread as it enters and read
    // by the handlers on that same thread.
    const std::atomic<bool>* cancel_flag = nullptr;
    std::stop_token token;
    std::chrono::milliseconds busy_timeout{30'000};
    std::chrono::steady_clock::time_point busy_since{};
    // Set from other threads: Close() and SqliteConnection::Interrupt().
    std::atomic<bool> closing{false};
    std::atomic<bool> interrupted{false};

    // True when the running call should stop now.
    bool ShouldStop() const noexcept;
    // Installs the progress and busy handlers on db.
    void InstallHandlers() noexcept;
};

// One engine call: checks the token, enters the guard and arms the handlers
// for the duration of the object.
class Call {
public:
    // owner: the command (so Cancel can tell it is the one running), reader
    // calls pass their command too. cancel_flag may be null.
    Call(Handle& handle, const void* owner, const std::atomic<bool>* cancel_flag, std::stop_token token,
         int timeout_seconds);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    sqlite3* Db() const noexcept { return handle_.db; }
    Handle& Owner() const noexcept { return handle_; }
    // Raises OperationCanceledError for a stopped token and the engine's
    // "interrupted" error for a cancel; the engine code calls it before
    // every step, so a cancel that came just before the step is not lost.
    void CheckStop() const;
    // Throws the error of a failed step after resetting the statement (when
    // given): OperationCanceledError when the step was interrupted because
    // the token stopped, else the engine's error.
    [[noreturn]] void Fail(int rc, sqlite3_stmt* statement = nullptr) const;

private:
    static ActiveCommandGuard::Entry EnterChecked(Handle& handle, const void* owner,
                                                  const std::stop_token& token);
    ActiveCommandGuard::Entry entry_;
    Handle& handle_;
};

// The engine's message for the last error on db (or for rc when there is no
// handle), as a DbException carrying the extended result code.
util::DbException Error(sqlite3* db, int rc);

// Runs one statement text that returns no rows of interest.
void Exec(const Call& call, const char* sql);

} // namespace dorvane::core::data::sqlite_detail
