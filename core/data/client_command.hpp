#pragma once
// What the commands of the network clients (PostgreSQL, MariaDB, ODBC) share:
// one open reader at a time, a text that stays fixed while it is open, and
// only a transaction of the command's own connection.

#include "core/data/db_command.hpp"
#include "core/util/errors.hpp"

#include <memory>
#include <string>
#include <utility>

namespace dorvane::core::data {

// HandleType: the connection's shared state. ReaderType: the client's reader,
// which sets reader_ while it is open. TransactionType: the client's transaction,
// with HandlePtr(). (DbCommand's own members hide plainer names.)
template <typename HandleType, typename ReaderType, typename TransactionType> class ClientCommand : public DbCommand {
public:
    void SetCommandText(std::string text) override {
        ThrowIfReaderOpen();
        DbCommand::SetCommandText(std::move(text));
    }

    // Only a transaction of the same connection (or none).
    void SetTransaction(DbTransaction* transaction) override {
        if (transaction != nullptr) {
            const auto* own = dynamic_cast<const TransactionType*>(transaction);
            if (own == nullptr || own->HandlePtr() != handle_.get()) {
                throw util::InvalidOperationError("The transaction belongs to another connection.");
            }
        }
        DbCommand::SetTransaction(transaction);
    }

protected:
    explicit ClientCommand(std::shared_ptr<HandleType> handle) noexcept : handle_(std::move(handle)) {}

    void ThrowIfReaderOpen() const {
        if (reader_ != nullptr) {
            throw util::InvalidOperationError("The command has an open reader.");
        }
    }

    std::shared_ptr<HandleType> handle_;
    ReaderType* reader_ = nullptr;
};

} // namespace dorvane::core::data
