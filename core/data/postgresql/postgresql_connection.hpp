#pragma once
// The PostgreSQL client's connection, on libpq. Every setting goes through
// keyword arrays with expand_dbname = 0, so no value (a database name
// holding "host=", a URI) is ever read as a connection string.

#include "core/data/db_connection.hpp"
#include "core/data/postgresql/postgresql_connection_string_builder.hpp"

#include <memory>
#include <string>

namespace dorvane::core::data {

namespace postgresql_detail {
struct Handle;
}

class PostgreSqlConnection final : public DbConnection {
public:
    // Parses the connection string; unknown keys and bad values raise
    // ArgumentError here.
    explicit PostgreSqlConnection(std::string connection_string);
    ~PostgreSqlConnection() override;

    // Connects without blocking: honours the "Timeout" (connect time-out,
    // 15 s when unset, 0 = none) and the stop token. A blank host is left to
    // libpq, which then uses its local socket.
    void Open(std::stop_token token) override;
    void Close() noexcept override;
    ConnectionState State() const noexcept override;
    bool IsBroken() const noexcept override;

    // server_version as the server reported it at open ("15.20 (Debian ...)").
    std::string ServerVersion() const override;
    std::string Database() const override;
    std::string DataSource() const override;

    std::unique_ptr<DbCommand> CreateCommand() override;
    std::unique_ptr<DbTransaction> BeginTransaction(std::stop_token token) override;

    static constexpr int kDefaultConnectTimeoutSeconds = 15;

private:
    PostgreSqlConnectionStringBuilder settings_;
    std::shared_ptr<postgresql_detail::Handle> handle_;
    std::string server_version_;
    std::string database_;
};

} // namespace dorvane::core::data
