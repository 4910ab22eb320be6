#include "core/data/odbc/sql_server_connection_string_builder.hpp"

namespace dorvane::core::data {

const std::vector<ConnectionStringKeyword>& SqlServerConnectionStringBuilder::KeywordTable() {
    static const std::vector<ConnectionStringKeyword> table = {
        {"Data Source", {"Server", "Address", "Addr", "Network Address"}},
        {"Initial Catalog", {"Database"}},
        {"Integrated Security", {"Trusted_Connection"}},
        {"Trust Server Certificate", {"TrustServerCertificate"}},
        {"Connect Timeout", {"Connection Timeout", "Timeout"}},
        {"Encrypt", {}},
        {"User ID", {"UID", "User"}},
        {"Password", {"PWD"}},
        {"AttachDbFilename", {"Extended Properties", "Initial File Name"}},
    };
    return table;
}

SqlServerConnectionStringBuilder::SqlServerConnectionStringBuilder()
    : ConnectionStringBuilder(KeywordTable()) {}

SqlServerConnectionStringBuilder::SqlServerConnectionStringBuilder(std::string_view text)
    : ConnectionStringBuilder(KeywordTable()) {
    Parse(text);
}

} // namespace dorvane::core::data
