#pragma once
// Engines whose client offers no catalogue SQL: the tree reads the client's
// "Tables" and "Columns" schema collections instead.

#include "core/data/data_table.hpp"
#include "core/data/db_provider_base.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace dorvane::windows_providers {

class SchemaCollectionProvider : public core::data::DbProviderBase {
public:
    bool IsFileBased() const override { return true; }
    // "SELECT TOP " + n + " * FROM " + Qualified(obj).
    std::string SelectTopSql(const core::data::DbObjectInfo& obj, int n) const override;
    std::optional<std::string> ObjectsSql(core::data::DbObjectType type) const override;
    std::string ColumnsSql(const core::data::DbObjectInfo& table) const override;

    // Tables or views from the "Tables" collection, sorted by qualified name
    // ignoring case; nothing for other types. Reads synchronously; the token
    // is not observed.
    std::vector<core::data::DbObjectInfo> GetObjectsAsync(core::data::DbConnection& connection,
                                                          core::data::DbObjectType type,
                                                          std::stop_token token) const override;
    // The "Columns" collection of one table, in ordinal order (a missing
    // position counts as 0; one that is not a whole number fails the listing
    // with FormatError).
    std::vector<core::data::DbObjectInfo> GetColumnsAsync(core::data::DbConnection& connection,
                                                          const core::data::DbObjectInfo& table,
                                                          std::stop_token token) const override;

    // Whether a "Tables" row belongs to the type: TABLE_TYPE "VIEW" for views,
    // "TABLE" or "BASE TABLE" (or none at all) for tables.
    virtual bool Matches(const core::data::DataTable& table, const core::data::DbRow& row,
                         core::data::DbObjectType type) const;

    // The row's value in the named column as text; nullopt when the table has
    // no such column or the value is a database null.
    static std::optional<std::string> Col(const core::data::DataTable& table, const core::data::DbRow& row,
                                          std::string_view column);
};

} // namespace dorvane::windows_providers
