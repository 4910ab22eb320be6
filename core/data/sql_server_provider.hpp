#pragma once

#include "core/data/db_provider_base.hpp"

namespace dorvane::core::data {

class SqlServerProvider final : public DbProviderBase {
public:
    connections::DbKind Kind() const override { return connections::DbKind::SqlServer; }
    std::string DisplayName() const override { return "SQL Server"; }
    int DefaultPort() const override { return 1433; }
    std::optional<std::string> BatchSeparator() const override { return std::string("GO"); }
    std::unique_ptr<DbConnection> CreateConnection(const connections::ConnectionProfile& profile,
                                                   const std::optional<std::string>& password,
                                                   const std::optional<std::string>& host,
                                                   int port) const override;
    // [name] with "]" doubled; "[" is left alone.
    std::string QuoteIdentifier(std::string_view name) const override;
    // "SELECT TOP (n) * FROM " + Qualified(obj).
    std::string SelectTopSql(const DbObjectInfo& obj, int n) const override;
    std::optional<std::string> ObjectsSql(DbObjectType type) const override;
    std::string ColumnsSql(const DbObjectInfo& table) const override;

    // The server certificate is verified and encryption required by default;
    // "Trust Server Certificate=True" or "Encrypt=Optional" in the profile's
    // options opt out, for servers with a self-signed certificate.
    std::string BuildConnectionString(const connections::ConnectionProfile& profile,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& host, int port) const;
};

} // namespace dorvane::core::data
