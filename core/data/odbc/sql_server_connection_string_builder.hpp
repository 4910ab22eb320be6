#pragma once

#include "core/data/connection_string_builder.hpp"

#include <string_view>

namespace dorvane::core::data {

// The SQL Server client's keys (synonyms in brackets): "Data Source" [Server,
// Address, Addr, Network Address], "Initial Catalog" [Database], "Integrated
// Security" [Trusted_Connection], "Trust Server Certificate"
// [TrustServerCertificate], "Connect Timeout" [Connection Timeout, Timeout],
// "Encrypt", "User ID" [UID, User], "Password" [PWD], "AttachDbFilename"
// [Extended Properties, Initial File Name].
class SqlServerConnectionStringBuilder : public ConnectionStringBuilder {
public:
    SqlServerConnectionStringBuilder();
    explicit SqlServerConnectionStringBuilder(std::string_view text);
    static const std::vector<ConnectionStringKeyword>& KeywordTable();
};

} // namespace dorvane::core::data
