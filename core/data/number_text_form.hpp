#pragma once
// Whether a number's text, as an engine sent it, is exactly the invariant
// text of the number it stands for (the text the grid shows and an export
// writes). Such text is kept as it came, so it is neither parsed on reading
// nor formatted again on writing, and every byte stays the same.

#include "core/data/db_value.hpp"

#include <string_view>

namespace dorvane::core::data {

// True for the kinds whose text may be kept: the integers, Double and
// Decimal.
bool KeepsNumberText(ValueKind kind) noexcept;

// True when text is the invariant text of a value of kind:
// - integers: "0" or an optional "-" and digits without a leading zero,
//   within the kind's range ("-0" and "007" are not);
// - Double: fixed notation with at most 15 significant digits, no trailing
//   zero after the point, from 1E-04 to below 1E+15 ("0", "-0", "0.25",
//   "123456789012345"); exponents, NaN and the infinities are not;
// - Decimal: an optional "-" and digits without a leading zero, with an
//   optional point followed by digits (trailing zeros are the scale); no
//   negative zero.
bool IsInvariantNumberText(ValueKind kind, std::string_view text) noexcept;

// The value of such a text (which must pass IsInvariantNumberText).
DbValue ParseInvariantNumber(ValueKind kind, std::string_view text);

} // namespace dorvane::core::data
