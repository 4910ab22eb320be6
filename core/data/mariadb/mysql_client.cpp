#include "core/data/mariadb/mysql_client.hpp"

#include "core/data/mariadb/mysql_connection.hpp"

namespace dorvane::core::data {

std::unique_ptr<DbConnection> CreateMySqlConnection(const std::string& connection_string) {
    return std::make_unique<MySqlConnection>(connection_string);
}

} // namespace dorvane::core::data
