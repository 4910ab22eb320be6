#include "providers/firebird/firebird_connection_string_builder.hpp"

namespace dorvane::providers {

const std::vector<core::data::ConnectionStringKeyword>& FirebirdConnectionStringBuilder::KeywordTable() {
    static const std::vector<core::data::ConnectionStringKeyword> table = {
        {"data source", {}}, {"port number", {}},        {"initial catalog", {}},
        {"user id", {}},     {"password", {}},           {"character set", {}},
        {"dialect", {}},     {"connection timeout", {}}, {"role", {}},
    };
    return table;
}

FirebirdConnectionStringBuilder::FirebirdConnectionStringBuilder()
    : ConnectionStringBuilder(KeywordTable()) {}

FirebirdConnectionStringBuilder::FirebirdConnectionStringBuilder(std::string_view text)
    : ConnectionStringBuilder(KeywordTable()) {
    Parse(text);
}

} // namespace dorvane::providers
