#pragma once
// Turns a table design into DDL: one CREATE TABLE for a new table, or the
// ALTER TABLE statements that bring an existing table from its loaded columns
// to the edited ones. Names go through the provider's quoting; type texts and
// default expressions are the user's own DDL and are written as typed.
// Statements carry no terminating ";".

#include "core/connections/db_kind.hpp"
#include "core/data/db_object_info.hpp"
#include "core/data/i_db_provider.hpp"
#include "core/editing/column_design.hpp"

#include <string>
#include <vector>

namespace dorvane::core::editing {

class TableDesigner {
public:
    TableDesigner() = delete;

    // The type names offered while editing a column's type.
    static const std::vector<std::string>& TypeSuggestions(connections::DbKind kind);

    // Throws InvalidOperationError on the first problem: no columns, a blank
    // name, a blank type, a duplicate name (trimmed, ignoring case).
    static void Validate(const std::vector<ColumnDesign>& columns);

    // InvalidOperationError "The table needs a name." for a blank table name,
    // then Validate.
    static std::string CreateTableSql(const data::IDbProvider& provider, const data::DbObjectInfo& table,
                                      const std::vector<ColumnDesign>& columns);

    // Drops, then renames and type changes, then adds. Validate runs first;
    // an engine that cannot rename or retype raises NotSupportedError before
    // anything is returned. An unchanged design gives an empty list.
    static std::vector<std::string> AlterTableSql(const data::IDbProvider& provider,
                                                  const data::DbObjectInfo& table,
                                                  const std::vector<ColumnDesign>& loaded_columns,
                                                  const std::vector<ColumnDesign>& columns);

    // The quoted name, schema-qualified when the schema is not empty.
    static std::string Qualified(const data::IDbProvider& provider, const data::DbObjectInfo& table);
    // The quoted trimmed name, the trimmed type, NOT NULL and DEFAULT.
    static std::string ColumnDef(const data::IDbProvider& provider, const ColumnDesign& column);
};

} // namespace dorvane::core::editing
