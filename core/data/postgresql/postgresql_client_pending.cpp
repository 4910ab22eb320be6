// Stands in for the PostgreSQL client until it is built: the provider logic
// is complete, the connection is not.

#include "core/data/postgresql/postgresql_client.hpp"

#include "core/data/postgresql/postgresql_connection_string_builder.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

std::unique_ptr<DbConnection> CreatePostgreSqlConnection(const std::string& connection_string) {
    PostgreSqlConnectionStringBuilder check(connection_string);
    throw util::NotSupportedError("The PostgreSQL client is not built into this version yet.");
}

} // namespace dorvane::core::data
