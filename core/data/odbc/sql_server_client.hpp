#pragma once
// Entry point of the SQL Server client: the provider hands over the
// connection string and gets an unopened connection back.

#include "core/data/db_connection.hpp"

#include <memory>
#include <string>

namespace dorvane::core::data {

std::unique_ptr<DbConnection> CreateSqlServerConnection(const std::string& connection_string);

} // namespace dorvane::core::data
