#pragma once
// Internal to the MySQL client: callers see DbCommand, DbDataReader and
// DbTransaction only.

#include "core/data/client_command.hpp"
#include "core/data/mariadb/mysql_handle.hpp"

#include <atomic>
#include <memory>

namespace dorvane::core::data {

class MySqlDataReader;
class MySqlTransaction;

class MySqlCommand final
    : public ClientCommand<mysql_detail::Handle, MySqlDataReader, MySqlTransaction> {
public:
    explicit MySqlCommand(std::shared_ptr<mysql_detail::Handle> handle);
    ~MySqlCommand() override;

    // Each bound "@name" becomes the escaped literal of its value. Without
    // "Allow User Variables", a marker with no parameter of its name is an
    // error; with it, the marker stays as a user variable. Rows are streamed
    // (mysql_use_result).
    std::unique_ptr<DbDataReader> ExecuteReader(std::stop_token token) override;
    // KILL QUERY on a second connection while the statement runs.
    void Cancel() noexcept override;

private:
    friend class MySqlDataReader;
    void EndExecution() noexcept { flags_.Clear(); }

    ExecutionFlags flags_;
};

class MySqlTransaction final : public DbTransaction {
public:
    MySqlTransaction(std::shared_ptr<mysql_detail::Handle> handle, std::uint64_t generation);
    ~MySqlTransaction() override;

    void Commit(std::stop_token token) override;
    void Rollback() override;
    bool IsCompleted() const noexcept override { return completed_; }
    const mysql_detail::Handle* HandlePtr() const noexcept { return handle_.get(); }

private:
    std::shared_ptr<mysql_detail::Handle> handle_;
    std::uint64_t generation_;
    bool completed_ = false;
};

} // namespace dorvane::core::data
