#include "core/data/postgresql_provider.hpp"

#include "core/data/postgresql/postgresql_client.hpp"
#include "core/data/postgresql/postgresql_connection_string_builder.hpp"
#include "core/util/text.hpp"

namespace dorvane::core::data {

std::string PostgreSqlProvider::BuildConnectionString(const connections::ConnectionProfile& profile,
                                                      const std::optional<std::string>& password,
                                                      const std::optional<std::string>& host,
                                                      int port) const {
    // Absent values leave their key out, as an unset builder property would.
    PostgreSqlConnectionStringBuilder b;
    if (host) {
        b.Set("Host", *host);
    }
    b.SetInt("Port", port > 0 ? port : 5432);
    if (profile.User) {
        b.Set("Username", *profile.User);
    }
    if (password) {
        b.Set("Password", *password);
    }
    b.Set("Database", util::IsBlank(profile.Database) ? std::string("postgres") : *profile.Database);
    b.SetInt("Timeout", 15);
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<DbConnection>
PostgreSqlProvider::CreateConnection(const connections::ConnectionProfile& profile,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& host, int port) const {
    return CreatePostgreSqlConnection(BuildConnectionString(profile, password, host, port));
}

std::optional<std::string> PostgreSqlProvider::ObjectsSql(DbObjectType type) const {
    switch (type) {
    case DbObjectType::Table:
        return "SELECT table_schema, table_name FROM information_schema.tables WHERE table_type='BASE TABLE' "
               "AND "
               "table_schema NOT IN ('pg_catalog','information_schema') ORDER BY 1,2";
    case DbObjectType::View:
        return "SELECT table_schema, table_name FROM information_schema.views WHERE table_schema NOT IN "
               "('pg_catalog','information_schema') ORDER BY 1,2";
    case DbObjectType::Routine:
        return "SELECT routine_schema, routine_name FROM information_schema.routines WHERE routine_schema "
               "NOT IN "
               "('pg_catalog','information_schema') ORDER BY 1,2";
    default:
        return std::nullopt;
    }
}

std::string PostgreSqlProvider::ColumnsSql(const DbObjectInfo& table) const {
    (void)table;
    return "SELECT column_name, data_type FROM information_schema.columns WHERE table_schema=@s AND "
           "table_name=@t ORDER BY ordinal_position";
}

} // namespace dorvane::core::data
