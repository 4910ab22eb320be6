#include "core/data/odbc/odbc_handle.hpp"

namespace dorvane::core::data::odbc_detail {

namespace {

// How long the canceller waits before repeating a SQLCancel that the
// execution has not yet reacted to.
constexpr std::chrono::milliseconds kRepeatAfter{250};

} // namespace

Canceller::~Canceller() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void Canceller::EnsureThread() {
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
    }
}

bool Canceller::BeginCall(std::uint64_t execution, SQLHSTMT statement, const std::atomic<bool>& cancel_flag,
                          std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !sending_; });
    if (shut_ || cancel_flag.load() || cancel_execution_ == execution) {
        return false;
    }
    in_flight_ = InFlight{execution, statement, deadline};
    EnsureThread();
    changed_.notify_all();
    return true;
}

void Canceller::EndCall() noexcept {
    std::lock_guard lock(mutex_);
    in_flight_.reset();
    changed_.notify_all();
}

void Canceller::Request(std::uint64_t execution) noexcept {
    if (execution == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    cancel_execution_ = execution;
    changed_.notify_all();
}

void Canceller::Shut() noexcept {
    std::lock_guard lock(mutex_);
    // Sticky: a worker that entered the guard but is not yet inside the
    // driver must not start its call after this.
    shut_ = true;
    if (in_flight_) {
        cancel_execution_ = in_flight_->Execution;
        changed_.notify_all();
    }
}

void Canceller::Reopen() noexcept {
    std::lock_guard lock(mutex_);
    shut_ = false;
}

bool Canceller::IsShut() const noexcept {
    std::lock_guard lock(mutex_);
    return shut_;
}

void Canceller::Forget(std::uint64_t execution) noexcept {
    std::lock_guard lock(mutex_);
    if (cancel_execution_ == execution) {
        cancel_execution_ = 0;
    }
    if (timed_out_execution_ == execution) {
        timed_out_execution_ = 0;
    }
}

bool Canceller::TimedOut(std::uint64_t execution) const noexcept {
    std::lock_guard lock(mutex_);
    return execution != 0 && timed_out_execution_ == execution;
}

std::unique_lock<std::mutex> Canceller::LockForFree() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !sending_; });
    return lock;
}

void Canceller::Run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (in_flight_) {
            const std::uint64_t execution = in_flight_->Execution;
            bool due = cancel_execution_ == execution;
            if (!due && in_flight_->Deadline && Clock::now() >= *in_flight_->Deadline) {
                timed_out_execution_ = execution;
                cancel_execution_ = execution;
                due = true;
            }
            if (due) {
                SQLHSTMT statement = in_flight_->Statement;
                sending_ = true;
                lock.unlock();
                SQLCancel(statement);
                lock.lock();
                sending_ = false;
                changed_.notify_all();
                changed_.wait_for(lock, stop, kRepeatAfter,
                                  [&] { return !in_flight_ || in_flight_->Execution != execution; });
                continue;
            }
            if (in_flight_->Deadline) {
                const Clock::time_point deadline = *in_flight_->Deadline;
                changed_.wait_until(lock, stop, deadline, [&] {
                    return !in_flight_ || in_flight_->Execution != execution ||
                           cancel_execution_ == execution;
                });
                continue;
            }
        }
        changed_.wait(lock, stop, [this] {
            return in_flight_ && (cancel_execution_ == in_flight_->Execution || in_flight_->Deadline);
        });
    }
}

Handle::~Handle() {
    // The connection releases the handle; this only catches a path that forgot.
    ReleaseConnection();
}

void Handle::ReleaseConnection() noexcept {
    if (dbc == SQL_NULL_HDBC) {
        return;
    }
    auto lock = canceller.LockForFree();
    if (in_transaction) {
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    }
    if (!Ok(SQLDisconnect(dbc))) {
        // A transaction the driver still holds keeps it from disconnecting.
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = SQL_NULL_HDBC;
    in_transaction = false;
}

ActiveCommandGuard::Entry Call::EnterChecked(Handle& handle, const void* owner,
                                             const std::stop_token& token) {
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    return handle.guard.Enter(owner);
}

Call::Call(Handle& handle, const void* owner, const std::stop_token& token)
    : entry_(EnterChecked(handle, owner, token)), handle_(handle) {}

} // namespace dorvane::core::data::odbc_detail
