#pragma once

#include "core/data/connection_string_builder.hpp"

#include <string_view>

namespace dorvane::providers {

// The Firebird client's keys, spelled as written back: "data source", "port
// number", "initial catalog", "user id", "password", "character set",
// "dialect", "connection timeout" and "role". Any other key is refused.
class FirebirdConnectionStringBuilder : public core::data::ConnectionStringBuilder {
public:
    FirebirdConnectionStringBuilder();
    explicit FirebirdConnectionStringBuilder(std::string_view text);
    static const std::vector<core::data::ConnectionStringKeyword>& KeywordTable();
};

} // namespace dorvane::providers
