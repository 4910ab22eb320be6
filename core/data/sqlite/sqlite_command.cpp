#include "core/data/sqlite/sqlite_command.hpp"

#include "core/data/sqlite/sqlite_data_reader.hpp"
#include "core/util/errors.hpp"

#include <climits>
#include <cstdlib>
#include <type_traits>

namespace dorvane::core::data {

namespace util = core::util;
using sqlite_detail::Call;

namespace {

void Append2(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// "yyyy-MM-dd HH:mm:ss.FFFFFFF": the text form SQLite's date functions read.
std::string SqliteDateText(std::int64_t ticks) {
    const util::CivilTime c = util::DateTime{ticks}.ToCivil();
    std::string out;
    Append2(out, c.Year / 100);
    Append2(out, c.Year % 100);
    out.push_back('-');
    Append2(out, c.Month);
    out.push_back('-');
    Append2(out, c.Day);
    out.push_back(' ');
    Append2(out, c.Hour);
    out.push_back(':');
    Append2(out, c.Minute);
    out.push_back(':');
    Append2(out, c.Second);
    if (c.FractionTicks != 0) {
        std::string fraction = std::to_string(c.FractionTicks);
        fraction.insert(0, 7 - fraction.size(), '0');
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        out.push_back('.');
        out += fraction;
    }
    return out;
}

int BindText(sqlite3_stmt* st, int index, const std::string& text) {
    return sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int BindValue(sqlite3_stmt* st, int index, const DbValue& value) {
    return std::visit(
        [st, index](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return sqlite3_bind_null(st, index);
            } else if constexpr (std::is_same_v<T, bool>) {
                return sqlite3_bind_int(st, index, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                // Beyond the engine's 64-bit signed integers: exact as text.
                if (v > static_cast<std::uint64_t>(INT64_MAX)) {
                    return BindText(st, index, std::to_string(v));
                }
                return sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(v));
            } else if constexpr (std::is_integral_v<T>) {
                return sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(v));
            } else if constexpr (std::is_floating_point_v<T>) {
                return sqlite3_bind_double(st, index, static_cast<double>(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                return BindText(st, index, v);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                // A null data pointer would bind NULL; an empty blob is wanted.
                if (v.empty()) {
                    return sqlite3_bind_zeroblob(st, index, 0);
                }
                return sqlite3_bind_blob64(st, index, v.data(), v.size(), SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, util::DateTime>) {
                return BindText(st, index, SqliteDateText(v.Ticks));
            } else if constexpr (std::is_same_v<T, util::DateTimeOffset>) {
                std::string text = SqliteDateText(v.Ticks);
                const int offset = v.OffsetMinutes < 0 ? -v.OffsetMinutes : v.OffsetMinutes;
                text.push_back(v.OffsetMinutes < 0 ? '-' : '+');
                Append2(text, offset / 60);
                text.push_back(':');
                Append2(text, offset % 60);
                return BindText(st, index, text);
            } else {
                // Decimal (exact, with its scale), GUID ("D" form), time span ("c").
                return BindText(st, index, DbValue(v).ToString());
            }
        },
        value.Value());
}

bool HasMarkerPrefix(std::string_view name) {
    return !name.empty() && (name.front() == '@' || name.front() == ':' || name.front() == '$');
}

// The command parameter for the statement's marker number `index`.
const DbParameter* FindParameter(const std::vector<DbParameter>& parameters, const char* marker, int index) {
    if (marker == nullptr || marker[0] == '?') {
        // "?" and "?NNN" bind by position.
        const int position = marker == nullptr || marker[1] == '\0' ? index : std::atoi(marker + 1);
        if (position >= 1 && static_cast<std::size_t>(position) <= parameters.size()) {
            return &parameters[static_cast<std::size_t>(position - 1)];
        }
        return nullptr;
    }
    const std::string_view name(marker);
    for (const auto& p : parameters) {
        if (p.Name == name || (!HasMarkerPrefix(p.Name) && name.substr(1) == p.Name)) {
            return &p;
        }
    }
    return nullptr;
}

} // namespace

SqliteCommand::SqliteCommand(std::shared_ptr<sqlite_detail::Handle> handle, int timeout_seconds)
    : handle_(std::move(handle)) {
    DbCommand::SetTimeout(timeout_seconds);
}

SqliteCommand::~SqliteCommand() {
    if (reader_ != nullptr) {
        reader_->Finish(true);
    }
    FinalizeStatements();
}

void SqliteCommand::FinalizeStatements() noexcept {
    handle_->guard.WithLock([this](const void*) {
        // After a Close the connection finalized them already.
        if (handle_->db != nullptr && generation_ == handle_->generation) {
            for (sqlite3_stmt* st : statements_) {
                sqlite3_finalize(st);
            }
        }
    });
    statements_.clear();
    next_offset_ = 0;
    complete_ = false;
}

void SqliteCommand::SetCommandText(std::string text) {
    if (reader_ != nullptr) {
        throw util::InvalidOperationError("The command has an open reader.");
    }
    FinalizeStatements();
    DbCommand::SetCommandText(std::move(text));
}

void SqliteCommand::SetTransaction(DbTransaction* transaction) {
    if (transaction != nullptr) {
        const auto* own = dynamic_cast<const SqliteTransaction*>(transaction);
        if (own == nullptr || own->HandlePtr() != handle_.get()) {
            throw util::InvalidOperationError("The transaction belongs to another connection.");
        }
    }
    DbCommand::SetTransaction(transaction);
}

void SqliteCommand::BeginExecution(const Call& call) {
    (void)call;
    if (generation_ != handle_->generation) {
        // Prepared on a handle that has since been closed: already finalized.
        statements_.clear();
        next_offset_ = 0;
        complete_ = false;
        generation_ = handle_->generation;
    }
    for (sqlite3_stmt* st : statements_) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
}

sqlite3_stmt* SqliteCommand::StatementAt(const Call& call, std::size_t index) {
    if (index < statements_.size()) {
        return statements_[index];
    }
    const std::string& text = CommandText();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw util::ArgumentError("The command text is too long.");
    }
    while (!complete_) {
        const char* start = text.data() + next_offset_;
        const char* end = text.data() + text.size();
        if (start >= end) {
            complete_ = true;
            break;
        }
        sqlite3_stmt* st = nullptr;
        const char* next = nullptr;
        const int rc = sqlite3_prepare_v3(call.Db(), start, static_cast<int>(end - start),
                                          SQLITE_PREPARE_PERSISTENT, &st, &next);
        if (rc != SQLITE_OK) {
            call.Fail(rc);
        }
        next_offset_ =
            next != nullptr && next > start ? static_cast<std::size_t>(next - text.data()) : text.size();
        if (st != nullptr) {
            statements_.push_back(st);
            return st;
        }
    }
    return nullptr;
}

void SqliteCommand::Bind(const Call& call, sqlite3_stmt* st) const {
    std::string missing;
    const int count = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= count; ++i) {
        const char* marker = sqlite3_bind_parameter_name(st, i);
        const DbParameter* p = FindParameter(Parameters(), marker, i);
        if (p == nullptr) {
            missing += (missing.empty() ? "" : ", ") + (marker != nullptr ? std::string(marker) : "?");
            continue;
        }
        const int rc = BindValue(st, i, p->Value);
        if (rc != SQLITE_OK) {
            call.Fail(rc);
        }
    }
    if (!missing.empty()) {
        throw util::InvalidOperationError("Must add values for the following parameters: " + missing);
    }
}

std::unique_ptr<DbDataReader> SqliteCommand::ExecuteReader(std::stop_token token) {
    if (reader_ != nullptr) {
        throw util::InvalidOperationError("The command has an open reader.");
    }
    try {
        const Call call(*handle_, this, &cancel_, std::move(token), Timeout());
        BeginExecution(call);
        std::unique_ptr<SqliteDataReader> reader(new SqliteDataReader(*this));
        reader_ = reader.get();
        try {
            reader->Advance(call);
        } catch (...) {
            // Still inside the engine call: the failing statement was reset.
            reader->Finish(false);
            throw;
        }
        return reader;
    } catch (...) {
        EndExecution();
        throw;
    }
}

void SqliteCommand::Cancel() noexcept {
    cancel_.store(true);
    handle_->guard.WithLock([this](const void* active) {
        if (active == this && handle_->db != nullptr) {
            sqlite3_interrupt(handle_->db);
        }
    });
}

void SqliteCommand::EndExecution() noexcept {
    cancel_.store(false);
}

SqliteTransaction::SqliteTransaction(std::shared_ptr<sqlite_detail::Handle> handle, std::uint64_t generation)
    : handle_(std::move(handle)), generation_(generation) {}

SqliteTransaction::~SqliteTransaction() {
    if (!completed_) {
        try {
            Rollback();
        } catch (...) {
        }
    }
}

void SqliteTransaction::Commit(std::stop_token token) {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    const Call call(*handle_, this, nullptr, std::move(token), DbCommand::kDefaultTimeoutSeconds);
    if (generation_ != handle_->generation) {
        completed_ = true;
        throw util::InvalidOperationError("The connection was closed; the transaction was rolled back.");
    }
    sqlite_detail::Exec(call, "COMMIT");
    completed_ = true;
}

void SqliteTransaction::Rollback() {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    completed_ = true;
    auto entry = handle_->guard.TryEnter(this);
    // Closing the connection rolled it back; so did the engine when an error
    // ended the transaction already.
    if (!entry || generation_ != handle_->generation || sqlite3_get_autocommit(handle_->db) != 0) {
        return;
    }
    // No token here: a rollback is not to be interrupted by an old cancel.
    handle_->interrupted.store(false);
    char* message = nullptr;
    const int rc = sqlite3_exec(handle_->db, "ROLLBACK", nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(handle_->db);
        sqlite3_free(message);
        throw util::DbException(text, {}, sqlite3_extended_errcode(handle_->db));
    }
}

} // namespace dorvane::core::data
