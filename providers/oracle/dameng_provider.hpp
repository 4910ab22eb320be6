#pragma once

#include "providers/oracle/oracle_like_provider.hpp"

namespace dorvane::providers {

class DamengProvider final : public OracleLikeProvider {
public:
    core::connections::DbKind Kind() const override { return core::connections::DbKind::Dameng; }
    std::string DisplayName() const override { return "Dameng 达梦 (CDM)"; }
    int DefaultPort() const override { return 5236; }
    std::unique_ptr<core::data::DbConnection>
    CreateConnection(const core::connections::ConnectionProfile& profile,
                     const std::optional<std::string>& password, const std::optional<std::string>& host,
                     int port) const override;
    // "SELECT * FROM " + Qualified(obj) + " LIMIT " + n.
    std::string SelectTopSql(const core::data::DbObjectInfo& obj, int n) const override;

    // Server, Port, User Id (SYSDBA only when absent), PWD, and Schema when
    // the profile names a database; then the profile's options.
    std::string BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& host, int port) const;
};

} // namespace dorvane::providers
