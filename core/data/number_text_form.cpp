#include "core/data/number_text_form.hpp"

#include "core/util/errors.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace dorvane::core::data {

namespace {

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// "0" or [1-9][0-9]*, from i on; the digits' count, 0 for "0", -1 when
// there is none.
int WholeDigits(std::string_view text, std::size_t& i) noexcept {
    if (i >= text.size() || !IsDigit(text[i])) {
        return -1;
    }
    if (text[i] == '0') {
        ++i;
        return 0;
    }
    const std::size_t start = i;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
    }
    return static_cast<int>(i - start);
}

template <typename T> bool FitsInteger(std::string_view text) noexcept {
    T value{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

// The most digits a kind's values have, and how many always fit.
struct IntegerDigits {
    int Most;
    int AlwaysFit;
};

IntegerDigits DigitsOf(ValueKind kind) noexcept {
    switch (kind) {
    case ValueKind::SByte:
    case ValueKind::Byte:
        return {3, 2};
    case ValueKind::Int16:
    case ValueKind::UInt16:
        return {5, 4};
    case ValueKind::Int32:
    case ValueKind::UInt32:
        return {10, 9};
    case ValueKind::Int64:
        return {19, 18};
    case ValueKind::UInt64:
        return {20, 19};
    default:
        return {0, 0};
    }
}

bool IsIntegerText(ValueKind kind, std::string_view text) noexcept {
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t i = negative ? 1 : 0;
    const int digits = WholeDigits(text, i);
    if (digits < 0 || i != text.size() || (negative && digits == 0)) {
        return false; // no digits, something after them, or "-0"
    }
    const bool is_unsigned = kind == ValueKind::Byte || kind == ValueKind::UInt16 || kind == ValueKind::UInt32 ||
                             kind == ValueKind::UInt64;
    if (negative && is_unsigned) {
        return false;
    }
    const IntegerDigits limits = DigitsOf(kind);
    if (digits <= limits.AlwaysFit) {
        return limits.Most > 0;
    }
    if (digits > limits.Most) {
        return false;
    }
    switch (kind) {
    case ValueKind::SByte:
        return FitsInteger<std::int8_t>(text);
    case ValueKind::Byte:
        return FitsInteger<std::uint8_t>(text);
    case ValueKind::Int16:
        return FitsInteger<std::int16_t>(text);
    case ValueKind::UInt16:
        return FitsInteger<std::uint16_t>(text);
    case ValueKind::Int32:
        return FitsInteger<std::int32_t>(text);
    case ValueKind::UInt32:
        return FitsInteger<std::uint32_t>(text);
    case ValueKind::Int64:
        return FitsInteger<std::int64_t>(text);
    default:
        return FitsInteger<std::uint64_t>(text);
    }
}

// Up to 15 significant digits read back as the one double nearest them and
// its shortest text has those same digits (DBL_DIG); in the range where the
// invariant text uses no exponent, it is then this very text.
bool IsDoubleText(std::string_view text) noexcept {
    constexpr int kDigits = 15;
    std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    const int whole = WholeDigits(text, i);
    if (whole < 0 || whole > kDigits) {
        return false;
    }
    if (i == text.size()) {
        return true; // "0", "-0", "120"
    }
    if (text[i] != '.') {
        return false;
    }
    const std::size_t point = ++i;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
    }
    if (i != text.size() || i == point || text.back() == '0') {
        return false;
    }
    const int fraction = static_cast<int>(i - point);
    if (whole > 0) {
        return whole + fraction <= kDigits;
    }
    // 0.000ddd: at most three zeros (1E-04 and up), then the significant digits.
    int zeros = 0;
    while (text[point + static_cast<std::size_t>(zeros)] == '0') {
        ++zeros;
    }
    return zeros <= 3 && fraction - zeros <= kDigits;
}

bool IsDecimalText(std::string_view text) noexcept {
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t i = negative ? 1 : 0;
    const int whole = WholeDigits(text, i);
    if (whole < 0) {
        return false;
    }
    bool nonzero = whole > 0;
    if (i < text.size()) {
        if (text[i] != '.') {
            return false;
        }
        const std::size_t point = ++i;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            nonzero = nonzero || text[i] != '0';
        }
        if (i != text.size() || i == point) {
            return false;
        }
    }
    return nonzero || !negative;
}

template <typename T> DbValue ParseInteger(std::string_view text) {
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return DbValue(value);
}

} // namespace

bool KeepsNumberText(ValueKind kind) noexcept {
    return (kind >= ValueKind::SByte && kind <= ValueKind::UInt64) || kind == ValueKind::Double ||
           kind == ValueKind::Decimal;
}

bool IsInvariantNumberText(ValueKind kind, std::string_view text) noexcept {
    if (kind == ValueKind::Double) {
        return IsDoubleText(text);
    }
    if (kind == ValueKind::Decimal) {
        return IsDecimalText(text);
    }
    return IsIntegerText(kind, text);
}

DbValue ParseInvariantNumber(ValueKind kind, std::string_view text) {
    switch (kind) {
    case ValueKind::SByte:
        return ParseInteger<std::int8_t>(text);
    case ValueKind::Byte:
        return ParseInteger<std::uint8_t>(text);
    case ValueKind::Int16:
        return ParseInteger<std::int16_t>(text);
    case ValueKind::UInt16:
        return ParseInteger<std::uint16_t>(text);
    case ValueKind::Int32:
        return ParseInteger<std::int32_t>(text);
    case ValueKind::UInt32:
        return ParseInteger<std::uint32_t>(text);
    case ValueKind::Int64:
        return ParseInteger<std::int64_t>(text);
    case ValueKind::UInt64:
        return ParseInteger<std::uint64_t>(text);
    case ValueKind::Double: {
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return DbValue(value);
    }
    case ValueKind::Decimal:
        if (auto d = Decimal::Parse(text)) {
            return DbValue(std::move(*d));
        }
        break;
    default:
        break;
    }
    throw util::InvalidOperationError("\"" + std::string(text) + "\" is no " + std::string(ToText(kind)) + " text.");
}

} // namespace dorvane::core::data
