#include "core/data/sqlite/sqlite_connection.hpp"

#include "core/data/sqlite/sqlite_command.hpp"
#include "core/data/sqlite/sqlite_handle.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

namespace util = core::util;

namespace {

int OpenFlags(const SqliteConnectionStringBuilder& s) {
    int flags = 0;
    switch (s.Mode()) {
    case SqliteOpenMode::ReadWriteCreate:
        flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case SqliteOpenMode::ReadWrite:
        flags = SQLITE_OPEN_READWRITE;
        break;
    case SqliteOpenMode::ReadOnly:
        flags = SQLITE_OPEN_READONLY;
        break;
    case SqliteOpenMode::Memory:
        flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
        break;
    }
    switch (s.Cache()) {
    case SqliteCacheMode::Default:
        break;
    case SqliteCacheMode::Private:
        flags |= SQLITE_OPEN_PRIVATECACHE;
        break;
    case SqliteCacheMode::Shared:
        flags |= SQLITE_OPEN_SHAREDCACHE;
        break;
    }
    // No per-connection mutex: the active-command guard already lets one
    // thread at a time into the engine, and every sqlite3_column_* call
    // taking the connection's mutex cost a fifth of a big read. Interrupting
    // from another thread stays safe without it.
    return flags | SQLITE_OPEN_NOMUTEX;
}


// SQLite keeps process-wide allocation statistics behind one mutex that
// every sqlite3_malloc and sqlite3_free takes. Nothing here reads them, and
// a big insert or read then spends its time on that lock (contended as soon
// as a second connection works on another thread). It can only be switched
// off before the library initialises, which the first open does; this file
// is the only one that opens SQLite, so that is the place.
void DisableMemoryStatistics() {
    static const bool done = [] {
        // SQLITE_MISUSE if the library was somehow initialised already:
        // harmless, the statistics simply stay on.
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}

} // namespace

SqliteConnection::SqliteConnection(std::string connection_string)
    : settings_(connection_string), handle_(std::make_shared<sqlite_detail::Handle>()) {
    SetConnectionStringText(std::move(connection_string));
}

SqliteConnection::~SqliteConnection() {
    SqliteConnection::Close();
}

ConnectionState SqliteConnection::State() const noexcept {
    return handle_->guard.IsOpen() ? ConnectionState::Open : ConnectionState::Closed;
}

void SqliteConnection::Open(std::stop_token token) {
    if (State() == ConnectionState::Open) {
        throw util::InvalidOperationError("The connection is already open.");
    }
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    if (!settings_.Password().empty()) {
        // Debian's SQLite has no codec: a key would be ignored and the file
        // left unencrypted, so a password is an error, not a no-op.
        throw util::NotSupportedError("SQLite encryption is not available: this SQLite library cannot use a "
                                      "database password. Remove the "
                                      "password to open an unencrypted file.");
    }
    const std::string path = settings_.DataSource();
    DisableMemoryStatistics();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, OpenFlags(settings_), nullptr);
    if (rc != SQLITE_OK) {
        auto error = sqlite_detail::Error(db, rc);
        sqlite3_close_v2(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite_detail::Handle& h = *handle_;
    h.guard.WithLock([&](const void*) {
        h.db = db;
        ++h.generation;
        h.closing.store(false);
        h.InstallHandlers();
    });
    h.guard.Open();
    try {
        const sqlite_detail::Call call(h, this, nullptr, token, settings_.DefaultTimeout());
        if (const auto fk = settings_.ForeignKeys()) {
            sqlite_detail::Exec(call, *fk ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
        }
        if (settings_.RecursiveTriggers()) {
            sqlite_detail::Exec(call, "PRAGMA recursive_triggers = ON");
        }
        // Reading the schema now makes a file that is not a database, or one
        // we may not read, fail at open with the engine's text.
        sqlite_detail::Exec(call, "PRAGMA schema_version");
    } catch (...) {
        Close();
        throw;
    }
}

bool SqliteConnection::IsNotADatabase(const util::DbException& error) noexcept {
    return error.NativeCode() == SQLITE_NOTADB;
}

bool SqliteConnection::IsOutOfMemory(const util::DbException& error) noexcept {
    return (error.NativeCode() & 0xff) == SQLITE_NOMEM;
}

void SqliteConnection::Close() noexcept {
    sqlite_detail::Handle& h = *handle_;
    h.guard.Shut(
        [&h](const void*) {
            h.closing.store(true);
            if (h.db != nullptr) {
                sqlite3_interrupt(h.db);
            }
        },
        [&h] {
            if (h.db == nullptr) {
                return;
            }
            // Commands and readers still hold statements; they learn from the
            // generation that these are gone.
            while (sqlite3_stmt* st = sqlite3_next_stmt(h.db, nullptr)) {
                sqlite3_finalize(st);
            }
            sqlite3_close_v2(h.db);
            h.db = nullptr;
            h.closing.store(false);
        });
}

std::string SqliteConnection::ServerVersion() const {
    return sqlite3_libversion();
}

std::unique_ptr<DbCommand> SqliteConnection::CreateCommand() {
    return std::make_unique<SqliteCommand>(handle_, settings_.DefaultTimeout());
}

std::unique_ptr<DbTransaction> SqliteConnection::BeginTransaction(std::stop_token token) {
    const sqlite_detail::Call call(*handle_, this, nullptr, std::move(token), settings_.DefaultTimeout());
    sqlite_detail::Exec(call, "BEGIN");
    return std::make_unique<SqliteTransaction>(handle_, handle_->generation);
}

void SqliteConnection::RunEngineCall(std::stop_token token,
                                     const std::function<void(const sqlite_detail::Call&)>& body) {
    const sqlite_detail::Call call(*handle_, this, nullptr, std::move(token), settings_.DefaultTimeout());
    body(call);
}

void SqliteConnection::Interrupt() noexcept {
    sqlite_detail::Handle& h = *handle_;
    h.guard.WithLock([&h](const void* active) {
        if (active != nullptr && h.db != nullptr) {
            h.interrupted.store(true);
            sqlite3_interrupt(h.db);
        }
    });
}

} // namespace dorvane::core::data
