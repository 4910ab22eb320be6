#pragma once

#include "providers/oracle/oracle_like_provider.hpp"

namespace dorvane::providers {

class OracleProvider final : public OracleLikeProvider {
public:
    core::connections::DbKind Kind() const override { return core::connections::DbKind::Oracle; }
    std::string DisplayName() const override { return "Oracle"; }
    int DefaultPort() const override { return 1521; }
    std::unique_ptr<core::data::DbConnection>
    CreateConnection(const core::connections::ConnectionProfile& profile,
                     const std::optional<std::string>& password, const std::optional<std::string>& host,
                     int port) const override;

    // Data Source = host:port/service (easy connect), User ID, Password,
    // Connection Timeout 15; then the profile's options.
    std::string BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& host, int port) const;
};

} // namespace dorvane::providers
