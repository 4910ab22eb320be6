#include "core/data/mysql_provider.hpp"

#include "core/data/mariadb/mysql_client.hpp"
#include "core/data/mariadb/mysql_connection_string_builder.hpp"

namespace dorvane::core::data {

std::string MySqlProvider::BuildConnectionString(const connections::ConnectionProfile& profile,
                                                 const std::optional<std::string>& password,
                                                 const std::optional<std::string>& host, int port) const {
    MySqlConnectionStringBuilder b;
    if (host) {
        b.Set("Server", *host);
    }
    b.SetInt("Port", port > 0 ? port : 3306);
    b.Set("User ID", profile.User.value_or(""));
    b.Set("Password", password.value_or(""));
    b.Set("Database", profile.Database.value_or(""));
    b.SetBool("Allow User Variables", true);
    b.SetBool("Convert Zero DateTime", true);
    b.SetInt("Connection Timeout", 15);
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<DbConnection> MySqlProvider::CreateConnection(const connections::ConnectionProfile& profile,
                                                              const std::optional<std::string>& password,
                                                              const std::optional<std::string>& host,
                                                              int port) const {
    return CreateMySqlConnection(BuildConnectionString(profile, password, host, port));
}

std::string MySqlProvider::QuoteIdentifier(std::string_view name) const {
    std::string out = "`";
    for (const char c : name) {
        out.push_back(c);
        if (c == '`') {
            out.push_back('`');
        }
    }
    out.push_back('`');
    return out;
}

std::optional<std::string> MySqlProvider::ObjectsSql(DbObjectType type) const {
    switch (type) {
    case DbObjectType::Table:
        return "SELECT table_schema, table_name FROM information_schema.tables WHERE table_type='BASE TABLE' "
               "AND "
               "table_schema = COALESCE(DATABASE(), table_schema) AND table_schema NOT IN "
               "('mysql','sys','performance_schema','information_schema') ORDER BY 1,2";
    case DbObjectType::View:
        return "SELECT table_schema, table_name FROM information_schema.views WHERE table_schema = "
               "COALESCE(DATABASE(), table_schema) AND table_schema NOT IN "
               "('mysql','sys','performance_schema','information_schema') ORDER BY 1,2";
    case DbObjectType::Routine:
        return "SELECT routine_schema, routine_name FROM information_schema.routines WHERE routine_schema = "
               "COALESCE(DATABASE(), routine_schema) AND routine_schema NOT IN "
               "('mysql','sys','performance_schema','information_schema') ORDER BY 1,2";
    default:
        return std::nullopt;
    }
}

std::string MySqlProvider::ColumnsSql(const DbObjectInfo& table) const {
    (void)table;
    // MariaDB reports defaults as expressions ('x', NULL, current_timestamp());
    // MySQL reports literals bare and marks expressions DEFAULT_GENERATED.
    // ON UPDATE and COMMENT are kept for MODIFY COLUMN, which restates the
    // whole definition.
    return "SELECT column_name, column_type, is_nullable = 'YES', CASE WHEN column_default IS NULL THEN "
           "NULL WHEN VERSION() LIKE '%MariaDB%' THEN NULLIF(column_default, 'NULL') WHEN extra LIKE "
           "'%DEFAULT_GENERATED%' THEN CASE WHEN column_default LIKE 'CURRENT_TIMESTAMP%' THEN "
           "column_default ELSE CONCAT('(', column_default, ')') END ELSE QUOTE(column_default) END, "
           "column_key = 'PRI', extra LIKE '%auto_increment%', NULLIF(CONCAT_WS(' ', CASE WHEN extra LIKE "
           "'%on update %' THEN SUBSTRING(extra, LOCATE('on update ', extra)) END, CASE WHEN column_comment "
           "<> '' THEN CONCAT('COMMENT ', QUOTE(column_comment)) END), '') FROM information_schema.columns "
           "WHERE table_schema=@s AND table_name=@t ORDER BY ordinal_position";
}

} // namespace dorvane::core::data
