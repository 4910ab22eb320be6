#pragma once
// One database engine: how it is reached, how its connection is built from a
// profile, its quoting and statements, and its catalogue listings. Providers
// are stateless and shared by every session and thread.

#include "core/connections/connection_profile.hpp"
#include "core/connections/db_kind.hpp"
#include "core/data/db_connection.hpp"
#include "core/data/db_object_info.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::data {

class IDbProvider {
public:
    virtual ~IDbProvider() = default;

    virtual connections::DbKind Kind() const = 0;
    // The engine's name shown to the user.
    virtual std::string DisplayName() const = 0;
    // The engine works on the profile's FilePath instead of a server.
    virtual bool IsFileBased() const = 0;
    // Used when a profile's port is 0 or less; 0 for file engines.
    virtual int DefaultPort() const = 0;
    virtual bool SupportsSsh() const = 0;
    // A script line that separates batches ("GO"); nullopt when none.
    virtual std::optional<std::string> BatchSeparator() const = 0;
    // A new, unopened connection. host and port are the ones to connect to,
    // after the session's port and tunnel rules.
    virtual std::unique_ptr<DbConnection> CreateConnection(const connections::ConnectionProfile& profile,
                                                           const std::optional<std::string>& password,
                                                           const std::optional<std::string>& host,
                                                           int port) const = 0;
    // The engine's quoted form of one identifier (an absent name is empty).
    virtual std::string QuoteIdentifier(std::string_view name) const = 0;
    // The placeholder of the command parameter with this index.
    virtual std::string ParameterMarker(int index) const { return "@p" + std::to_string(index); }
    // Result grids of this engine may be edited and saved back.
    virtual bool SupportsEditing() const { return true; }
    // A statement selecting the first n rows of a table or view.
    virtual std::string SelectTopSql(const DbObjectInfo& obj, int n) const = 0;
    // The tables, views or routines of an open connection. Blocks; must not
    // run while another command runs on the same connection.
    virtual std::vector<DbObjectInfo> GetObjectsAsync(DbConnection& connection, DbObjectType type,
                                                      std::stop_token token) const = 0;
    // The columns of one table or view.
    virtual std::vector<DbObjectInfo> GetColumnsAsync(DbConnection& connection, const DbObjectInfo& table,
                                                      std::stop_token token) const = 0;
};

using ProviderPtr = std::shared_ptr<const IDbProvider>;

} // namespace dorvane::core::data
