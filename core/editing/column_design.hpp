#pragma once

#include <optional>
#include <string>

namespace dorvane::core::editing {

// One column of a table design, as the user edited it. Nothing here is
// trimmed; TableDesigner trims names, types and defaults when it writes them.
struct ColumnDesign {
    std::string Name;
    // Free type text; the engine's suggestions only help.
    std::string DataType;
    // A default-value expression, written into the DDL as typed.
    std::optional<std::string> Default;
    // The column's name in the existing table; absent for a column added in
    // the designer.
    std::optional<std::string> LoadedName;
    // The column's type text as loaded from the existing table.
    std::optional<std::string> LoadedType;
    bool Nullable = true;
    bool PrimaryKey = false;
    // The loaded column is an auto-increment or identity column. Only
    // carried: statements that restate a column keep it.
    bool Identity = false;
    // Loaded clauses that a statement restating the whole definition
    // repeats (MySQL's ON UPDATE, COMMENT and COLLATE). Only carried.
    std::optional<std::string> KeptClauses;

    friend bool operator==(const ColumnDesign&, const ColumnDesign&) = default;
};

} // namespace dorvane::core::editing
