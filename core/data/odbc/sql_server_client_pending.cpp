// Stands in for the SQL Server client until it is built: the provider logic
// is complete, the connection is not.

#include "core/data/odbc/sql_server_client.hpp"

#include "core/data/odbc/sql_server_connection_string_builder.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

std::unique_ptr<DbConnection> CreateSqlServerConnection(const std::string& connection_string) {
    SqlServerConnectionStringBuilder check(connection_string);
    throw util::NotSupportedError("The SQL Server client is not built into this version yet.");
}

} // namespace dorvane::core::data
