/*
 * Runs non-blocking Connector/C operations for one connection and turns their failures into
 * exceptions. A Call first takes the handle's active-command guard and links its stop token to the
 * cancel delivery, and Drive then alternates a start/cont pair with Await, which waits on the
 * socket. For one statement the order is BeforeSend, then Run, then either Fail or DrainResults,
 * and each of the last two ends the statement through Ended. Exec chains these steps for
 * statements whose results are ignored.
 */
#include "core/data/mariadb/mysql_handle.hpp"

#include <chrono>
#include <mutex>
#include <string>

namespace dorvane::core::data::mysql_detail {

namespace {

// How often a closing connection sends its KILL again while a statement runs.
constexpr auto kCloseRetry = std::chrono::milliseconds(500);

// The token is checked before the guard is entered, so a caller already cancelled throws without
// ever holding the guard.
ActiveCommandGuard::Entry EnterChecked(Handle& handle, const void* owner, const std::stop_token& token) {
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    return handle.guard.Enter(owner);
}

} // namespace

// call_once makes concurrent first connections initialise the library exactly once.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Handle::~Handle() {
    // The connection releases the handle; this only catches a path that forgot.
    delivery.Disable();
    Release();
}

// Calling this again does nothing, since each pointer is nulled after it is freed; the destructor
// relies on that after an explicit Release.
void Handle::Release() noexcept {
    if (result != nullptr) {
        // Blocking calls still work on a non-blocking handle; this reads what
        // is left of the stream (little, once a KILL has landed).
        mysql_free_result(result);
        result = nullptr;
    }
    if (mysql != nullptr) {
        mysql_close(mysql);
        mysql = nullptr;
    }
    stream_owner = nullptr;
}

Call::Call(Handle& handle, const void* owner, ExecutionFlags* flags, std::stop_token token,
           int timeout_seconds)
    : Call(handle, EnterChecked(handle, owner, token), owner, flags, token, timeout_seconds) {}

Call::Call(Handle& handle, ActiveCommandGuard::Entry entry, const void* owner, ExecutionFlags* flags,
           std::stop_token token, int timeout_seconds)
    : handle_(&handle), entry_(std::move(entry)), owner_(owner), flags_(flags), token_(std::move(token)),
      timeout_seconds_(timeout_seconds), deadline_(DeadlineAfter(timeout_seconds)) {
    // Checked only once the guard entry is held, so the handle cannot be opened or closed while
    // this call runs.
    if (handle.mysql == nullptr) {
        throw util::InvalidOperationError("The connection is not open.");
    }
    // The callback captures copies of the pointers rather than this, because a Call can be moved
    // and its address would change. TryEnter passes an empty token, so clean-up calls get no
    // callback.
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

// Returns nullopt when the guard refuses, when the handle is closed, or when an
// InvalidOperationError is thrown on the way. The call has no flags, no token and a time-out of 0.
std::optional<Call> Call::TryEnter(Handle& handle, const void* owner) {
    try {
        std::optional<ActiveCommandGuard::Entry> entry = handle.guard.TryEnter(owner);
        if (!entry || handle.mysql == nullptr) {
            return std::nullopt;
        }
        return Call(handle, std::move(*entry), owner, nullptr, {}, 0);
    } catch (const util::InvalidOperationError&) {
        return std::nullopt;
    }
}

// Maps the library's wait bits to socket events and waits until the earlier of the library's own
// time-out and our deadline. Example: READ|TIMEOUT with a 2000 ms library time-out and no deadline
// is waited out in 500 ms slices, and the wait that is no longer sliced returns MYSQL_WAIT_TIMEOUT
// to cont.
int Call::Await(int status) {
    MYSQL* m = handle_->mysql;
    SteadyTime library_until = kNoDeadline;
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
        library_until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
    }
    short events = 0;
    // The socket wait has only read and write events, so EXCEPT is folded into read.
    if ((status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT)) != 0) {
        events = static_cast<short>(events | kWaitRead);
    }
    if ((status & MYSQL_WAIT_WRITE) != 0) {
        events = static_cast<short>(events | kWaitWrite);
    }
    for (;;) {
        SteadyTime until = library_until < deadline_ ? library_until : deadline_;
        // The wait is cut into slices, so that a close that begins while a
        // statement runs is seen within one: its KILL goes out again after
        // each slice, since one that reached the server before the statement
        // had started there is lost and the close would wait for the whole
        // statement.
        const SteadyTime slice = std::chrono::steady_clock::now() + kCloseRetry;
        const bool sliced = slice < until;
        if (sliced) {
            until = slice;
        }
        const short ready = WaitForSocket(static_cast<int>(mysql_get_socket(m)), events, until);
        if (ready != 0) {
            // Only the bits the library asked for are reported back.
            int out = 0;
            if ((ready & kWaitRead) != 0) {
                out |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT);
            }
            if ((ready & kWaitWrite) != 0) {
                out |= status & MYSQL_WAIT_WRITE;
            }
            return out;
        }
        if (std::chrono::steady_clock::now() >= deadline_ && deadline_ != kNoDeadline) {
            // Our time-out: KILL QUERY on the side, then wait for the server
            // to end the statement (error 1317), which Fail reports.
            timed_out_ = true;
            if (flags_ != nullptr) {
                flags_->timed_out.store(true);
            }
            // Clearing the deadline makes this branch run once; the loop then waits with no
            // deadline for the server's error.
            deadline_ = kNoDeadline;
            handle_->delivery.Request(owner_);
            continue;
        }
        // The end of a slice is not a time-out: the KILL is repeated only while a close is under
        // way, then the wait goes on.
        if (sliced) {
            if (handle_->closing.load()) {
                handle_->delivery.Repeat(owner_);
            }
            continue;
        }
        return MYSQL_WAIT_TIMEOUT;
    }
}

// The KILL is awaited first so that one aimed at the previous statement cannot stop this one. A
// cancel through the flags is reported as the same 1317 error the server gives.
void Call::BeforeSend() const {
    handle_->delivery.Wait();
    if (handle_->closing.load()) {
        throw util::InvalidOperationError("The connection is closing.");
    }
    if (token_.stop_requested()) {
        throw util::OperationCanceledError();
    }
    if (flags_ != nullptr && flags_->cancel.load()) {
        throw Interrupted();
    }
}

// Returns false when sending fails, as well as when the server answers with an error; the caller
// then calls Fail. The check after Begin catches a cancel or close that came after BeforeSend,
// when there was no statement on the server to KILL yet.
bool Call::Run(const std::string& sql) {
    MYSQL* m = handle_->mysql;
    int rc = 0;
    Drive([&] { return mysql_send_query_start(&rc, m, sql.data(), static_cast<unsigned long>(sql.size())); },
          [&](int ready) { return mysql_send_query_cont(&rc, m, ready); });
    if (rc != 0) {
        return false;
    }
    handle_->delivery.Begin(owner_);
    if ((flags_ != nullptr && flags_->cancel.load()) || token_.stop_requested() || handle_->closing.load()) {
        handle_->delivery.Request(owner_);
    }
    my_bool failed = 0;
    Drive([&] { return mysql_read_query_result_start(&failed, m); },
          [&](int ready) { return mysql_read_query_result_cont(&failed, m, ready); });
    return failed == 0;
}

void Call::Ended() const noexcept {
    handle_->delivery.End();
}

// A lost-connection code marks the handle before anything is thrown. Error 1317 caused by a Cancel
// or a close, with no stop and no time-out, stays the engine's error.
void Call::Fail() const {
    util::DbException engine = Error(handle_->mysql);
    // An error ends the statement: nothing more comes after it.
    Ended();
    if (IsLostError(engine.NativeCode())) {
        handle_->lost.store(true);
    }
    if (engine.NativeCode() == kErrorQueryInterrupted) {
        if (token_.stop_requested()) {
            throw util::OperationCanceledError();
        }
        if (timed_out_ || (flags_ != nullptr && flags_->timed_out.load())) {
            throw util::DbException("Command timeout expired after " + std::to_string(timeout_seconds_) +
                                        " s; the statement was stopped.",
                                    engine.SqlState(), engine.NativeCode());
        }
    }
    throw engine;
}

util::DbException Error(MYSQL* mysql) {
    const char* text = mysql_error(mysql);
    const char* state = mysql_sqlstate(mysql);
    // A null or empty library message is replaced by a fixed one, and a null SQLSTATE becomes
    // empty.
    std::string message = text != nullptr && *text != '\0' ? text : "The server connection failed.";
    return util::DbException(message, state != nullptr ? state : "", mysql_errno(mysql));
}

util::DbException Interrupted() {
    return util::DbException("Query execution was interrupted", "70100", kErrorQueryInterrupted);
}

// Each result that has columns is opened as a stream and freed, which reads its remaining rows.
// The loop stops when there are no more results or when moving to the next one fails; that error
// is dropped, and Ended runs in every case.
void DrainResults(Call& call) noexcept {
    MYSQL* m = call.Mysql();
    for (;;) {
        if (mysql_field_count(m) > 0) {
            if (MYSQL_RES* r = mysql_use_result(m)) {
                call.Drive([&] { return mysql_free_result_start(r); },
                           [&](int ready) { return mysql_free_result_cont(r, ready); });
            }
        }
        if (mysql_more_results(m) == 0) {
            break;
        }
        int rc = 0;
        call.Drive([&] { return mysql_next_result_start(&rc, m); },
                   [&](int ready) { return mysql_next_result_cont(&rc, m, ready); });
        if (rc != 0) {
            break;
        }
    }
    call.Ended();
}

void Exec(Call& call, const std::string& sql) {
    call.BeforeSend();
    if (!call.Run(sql)) {
        call.Fail();
    }
    DrainResults(call);
}

} // namespace dorvane::core::data::mysql_detail
