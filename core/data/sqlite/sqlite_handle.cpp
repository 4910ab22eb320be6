#include "core/data/sqlite/sqlite_handle.hpp"

#include "core/util/errors.hpp"

#include <algorithm>
#include <climits>
#include <thread>

namespace dorvane::core::data::sqlite_detail {

namespace {

// Virtual-machine steps between two looks at the cancel flags: short enough
// for an instant cancel, long enough to cost nothing measurable.
constexpr int kProgressSteps = 1000;

int OnProgress(void* arg) noexcept {
    return static_cast<const Handle*>(arg)->ShouldStop() ? 1 : 0;
}

// Our own busy wait instead of sqlite3_busy_timeout, so that a cancel or a
// Close also ends a wait for another process's lock.
int OnBusy(void* arg, int count) noexcept {
    auto* h = static_cast<Handle*>(arg);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        h->busy_since = now;
    }
    if (h->ShouldStop()) {
        return 0;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - h->busy_since);
    if (waited >= h->busy_timeout) {
        return 0;
    }
    const auto step = std::chrono::milliseconds(std::min(count + 1, 5) * 10);
    std::this_thread::sleep_for(std::min(step, h->busy_timeout - waited));
    return 1;
}

} // namespace

Handle::~Handle() {
    // The connection closes the handle; this only catches a path that forgot.
    if (db != nullptr) {
        sqlite3_close_v2(db);
    }
}

bool Handle::ShouldStop() const noexcept {
    return closing.load() || interrupted.load() || (cancel_flag != nullptr && cancel_flag->load()) ||
           token.stop_requested();
}

void Handle::InstallHandlers() noexcept {
    sqlite3_progress_handler(db, kProgressSteps, &OnProgress, this);
    sqlite3_busy_handler(db, &OnBusy, this);
}

ActiveCommandGuard::Entry Call::EnterChecked(Handle& handle, const void* owner,
                                             const std::stop_token& token) {
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    return handle.guard.Enter(owner);
}

Call::Call(Handle& handle, const void* owner, const std::atomic<bool>* cancel_flag, std::stop_token token,
           int timeout_seconds)
    : entry_(EnterChecked(handle, owner, token)), handle_(handle) {
    handle_.cancel_flag = cancel_flag;
    handle_.token = std::move(token);
    handle_.interrupted.store(false);
    handle_.busy_timeout = timeout_seconds <= 0 ? std::chrono::milliseconds(INT_MAX)
                                                : std::chrono::milliseconds(timeout_seconds * 1000LL);
}

Call::~Call() {
    handle_.cancel_flag = nullptr;
    handle_.token = {};
}

void Call::CheckStop() const {
    if (handle_.token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    if (handle_.ShouldStop()) {
        throw util::DbException(sqlite3_errstr(SQLITE_INTERRUPT), {}, SQLITE_INTERRUPT);
    }
}

void Call::Fail(int rc, sqlite3_stmt* statement) const {
    auto error = Error(handle_.db, rc);
    if (statement != nullptr) {
        // Reset at once: an active statement would keep the engine's
        // interrupt flag set for the statements that come next.
        sqlite3_reset(statement);
    }
    if ((rc & 0xff) == SQLITE_INTERRUPT && handle_.token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    throw error;
}

util::DbException Error(sqlite3* db, int rc) {
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
        return util::DbException(sqlite3_errmsg(db), {}, sqlite3_extended_errcode(db));
    }
    return util::DbException(sqlite3_errstr(rc), {}, rc);
}

void Exec(const Call& call, const char* sql) {
    call.CheckStop();
    char* message = nullptr;
    const int rc = sqlite3_exec(call.Db(), sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        call.Fail(rc);
    }
}

} // namespace dorvane::core::data::sqlite_detail
