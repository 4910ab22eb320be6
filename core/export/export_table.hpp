#pragma once
// What the exporter reads from a result: the column names and the rows, in
// grid order. A view, so a query result (or any other owner of the rows) is
// handed over without copying.

#include "core/data/result_rows.hpp"

#include <span>
#include <string>

namespace dorvane::core::exporting {

struct ExportTable {
    std::span<const std::string> Columns;
    // One cell per column in every row.
    const data::ResultRows& Rows;
};

} // namespace dorvane::core::exporting
