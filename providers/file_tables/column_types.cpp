/*
 * Reads cell text as numbers in a fixed invariant style, with no locale, and picks a column type
 * from the results. ParseWholeNumber accepts only an optional sign and decimal digits that fit in
 * int64. ParseFloatingPoint trims blanks, accepts the words NaN and Infinity, and checks the shape
 * of a decimal mantissa with an optional exponent before std::from_chars converts it, turning
 * overflow into infinity and underflow into zero. InferColumnTypes runs both over the cells and
 * maps the outcome to INTEGER, REAL or TEXT, names that TypeName returns.
 */
#include "providers/file_tables/column_types.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace dorvane::providers {

namespace {

// The white space of the invariant number styles: tab to CR and the blank.
bool IsNumberBlank(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

} // namespace

// Any value other than Integer and Real falls through to "TEXT".
std::string_view TypeName(ColumnType type) noexcept {
    switch (type) {
    case ColumnType::Integer:
        return "INTEGER";
    case ColumnType::Real:
        return "REAL";
    case ColumnType::Text:
        break;
    }
    return "TEXT";
}

// No blanks are allowed, and a lone "+" or "-" is refused at the size check below, as is empty
// text.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range reaches one further.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Refuses when value*10 - digit would fall below kMin. Division truncating toward zero
        // makes this bound exact. "9223372036854775808" reaches kMin, which only the negative form
        // keeps.
        if (value < (kMin + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

std::optional<double> ParseFloatingPoint(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsNumberBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsNumberBlank(text[end - 1])) {
        --end;
    }
    std::string_view s = text.substr(begin, end - begin);
    // Only these exact spellings count; "nan" or "inf" go on to the shape check and fail it.
    if (s == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (s == "Infinity") {
        return std::numeric_limits<double>::infinity();
    }
    if (s == "-Infinity") {
        return -std::numeric_limits<double>::infinity();
    }

    // Check the shape first: from_chars alone would take "inf", "nan(1)" and
    // hexadecimal forms, and refuses a leading "+".
    bool negative = false;
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    const std::size_t digits_begin = i;
    std::size_t int_digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++frac_digits;
        }
    }
    // A sign or "." alone is refused; ".5" and "5." both pass.
    if (int_digits + frac_digits == 0) {
        return std::nullopt;
    }
    const std::size_t mantissa_end = i;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exponent_negative = s[i] == '-';
            ++i;
        }
        if (i == s.size()) {
            return std::nullopt;
        }
        for (; i < s.size(); ++i) {
            if (!IsDigit(s[i])) {
                return std::nullopt;
            }
            // Saturate: only the order of magnitude matters past this.
            exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
        }
        if (exponent_negative) {
            exponent = -exponent;
        }
    }
    if (i != s.size()) {
        return std::nullopt;
    }

    double value = 0;
    // Conversion starts after the sign because from_chars refuses "+"; the sign is applied at the
    // end, so "-0" and "-1e-400" give -0.0.
    const char* first = s.data() + digits_begin;
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // The decimal exponent of the first significant digit decides between
        // infinity and zero.
        std::int64_t magnitude = 0;
        std::size_t k = digits_begin;
        while (k < digits_begin + int_digits && s[k] == '0') {
            ++k;
        }
        // Worked numbers: "123.4e400" gives magnitude 2, 2+400 > 0, so infinity. "0.001e-400"
        // counts two zeros after the point (f skips the '.'), so magnitude -3 and the result is 0.
        if (k < digits_begin + int_digits) {
            magnitude = static_cast<std::int64_t>(digits_begin + int_digits - k) - 1;
        } else {
            std::int64_t zeros = 0;
            for (std::size_t f = digits_begin + int_digits + 1; f < mantissa_end && s[f] == '0'; ++f) {
                ++zeros;
            }
            magnitude = -(zeros + 1);
        }
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Row 0 is never scanned. Cells past columns are ignored, and a short row simply has no value for
// its missing columns. A column whose cells are all empty or null stays TEXT.
std::vector<ColumnType> InferColumnTypes(const TextTable& rows, std::size_t columns) {
    // Row by row, as the cells lie in memory; a column drops out of the scan
    // at its first value that is not a double.
    struct Scan {
        bool any = false;
        bool whole = true;
        bool floating = true;
    };
    std::vector<Scan> scans(columns);
    std::size_t scanning = columns;
    for (std::size_t r = 1; r < rows.RowCount() && scanning > 0; ++r) {
        const TextRow row = rows.Row(r);
        const std::size_t width = std::min(columns, row.Size());
        for (std::size_t c = 0; c < width; ++c) {
            Scan& scan = scans[c];
            if (!scan.floating) {
                continue;
            }
            const std::optional<std::string_view> value = row[c];
            if (!value || value->empty()) {
                continue;
            }
            scan.any = true;
            // A column stays whole only while every value passed. After its first failure each
            // later value is tried as a double instead. For example, "1" then " 2" makes the
            // column REAL, because ParseFloatingPoint trims the blank and ParseWholeNumber does
            // not.
            if (scan.whole && !ParseWholeNumber(*value)) {
                scan.whole = false;
            }
            if (!scan.whole && !ParseFloatingPoint(*value)) {
                scan.floating = false;
                --scanning;
            }
        }
    }
    std::vector<ColumnType> types(columns, ColumnType::Text);
    for (std::size_t c = 0; c < columns; ++c) {
        // Whole takes priority, since a column that kept whole was never tried as a double.
        if (scans[c].any && scans[c].whole) {
            types[c] = ColumnType::Integer;
        } else if (scans[c].any && scans[c].floating) {
            types[c] = ColumnType::Real;
        }
    }
    return types;
}

} // namespace dorvane::providers
