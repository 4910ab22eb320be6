#pragma once
// An exact decimal number of any precision: sign, digits and scale. Server
// numerics beyond 28 digits keep every digit, and "1.50" stays "1.50".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::data {

class Decimal {
public:
    // Zero with scale 0.
    Decimal() = default;

    static Decimal FromInt64(std::int64_t value);
    static Decimal FromUInt64(std::uint64_t value);

    // Invariant text: an optional sign, digits with an optional "." (".5" and
    // "5." are accepted) and an optional exponent ("1.5E-3"). Nothing else, no
    // blanks; absurd exponents give nullopt.
    static std::optional<Decimal> Parse(std::string_view text) noexcept;

    bool IsNegative() const noexcept { return negative_; }
    bool IsZero() const noexcept { return digits_ == "0"; }
    // The unscaled magnitude without leading zeros ("150" for 1.50).
    const std::string& Digits() const noexcept { return digits_; }
    // Digits after the decimal point.
    int Scale() const noexcept { return scale_; }

    // Invariant text with the scale as stored: "1.50", "-0.001", "0.00".
    std::string ToString() const;
    // The nearest double (correctly rounded, locale-free).
    double ToDouble() const noexcept;

    // Numeric equality: 1.50 equals 1.5.
    friend bool operator==(const Decimal& a, const Decimal& b) noexcept;

private:
    // Largest first: 40 bytes instead of 48, which keeps a DbValue (whose
    // largest alternative this is) at 48 bytes per result cell.
    std::string digits_ = "0";
    int scale_ = 0;
    bool negative_ = false;
};

} // namespace dorvane::core::data
