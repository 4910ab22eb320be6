#pragma once

#include "core/data/connection_string_builder.hpp"

#include <string_view>

namespace dorvane::core::data {

// The PostgreSQL client's keys (synonyms in brackets): "Host" [Server],
// "Port", "Username" [User ID, User, User Name], "Password" [Pwd], "Database"
// [DB], "Timeout" [Connect Timeout, Connection Timeout].
class PostgreSqlConnectionStringBuilder : public ConnectionStringBuilder {
public:
    PostgreSqlConnectionStringBuilder();
    explicit PostgreSqlConnectionStringBuilder(std::string_view text);
    static const std::vector<ConnectionStringKeyword>& KeywordTable();
};

} // namespace dorvane::core::data
