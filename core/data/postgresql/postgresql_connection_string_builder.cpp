#include "core/data/postgresql/postgresql_connection_string_builder.hpp"

namespace dorvane::core::data {

const std::vector<ConnectionStringKeyword>& PostgreSqlConnectionStringBuilder::KeywordTable() {
    static const std::vector<ConnectionStringKeyword> table = {
        {"Host", {"Server"}},  {"Port", {}},         {"Username", {"User ID", "User", "User Name"}},
        {"Password", {"Pwd"}}, {"Database", {"DB"}}, {"Timeout", {"Connect Timeout", "Connection Timeout"}},
    };
    return table;
}

PostgreSqlConnectionStringBuilder::PostgreSqlConnectionStringBuilder()
    : ConnectionStringBuilder(KeywordTable()) {}

PostgreSqlConnectionStringBuilder::PostgreSqlConnectionStringBuilder(std::string_view text)
    : ConnectionStringBuilder(KeywordTable()) {
    Parse(text);
}

} // namespace dorvane::core::data
