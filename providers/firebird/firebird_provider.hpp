#pragma once

#include "core/data/db_provider_base.hpp"

namespace dorvane::providers {

// Firebird 3 servers through fbclient. Catalogue rows carry no schema, so
// objects are unqualified; their names come trimmed of the catalogue's
// padding.
class FirebirdProvider final : public core::data::DbProviderBase {
public:
    core::connections::DbKind Kind() const override { return core::connections::DbKind::Firebird; }
    std::string DisplayName() const override { return "Firebird"; }
    int DefaultPort() const override { return 3050; }
    std::unique_ptr<core::data::DbConnection>
    CreateConnection(const core::connections::ConnectionProfile& profile,
                     const std::optional<std::string>& password, const std::optional<std::string>& host,
                     int port) const override;
    // "SELECT * FROM " + Qualified(obj) + " ROWS " + n.
    std::string SelectTopSql(const core::data::DbObjectInfo& obj, int n) const override;
    std::optional<std::string> ObjectsSql(core::data::DbObjectType type) const override;
    std::string ColumnsSql(const core::data::DbObjectInfo& table) const override;

    // data source, port number, initial catalog, user id, password, character
    // set UTF8, dialect 3, connection timeout 15; then the profile's options.
    std::string BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& host, int port) const;
};

} // namespace dorvane::providers
