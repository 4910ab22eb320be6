/*
 * Drives one libpq statement at a time over a shared Handle: a Call enters the handle's guard, its
 * users call BeforeSend, send with libpq, call Sent, then pull results with Next until it returns
 * null, passing any error result to Fail. The Handle's CancelDelivery hears when results start
 * (Begin), when a cancel is wanted (Request) and when they end (End); cancels come from the stop
 * token, the execution flags or the deadline Next keeps. Fail and FailConnection turn libpq errors
 * into DbException, with cancels caused by the token or the deadline mapped to their own errors.
 * Exec chains these steps for a statement whose rows are not wanted.
 */
#include "core/data/postgresql/postgresql_handle.hpp"

#include <string>

namespace dorvane::core::data::postgresql_detail {

namespace {

// Strips trailing newlines, carriage returns and spaces, which libpq leaves at the end of its
// messages.
std::string TrimEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Runs before the guard is entered, so a token that is already stopped throws without ever taking
// the guard.
ActiveCommandGuard::Entry EnterChecked(Handle& handle, const void* owner, const std::stop_token& token) {
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    return handle.guard.Enter(owner);
}

const char* kSqlStateCancelled = "57014";

// Over TLS the socket wait is cut into slices of this length, so Next polls libpq at least this
// often.
constexpr std::chrono::milliseconds kTlsSlice{20};

} // namespace

Handle::~Handle() {
    // The connection closes the handle; this only catches a path that forgot.
    delivery.Disable();
    // The delivery is disabled first and only then is the connection freed.
    if (conn != nullptr) {
        PQfinish(conn);
    }
}

Call::Call(Handle& handle, const void* owner, ExecutionFlags* flags, std::stop_token token,
           int timeout_seconds)
    : Call(handle, EnterChecked(handle, owner, token), owner, flags, token, timeout_seconds) {}

// The entry is taken before any member is built; if the body throws, the already constructed
// entry_ is destroyed and releases the guard.
Call::Call(Handle& handle, ActiveCommandGuard::Entry entry, const void* owner, ExecutionFlags* flags,
           std::stop_token token, int timeout_seconds)
    : handle_(&handle), entry_(std::move(entry)), owner_(owner), flags_(flags), token_(std::move(token)),
      timeout_seconds_(timeout_seconds), deadline_(DeadlineAfter(timeout_seconds)) {
    if (handle.conn == nullptr) {
        throw util::InvalidOperationError("The connection is not open.");
    }
    // The callback captures the handle and flags pointers rather than this, because Call is
    // movable and this would not survive a move; it is kept in a unique_ptr since
    // std::stop_callback itself cannot be moved.
    if (token_.stop_possible()) {
        Handle* h = handle_;
        ExecutionFlags* flags = flags_;
        on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(token_, [h, owner, flags] {
            if (flags != nullptr) {
                flags->cancel.store(true);
            }
            h->delivery.Request(owner);
        });
    }
}

// A stop token with no state and a zero timeout are passed, so no stop callback is installed for
// these calls.
std::optional<Call> Call::TryEnter(Handle& handle, const void* owner) {
    try {
        std::optional<ActiveCommandGuard::Entry> entry = handle.guard.TryEnter(owner);
        // When the guard is entered but the connection is gone, the entry is dropped here and the
        // guard released.
        if (!entry || handle.conn == nullptr) {
            return std::nullopt;
        }
        return Call(handle, std::move(*entry), owner, nullptr, {}, 0);
    } catch (const util::InvalidOperationError&) {
        // Another call is inside; it cleans up after itself.
        return std::nullopt;
    }
}

// The order matters: a pending cancel is waited out first, then closing beats a stopped token,
// which beats a flag cancel.
void Call::BeforeSend() const {
    handle_->delivery.Wait();
    if (handle_->closing.load()) {
        throw util::InvalidOperationError("The connection is closing.");
    }
    if (token_.stop_requested()) {
        throw util::OperationCanceledError();
    }
    if (flags_ != nullptr && flags_->cancel.load()) {
        throw CancelledByUser();
    }
}

// A cancel that came between BeforeSend and Begin found no running statement, so it is asked for
// again here once Begin has been recorded.
void Call::Sent() const {
    handle_->delivery.Begin(owner_);
    if ((flags_ != nullptr && flags_->cancel.load()) || token_.stop_requested() || handle_->closing.load()) {
        handle_->delivery.Request(owner_);
    }
}

PGresult* Call::Next() {
    PGconn* c = handle_->conn;
    // Over TLS, bytes the TLS layer has decrypted already do not make the
    // socket readable, so the wait also wakes up now and then to let libpq
    // take them.
    const bool tls = PQsslInUse(c) != 0;
    while (PQisBusy(c) != 0) {
        const short ready =
            WaitForSocket(PQsocket(c), kWaitRead, tls ? SliceEnd(deadline_, kTlsSlice) : deadline_);
        // Zero from the wait with the deadline passed means the time-out; the deadline is cleared
        // so the loop then waits without limit for the server's answer to the cancel.
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline_) {
            // The time-out is ours: the server learns of it through a cancel
            // and answers the statement with 57014, which Fail turns into the
            // time-out error.
            timed_out_ = true;
            if (flags_ != nullptr) {
                flags_->timed_out.store(true);
            }
            deadline_ = kNoDeadline;
            handle_->delivery.Request(owner_);
            continue;
        }
        if (PQconsumeInput(c) == 0) {
            // Lost server: PQgetResult hands out the error.
            break;
        }
    }
    // A null result means the statement is finished, and the delivery is told so no later cancel
    // targets it.
    PGresult* result = PQgetResult(c);
    if (result == nullptr) {
        handle_->delivery.End();
    }
    return result;
}

// Consumes input once, then discards each result libpq has completed; true only when the null end
// marker was reached, false on a read failure or while more is still to come.
bool Call::DrainArrived() noexcept {
    PGconn* c = handle_->conn;
    if (PQconsumeInput(c) == 0) {
        return false;
    }
    while (PQisBusy(c) == 0) {
        PGresult* result = PQgetResult(c);
        if (result == nullptr) {
            handle_->delivery.End();
            return true;
        }
        PQclear(result);
    }
    return false;
}

void Call::Drain() noexcept {
    // The deadline is cleared so draining after an error or time-out is not cut short by a second
    // cancel.
    deadline_ = kNoDeadline;
    while (PGresult* result = Next()) {
        PQclear(result);
    }
}

void Call::Fail(PGresult* error) {
    // The exception is built before PQclear because its message and SQLSTATE are read out of the
    // result.
    util::DbException engine = ResultError(error, handle_->conn);
    PQclear(error);
    Drain();
    // A 57014 is mapped by cause: a stopped token wins, then a time-out seen by this call or
    // recorded in the flags; a plain Cancel() keeps the engine's error.
    if (engine.SqlState() == kSqlStateCancelled) {
        if (token_.stop_requested()) {
            throw util::OperationCanceledError();
        }
        if (timed_out_ || (flags_ != nullptr && flags_->timed_out.load())) {
            throw util::DbException("Command timeout expired after " + std::to_string(timeout_seconds_) +
                                        " s; the statement was cancelled.",
                                    kSqlStateCancelled);
        }
    }
    throw engine;
}

void Call::FailConnection() const {
    throw ConnectionError(handle_->conn, "08006");
}

util::DbException ResultError(const PGresult* result, PGconn* conn) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string message;
    if (primary != nullptr && *primary != '\0') {
        message = primary;
    } else {
        // Errors libpq makes itself (a lost connection) have no fields.
        const char* text = PQresultErrorMessage(result);
        // Fallback order: the primary field, then the result's own message, then the connection's
        // message.
        message = TrimEnd(text != nullptr && *text != '\0' ? text : PQerrorMessage(conn));
    }
    // A result with no SQLSTATE is reported with 08006.
    return util::DbException(message, state != nullptr ? state : "08006");
}

util::DbException ConnectionError(PGconn* conn, const char* sql_state) {
    std::string message = conn != nullptr ? TrimEnd(PQerrorMessage(conn)) : std::string();
    // An empty libpq message, or a null connection, is replaced by a fixed text so the exception
    // is never blank.
    if (message.empty()) {
        message = "The connection to the server failed.";
    }
    return util::DbException(message, sql_state);
}

util::DbException CancelledByUser() {
    return util::DbException("canceling statement due to user request", kSqlStateCancelled);
}

std::string Exec(Call& call, const char* sql) {
    call.BeforeSend();
    if (PQsendQuery(call.Conn(), sql) == 0) {
        call.FailConnection();
    }
    call.Sent();
    std::string tag;
    while (PGresult* result = call.Next()) {
        const ExecStatusType status = PQresultStatus(result);
        // Fail never returns, so an error result is cleared only by Fail and never reaches the
        // PQclear below.
        if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
            call.Fail(result);
        }
        // Each result overwrites the tag, so the one returned is that of the last result; with no
        // results it is empty.
        tag = PQcmdStatus(result);
        PQclear(result);
    }
    return tag;
}

} // namespace dorvane::core::data::postgresql_detail
