#pragma once
// The SQLite client's connection. The file-table engine derives from it.

#include "core/data/db_connection.hpp"
#include "core/data/sqlite/sqlite_connection_string_builder.hpp"
#include "core/util/errors.hpp"

#include <functional>
#include <memory>
#include <string>

namespace dorvane::core::data {

namespace sqlite_detail {
struct Handle;
class Call;
} // namespace sqlite_detail

class SqliteConnection : public DbConnection {
public:
    // Parses the connection string; unknown keys and bad values raise
    // ArgumentError here.
    explicit SqliteConnection(std::string connection_string);
    ~SqliteConnection() override;

    // Opens the file (or memory database) and reads its schema, so a file
    // that is not a database fails here with the engine's text. A non-empty
    // "Password" is refused: this SQLite has no encryption, and the file
    // would silently stay unencrypted.
    void Open(std::stop_token token) override;
    // The error Open raises for a file whose content is not a database
    // (SQLITE_NOTADB), as opposed to one that cannot be opened at all.
    static bool IsNotADatabase(const util::DbException& error) noexcept;
    // The engine could not get memory (SQLITE_NOMEM).
    static bool IsOutOfMemory(const util::DbException& error) noexcept;
    void Close() noexcept override;
    ConnectionState State() const noexcept override;

    // The engine library's version ("3.40.1").
    std::string ServerVersion() const override;
    std::string Database() const override { return "main"; }
    std::string DataSource() const override { return settings_.DataSource(); }

    std::unique_ptr<DbCommand> CreateCommand() override;
    std::unique_ptr<DbTransaction> BeginTransaction(std::stop_token token) override;

    // Interrupts whatever statement runs on the connection right now; does
    // nothing while the connection is idle. Safe from any thread.
    void Interrupt() noexcept;

    const SqliteConnectionStringBuilder& Settings() const noexcept { return settings_; }

protected:
    // Runs body as one engine call on the open handle, for an engine built on
    // this one that fills its database itself: while body runs the
    // connection counts as busy, so Interrupt, Close and the token stop its
    // statements as they stop a command's.
    void RunEngineCall(std::stop_token token, const std::function<void(const sqlite_detail::Call&)>& body);

private:
    SqliteConnectionStringBuilder settings_;
    std::shared_ptr<sqlite_detail::Handle> handle_;
};

} // namespace dorvane::core::data
