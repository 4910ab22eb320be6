#pragma once

#include "core/data/db_value.hpp"
#include "core/data/result_rows.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::core::query {

// One statement's outcome: the first result set (up to the row limit), or
// the affected-row count, or the engine's error text, and the time it took.
// Filled by QueryExecutor only; afterwards result editing changes the rows in
// place, which is why each row is a shared object with a stable identity.
struct QueryResult {
    std::string Sql;                             // the statement text that was run
    std::vector<std::string> Columns;            // names; "(1)", "(2)"... for unnamed ones
    std::vector<std::string> ColumnTypes;        // engine type names ("" when unknown)
    std::vector<data::ValueKind> ColumnClrTypes; // value kinds (Object when unknown)
    data::ResultRows Rows;                       // one cell per column; null for a database null
    std::optional<std::string> Error;            // the engine's message when the statement failed
    std::int64_t RecordsAffected = -1;           // for a statement without result set; -1 otherwise
    bool Truncated = false;                      // the row limit stopped the reading before the end
    // The first cell that could not be read, and why ("Row 3, column \"x\"
    // could not be read: ..."). Such a cell shows "<message>" in the grid;
    // an export of the result fails with this reason instead of writing it.
    std::optional<std::string> UnreadCell;
    std::chrono::nanoseconds Elapsed{0};         // wall-clock time of the statement
};

} // namespace dorvane::core::query
