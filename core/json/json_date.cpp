/*
 * Formats DateTime values as ISO 8601 text and parses that text back. Formatting writes the civil
 * fields, trims trailing zeros from the fraction, and then adds "Z" for UTC, a numeric offset for
 * local time, or nothing for an unspecified kind. Parsing moves a Cursor strictly through date,
 * optional time, seconds, fraction and zone, and rejects trailing text. A parsed offset is turned
 * into a UTC instant and then into this machine's local time, with the local offsets taken from
 * localtime_r and mktime through tm_gmtoff.
 */
#include "core/json/json_date.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <ctime>
#include <optional>

namespace dorvane::core::json {

namespace {

using util::DateTime;
using util::DateTimeKind;

// Rounds toward negative infinity. For FloorDiv(-7, 2), a / b is -3 and the remainder is -1, so
// the result is -4. A tick just before the Unix epoch therefore maps to second -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Offset of local time from UTC, in seconds, at a UTC instant.
long OffsetAtUtc(std::int64_t utc_ticks) {
    const std::time_t t =
        static_cast<std::time_t>(FloorDiv(utc_ticks - util::kUnixEpochTicks, util::kTicksPerSecond));
    std::tm tm{};
    // If the instant cannot be converted, the offset is treated as 0, which is UTC.
    if (localtime_r(&t, &tm) == nullptr) {
        return 0;
    }
    return tm.tm_gmtoff;
}

// Offset of local time from UTC, in seconds, for a local clock time. For a
// clock time that occurs twice (autumn), mktime picks one of the two.
long OffsetAtLocal(std::int64_t local_ticks) {
    const util::CivilTime c = DateTime{local_ticks, DateTimeKind::Local}.ToCivil();
    std::tm tm{};
    tm.tm_year = c.Year - 1900;
    tm.tm_mon = c.Month - 1;
    tm.tm_mday = c.Day;
    tm.tm_hour = c.Hour;
    tm.tm_min = c.Minute;
    tm.tm_sec = c.Second;
    // -1 lets mktime decide whether daylight saving applies at that clock time.
    tm.tm_isdst = -1;
    std::mktime(&tm); // fills tm_gmtoff; on failure it stays 0
    return tm.tm_gmtoff;
}

void AppendDigits(std::string& out, std::int64_t value, int width) {
    // Pads only up to width and never cuts, so (7, 2) gives "07" and (12345, 4) gives "12345".
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

class Cursor {
public:
    explicit Cursor(std::string_view t) : t_(t) {}
    bool AtEnd() const noexcept { return i_ == t_.size(); }
    bool Take(char c) noexcept {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Returns '\0' at the end, so the sign checks below fail cleanly on input that is too short.
    char Peek() const noexcept { return i_ < t_.size() ? t_[i_] : '\0'; }
    // Exactly n digits.
    std::optional<int> Digits(int n) noexcept {
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') {
                return std::nullopt;
            }
            v = v * 10 + (t_[i_++] - '0');
        }
        return v;
    }
    // 1 to 16 digits as 100-ns ticks; digits past the seventh are cut.
    std::optional<std::int64_t> Fraction() noexcept {
        // ".5" gives 5 padded to 5000000 ticks. ".12345678" keeps 1234567, and its eighth digit is
        // dropped without rounding.
        std::int64_t ticks = 0;
        int count = 0;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
            if (count < 7) {
                ticks = ticks * 10 + (t_[i_] - '0');
            }
            ++count;
            ++i_;
        }
        if (count == 0 || count > 16) {
            return std::nullopt;
        }
        for (int k = count; k < 7; ++k) {
            ticks *= 10;
        }
        return ticks;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
};

[[noreturn]] void Invalid(std::string_view text) {
    throw util::JsonError("The JSON value '" + util::SanitizeUtf8(text.substr(0, 64)) +
                          "' is not a valid ISO 8601 date.");
}

} // namespace

std::string FormatIsoDateTime(const DateTime& value) {
    const util::CivilTime c = value.ToCivil();
    std::string out;
    // The longest form is 19 characters for date and time, 8 for "." and a seven-digit fraction,
    // and 6 for "+hh:mm", which makes 33.
    out.reserve(33);
    AppendDigits(out, c.Year, 4);
    out.push_back('-');
    AppendDigits(out, c.Month, 2);
    out.push_back('-');
    AppendDigits(out, c.Day, 2);
    out.push_back('T');
    AppendDigits(out, c.Hour, 2);
    out.push_back(':');
    AppendDigits(out, c.Minute, 2);
    out.push_back(':');
    AppendDigits(out, c.Second, 2);
    if (c.FractionTicks != 0) {
        std::string fraction;
        AppendDigits(fraction, c.FractionTicks, 7);
        // Trimming stops at the last nonzero digit, so 1500000 ticks give ".15" and 50 ticks give
        // ".000005".
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        out.push_back('.');
        out += fraction;
    }
    if (value.Kind == DateTimeKind::Utc) {
        out.push_back('Z');
    } else if (value.Kind == DateTimeKind::Local) {
        // An offset of -18000 seconds is -300 minutes and writes "-05:00"; 19800 seconds is 330
        // minutes and writes "+05:30".
        const long offset_minutes = OffsetAtLocal(value.Ticks) / 60;
        const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        out.push_back(offset_minutes < 0 ? '-' : '+');
        AppendDigits(out, magnitude / 60, 2);
        out.push_back(':');
        AppendDigits(out, magnitude % 60, 2);
    }
    return out;
}

DateTime ParseIsoDateTime(std::string_view text) {
    Cursor cur(text);
    util::CivilTime c;
    const auto year = cur.Digits(4);
    // Each part needs its exact digit count, so a year of three digits or a one-digit month fails.
    if (!year || !cur.Take('-')) {
        Invalid(text);
    }
    const auto month = cur.Digits(2);
    if (!month || !cur.Take('-')) {
        Invalid(text);
    }
    const auto day = cur.Digits(2);
    if (!day) {
        Invalid(text);
    }
    c.Year = *year;
    c.Month = *month;
    c.Day = *day;
    DateTimeKind kind = DateTimeKind::Unspecified;
    std::int64_t offset_ticks = 0;
    // A date alone is accepted and keeps the Unspecified kind. A zone is read only after a time,
    // so a date followed by "Z" fails the end check.
    if (cur.Take('T')) {
        const auto hour = cur.Digits(2);
        if (!hour || !cur.Take(':')) {
            Invalid(text);
        }
        const auto minute = cur.Digits(2);
        if (!minute) {
            Invalid(text);
        }
        c.Hour = *hour;
        c.Minute = *minute;
        if (cur.Take(':')) {
            const auto second = cur.Digits(2);
            if (!second) {
                Invalid(text);
            }
            c.Second = *second;
            if (cur.Take('.')) {
                const auto fraction = cur.Fraction();
                if (!fraction) {
                    Invalid(text);
                }
                c.FractionTicks = *fraction;
            }
        }
        if (cur.Take('Z')) {
            kind = DateTimeKind::Utc;
        } else if (cur.Peek() == '+' || cur.Peek() == '-') {
            const bool negative = cur.Peek() == '-';
            // Consumes the sign just peeked.
            cur.Take(cur.Peek());
            const auto oh = cur.Digits(2);
            if (!oh || !cur.Take(':')) {
                Invalid(text);
            }
            const auto om = cur.Digits(2);
            // Offsets up to 14 hours and 59 minutes are allowed.
            if (!om || *oh > 14 || *om > 59) {
                Invalid(text);
            }
            offset_ticks = (*oh * 60 + *om) * util::kTicksPerMinute * (negative ? -1 : 1);
            kind = DateTimeKind::Local;
        }
    }
    // Trailing characters are rejected, and so are fields out of range, such as hour 24 or a
    // thirteenth month.
    if (!cur.AtEnd() || !DateTime::IsValidCivil(c)) {
        Invalid(text);
    }
    const DateTime clock = DateTime::FromCivil(c);
    if (kind != DateTimeKind::Local) {
        return DateTime{clock.Ticks, kind};
    }
    // An offset names an instant; it is kept as local time of this machine.
    const std::int64_t utc = clock.Ticks - offset_ticks;
    // 12:00+02:00 is 10:00 UTC; the result must fit DateTime's tick range both here and after the
    // local shift below.
    if (utc < DateTime::kMinTicks || utc > DateTime::kMaxTicks) {
        Invalid(text);
    }
    // The local offset is taken at the UTC instant. On a machine at UTC-5, 10:00 UTC becomes 05:00
    // Local.
    const std::int64_t local = utc + static_cast<std::int64_t>(OffsetAtUtc(utc)) * util::kTicksPerSecond;
    if (local < DateTime::kMinTicks || local > DateTime::kMaxTicks) {
        Invalid(text);
    }
    return DateTime{local, DateTimeKind::Local};
}

} // namespace dorvane::core::json
