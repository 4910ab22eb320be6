#pragma once
// One engine connection of the client layer. Every call is synchronous and
// runs on a worker; calls that can wait take a stop token. Close() may come
// from another thread while a command runs: it cancels that command and waits
// until it has left the engine before the handle is freed.

#include "core/data/data_table.hpp"
#include "core/data/db_command.hpp"
#include "core/data/db_transaction.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorvane::core::data {

enum class ConnectionState : std::uint8_t { Closed = 0, Open = 1 };

class DbConnection {
public:
    DbConnection() = default;
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;
    // Closes the connection.
    virtual ~DbConnection() = default;

    // The connection string the connection was made with.
    const std::string& ConnectionString() const noexcept { return connection_string_; }

    virtual void Open(std::stop_token token) = 0;
    // Cancels a running command, waits for it, frees the engine handle.
    // Idempotent; never throws.
    virtual void Close() noexcept = 0;
    virtual ConnectionState State() const noexcept = 0;
    // True once the server's end of an open connection is gone for good (the
    // server was restarted or ended the session): every later command fails,
    // and only a new connection helps. Clients that cannot tell say false.
    virtual bool IsBroken() const noexcept { return false; }

    // The engine's version text; throws when the engine cannot tell.
    virtual std::string ServerVersion() const = 0;
    // The current database (or schema) name, as the engine reports it.
    virtual std::string Database() const = 0;
    // The server or file the connection reaches.
    virtual std::string DataSource() const = 0;

    // A new command on this connection; it may outlive the connection object
    // and then fails when executed.
    virtual std::unique_ptr<DbCommand> CreateCommand() = 0;
    virtual std::unique_ptr<DbTransaction> BeginTransaction(std::stop_token token) = 0;

    // A schema collection ("Tables", "Columns", ...); restrictions filter it
    // in the collection's column order, nullopt meaning "any". Clients
    // without schema collections raise NotSupportedError.
    virtual std::shared_ptr<DataTable> GetSchema(const std::string& collection,
                                                 const std::vector<std::optional<std::string>>& restrictions);

protected:
    void SetConnectionStringText(std::string text) { connection_string_ = std::move(text); }

private:
    std::string connection_string_;
};

} // namespace dorvane::core::data
