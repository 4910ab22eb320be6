#pragma once
// The ISO 8601 text of dates in the data files.

#include "core/util/date_time.hpp"

#include <string>
#include <string_view>

namespace dorvane::core::json {

// "yyyy-MM-ddTHH:mm:ss", then "." and up to 7 fraction digits without
// trailing zeros (nothing when the fraction is zero), then "Z" for Utc,
// nothing for Unspecified, or the local offset "+hh:mm" for Local.
std::string FormatIsoDateTime(const util::DateTime& value);

// "yyyy-MM-dd", optionally "THH:mm", ":ss" and a fraction of 1 to 16 digits
// (beyond 7 they are cut), then optionally "Z" (Utc) or "+hh:mm"/"-hh:mm"
// (the instant converted to Local); without a suffix the kind is
// Unspecified. Anything else throws JsonError.
util::DateTime ParseIsoDateTime(std::string_view text);

} // namespace dorvane::core::json
