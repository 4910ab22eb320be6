#include "core/data/sqlite_provider.hpp"

#include "core/data/sqlite/sqlite_connection.hpp"

namespace dorvane::core::data {

std::string SqliteProvider::BuildConnectionString(const connections::ConnectionProfile& profile,
                                                  const std::optional<std::string>& password,
                                                  const std::optional<std::string>& host, int port) const {
    (void)host;
    (void)port;
    SqliteConnectionStringBuilder b;
    b.SetDataSource(profile.FilePath.value_or(""));
    b.SetMode(SqliteOpenMode::ReadWriteCreate);
    if (password && !password->empty()) {
        b.SetPassword(*password);
    }
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<DbConnection> SqliteProvider::CreateConnection(const connections::ConnectionProfile& profile,
                                                               const std::optional<std::string>& password,
                                                               const std::optional<std::string>& host,
                                                               int port) const {
    return std::make_unique<SqliteConnection>(BuildConnectionString(profile, password, host, port));
}

std::optional<std::string> SqliteProvider::ObjectsSql(DbObjectType type) const {
    switch (type) {
    case DbObjectType::Table:
        return "SELECT NULL, name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER "
               "BY name";
    case DbObjectType::View:
        return "SELECT NULL, name FROM sqlite_master WHERE type='view' ORDER BY name";
    default:
        return std::nullopt;
    }
}

std::string SqliteProvider::ColumnsSql(const DbObjectInfo& table) const {
    (void)table;
    // An INTEGER column that is the whole primary key is the rowid, which
    // SQLite numbers itself; NOT NULL is implied for key columns.
    return "SELECT name, type, \"notnull\" = 0 AND pk = 0, dflt_value, pk > 0, pk = 1 AND upper(type) = "
           "'INTEGER' AND (SELECT count(*) FROM pragma_table_info(@t) WHERE pk > 0) = 1 FROM "
           "pragma_table_info(@t) ORDER BY cid";
}

} // namespace dorvane::core::data
