#pragma once

#include "core/data/db_provider_base.hpp"

namespace dorvane::core::data {

class PostgreSqlProvider final : public DbProviderBase {
public:
    connections::DbKind Kind() const override { return connections::DbKind::PostgreSql; }
    std::string DisplayName() const override { return "PostgreSQL"; }
    int DefaultPort() const override { return 5432; }
    std::unique_ptr<DbConnection> CreateConnection(const connections::ConnectionProfile& profile,
                                                   const std::optional<std::string>& password,
                                                   const std::optional<std::string>& host,
                                                   int port) const override;
    std::optional<std::string> ObjectsSql(DbObjectType type) const override;
    std::string ColumnsSql(const DbObjectInfo& table) const override;

    std::string BuildConnectionString(const connections::ConnectionProfile& profile,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& host, int port) const;
};

} // namespace dorvane::core::data
