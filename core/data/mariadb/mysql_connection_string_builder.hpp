#pragma once

#include "core/data/connection_string_builder.hpp"

#include <string_view>

namespace dorvane::core::data {

// The MySQL / MariaDB client's keys (synonyms in brackets): "Server" [Host,
// Data Source, Address], "Port", "User ID" [User, Username, Uid], "Password"
// [Pwd], "Database" [Initial Catalog], "Allow User Variables", "Convert Zero
// DateTime", "Connection Timeout" [Connect Timeout].
class MySqlConnectionStringBuilder : public ConnectionStringBuilder {
public:
    MySqlConnectionStringBuilder();
    explicit MySqlConnectionStringBuilder(std::string_view text);
    static const std::vector<ConnectionStringKeyword>& KeywordTable();
};

} // namespace dorvane::core::data
