#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorvane::core::data {

enum class DbObjectType : std::int32_t { Table = 0, View = 1, Routine = 2, Column = 3 };

// One node of the schema tree.
struct DbObjectInfo {
    // The owning schema or database; for a column, its table's QualifiedName.
    std::optional<std::string> Schema;
    std::string Name;
    // For a column, its type as the catalogue reports it.
    std::optional<std::string> Detail;
    DbObjectType Type = DbObjectType::Table;

    // What a column listing knows of a column besides its type; the table
    // designer carries these into its statements. Nullable is nullopt when
    // the engine's listing does not say; DefaultValue is the default
    // expression as the catalogue stores it, nullopt for none.
    std::optional<bool> Nullable = std::nullopt;
    std::optional<std::string> DefaultValue = std::nullopt;
    bool PrimaryKey = false;
    // Auto-increment, identity or serial.
    bool Identity = false;
    // Clauses of the column's definition that a statement restating the
    // whole definition must repeat (MySQL: ON UPDATE, COMMENT, COLLATE); nullopt for
    // none.
    std::optional<std::string> KeptClauses = std::nullopt;

    // Schema + "." + Name when Schema is not empty, else Name. No quoting.
    std::string QualifiedName() const { return Schema && !Schema->empty() ? *Schema + "." + Name : Name; }
    std::string ToString() const { return QualifiedName(); }

    friend bool operator==(const DbObjectInfo&, const DbObjectInfo&) = default;
};

} // namespace dorvane::core::data
