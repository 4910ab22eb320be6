#include "core/data/postgresql/postgresql_client.hpp"

#include "core/data/postgresql/postgresql_connection.hpp"

namespace dorvane::core::data {

std::unique_ptr<DbConnection> CreatePostgreSqlConnection(const std::string& connection_string) {
    return std::make_unique<PostgreSqlConnection>(connection_string);
}

} // namespace dorvane::core::data
