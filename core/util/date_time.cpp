#include "core/util/date_time.hpp"

#include "core/util/errors.hpp"

#include <chrono>

namespace dorvane::core::util {

namespace {
// Days since 0001-01-01 for a proleptic Gregorian date.
std::int64_t DaysFromCivil(int y, int m, int d) noexcept {
    static constexpr int kCumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t yy = y - 1;
    std::int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400 + kCumulative[m - 1] + (d - 1);
    if (m > 2 && IsLeapYear(y)) {
        ++days;
    }
    return days;
}
} // namespace

bool IsLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) {
        return 29;
    }
    return kDays[month - 1];
}

DateTime DateTime::UtcNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return DateTime{kUnixEpochTicks + ticks, DateTimeKind::Utc};
}

bool DateTime::IsValidCivil(const CivilTime& c) noexcept {
    return c.Year >= 1 && c.Year <= 9999 && c.Month >= 1 && c.Month <= 12 && c.Day >= 1 &&
           c.Day <= DaysInMonth(c.Year, c.Month) && c.Hour >= 0 && c.Hour <= 23 && c.Minute >= 0 &&
           c.Minute <= 59 && c.Second >= 0 && c.Second <= 59 && c.FractionTicks >= 0 &&
           c.FractionTicks < kTicksPerSecond;
}

DateTime DateTime::FromCivil(const CivilTime& c, DateTimeKind kind) {
    if (!IsValidCivil(c)) {
        throw ArgumentError("Year, Month, and Day parameters describe an un-representable DateTime.");
    }
    const std::int64_t ticks = DaysFromCivil(c.Year, c.Month, c.Day) * kTicksPerDay + c.Hour * kTicksPerHour +
                               c.Minute * kTicksPerMinute + c.Second * kTicksPerSecond + c.FractionTicks;
    return DateTime{ticks, kind};
}

CivilTime DateTime::ToCivil() const noexcept {
    CivilTime c;
    std::int64_t days = Ticks / kTicksPerDay;
    std::int64_t rest = Ticks % kTicksPerDay;
    c.Hour = static_cast<int>(rest / kTicksPerHour);
    rest %= kTicksPerHour;
    c.Minute = static_cast<int>(rest / kTicksPerMinute);
    rest %= kTicksPerMinute;
    c.Second = static_cast<int>(rest / kTicksPerSecond);
    c.FractionTicks = rest % kTicksPerSecond;

    // 400-year cycles of 146097 days, then centuries, 4-year cycles and years.
    const std::int64_t n400 = days / 146097;
    days %= 146097;
    std::int64_t n100 = days / 36524;
    if (n100 == 4) {
        n100 = 3;
    }
    days -= n100 * 36524;
    const std::int64_t n4 = days / 1461;
    days %= 1461;
    std::int64_t n1 = days / 365;
    if (n1 == 4) {
        n1 = 3;
    }
    days -= n1 * 365;
    c.Year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
    int month = 1;
    while (days >= DaysInMonth(c.Year, month)) {
        days -= DaysInMonth(c.Year, month);
        ++month;
    }
    c.Month = month;
    c.Day = static_cast<int>(days) + 1;
    return c;
}

} // namespace dorvane::core::util
