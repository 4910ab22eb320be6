#pragma once
// Invariant number text. Never uses the C locale: QCoreApplication sets the
// process locale from the environment, after which printf and strtod would
// write and read "1,5".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::util {

std::string FormatInt(std::int64_t value);
std::string FormatUInt(std::uint64_t value);

// Shortest round-trip text with .NET's layout: scientific ("1E+15", "1E-05",
// "1.5E+300") once the decimal point lies more than max(digits, 15) places to
// the right or more than 3 zeros to the left; "-0", "NaN", "Infinity", "-Infinity".
std::string FormatDouble(double value);
// The same for single precision, switching at max(digits, 7).
std::string FormatSingle(float value);

// Whole-text parsers: no blanks, no "+" sign, nothing left over.
std::optional<std::int32_t> ParseInt32(std::string_view text) noexcept;
std::optional<std::int64_t> ParseInt64(std::string_view text) noexcept;
std::optional<std::uint64_t> ParseUInt64(std::string_view text) noexcept;
// Decimal or scientific text; out-of-range values give nullopt.
std::optional<double> ParseDouble(std::string_view text) noexcept;

} // namespace dorvane::core::util
