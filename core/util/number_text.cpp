#include "core/util/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace dorvane::core::util {

std::string FormatInt(std::int64_t value) {
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), r.ptr);
}

std::string FormatUInt(std::uint64_t value) {
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), r.ptr);
}

namespace {

// Lays out shortest scientific digits ("d.ddde+XX" from to_chars) the .NET way.
std::string Layout(std::string_view sci, int min_precision) {
    std::string out;
    std::size_t i = 0;
    if (sci[i] == '-') {
        out.push_back('-');
        ++i;
    }
    std::string digits;
    for (; i < sci.size() && sci[i] != 'e'; ++i) {
        if (sci[i] != '.') {
            digits.push_back(sci[i]);
        }
    }
    int exponent = 0;
    if (i < sci.size()) {
        std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int digit_count = static_cast<int>(digits.size());
    const int dig_pos = exponent + 1; // digits before the decimal point
    const int max_digits = digit_count > min_precision ? digit_count : min_precision;
    if (dig_pos > max_digits || dig_pos < -3) {
        out.push_back(digits[0]);
        if (digit_count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('E');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) {
            out.push_back('0');
        }
        out += std::to_string(magnitude);
        return out;
    }
    if (dig_pos <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-dig_pos), '0');
        out += digits;
        return out;
    }
    if (dig_pos >= digit_count) {
        out += digits;
        out.append(static_cast<std::size_t>(dig_pos - digit_count), '0');
        return out;
    }
    out.append(digits, 0, static_cast<std::size_t>(dig_pos));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(dig_pos));
    return out;
}

template <typename T> std::string FormatFloating(T value, int min_precision) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    if (value == 0) {
        return std::signbit(value) ? "-0" : "0";
    }
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    return Layout(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())), min_precision);
}

template <typename T> std::optional<T> ParseWhole(std::string_view text) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string FormatDouble(double value) { return FormatFloating(value, 15); }

std::string FormatSingle(float value) { return FormatFloating(value, 7); }

std::optional<std::int32_t> ParseInt32(std::string_view text) noexcept { return ParseWhole<std::int32_t>(text); }
std::optional<std::int64_t> ParseInt64(std::string_view text) noexcept { return ParseWhole<std::int64_t>(text); }
std::optional<std::uint64_t> ParseUInt64(std::string_view text) noexcept {
    return ParseWhole<std::uint64_t>(text);
}
std::optional<double> ParseDouble(std::string_view text) noexcept {
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    return ParseWhole<double>(text);
}

} // namespace dorvane::core::util
