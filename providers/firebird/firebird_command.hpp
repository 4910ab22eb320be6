#pragma once
// Internal to the Firebird client: callers see DbCommand, DbDataReader and
// DbTransaction only.

#include "core/data/cancel_delivery.hpp"
#include "core/data/db_command.hpp"
#include "providers/firebird/firebird_handle.hpp"

#include <memory>
#include <thread>

namespace dorvane::providers {

class FirebirdDataReader;
class FirebirdTransaction;

class FirebirdCommand final : public core::data::DbCommand {
public:
    explicit FirebirdCommand(std::shared_ptr<firebird_detail::Handle> handle);
    ~FirebirdCommand() override;

    void SetCommandText(std::string text) override;
    // Only a transaction of the same connection (or none).
    void SetTransaction(core::data::DbTransaction* transaction) override;
    // One statement. Named markers ("@name") outside literals, quoted names
    // and comments become "?" and are bound in their order (a name used
    // twice is bound twice). Without a transaction of its own the statement
    // runs in one that commits when it ends: at once for a statement without
    // a cursor, when the reader is closed or read to the end for a query;
    // on an error it is rolled back. The time-out is kept by the client, and
    // cancels the statement when it passes.
    std::unique_ptr<core::data::DbDataReader> ExecuteReader(std::stop_token token) override;
    void Cancel() noexcept override;

private:
    friend class FirebirdDataReader;

    // One engine call of this execution: enters the guard, turns a stopped
    // token into a cancel, refuses to start after a cancel or the time-out.
    class Call;
    // The execution is over: the deadline stops, a later cancel belongs to
    // the next one.
    void EndExecution() noexcept;
    // The exception for an engine error of this execution.
    [[noreturn]] void Fail(const Firebird::FbException& e, const std::stop_token& token) const;

    std::shared_ptr<firebird_detail::Handle> handle_;
    core::data::ExecutionFlags flags_;
    FirebirdDataReader* reader_ = nullptr;
    std::jthread deadline_;
};

class FirebirdTransaction final : public core::data::DbTransaction {
public:
    static std::unique_ptr<FirebirdTransaction> Begin(std::shared_ptr<firebird_detail::Handle> handle,
                                                      std::stop_token token);
    ~FirebirdTransaction() override;

    void Commit(std::stop_token token) override;
    void Rollback() override;
    bool IsCompleted() const noexcept override { return completed_; }

    const firebird_detail::Handle* HandlePtr() const noexcept { return handle_.get(); }
    // The engine transaction while it is open on the live attachment.
    Firebird::ITransaction* Native() const noexcept;

private:
    FirebirdTransaction(std::shared_ptr<firebird_detail::Handle> handle, Firebird::ITransaction* native)
        : handle_(std::move(handle)), native_(native) {}

    std::shared_ptr<firebird_detail::Handle> handle_;
    Firebird::ITransaction* native_;
    bool completed_ = false;
};

} // namespace dorvane::providers
