#pragma once
// Internal to the SQLite client: callers see DbCommand, DbDataReader and
// DbTransaction only.

#include "core/data/db_command.hpp"
#include "core/data/sqlite/sqlite_handle.hpp"

#include <atomic>
#include <memory>
#include <vector>

namespace dorvane::core::data {

class SqliteDataReader;

class SqliteCommand final : public DbCommand {
public:
    SqliteCommand(std::shared_ptr<sqlite_detail::Handle> handle, int timeout_seconds);
    ~SqliteCommand() override;

    void SetCommandText(std::string text) override;
    // Only a transaction of the same connection (or none).
    void SetTransaction(DbTransaction* transaction) override;
    std::unique_ptr<DbDataReader> ExecuteReader(std::stop_token token) override;
    void Cancel() noexcept override;

private:
    friend class SqliteDataReader;

    // Readies the statements prepared so far for a new execution.
    void BeginExecution(const sqlite_detail::Call& call);
    // The statement at index, preparing the next one of the text when the
    // execution first reaches it (a statement may name a table that the one
    // before it creates); null after the last. Statements are kept until the
    // text changes or the connection closes.
    sqlite3_stmt* StatementAt(const sqlite_detail::Call& call, std::size_t index);
    void Bind(const sqlite_detail::Call& call, sqlite3_stmt* statement) const;
    void FinalizeStatements() noexcept;
    // The execution ended: a later cancel belongs to the next one.
    void EndExecution() noexcept;

    std::shared_ptr<sqlite_detail::Handle> handle_;
    std::vector<sqlite3_stmt*> statements_;
    std::size_t next_offset_ = 0; // where the next unprepared statement starts
    bool complete_ = false;       // every statement of the text is prepared
    std::uint64_t generation_ = 0;
    std::atomic<bool> cancel_{false};
    SqliteDataReader* reader_ = nullptr;
};

class SqliteTransaction final : public DbTransaction {
public:
    SqliteTransaction(std::shared_ptr<sqlite_detail::Handle> handle, std::uint64_t generation);
    ~SqliteTransaction() override;

    void Commit(std::stop_token token) override;
    void Rollback() override;
    bool IsCompleted() const noexcept override { return completed_; }
    const sqlite_detail::Handle* HandlePtr() const noexcept { return handle_.get(); }

private:
    std::shared_ptr<sqlite_detail::Handle> handle_;
    std::uint64_t generation_;
    bool completed_ = false;
};

} // namespace dorvane::core::data
