#include "core/data/mariadb/mysql_connection_string_builder.hpp"

namespace dorvane::core::data {

const std::vector<ConnectionStringKeyword>& MySqlConnectionStringBuilder::KeywordTable() {
    static const std::vector<ConnectionStringKeyword> table = {
        {"Server", {"Host", "Data Source", "Address"}},
        {"Port", {}},
        {"User ID", {"User", "Username", "Uid"}},
        {"Password", {"Pwd"}},
        {"Database", {"Initial Catalog"}},
        {"Allow User Variables", {}},
        {"Convert Zero DateTime", {}},
        {"Connection Timeout", {"Connect Timeout"}},
    };
    return table;
}

MySqlConnectionStringBuilder::MySqlConnectionStringBuilder() : ConnectionStringBuilder(KeywordTable()) {}

MySqlConnectionStringBuilder::MySqlConnectionStringBuilder(std::string_view text)
    : ConnectionStringBuilder(KeywordTable()) {
    Parse(text);
}

} // namespace dorvane::core::data
