#include "core/data/decimal.hpp"

#include <charconv>
#include <limits>

namespace dorvane::core::data {

namespace {

// Longest digit run a parsed value may expand to; guards "1E999999999".
constexpr std::size_t kMaxDigits = 100'000;

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

void StripLeadingZeros(std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        digits = "0";
    } else if (first > 0) {
        digits.erase(0, first);
    }
}

} // namespace

Decimal Decimal::FromInt64(std::int64_t value) {
    Decimal d;
    d.negative_ = value < 0;
    // Magnitude through unsigned arithmetic, so INT64_MIN works.
    const std::uint64_t magnitude =
        d.negative_ ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    d.digits_ = std::to_string(magnitude);
    return d;
}

Decimal Decimal::FromUInt64(std::uint64_t value) {
    Decimal d;
    d.digits_ = std::to_string(value);
    return d;
}

std::optional<Decimal> Decimal::Parse(std::string_view text) noexcept {
    try {
        std::size_t i = 0;
        Decimal d;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            d.negative_ = text[i] == '-';
            ++i;
        }
        std::string digits;
        long long scale = 0;
        bool any_digit = false;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            digits.push_back(text[i]);
            any_digit = true;
        }
        if (i < text.size() && text[i] == '.') {
            ++i;
            for (; i < text.size() && IsDigit(text[i]); ++i) {
                digits.push_back(text[i]);
                ++scale;
                any_digit = true;
            }
        }
        if (!any_digit) {
            return std::nullopt;
        }
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && text[i] == '+') {
                ++i; // from_chars takes "-" but not "+"
            }
            int exponent = 0;
            const auto r = std::from_chars(text.data() + i, text.data() + text.size(), exponent);
            if (r.ec != std::errc{} || r.ptr == text.data() + i) {
                return std::nullopt;
            }
            i = static_cast<std::size_t>(r.ptr - text.data());
            scale -= exponent;
        }
        if (i != text.size()) {
            return std::nullopt;
        }
        StripLeadingZeros(digits);
        if (scale < 0) {
            // A positive exponent beyond the fraction: the number becomes whole.
            if (digits.size() + static_cast<std::size_t>(-scale) > kMaxDigits) {
                return std::nullopt;
            }
            if (digits != "0") {
                digits.append(static_cast<std::size_t>(-scale), '0');
            }
            scale = 0;
        }
        if (scale > static_cast<long long>(kMaxDigits)) {
            return std::nullopt;
        }
        d.digits_ = std::move(digits);
        d.scale_ = static_cast<int>(scale);
        if (d.digits_ == "0") {
            d.negative_ = false;
        }
        return d;
    } catch (...) {
        return std::nullopt;
    }
}

std::string Decimal::ToString() const {
    std::string out;
    if (negative_) {
        out.push_back('-');
    }
    const std::size_t scale = static_cast<std::size_t>(scale_);
    if (scale == 0) {
        out += digits_;
        return out;
    }
    if (digits_.size() <= scale) {
        out += "0.";
        out.append(scale - digits_.size(), '0');
        out += digits_;
        return out;
    }
    out.append(digits_, 0, digits_.size() - scale);
    out.push_back('.');
    out.append(digits_, digits_.size() - scale, std::string::npos);
    return out;
}

double Decimal::ToDouble() const noexcept {
    try {
        const std::string text = ToString();
        double value = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec == std::errc::result_out_of_range) {
            // Too large for a double (small magnitudes come back as 0 already).
            return negative_ ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
        }
        return value;
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

bool operator==(const Decimal& a, const Decimal& b) noexcept {
    if (a.negative_ != b.negative_) {
        return false;
    }
    // Compare with trailing fraction zeros ignored: digits and scale then
    // match exactly for equal numbers (leading zeros are never stored).
    auto significant = [](const Decimal& d, std::size_t& length, int& scale) {
        length = d.digits_.size();
        scale = d.scale_;
        while (scale > 0 && length > 1 && d.digits_[length - 1] == '0') {
            --length;
            --scale;
        }
        if (d.digits_ == "0") {
            scale = 0;
        }
    };
    std::size_t la = 0;
    std::size_t lb = 0;
    int sa = 0;
    int sb = 0;
    significant(a, la, sa);
    significant(b, lb, sb);
    return sa == sb && la == lb && a.digits_.compare(0, la, b.digits_, 0, lb) == 0;
}

} // namespace dorvane::core::data
