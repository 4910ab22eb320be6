#include "providers/file_tables/file_tables_connection.hpp"

#include "providers/file_tables/file_table_loader.hpp"

namespace dorvane::providers {

FileTablesConnection::FileTablesConnection(std::string connection_string, std::string source_path)
    : SqliteConnection(std::move(connection_string)), source_path_(std::move(source_path)) {}

void FileTablesConnection::Open(std::stop_token token) {
    SqliteConnection::Open(token);
    if (loaded_) {
        return;
    }
    loaded_ = true;
    FileTableLoader::Load(*this, source_path_, std::move(token));
}

} // namespace dorvane::providers
