#include "providers/oracle/oracle_provider.hpp"

#include "core/util/text.hpp"
#include "providers/oracle/dameng_provider.hpp"
#include "providers/oracle/vendor_odbc_connection.hpp"

namespace dorvane::providers {

namespace data = core::data;
namespace util = core::util;

std::string OracleProvider::BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                                  const std::optional<std::string>& password,
                                                  const std::optional<std::string>& host, int port) const {
    OracleConnectionStringBuilder b;
    b.Set("Data Source", (util::IsBlank(host) ? std::string("localhost") : *host) + ":" +
                             std::to_string(port > 0 ? port : 1521) + "/" + profile.Database.value_or(""));
    b.Set("User ID", profile.User.value_or(""));
    b.Set("Password", password.value_or(""));
    b.SetInt("Connection Timeout", 15);
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<data::DbConnection>
OracleProvider::CreateConnection(const core::connections::ConnectionProfile& profile,
                                 const std::optional<std::string>& password,
                                 const std::optional<std::string>& host, int port) const {
    return std::make_unique<OracleOdbcConnection>(BuildConnectionString(profile, password, host, port));
}

std::string DamengProvider::BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                                  const std::optional<std::string>& password,
                                                  const std::optional<std::string>& host, int port) const {
    DamengConnectionStringBuilder b;
    b.Set("Server", util::IsBlank(host) ? std::string("localhost") : *host);
    b.SetInt("Port", port > 0 ? port : 5236);
    b.Set("User Id", profile.User ? *profile.User : std::string("SYSDBA"));
    b.Set("PWD", password.value_or(""));
    if (!util::IsBlank(profile.Database)) {
        b.Set("Schema", *profile.Database);
    }
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<data::DbConnection>
DamengProvider::CreateConnection(const core::connections::ConnectionProfile& profile,
                                 const std::optional<std::string>& password,
                                 const std::optional<std::string>& host, int port) const {
    return std::make_unique<DamengOdbcConnection>(BuildConnectionString(profile, password, host, port));
}

std::string DamengProvider::SelectTopSql(const data::DbObjectInfo& obj, int n) const {
    return "SELECT * FROM " + Qualified(obj) + " LIMIT " + std::to_string(n);
}

} // namespace dorvane::providers
