/*
 * Runs a command's statements in order and exposes each statement that has columns as a result
 * set, copying every stepped row into the reader's own buffers so cells are read without calling
 * the engine. Advance steps statements from index_ on, adds the rows changed by statements without
 * columns to records_affected_, and stops at the first statement with columns. StartResult then
 * records that statement's names, declared types and kinds, and keeps its first row pending so the
 * next Read returns it without stepping. Read, ReadRows and NextResult step under a Call, which
 * holds the connection's guard and arms cancel and timeout handling, and they first check that the
 * statements still exist for the reader's generation. Finish, reached from Close and the
 * destructor, resets the open statement when it can and detaches the reader from its command.
 */
#include "core/data/sqlite/sqlite_data_reader.hpp"

#include "core/data/sqlite/sqlite_command.hpp"
#include "core/util/errors.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace dorvane::core::data {

namespace {

// The column kind a declared type stands for, by SQLite's affinity rules.
// NUMERIC affinity (DATE, DECIMAL(10,2), BOOLEAN...) reads as text: the
// engine converts typed text to the column's affinity when it stores it.
ValueKind AffinityKind(const std::string& declared) {
    // Only ASCII letters are upper-cased, so the substring checks below match any spelling; other
    // bytes pass through unchanged.
    std::string upper;
    upper.reserve(declared.size());
    for (const char c : declared) {
        upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    auto has = [&upper](const char* part) { return upper.find(part) != std::string::npos; };
    // The checks run in the affinity rules' order and the first match wins, so "FLOATING POINT" is
    // Int64 because POINT contains INT, and "CHARINT" is Int64 too.
    if (has("INT")) {
        return ValueKind::Int64;
    }
    if (has("CHAR") || has("CLOB") || has("TEXT")) {
        return ValueKind::String;
    }
    if (has("BLOB")) {
        return ValueKind::Bytes;
    }
    if (has("REAL") || has("FLOA") || has("DOUB")) {
        return ValueKind::Double;
    }
    // Any other declared type, NUMERIC affinity included, reads as String; "DECIMAL(10,2)" ends
    // here.
    return ValueKind::String;
}

ValueKind StorageKind(int storage) {
    switch (storage) {
    case SQLITE_INTEGER:
        return ValueKind::Int64;
    case SQLITE_FLOAT:
        return ValueKind::Double;
    case SQLITE_TEXT:
        return ValueKind::String;
    case SQLITE_BLOB:
        return ValueKind::Bytes;
    default:
        return ValueKind::Object;
    }
}

// GetDataTypeName uses these names when a column has no declared type; a first row that was NULL
// or missing gives "".
const char* StorageName(int storage) {
    switch (storage) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "";
    }
}

// The table an INSERT, UPDATE or DELETE writes to, as the authorizer names
// it while the statement is compiled: only actions of the statement itself,
// not of the triggers it fires.
struct WriteTarget {
    std::string Schema;
    std::string Name;
};

// arg points at the caller's optional target, and only the first write action is kept. A null
// inner means the action comes from the statement itself rather than from a trigger or view. The
// callback always allows the action, so it never makes the probe compile fail.
int RecordWriteTarget(void* arg, int action, const char* table, const char*, const char* schema,
                      const char* inner) {
    auto* target = static_cast<std::optional<WriteTarget>*>(arg);
    if (!*target && inner == nullptr && table != nullptr && schema != nullptr &&
        (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE)) {
        target->emplace(WriteTarget{schema, table});
    }
    return SQLITE_OK;
}

// True when the statement writes to a view. The engine does not say, so the
// statement's text is compiled once more with an authorizer that notes its
// target, and the schema tells what that is. Setting an authorizer makes the
// connection's prepared statements compile again on their next run, so this
// is asked only when a statement changed nothing itself but rows changed.
bool WritesToView(sqlite3* db, sqlite3_stmt* statement) {
    const char* sql = sqlite3_sql(statement);
    if (sql == nullptr) {
        return false;
    }
    std::optional<WriteTarget> target;
    // The authorizer is set only around the probe compile, so it sees just this text's actions.
    sqlite3_set_authorizer(db, RecordWriteTarget, &target);
    sqlite3_stmt* probe = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &probe, nullptr);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    // The probe is compiled only for its authorizer calls and is never stepped.
    sqlite3_finalize(probe);
    if (rc != SQLITE_OK || !target) {
        return false;
    }
    std::string schema = "\"";
    for (const char c : target->Schema) {
        schema += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    const std::string lookup = "SELECT 1 FROM " + schema + "\".sqlite_master WHERE type = 'view' AND name = ?1";
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, lookup.c_str(), -1, &query, nullptr) != SQLITE_OK) {
        sqlite3_finalize(query);
        return false;
    }
    // The table name is bound as a parameter, so it needs no quoting.
    sqlite3_bind_text(query, 1, target->Name.c_str(), -1, SQLITE_TRANSIENT);
    const bool view = sqlite3_step(query) == SQLITE_ROW;
    sqlite3_finalize(query);
    return view;
}

// The rows the statement just finished changed itself. sqlite3_changes()
// leaves out what triggers, foreign-key actions and REPLACE did on the side,
// but a statement that is no INSERT, UPDATE or DELETE (CREATE TABLE) leaves
// it at an earlier statement's count; the connection's total tells whether
// this statement changed anything at all. A view is changed only by its
// INSTEAD OF triggers, which sqlite3_changes() never counts: there what they
// changed is the statement's work.
sqlite3_int64 OwnChanges(sqlite3* db, sqlite3_stmt* statement, sqlite3_int64 total_before) {
    // Example: a DELETE of 3 rows whose trigger deletes 2 more gives all = 5 and own = 3. A CREATE
    // TABLE run after an UPDATE of 4 rows gives all = 0, so it returns 0 even though
    // sqlite3_changes64 still reports 4.
    const sqlite3_int64 all = sqlite3_total_changes64(db) - total_before;
    if (all <= 0) {
        return 0;
    }
    // The min caps a stale count left by an earlier statement at what changed during this step.
    const sqlite3_int64 own = std::min(sqlite3_changes64(db), all);
    if (own > 0) {
        return own;
    }
    // Rows changed while own is 0: a view's INSTEAD OF triggers count in full, and side effects of
    // anything else count as 0.
    return WritesToView(db, statement) ? all : 0;
}

} // namespace

// The generation is captured here; StatementsAlive compares it with the handle's to detect a close
// or a reopen.
SqliteDataReader::SqliteDataReader(SqliteCommand& command) noexcept
    : command_(&command), generation_(command.generation_) {}

SqliteDataReader::~SqliteDataReader() {
    // A reader dropped without Close still resets its statement and ends the command's execution.
    Finish(true);
}

// A null db or a newer generation means the prepared statements were finalized, so current_ must
// not be used.
bool SqliteDataReader::StatementsAlive() const noexcept {
    return command_ != nullptr && command_->handle_->db != nullptr &&
           command_->handle_->generation == generation_;
}

bool SqliteDataReader::Advance(const sqlite_detail::Call& call) {
    // The previous result's metadata is cleared, so FieldCount is 0 when no further result exists.
    names_.clear();
    declared_.clear();
    first_storage_.clear();
    kinds_.clear();
    current_ = nullptr;
    row_pending_ = false;
    on_row_ = false;
    result_done_ = false;
    while (sqlite3_stmt* statement = command_->StatementAt(call, index_)) {
        // Parameters are bound before each statement is stepped, so every statement in the text
        // gets the command's values.
        command_->Bind(call, statement);
        call.CheckStop();
        const sqlite3_int64 before = sqlite3_total_changes64(call.Db());
        const int rc = sqlite3_step(statement);
        // A statement with columns starts a result even with no rows, so an empty SELECT still
        // yields a result with its columns.
        if (rc == SQLITE_ROW || (rc == SQLITE_DONE && sqlite3_column_count(statement) > 0)) {
            StartResult(statement, rc == SQLITE_ROW);
            return true;
        }
        if (rc != SQLITE_DONE) {
            // Fail resets the statement and throws, so no later statement runs.
            call.Fail(rc, statement);
        }
        // records_affected_ stays -1 until a statement without columns completes and then sums the
        // counts; an UPDATE of 2 rows followed by an INSERT of 1 gives 3.
        records_affected_ = (records_affected_ < 0 ? 0 : records_affected_) + OwnChanges(call.Db(), statement, before);
        // The reset lets the statement run again on a later execution.
        sqlite3_reset(statement);
        ++index_;
    }
    return false;
}

void SqliteDataReader::StartResult(sqlite3_stmt* statement, bool has_row) {
    current_ = statement;
    const int n = sqlite3_column_count(statement);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        const char* declared = sqlite3_column_decltype(statement, i);
        names_.emplace_back(name != nullptr ? name : "");
        declared_.emplace_back(declared != nullptr ? declared : "");
        // Storage classes come only from the first row. Without a row, every column counts as NULL
        // here and falls back to its declared type.
        first_storage_.push_back(has_row ? sqlite3_column_type(statement, i) : SQLITE_NULL);
    }
    for (int i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (first_storage_[index] != SQLITE_NULL) {
            kinds_.push_back(StorageKind(first_storage_[index]));
        } else if (!declared_[index].empty()) {
            kinds_.push_back(AffinityKind(declared_[index]));
        } else {
            kinds_.push_back(ValueKind::Object);
        }
    }
    // The first row was already stepped, so it is copied now for the next Read. A result without
    // rows is marked done, so Read returns false without stepping.
    if (has_row) {
        CaptureRow(statement);
        row_pending_ = true;
    } else {
        result_done_ = true;
    }
}

void SqliteDataReader::CaptureRow(sqlite3_stmt* statement) {
    const int n = sqlite3_column_count(statement);
    // row_ is reused and overwritten for each row, and text_ restarts empty so offsets begin at 0.
    row_.resize(static_cast<std::size_t>(n));
    text_.clear();
    for (int i = 0; i < n; ++i) {
        Captured& cell = row_[static_cast<std::size_t>(i)];
        cell.Type = sqlite3_column_type(statement, i);
        switch (cell.Type) {
        case SQLITE_INTEGER:
            cell.Integer = static_cast<std::int64_t>(sqlite3_column_int64(statement, i));
            break;
        case SQLITE_FLOAT:
            cell.Real = sqlite3_column_double(statement, i);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // Text and blob bytes are copied at once, because the engine's buffers change on the
            // next step or reset. A 5-byte text after a 3-byte blob gets Offset 3 and Size 5.
            const void* data = cell.Type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, i))
                                                        : sqlite3_column_blob(statement, i);
            const int size = sqlite3_column_bytes(statement, i);
            cell.Offset = text_.size();
            // A null pointer or a zero length stores an empty value whose type stays TEXT or BLOB,
            // not NULL.
            cell.Size = data != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0;
            if (cell.Size > 0) {
                text_.append(static_cast<const char*>(data), cell.Size);
            }
            break;
        }
        default:
            cell.Type = SQLITE_NULL;
            break;
        }
    }
}

std::size_t SqliteDataReader::Index(int ordinal) const {
    // CheckedOrdinal checks the ordinal against the current result's column count before any
    // vector is indexed.
    return CheckedOrdinal(ordinal, names_.size());
}

std::string SqliteDataReader::GetName(int ordinal) const {
    return names_[Index(ordinal)];
}

std::string SqliteDataReader::GetDataTypeName(int ordinal) const {
    const std::size_t i = Index(ordinal);
    // "SELECT 1+1" has no declared type; when its first row holds 2, the name is INTEGER.
    return declared_[i].empty() ? StorageName(first_storage_[i]) : declared_[i];
}

ValueKind SqliteDataReader::GetFieldType(int ordinal) const {
    return kinds_[Index(ordinal)];
}

bool SqliteDataReader::Read(std::stop_token token) {
    if (command_ == nullptr) {
        throw util::InvalidOperationError("The reader is closed.");
    }
    // With no current result (every statement has run, or none had columns) there are no rows.
    if (current_ == nullptr) {
        return false;
    }
    // This returns the row stepped by StartResult without an engine call.
    if (row_pending_) {
        row_pending_ = false;
        on_row_ = true;
        return true;
    }
    // on_row_ is cleared before the step, so a failed step leaves no row readable.
    on_row_ = false;
    if (result_done_) {
        return false;
    }
    const sqlite_detail::Call call(*command_->handle_, command_, &command_->cancel_, std::move(token),
                                   command_->Timeout());
    // This is checked after the Call enters the guard, because db is set and cleared only under
    // the guard's lock.
    if (!StatementsAlive()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    call.CheckStop();
    const int rc = sqlite3_step(current_);
    if (rc == SQLITE_ROW) {
        CaptureRow(current_);
        on_row_ = true;
        return true;
    }
    // Once stepping ends, result_done_ stops later calls from stepping a finished or failed
    // statement.
    result_done_ = true;
    if (rc == SQLITE_DONE) {
        return false;
    }
    call.Fail(rc, current_);
}

std::size_t SqliteDataReader::ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                                       std::optional<UnreadCell>& unread) {
    std::size_t read = 0;
    if (limit > 0 && (row_pending_ || command_ == nullptr || current_ == nullptr || result_done_)) {
        // The first row (stepped when the result started) was captured; the
        // other cases end or fail as Read does.
        read = DbDataReader::ReadRows(token, rows, 1, unread);
        // A zero from the base means there is no row to give, so nothing is stepped.
        if (read == 0) {
            return 0;
        }
    }
    // With limit 1 and a pending row, this returns 1 without stepping; a limit of 0 returns 0.
    if (read == limit || result_done_ || current_ == nullptr) {
        return read;
    }
    // Rows go straight into rows, so afterwards the reader has no current row and Cell throws
    // until the next Read.
    on_row_ = false;
    const sqlite_detail::Call call(*command_->handle_, command_, &command_->cancel_, std::move(token),
                                   command_->Timeout());
    if (!StatementsAlive()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    const std::size_t width = names_.size();
    for (; read < limit; ++read) {
        call.CheckStop();
        const int rc = sqlite3_step(current_);
        if (rc != SQLITE_ROW) {
            result_done_ = true;
            if (rc == SQLITE_DONE) {
                break;
            }
            call.Fail(rc, current_);
        }
        // The row is copied while the engine still holds it, bypassing the Captured buffers that
        // Read uses.
        CopyRow(current_, rows, width);
    }
    return read;
}

void SqliteDataReader::CopyRow(sqlite3_stmt* statement, ResultRows& rows, std::size_t width) {
    const ResultRow row = rows.AddRow(width);
    for (std::size_t i = 0; i < width; ++i) {
        const int column = static_cast<int>(i);
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            row.SetInt64(i, static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
            break;
        case SQLITE_FLOAT:
            row.SetDouble(i, sqlite3_column_double(statement, column));
            break;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            row.SetText(i, text != nullptr && size > 0 ? std::string_view(text, static_cast<std::size_t>(size))
                                                       : std::string_view());
            break;
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            row.SetBytes(i, data, data != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0);
            break;
        }
        default:
            break; // a new row's cells are null
        }
    }
}

bool SqliteDataReader::NextResult(std::stop_token token) {
    if (command_ == nullptr) {
        return false;
    }
    const sqlite_detail::Call call(*command_->handle_, command_, &command_->cancel_, std::move(token),
                                   command_->Timeout());
    if (!StatementsAlive()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    if (current_ != nullptr) {
        // The reset drops the unread part of the current result without stepping it to the end.
        sqlite3_reset(current_);
        current_ = nullptr;
        ++index_;
    }
    return Advance(call);
}

const SqliteDataReader::Captured& SqliteDataReader::Cell(int ordinal) const {
    const std::size_t i = Index(ordinal);
    // The ordinal is checked first, so a bad ordinal is reported before a missing row.
    if (!on_row_) {
        throw util::InvalidOperationError("No data exists for the row or column.");
    }
    return row_[i];
}

bool SqliteDataReader::IsDBNull(int ordinal) const {
    return Cell(ordinal).Type == SQLITE_NULL;
}

DbValue SqliteDataReader::GetValue(int ordinal) const {
    const Captured& cell = Cell(ordinal);
    switch (cell.Type) {
    case SQLITE_INTEGER:
        return DbValue(cell.Integer);
    case SQLITE_FLOAT:
        return DbValue(cell.Real);
    case SQLITE_TEXT:
        // Text and bytes are copied out of text_, so the value stays valid after the next Read
        // reuses the buffer.
        return DbValue(std::string(text_, cell.Offset, cell.Size));
    case SQLITE_BLOB: {
        const auto* data = reinterpret_cast<const std::uint8_t*>(text_.data() + cell.Offset);
        return DbValue(Bytes(data, data + cell.Size));
    }
    default:
        return DbValue();
    }
}

void SqliteDataReader::CopyCell(int ordinal, const ResultRow& row) const {
    const Captured& cell = Cell(ordinal);
    const auto column = static_cast<std::size_t>(ordinal);
    switch (cell.Type) {
    case SQLITE_INTEGER:
        row.SetInt64(column, cell.Integer);
        break;
    case SQLITE_FLOAT:
        row.SetDouble(column, cell.Real);
        break;
    case SQLITE_TEXT:
        row.SetText(column, std::string_view(text_).substr(cell.Offset, cell.Size));
        break;
    case SQLITE_BLOB:
        row.SetBytes(column, reinterpret_cast<const std::uint8_t*>(text_.data() + cell.Offset), cell.Size);
        break;
    default:
        row.SetNull(column);
        break;
    }
}

void SqliteDataReader::Close() noexcept {
    Finish(true);
}

void SqliteDataReader::Finish(bool touch_engine) noexcept {
    if (command_ == nullptr) {
        return;
    }
    // With touch_engine false, the reader only detaches.
    if (touch_engine && current_ != nullptr) {
        // Reset, not step to the end: a cut-off result costs nothing more.
        try {
            // The reset happens only when TryEnter yields an entry and the statements still exist;
            // otherwise only the ties below are dropped.
            if (auto entry = command_->handle_->guard.TryEnter(command_)) {
                if (StatementsAlive()) {
                    sqlite3_reset(current_);
                }
            }
        } catch (...) {
            // Another thread is inside the engine; the next execution resets.
        }
    }
    current_ = nullptr;
    row_pending_ = false;
    on_row_ = false;
    // The command forgets this reader before command_ is cleared. Clearing command_ makes IsClosed
    // true and makes later Finish calls return at once.
    command_->reader_ = nullptr;
    command_->EndExecution();
    command_ = nullptr;
}

} // namespace dorvane::core::data
