#pragma once
// The MySQL / MariaDB client's connection, on MariaDB Connector/C in
// non-blocking mode. Every key maps to a library option; nothing is pasted
// into a connection string. TCP is forced whenever a host is given (the
// library would otherwise take "localhost" to mean its local socket and
// ignore the port); a blank host is left to the library's local socket.

#include "core/data/db_connection.hpp"
#include "core/data/mariadb/mysql_connection_string_builder.hpp"

#include <memory>
#include <string>

namespace dorvane::core::data {

namespace mysql_detail {
struct Handle;
}

class MySqlConnection final : public DbConnection {
public:
    // Parses the connection string; unknown keys and bad values raise
    // ArgumentError here.
    explicit MySqlConnection(std::string connection_string);
    ~MySqlConnection() override;

    // utf8mb4, CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS; honours the
    // "Connection Timeout" (15 s when unset, 0 = none) and the stop token.
    // LOAD DATA LOCAL stays off: it would let the server read client files.
    void Open(std::stop_token token) override;
    void Close() noexcept override;
    ConnectionState State() const noexcept override;
    bool IsBroken() const noexcept override;

    // The server's version text ("10.11.19-MariaDB").
    std::string ServerVersion() const override;
    std::string Database() const override;
    std::string DataSource() const override;

    std::unique_ptr<DbCommand> CreateCommand() override;
    std::unique_ptr<DbTransaction> BeginTransaction(std::stop_token token) override;

    static constexpr int kDefaultConnectTimeoutSeconds = 15;

private:
    MySqlConnectionStringBuilder settings_;
    std::shared_ptr<mysql_detail::Handle> handle_;
    std::string server_version_;
    bool allow_user_variables_ = false;
    bool convert_zero_date_time_ = false;
};

} // namespace dorvane::core::data
