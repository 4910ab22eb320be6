#pragma once
// The column types of a file table and the number texts they accept. Text
// is read as the invariant culture does, never through the C locale.

#include "providers/file_tables/text_table.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dorvane::providers {

enum class ColumnType : std::uint8_t { Integer, Real, Text };

// "INTEGER", "REAL" or "TEXT".
std::string_view TypeName(ColumnType type) noexcept;

// A 64-bit whole number: an optional leading sign and ASCII digits, nothing
// else (no blanks, no group separators).
std::optional<std::int64_t> ParseWholeNumber(std::string_view text) noexcept;

// A double in the invariant floating-point style: blanks around it, a
// leading sign, a decimal point and an exponent allowed, or one of the words
// "NaN", "Infinity" and "-Infinity". A value past the double range gives
// plus or minus infinity, one too small for it plus or minus zero.
std::optional<double> ParseFloatingPoint(std::string_view text) noexcept;

// The type of each of the first `columns` columns from the data rows (every
// row after the first): INTEGER when every value is a whole number, else
// REAL when every value is a double, else TEXT; missing and empty values do
// not count, and a column without values is TEXT.
std::vector<ColumnType> InferColumnTypes(const TextTable& rows, std::size_t columns);

} // namespace dorvane::providers
