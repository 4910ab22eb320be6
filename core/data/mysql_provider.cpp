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
    // ON UPDATE, COMMENT and a collation other than the table's are kept for
    // MODIFY COLUMN, which restates the whole definition.
    return "SELECT c.column_name, c.column_type, c.is_nullable = 'YES', CASE WHEN c.column_default IS NULL "
           "THEN NULL WHEN VERSION() LIKE '%MariaDB%' THEN NULLIF(c.column_default, 'NULL') WHEN c.extra LIKE "
           "'%DEFAULT_GENERATED%' THEN CASE WHEN c.column_default LIKE 'CURRENT_TIMESTAMP%' THEN "
           "c.column_default ELSE CONCAT('(', c.column_default, ')') END ELSE QUOTE(c.column_default) END, "
           "c.column_key = 'PRI', c.extra LIKE '%auto_increment%', NULLIF(CONCAT_WS(' ', CASE WHEN c.extra "
           "LIKE '%on update %' THEN SUBSTRING(c.extra, LOCATE('on update ', c.extra)) END, CASE WHEN "
           "c.column_comment <> '' THEN CONCAT('COMMENT ', QUOTE(c.column_comment)) END, CASE WHEN "
           "c.collation_name <> t.table_collation THEN CONCAT('COLLATE ', c.collation_name) END), '') FROM "
           "information_schema.columns c LEFT JOIN information_schema.tables t ON t.table_schema = "
           "c.table_schema AND t.table_name = c.table_name WHERE c.table_schema=@s AND c.table_name=@t ORDER "
           "BY c.ordinal_position";
}

} // namespace dorvane::core::data
