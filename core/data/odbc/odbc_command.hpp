#pragma once
// Internal to the ODBC client: callers see DbCommand, DbDataReader and
// DbTransaction only.

#include "core/data/client_command.hpp"
#include "core/data/named_parameter_rewriter.hpp"
#include "core/data/odbc/odbc_handle.hpp"

#include <atomic>
#include <memory>

namespace dorvane::core::data {

class OdbcDataReader;
class OdbcTransaction;

class OdbcCommand final
    : public ClientCommand<odbc_detail::Handle, OdbcDataReader, OdbcTransaction> {
public:
    OdbcCommand(std::shared_ptr<odbc_detail::Handle> handle, SqlDialect dialect, bool wide_text_parameters);
    ~OdbcCommand() override;

    std::unique_ptr<DbDataReader> ExecuteReader(std::stop_token token) override;
    // Never blocks: the canceller thread sends SQLCancel.
    void Cancel() noexcept override;

private:
    friend class OdbcDataReader;

    // The execution ended: a later cancel belongs to the next one.
    void EndExecution() noexcept;

    SqlDialect dialect_;
    bool wide_text_parameters_;
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> execution_{0};
};

class OdbcTransaction final : public DbTransaction {
public:
    OdbcTransaction(std::shared_ptr<odbc_detail::Handle> handle, std::uint64_t generation);
    ~OdbcTransaction() override;

    void Commit(std::stop_token token) override;
    void Rollback() override;
    bool IsCompleted() const noexcept override { return completed_; }
    const odbc_detail::Handle* HandlePtr() const noexcept { return handle_.get(); }

private:
    // Ends the driver's transaction and returns to auto-commit.
    void End(SQLSMALLINT completion);

    std::shared_ptr<odbc_detail::Handle> handle_;
    std::uint64_t generation_;
    bool completed_ = false;
};

} // namespace dorvane::core::data
