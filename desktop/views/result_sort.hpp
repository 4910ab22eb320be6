#pragma once
// The grid's row order. Cells of one column are ordered by a key that is a
// total order whatever the column mixes, so a stable sort is well defined:
//
//   rank 0  null (also a missing cell)            all equal
//   rank 1  booleans and numbers                  by value as long double; NaN lowest
//   rank 2  text                                  current-locale collation (ICU)
//   rank 3  date-times                            by ticks
//   rank 4  date-times with offset                by UTC instant
//   rank 5  time spans                            by ticks
//   rank 6  GUIDs                                 by their bytes
//   rank 7  byte arrays                           lexicographic, shorter prefix first
//
// Text is never read as a number: comparing "10" with 9.5 numerically but
// "10" with "9" as text would make the order cycle.

#include "core/data/db_value.hpp"
#include "core/data/result_rows.hpp"

#include <QtCore/qnamespace.h>
#include <cstdint>
#include <vector>

namespace dorvane::desktop::views {

struct ResultSort {
    // The rank of a value in the table above.
    static int Rank(const core::data::DbValue& value) noexcept;

    // -1, 0 or 1 for two cells under the order above (tests and single
    // comparisons; sorting builds keys once instead).
    static int Compare(const core::data::DbValue* a, const core::data::DbValue* b);

    // order is a permutation of row indexes (what is shown now); returns it
    // stably sorted by the cells of column, ascending or descending. Ties keep
    // their place in order. Descending compares the other way round rather
    // than reversing, so ties are never flipped.
    static std::vector<std::uint32_t> Sort(const core::data::ResultRows& rows,
                                           std::vector<std::uint32_t> order, int column, Qt::SortOrder direction);
};

} // namespace dorvane::desktop::views
