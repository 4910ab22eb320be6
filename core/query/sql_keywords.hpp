#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace dorvane::core::query {

// The fixed SQL keyword list: what the formatter upper-cases and what the
// editor highlights and offers for completion.
struct SqlKeywords {
    // Case-insensitive membership (each code point by its simple upper case,
    // so "select" and "Select" are both in).
    struct KeywordSet {
        bool Contains(std::string_view word) const noexcept { return !Find(word).empty(); }
        // The keyword as listed in All (its upper-case form), or empty.
        std::string_view Find(std::string_view word) const noexcept;
    };

    static constexpr std::array<std::string_view, 118> All{
        "ADD",      "ALL",        "ALTER",        "AND",
        "ANY",      "AS",         "ASC",          "AUTO_INCREMENT",
        "BEGIN",    "BETWEEN",    "BIGINT",       "BINARY",
        "BLOB",     "BOOLEAN",    "BY",           "CASCADE",
        "CASE",     "CAST",       "CHAR",         "CHECK",
        "COLUMN",   "COMMIT",     "CONSTRAINT",   "COUNT",
        "CREATE",   "CROSS",      "CURRENT_DATE", "CURRENT_TIMESTAMP",
        "DATABASE", "DATE",       "DATETIME",     "DECIMAL",
        "DECLARE",  "DEFAULT",    "DELETE",       "DESC",
        "DISTINCT", "DOUBLE",     "DROP",         "ELSE",
        "END",      "EXCEPT",     "EXEC",         "EXISTS",
        "EXPLAIN",  "FALSE",      "FETCH",        "FLOAT",
        "FOREIGN",  "FROM",       "FULL",         "FUNCTION",
        "GRANT",    "GROUP",      "HAVING",       "IF",
        "IN",       "INDEX",      "INNER",        "INSERT",
        "INT",      "INTEGER",    "INTERSECT",    "INTO",
        "IS",       "JOIN",       "KEY",          "LEFT",
        "LIKE",     "LIMIT",      "MAX",          "MIN",
        "NOT",      "NULL",       "NUMERIC",      "OFFSET",
        "ON",       "OR",         "ORDER",        "OUTER",
        "OVER",     "PARTITION",  "PRIMARY",      "PROCEDURE",
        "REAL",     "REFERENCES", "RETURNS",      "RIGHT",
        "ROLLBACK", "ROW",        "ROWS",         "SCHEMA",
        "SELECT",   "SET",        "SHOW",         "SMALLINT",
        "SUM",      "TABLE",      "TEXT",         "THEN",
        "TIME",     "TIMESTAMP",  "TOP",          "TRANSACTION",
        "TRIGGER",  "TRUE",       "TRUNCATE",     "UNION",
        "UNIQUE",   "UPDATE",     "USE",          "USING",
        "VALUES",   "VARCHAR",    "VIEW",         "WHEN",
        "WHERE",    "WITH",
    };

    static constexpr KeywordSet Set{};

    // The longest keyword in code points; longer words need no look-up.
    static constexpr std::size_t MaxLength = 17;
};

} // namespace dorvane::core::query
