#pragma once
// Internal to the PostgreSQL client: callers see DbCommand, DbDataReader and
// DbTransaction only.

#include "core/data/client_command.hpp"
#include "core/data/postgresql/postgresql_handle.hpp"

#include <atomic>
#include <memory>

namespace dorvane::core::data {

class PostgreSqlDataReader;
class PostgreSqlTransaction;

class PostgreSqlCommand final
    : public ClientCommand<postgresql_detail::Handle, PostgreSqlDataReader, PostgreSqlTransaction> {
public:
    explicit PostgreSqlCommand(std::shared_ptr<postgresql_detail::Handle> handle);
    ~PostgreSqlCommand() override;

    // Named markers ("@name") become $n and go as parameters; a text without
    // bound markers is sent as it is and may hold several statements. Rows
    // arrive one at a time (single-row mode), so a reader that stops early
    // does not wait for the rest.
    std::unique_ptr<DbDataReader> ExecuteReader(std::stop_token token) override;
    void Cancel() noexcept override;

private:
    friend class PostgreSqlDataReader;
    // The execution ended: a later cancel belongs to the next one.
    void EndExecution() noexcept { flags_.Clear(); }

    ExecutionFlags flags_;
};

class PostgreSqlTransaction final : public DbTransaction {
public:
    PostgreSqlTransaction(std::shared_ptr<postgresql_detail::Handle> handle, std::uint64_t generation);
    ~PostgreSqlTransaction() override;

    // A COMMIT that the server turns into a rollback (a statement of the
    // transaction failed) is an error, not a success.
    void Commit(std::stop_token token) override;
    void Rollback() override;
    bool IsCompleted() const noexcept override { return completed_; }
    const postgresql_detail::Handle* HandlePtr() const noexcept { return handle_.get(); }

private:
    std::shared_ptr<postgresql_detail::Handle> handle_;
    std::uint64_t generation_;
    bool completed_ = false;
};

} // namespace dorvane::core::data
