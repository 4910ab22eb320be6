#pragma once
// One listed column as "name type|NULL or NOT NULL|default|PK|AI", then
// "|" and the kept clauses when there are any: what the table designer loads
// of it, in one comparable line.

#include "core/data/db_object_info.hpp"

#include <string>
#include <vector>

namespace dorvane::tests {

inline std::string ColumnFacts(const core::data::DbObjectInfo& column) {
    std::string nullable = "?";
    if (column.Nullable) {
        nullable = *column.Nullable ? "NULL" : "NOT NULL";
    }
    return column.Name + " " + column.Detail.value_or("") + "|" + nullable + "|" +
           column.DefaultValue.value_or("") + "|" + (column.PrimaryKey ? "PK" : "") + "|" +
           (column.Identity ? "AI" : "") + (column.KeptClauses ? "|" + *column.KeptClauses : "");
}

inline std::vector<std::string> ColumnFacts(const std::vector<core::data::DbObjectInfo>& columns) {
    std::vector<std::string> out;
    for (const auto& column : columns) {
        out.push_back(ColumnFacts(column));
    }
    return out;
}

} // namespace dorvane::tests
