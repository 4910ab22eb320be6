#pragma once

#include "core/data/db_provider_base.hpp"

namespace dorvane::core::data {

class MySqlProvider final : public DbProviderBase {
public:
    connections::DbKind Kind() const override { return connections::DbKind::MySql; }
    std::string DisplayName() const override { return "MySQL / MariaDB / OceanBase"; }
    int DefaultPort() const override { return 3306; }
    std::unique_ptr<DbConnection> CreateConnection(const connections::ConnectionProfile& profile,
                                                   const std::optional<std::string>& password,
                                                   const std::optional<std::string>& host,
                                                   int port) const override;
    // `name` with inner back-quotes doubled.
    std::string QuoteIdentifier(std::string_view name) const override;
    std::optional<std::string> ObjectsSql(DbObjectType type) const override;
    std::string ColumnsSql(const DbObjectInfo& table) const override;

    std::string BuildConnectionString(const connections::ConnectionProfile& profile,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& host, int port) const;
};

} // namespace dorvane::core::data
