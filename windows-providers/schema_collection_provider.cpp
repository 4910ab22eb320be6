#include "windows-providers/schema_collection_provider.hpp"

#include "core/util/errors.hpp"
#include "core/util/number_text.hpp"
#include "core/util/text.hpp"

#include <algorithm>

namespace dorvane::windows_providers {

namespace data = core::data;
namespace util = core::util;

std::string SchemaCollectionProvider::SelectTopSql(const data::DbObjectInfo& obj, int n) const {
    return "SELECT TOP " + std::to_string(n) + " * FROM " + Qualified(obj);
}

std::optional<std::string> SchemaCollectionProvider::ObjectsSql(data::DbObjectType type) const {
    (void)type;
    return std::nullopt;
}

std::string SchemaCollectionProvider::ColumnsSql(const data::DbObjectInfo& table) const {
    (void)table;
    return {};
}

std::optional<std::string> SchemaCollectionProvider::Col(const data::DataTable& table, const data::DbRow& row,
                                                         std::string_view column) {
    for (std::size_t i = 0; i < table.Columns.size() && i < row.size(); ++i) {
        if (util::EqualsOrdinalIgnoreCase(table.Columns[i].Name, column)) {
            return row[i].IsNull() ? std::nullopt : std::optional<std::string>(row[i].ToString());
        }
    }
    return std::nullopt;
}

bool SchemaCollectionProvider::Matches(const data::DataTable& table, const data::DbRow& row,
                                       data::DbObjectType type) const {
    const std::string t = util::ToUpperInvariant(Col(table, row, "TABLE_TYPE").value_or("TABLE"));
    if (type == data::DbObjectType::View) {
        return t == "VIEW";
    }
    return type == data::DbObjectType::Table && (t == "TABLE" || t == "BASE TABLE");
}

std::vector<data::DbObjectInfo> SchemaCollectionProvider::GetObjectsAsync(data::DbConnection& connection,
                                                                          data::DbObjectType type,
                                                                          std::stop_token token) const {
    (void)token;
    std::vector<data::DbObjectInfo> list;
    if (type != data::DbObjectType::Table && type != data::DbObjectType::View) {
        return list;
    }
    const auto tables = connection.GetSchema("Tables", {});
    for (const auto& row : tables->Rows) {
        if (!Matches(*tables, *row, type)) {
            continue;
        }
        data::DbObjectInfo info;
        info.Schema = Col(*tables, *row, "TABLE_SCHEM");
        if (!info.Schema) {
            info.Schema = Col(*tables, *row, "TABLE_SCHEMA");
        }
        info.Name = Col(*tables, *row, "TABLE_NAME").value_or("");
        info.Type = type;
        list.push_back(std::move(info));
    }
    std::stable_sort(list.begin(), list.end(), [](const data::DbObjectInfo& a, const data::DbObjectInfo& b) {
        return util::CompareOrdinalIgnoreCase(a.QualifiedName(), b.QualifiedName()) < 0;
    });
    return list;
}

std::vector<data::DbObjectInfo> SchemaCollectionProvider::GetColumnsAsync(data::DbConnection& connection,
                                                                          const data::DbObjectInfo& table,
                                                                          std::stop_token token) const {
    (void)token;
    const auto columns =
        connection.GetSchema("Columns", {std::nullopt, table.Schema, table.Name, std::nullopt});
    std::vector<std::pair<int, const data::DbRow*>> ordered;
    for (const auto& row : columns->Rows) {
        int position = 0;
        if (const auto text = Col(*columns, *row, "ORDINAL_POSITION")) {
            const auto parsed = util::ParseInt32(util::Trim(*text));
            if (!parsed) {
                throw util::FormatError("The column position '" + *text + "' is not a whole number.");
            }
            position = *parsed;
        }
        ordered.emplace_back(position, row.get());
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<data::DbObjectInfo> list;
    const std::string owner = table.QualifiedName();
    for (const auto& [position, row] : ordered) {
        data::DbObjectInfo info;
        info.Schema = owner;
        info.Name = Col(*columns, *row, "COLUMN_NAME").value_or("");
        info.Detail = Col(*columns, *row, "TYPE_NAME");
        if (!info.Detail) {
            info.Detail = Col(*columns, *row, "DATA_TYPE");
        }
        info.Type = data::DbObjectType::Column;
        list.push_back(std::move(info));
    }
    return list;
}

} // namespace dorvane::windows_providers
