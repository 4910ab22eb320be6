#include "core/data/odbc/sql_server_client.hpp"

#include "core/data/odbc/sql_server_odbc_connection.hpp"

namespace dorvane::core::data {

std::unique_ptr<DbConnection> CreateSqlServerConnection(const std::string& connection_string) {
    return std::make_unique<SqlServerOdbcConnection>(connection_string);
}

} // namespace dorvane::core::data
