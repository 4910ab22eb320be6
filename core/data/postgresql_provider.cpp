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
    // serial columns count as identity: their default draws from a sequence.
    return "SELECT c.column_name, c.data_type, CASE WHEN c.is_nullable = 'YES' THEN 1 ELSE 0 END, "
           "c.column_default, CASE WHEN EXISTS (SELECT 1 FROM pg_index i JOIN pg_attribute a ON a.attrelid "
           "= i.indrelid AND a.attnum = ANY (i.indkey) WHERE i.indisprimary AND i.indrelid = "
           "format('%I.%I', c.table_schema, c.table_name)::regclass AND a.attname = c.column_name) THEN 1 "
           "ELSE 0 END, CASE WHEN c.is_identity = 'YES' OR c.column_default LIKE 'nextval(%' THEN 1 ELSE 0 "
           "END FROM information_schema.columns c WHERE c.table_schema=@s AND c.table_name=@t ORDER BY "
           "c.ordinal_position";
}

} // namespace dorvane::core::data
