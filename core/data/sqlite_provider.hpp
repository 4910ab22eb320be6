#pragma once

#include "core/data/db_provider_base.hpp"

namespace dorvane::core::data {

class SqliteProvider final : public DbProviderBase {
public:
    connections::DbKind Kind() const override { return connections::DbKind::Sqlite; }
    std::string DisplayName() const override { return "SQLite"; }
    bool IsFileBased() const override { return true; }
    // host and port are not used.
    std::unique_ptr<DbConnection> CreateConnection(const connections::ConnectionProfile& profile,
                                                   const std::optional<std::string>& password,
                                                   const std::optional<std::string>& host,
                                                   int port) const override;
    std::optional<std::string> ObjectsSql(DbObjectType type) const override;
    std::string ColumnsSql(const DbObjectInfo& table) const override;

    // "Data Source" = FilePath, "Mode" = ReadWriteCreate, "Password" when set,
    // then the profile's options.
    std::string BuildConnectionString(const connections::ConnectionProfile& profile,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& host = std::nullopt,
                                      int port = 0) const;
};

} // namespace dorvane::core::data
