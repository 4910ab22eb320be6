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

// The separator ("." unless told) and 1 to 7 fraction digits, as ticks;
// nothing at all is no fraction.
bool Fraction(std::string_view s, std::size_t& pos, std::int64_t& ticks, std::string_view separator = ".") {
    ticks = 0;
    if (s.substr(pos, separator.size()) != separator) return true;
    pos += separator.size();
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < 7) {
        ticks = ticks * 10 + (s[pos++] - '0');
        ++n;
    }
    if (n == 0) return false;
    for (; n < 7; ++n) ticks *= 10;
    return true;
}

bool TakeText(std::string_view s, std::size_t& pos, std::string_view word) {
    if (word.empty() || s.size() - pos < word.size()) return false;
    if (s.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
}

bool TakeWordIgnoreCase(std::string_view s, std::size_t& pos, std::string_view word) {
    if (word.empty() || s.size() - pos < word.size()) return false;
    if (!util::EqualsOrdinalIgnoreCase(s.substr(pos, word.size()), word)) return false;
    // A whole word only: "Mar" is not the start of "Marx".
    const auto next = pos + word.size();
    if (next < s.size()) {
        const char c = s[next];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    pos = next;
    return true;
}

void SkipBlanks(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// A month name of the culture, full or abbreviated (with an optional "."
// after the abbreviation), as 1 to 12.
bool TakeMonthName(std::string_view s, std::size_t& pos, const util::Culture& culture, int& month) {
    for (int pass = 0; pass < 2; ++pass) {
        const auto& names = pass == 0 ? culture.MonthNames : culture.AbbreviatedMonthNames;
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto name = std::string_view(names[i]);
            if (pass == 1 && !name.empty() && name.back() == '.') name.remove_suffix(1);
            if (TakeWordIgnoreCase(s, pos, name)) {
                if (pass == 1) Take(s, pos, '.');
                month = static_cast<int>(i) + 1;
                return true;
            }
        }
    }
    return false;
}

// A year of four digits, or of one or two (49 means 2049, 50 means 1950).
bool TakeYear(std::string_view s, std::size_t& pos, int& year) {
    const auto start = pos;
    if (!Digits(s, pos, 1, 4, year)) return false;
    const auto n = pos - start;
    if (n == 3) return false;
    if (n <= 2) year += year < 50 ? 2000 : 1900;
    return true;
}

// The date part: ISO "yyyy-MM-dd" (also "yyyy/MM/dd"), the culture's
// numeric form in its order and with its separator, or a form with a month
// name ("2 January 2024", "January 2, 2024", "16. Dezember 2026").
bool ParseDatePart(std::string_view s, std::size_t& pos, const util::Culture& culture, util::CivilTime& c) {
    int first = 0;
    if (TakeMonthName(s, pos, culture, c.Month)) {
        SkipBlanks(s, pos);
        if (!Digits(s, pos, 1, 2, c.Day)) return false;
        Take(s, pos, ',');
        SkipBlanks(s, pos);
        return TakeYear(s, pos, c.Year);
    }
    const auto start = pos;
    if (!Digits(s, pos, 1, 4, first)) return false;
    if (pos - start == 4) {
        // The year first.
        std::size_t p = pos;
        if (Take(s, p, '-') || Take(s, p, '/') || TakeText(s, p, culture.DateSeparator)) {
            const std::string_view separator = s.substr(pos, p - pos);
            pos = p;
            if (!Digits(s, pos, 1, 2, c.Month)) return false;
            if (!(TakeText(s, pos, separator) || TakeText(s, pos, culture.DateSeparator))) return false;
            SkipBlanks(s, pos);
            c.Year = first;
            return Digits(s, pos, 1, 2, c.Day);
        }
        return false;
    }
    std::size_t p = pos;
    if (TakeText(s, p, culture.DateSeparator)) {
        SkipBlanks(s, p);
        int second = 0;
        if (Digits(s, p, 1, 2, second)) {
            if (!TakeText(s, p, culture.DateSeparator)) return false;
            SkipBlanks(s, p);
            pos = p;
            if (culture.Order == util::DateOrder::DayMonthYear) {
                c.Day = first, c.Month = second;
            } else if (culture.Order == util::DateOrder::MonthDayYear) {
                c.Month = first, c.Day = second;
            } else {
                return false;
            }
            return TakeYear(s, pos, c.Year);
        }
    }
    // The day, then the month by name.
    p = pos;
    Take(s, p, '.');
    TakeText(s, p, culture.DateSeparator);
    SkipBlanks(s, p);
    if (!TakeMonthName(s, p, culture, c.Month)) return false;
    if (!TakeText(s, p, culture.DateSeparator)) SkipBlanks(s, p);
    if (!TakeYear(s, p, c.Year)) return false;
    pos = p;
    c.Day = first;
    return true;
}

// "H:mm[:ss[.fffffff]]" with the culture's time separator and an optional
// AM/PM word after it.
bool ParseTimePart(std::string_view s, std::size_t& pos, const util::Culture& culture, util::CivilTime& c) {
    int h = 0, m = 0, sec = 0;
    const std::string_view colon =
        culture.TimeSeparator.empty() ? std::string_view(":") : std::string_view(culture.TimeSeparator);
    if (!Digits(s, pos, 1, 2, h) || !TakeText(s, pos, colon) || !Digits(s, pos, 2, 2, m)) return false;
    if (TakeText(s, pos, colon)) {
        if (!Digits(s, pos, 2, 2, sec)) return false;
        // The fraction after "." or after the culture's own separator.
        const bool own = culture.DecimalSeparator != "." &&
                         s.substr(pos, culture.DecimalSeparator.size()) == culture.DecimalSeparator;
        if (!Fraction(s, pos, c.FractionTicks, own ? std::string_view(culture.DecimalSeparator) : ".")) return false;
    }
    const auto before_word = pos;
    SkipBlanks(s, pos);
    const bool am = TakeWordIgnoreCase(s, pos, culture.AmDesignator);
    const bool pm = !am && TakeWordIgnoreCase(s, pos, culture.PmDesignator);
    if (am || pm) {
        if (h < 1 || h > 12) return false;
        h = h % 12 + (pm ? 12 : 0);
    } else {
        pos = before_word;
    }
    c.Hour = h, c.Minute = m, c.Second = sec;
    return h <= 23 && m <= 59 && sec <= 59;
}

// A date, optionally followed by " " or "T" and a time; pos ends where the
// text stops matching.
bool ParseCivil(std::string_view s, std::size_t& pos, const util::Culture& culture, util::CivilTime& c) {
    if (!ParseDatePart(s, pos, culture, c)) return false;
    const auto mark = pos;
    if (Take(s, pos, 'T') || (Take(s, pos, ' ') || Take(s, pos, ','))) {
        SkipBlanks(s, pos);
        util::CivilTime t = c;
        if (ParseTimePart(s, pos, culture, t)) {
            c = t;
        } else {
            pos = mark;
        }
    }
    return util::DateTime::IsValidCivil(c);
}

// "Z" or "+hh[:mm]" / "-hh[:mm]" after the date and time, blanks before it
// allowed; false when the text has none there.
bool TakeOffset(std::string_view text, std::size_t& pos, int& minutes, const char* what) {
    auto p = pos;
    SkipBlanks(text, p);
    if (Take(text, p, 'Z')) {
        minutes = 0;
    } else if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        const int sign = text[p++] == '-' ? -1 : 1;
        int h = 0, m = 0;
        if (!Digits(text, p, 1, 2, h) || (Take(text, p, ':') && !Digits(text, p, 2, 2, m)) || h > 14 || m > 59 ||
            h * 60 + m > 840)
            Bad(what, text);
        minutes = sign * (h * 60 + m);
    } else {
        return false;
    }
    pos = p;
    return true;
}

// A zone after the time ("2024-01-02T03:04:05Z", "…05.5+02:00") gives the
// instant it names, in UTC.
util::DateTime ParseDateTime(std::string_view text, const util::Culture& culture) {
    std::size_t pos = 0;
    util::CivilTime c;
    if (!ParseCivil(text, pos, culture, c)) Bad("date and time", text);
    int offset = 0;
    const bool zoned = TakeOffset(text, pos, offset, "date and time");
    if (pos != text.size()) Bad("date and time", text);
    if (!zoned) return util::DateTime::FromCivil(c);
    const auto ticks = util::DateTime::FromCivil(c).Ticks - offset * util::kTicksPerMinute;
    if (ticks < util::DateTime::kMinTicks || ticks > util::DateTime::kMaxTicks) Bad("date and time", text);
    return {ticks, util::DateTimeKind::Utc};
}

util::DateTimeOffset ParseDateTimeOffset(std::string_view text, const util::Culture& culture) {
    std::size_t pos = 0;
    util::CivilTime c;
    if (!ParseCivil(text, pos, culture, c)) Bad("date and time with offset", text);
    int offset = 0;
    TakeOffset(text, pos, offset, "date and time with offset");
    if (pos != text.size()) Bad("date and time with offset", text);
    return {util::DateTime::FromCivil(c).Ticks, offset};
}

// Read under the invariant culture first, then under the user's, as the
// grid's own text (always invariant) and what the user types both count.
template <typename F> auto InvariantThenCulture(std::string_view text, const util::Culture& culture, F parse) {
    try {
        return parse(text, util::Culture::Invariant());
    } catch (const util::FormatError&) {
        if (culture == util::Culture::Invariant()) throw;
    }
    return parse(text, culture);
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

data::Decimal ParseDecimal(std::string_view text) {
    std::string_view s = text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (auto d = data::Decimal::Parse(s)) return std::move(*d);
    Bad("Decimal", text);
}

// A number typed with the culture's decimal separator ("1,5" in German)
// read as the invariant text it stands for. Numbers carry no group
// separators, so a text holding "." cannot be such a number.
template <typename F> auto NumberIn(std::string_view text, const util::Culture& culture, F parse) {
    try {
        return parse(text);
    } catch (const util::FormatError&) {
        const std::string& separator = culture.DecimalSeparator;
        if (separator.empty() || separator == "." || text.find('.') != std::string_view::npos) throw;
        std::string dotted;
        for (std::size_t pos = 0; pos < text.size();) {
            if (text.substr(pos, separator.size()) == separator) {
                dotted += '.';
                pos += separator.size();
            } else {
                dotted += text[pos++];
            }
        }
        try {
            return parse(dotted);
        } catch (const util::FormatError&) {
        }
        throw;
    }
}

} // namespace

DbValue ResultEditSession::ParseValue(const std::optional<std::string>& text, std::optional<ValueKind> type,
                                      const DbValue& current, const util::Culture& culture) {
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
    case ValueKind::Double:
        return DbValue(NumberIn(t, culture, [](std::string_view s) { return ParseFloating(s, "Double"); }));
    case ValueKind::Single: {
        const double d = NumberIn(t, culture, [](std::string_view s) { return ParseFloating(s, "Single"); });
        return DbValue(static_cast<float>(d));
    }
    case ValueKind::Decimal: return DbValue(NumberIn(t, culture, ParseDecimal));
    case ValueKind::DateTime: return DbValue(InvariantThenCulture(t, culture, ParseDateTime));
    case ValueKind::DateTimeOffset: return DbValue(InvariantThenCulture(t, culture, ParseDateTimeOffset));
    case ValueKind::TimeSpan: return DbValue(ParseTimeSpan(t));
    default: return DbValue(*text);
    }
}

} // namespace dorvane::core::editing
