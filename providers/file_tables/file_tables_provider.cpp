#include "providers/file_tables/file_tables_provider.hpp"

#include "providers/file_tables/file_tables_connection.hpp"

namespace dorvane::providers {

namespace data = core::data;

std::unique_ptr<data::DbConnection>
FileTablesProvider::CreateConnection(const core::connections::ConnectionProfile& profile,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& host, int port) const {
    (void)password;
    (void)host;
    (void)port;
    // A profile with no FilePath gives an empty source path here rather than an error.
    return std::make_unique<FileTablesConnection>("Data Source=:memory:", profile.FilePath.value_or(""));
}

std::optional<std::string> FileTablesProvider::ObjectsSql(data::DbObjectType type) const {
    switch (type) {
    case data::DbObjectType::Table:
        return "SELECT NULL, name FROM sqlite_master WHERE type='table' ORDER BY name";
    case data::DbObjectType::View:
        return "SELECT NULL, name FROM sqlite_master WHERE type='view' ORDER BY name";
    default:
        return std::nullopt;
    }
}

std::string FileTablesProvider::ColumnsSql(const data::DbObjectInfo& table) const {
    (void)table;
    return "SELECT name, type FROM pragma_table_info(@t)";
}

} // namespace dorvane::providers
