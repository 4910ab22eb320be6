// Stands in for the MySQL / MariaDB client until it is built: the provider
// logic is complete, the connection is not.

#include "core/data/mariadb/mysql_client.hpp"

#include "core/data/mariadb/mysql_connection_string_builder.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

std::unique_ptr<DbConnection> CreateMySqlConnection(const std::string& connection_string) {
    // Bad keys in the profile options still fail as they will with the client.
    MySqlConnectionStringBuilder check(connection_string);
    throw util::NotSupportedError("The MySQL / MariaDB client is not built into this version yet.");
}

} // namespace dorvane::core::data
