// Edited cell text to a typed value, by the column's value kind.

#include "core/editing/result_edit_session.hpp"
#include "core/util/errors.hpp"
#include "core/util/guid.hpp"
#include "core/util/number_text.hpp"
#include "core/util/text.hpp"

#include <charconv>
#include <limits>

namespace dorvane::core::editing {

using data::DbValue;
using data::ValueKind;

namespace {

[[noreturn]] void Bad(std::string_view what, std::string_view text) {
    throw util::FormatError("The text '" + std::string(text) + "' is not a valid " + std::string(what) + ".");
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole number with an optional sign. Digits that do not fit are an
// overflow, not a format error.
template <typename T> T ParseInteger(std::string_view text, std::string_view what) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (!AllDigits(s)) Bad(what, text);
    auto overflow = [&]() -> T {
        throw util::OverflowError("Value was either too large or too small for " + std::string(what) + ".");
    };
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || ptr != s.data() + s.size()) return overflow();
    if (negative) {
        if (magnitude == 0) return T{0};
        if constexpr (std::is_unsigned_v<T>) return overflow();
        else {
            const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
            if (magnitude > limit) return overflow();
            return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
        }
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return overflow();
    return static_cast<T>(magnitude);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

data::Bytes ParseBytes(std::string_view text) {
    std::string_view s = text;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.size() % 2 != 0) Bad("hexadecimal byte string", text);
    data::Bytes out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) Bad("hexadecimal byte string", text);
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// A fixed-width run of digits at pos; advances pos.
bool Digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max, int& out) {
    std::size_t n = 0;
    int v = 0;
    while (pos + n < s.size() && n < max && s[pos + n] >= '0' && s[pos + n] <= '9') v = v * 10 + (s[pos + n++] - '0');
    if (n < min) return false;
    pos += n;
    out = v;
    return true;
}

bool Take(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "." and 1 to 7 fraction digits, as ticks.
bool Fraction(std::string_view s, std::size_t& pos, std::int64_t& ticks) {
    ticks = 0;
    if (!Take(s, pos, '.')) return true;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < 7) {
        ticks = ticks * 10 + (s[pos++] - '0');
        ++n;
    }
    if (n == 0) return false;
    for (; n < 7; ++n) ticks *= 10;
    return true;
}

// "yyyy-MM-dd[( |T)HH:mm[:ss[.fffffff]]]" or "M/d/yyyy[ H:mm[:ss[.fffffff]]]";
// pos ends where the text stops matching.
bool ParseCivil(std::string_view s, std::size_t& pos, util::CivilTime& c) {
    int a = 0, b = 0, y = 0;
    if (!Digits(s, pos, 1, 4, a)) return false;
    if (Take(s, pos, '-')) {
        if (!Digits(s, pos, 1, 2, b) || !Take(s, pos, '-') || !Digits(s, pos, 1, 2, y)) return false;
        c.Year = a, c.Month = b, c.Day = y;
    } else if (Take(s, pos, '/')) {
        if (!Digits(s, pos, 1, 2, b) || !Take(s, pos, '/') || !Digits(s, pos, 4, 4, y)) return false;
        c.Month = a, c.Day = b, c.Year = y;
    } else {
        return false;
    }
    const auto mark = pos;
    if (Take(s, pos, ' ') || Take(s, pos, 'T')) {
        int h = 0, m = 0, sec = 0;
        if (!Digits(s, pos, 1, 2, h) || !Take(s, pos, ':') || !Digits(s, pos, 2, 2, m)) {
            pos = mark;
            return util::DateTime::IsValidCivil(c);
        }
        c.Hour = h, c.Minute = m;
        if (Take(s, pos, ':')) {
            if (!Digits(s, pos, 2, 2, sec) || !Fraction(s, pos, c.FractionTicks)) return false;
            c.Second = sec;
        }
    }
    return util::DateTime::IsValidCivil(c);
}

util::DateTime ParseDateTime(std::string_view text) {
    std::size_t pos = 0;
    util::CivilTime c;
    if (!ParseCivil(text, pos, c) || pos != text.size()) Bad("date and time", text);
    return util::DateTime::FromCivil(c);
}

util::DateTimeOffset ParseDateTimeOffset(std::string_view text) {
    std::size_t pos = 0;
    util::CivilTime c;
    if (!ParseCivil(text, pos, c)) Bad("date and time with offset", text);
    int offset = 0;
    Take(text, pos, ' ');
    if (Take(text, pos, 'Z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos++] == '-' ? -1 : 1;
        int h = 0, m = 0;
        if (!Digits(text, pos, 1, 2, h) || !Take(text, pos, ':') || !Digits(text, pos, 2, 2, m) || h > 14 ||
            m > 59 || h * 60 + m > 840)
            Bad("date and time with offset", text);
        offset = sign * (h * 60 + m);
    }
    if (pos != text.size()) Bad("date and time with offset", text);
    return {util::DateTime::FromCivil(c).Ticks, offset};
}

// "[-]d", "[-][d.]hh:mm[:ss[.fffffff]]".
util::TimeSpan ParseTimeSpan(std::string_view text) {
    std::size_t pos = 0;
    const bool negative = Take(text, pos, '-');
    std::int64_t days = 0;
    int first = 0;
    if (!Digits(text, pos, 1, 8, first)) Bad("time span", text);
    if (pos == text.size()) {
        const auto ticks = first * util::kTicksPerDay;
        return {negative ? -ticks : ticks};
    }
    int h = first, m = 0, sec = 0;
    if (Take(text, pos, '.')) {
        days = first;
        if (!Digits(text, pos, 1, 2, h)) Bad("time span", text);
    }
    std::int64_t fraction = 0;
    if (!Take(text, pos, ':') || !Digits(text, pos, 1, 2, m)) Bad("time span", text);
    if (Take(text, pos, ':') && (!Digits(text, pos, 1, 2, sec) || !Fraction(text, pos, fraction)))
        Bad("time span", text);
    if (pos != text.size() || h > 23 || m > 59 || sec > 59) Bad("time span", text);
    const auto ticks = days * util::kTicksPerDay + h * util::kTicksPerHour + m * util::kTicksPerMinute +
                       sec * util::kTicksPerSecond + fraction;
    return {negative ? -ticks : ticks};
}

double ParseFloating(std::string_view text, std::string_view what) {
    std::string_view s = text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (const auto v = util::ParseDouble(s)) return *v;
    Bad(what, text);
}

} // namespace

DbValue ResultEditSession::ParseValue(const std::optional<std::string>& text, std::optional<ValueKind> type,
                                      const DbValue& current) {
    if (!text) return {};
    ValueKind kind = type.value_or(ValueKind::Object);
    if (kind == ValueKind::Object || kind == ValueKind::Null)
        kind = current.IsNull() ? ValueKind::String : current.Kind();
    if (kind == ValueKind::String) return DbValue(*text);
    if (text->empty()) return {};
    const std::string t = util::Trim(*text);
    switch (kind) {
    case ValueKind::Boolean:
        if (t == "1" || EqualsIgnoreCase(t, "true")) return DbValue(true);
        if (t == "0" || EqualsIgnoreCase(t, "false")) return DbValue(false);
        Bad("boolean", t);
    case ValueKind::Guid:
        if (const auto g = util::Guid::Parse(t)) return DbValue(*g);
        Bad("GUID", t);
    case ValueKind::Bytes: return DbValue(ParseBytes(t));
    case ValueKind::SByte: return DbValue(ParseInteger<std::int8_t>(t, "SByte"));
    case ValueKind::Byte: return DbValue(ParseInteger<std::uint8_t>(t, "Byte"));
    case ValueKind::Int16: return DbValue(ParseInteger<std::int16_t>(t, "Int16"));
    case ValueKind::UInt16: return DbValue(ParseInteger<std::uint16_t>(t, "UInt16"));
    case ValueKind::Int32: return DbValue(ParseInteger<std::int32_t>(t, "Int32"));
    case ValueKind::UInt32: return DbValue(ParseInteger<std::uint32_t>(t, "UInt32"));
    case ValueKind::Int64: return DbValue(ParseInteger<std::int64_t>(t, "Int64"));
    case ValueKind::UInt64: return DbValue(ParseInteger<std::uint64_t>(t, "UInt64"));
    case ValueKind::Double: return DbValue(ParseFloating(t, "Double"));
    case ValueKind::Single: {
        const double d = ParseFloating(t, "Single");
        return DbValue(static_cast<float>(d));
    }
    case ValueKind::Decimal: {
        std::string_view s = t;
        if (!s.empty() && s[0] == '+') s.remove_prefix(1);
        if (const auto d = data::Decimal::Parse(s)) return DbValue(*d);
        Bad("Decimal", t);
    }
    case ValueKind::DateTime: return DbValue(ParseDateTime(t));
    case ValueKind::DateTimeOffset: return DbValue(ParseDateTimeOffset(t));
    case ValueKind::TimeSpan: return DbValue(ParseTimeSpan(t));
    default: return DbValue(*text);
    }
}

} // namespace dorvane::core::editing
