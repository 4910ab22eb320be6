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

    // Prepares every statement of the text once; kept until the text changes
    // or the connection closes.
    void Prepare(const sqlite_detail::Call& call);
    void Bind(const sqlite_detail::Call& call);
    void FinalizeStatements() noexcept;
    // The execution ended: a later cancel belongs to the next one.
    void EndExecution() noexcept;

    std::shared_ptr<sqlite_detail::Handle> handle_;
    std::vector<sqlite3_stmt*> statements_;
    bool prepared_ = false;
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
