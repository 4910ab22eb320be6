#pragma once
// CSV, TSV, other delimited text and XLSX files as a database: the chosen
// file, or every supported file of the chosen folder, is loaded into an
// in-memory SQLite database when the connection opens. Nothing is ever
// written back to the files.

#include "core/data/db_provider_base.hpp"

#include <array>
#include <string_view>

namespace dorvane::providers {

class FileTablesProvider final : public core::data::DbProviderBase {
public:
    // The extensions a folder's files are taken by (compared in lower case).
    static constexpr std::array<std::string_view, 4> Extensions{".csv", ".tsv", ".txt", ".xlsx"};

    core::connections::DbKind Kind() const override { return core::connections::DbKind::FileTables; }
    std::string DisplayName() const override { return "CSV / Excel files"; }
    bool IsFileBased() const override { return true; }
    bool SupportsEditing() const override { return false; }

    // A FileTablesConnection on "Data Source=:memory:" reading the profile's
    // FilePath. The password, host, port and the profile's options are not
    // used.
    std::unique_ptr<core::data::DbConnection>
    CreateConnection(const core::connections::ConnectionProfile& profile,
                     const std::optional<std::string>& password, const std::optional<std::string>& host,
                     int port) const override;
    std::optional<std::string> ObjectsSql(core::data::DbObjectType type) const override;
    std::string ColumnsSql(const core::data::DbObjectInfo& table) const override;
};

} // namespace dorvane::providers
