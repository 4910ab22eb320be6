#include "core/data/sql_server_provider.hpp"

#include "core/data/odbc/sql_server_client.hpp"
#include "core/data/odbc/sql_server_connection_string_builder.hpp"
#include "core/util/text.hpp"

namespace dorvane::core::data {

std::string SqlServerProvider::BuildConnectionString(const connections::ConnectionProfile& profile,
                                                     const std::optional<std::string>& password,
                                                     const std::optional<std::string>& host, int port) const {
    SqlServerConnectionStringBuilder b;
    std::string data_source = host.value_or("");
    if (port > 0 && port != 1433) {
        data_source += "," + std::to_string(port);
    }
    b.Set("Data Source", data_source);
    b.Set("Initial Catalog", profile.Database.value_or(""));
    b.SetBool("Integrated Security", profile.IntegratedSecurity);
    // Not trusted blindly: the password must not go to whoever answers.
    b.SetBool("Trust Server Certificate", false);
    b.SetInt("Connect Timeout", 15);
    b.Set("Encrypt", "Mandatory");
    if (!profile.IntegratedSecurity) {
        b.Set("User ID", profile.User.value_or(""));
        b.Set("Password", password.value_or(""));
    }
    if (util::IsBlank(profile.Host) && !util::IsBlank(profile.FilePath)) {
        b.Set("Data Source", "(LocalDB)\\MSSQLLocalDB");
        b.Set("AttachDbFilename", *profile.FilePath);
    }
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<DbConnection>
SqlServerProvider::CreateConnection(const connections::ConnectionProfile& profile,
                                    const std::optional<std::string>& password,
                                    const std::optional<std::string>& host, int port) const {
    return CreateSqlServerConnection(BuildConnectionString(profile, password, host, port));
}

std::string SqlServerProvider::QuoteIdentifier(std::string_view name) const {
    std::string out = "[";
    for (const char c : name) {
        out.push_back(c);
        if (c == ']') {
            out.push_back(']');
        }
    }
    out.push_back(']');
    return out;
}

std::string SqlServerProvider::SelectTopSql(const DbObjectInfo& obj, int n) const {
    return "SELECT TOP (" + std::to_string(n) + ") * FROM " + Qualified(obj);
}

std::optional<std::string> SqlServerProvider::ObjectsSql(DbObjectType type) const {
    switch (type) {
    case DbObjectType::Table:
        return "SELECT TABLE_SCHEMA, TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' "
               "ORDER BY "
               "1,2";
    case DbObjectType::View:
        return "SELECT TABLE_SCHEMA, TABLE_NAME FROM INFORMATION_SCHEMA.VIEWS ORDER BY 1,2";
    case DbObjectType::Routine:
        return "SELECT ROUTINE_SCHEMA, ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES ORDER BY 1,2";
    default:
        return std::nullopt;
    }
}

std::string SqlServerProvider::ColumnsSql(const DbObjectInfo& table) const {
    (void)table;
    return "SELECT c.COLUMN_NAME, c.DATA_TYPE, CASE WHEN c.IS_NULLABLE = 'YES' THEN 1 ELSE 0 END, "
           "c.COLUMN_DEFAULT, CASE WHEN EXISTS (SELECT 1 FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN "
           "INFORMATION_SCHEMA.KEY_COLUMN_USAGE k ON k.CONSTRAINT_SCHEMA = tc.CONSTRAINT_SCHEMA AND "
           "k.CONSTRAINT_NAME = tc.CONSTRAINT_NAME WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND "
           "tc.TABLE_SCHEMA = c.TABLE_SCHEMA AND tc.TABLE_NAME = c.TABLE_NAME AND k.COLUMN_NAME = "
           "c.COLUMN_NAME) THEN 1 ELSE 0 END, COLUMNPROPERTY(OBJECT_ID(QUOTENAME(c.TABLE_SCHEMA) + '.' + "
           "QUOTENAME(c.TABLE_NAME)), c.COLUMN_NAME, 'IsIdentity') FROM INFORMATION_SCHEMA.COLUMNS c WHERE "
           "c.TABLE_SCHEMA=@s AND c.TABLE_NAME=@t ORDER BY c.ORDINAL_POSITION";
}

} // namespace dorvane::core::data
