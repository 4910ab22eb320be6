#pragma once
// Calendar values with .NET's model: 100-ns ticks since 0001-01-01 00:00:00
// (proleptic Gregorian). Text forms live with the code that writes them.

#include <compare>
#include <cstdint>

namespace dorvane::core::util {

enum class DateTimeKind : std::uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;
inline constexpr std::int64_t kTicksPerDay = 24 * kTicksPerHour;
// Ticks of 1970-01-01T00:00:00.
inline constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;

struct CivilTime {
    int Year = 1;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    std::int64_t FractionTicks = 0; // 0 .. 9,999,999
};

struct TimeSpan {
    std::int64_t Ticks = 0;
    friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
    friend auto operator<=>(const TimeSpan&, const TimeSpan&) = default;
};

struct DateTime {
    static constexpr std::int64_t kMinTicks = 0;
    static constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999; // 9999-12-31T23:59:59.9999999

    std::int64_t Ticks = 0;
    DateTimeKind Kind = DateTimeKind::Unspecified;

    static DateTime UtcNow();
    // Throws ArgumentError when a field is out of range.
    static DateTime FromCivil(const CivilTime& c, DateTimeKind kind = DateTimeKind::Unspecified);
    static bool IsValidCivil(const CivilTime& c) noexcept;
    CivilTime ToCivil() const noexcept;

    // Equality compares the instant on the clock only; the kind is ignored, as in .NET.
    friend bool operator==(const DateTime& a, const DateTime& b) noexcept { return a.Ticks == b.Ticks; }
    friend auto operator<=>(const DateTime& a, const DateTime& b) noexcept { return a.Ticks <=> b.Ticks; }
};

struct DateTimeOffset {
    std::int64_t Ticks = 0;          // clock time at the offset
    std::int32_t OffsetMinutes = 0;  // -840 .. 840
    std::int64_t UtcTicks() const noexcept { return Ticks - OffsetMinutes * kTicksPerMinute; }
    // Compared by the UTC instant, as in .NET.
    friend bool operator==(const DateTimeOffset& a, const DateTimeOffset& b) noexcept {
        return a.UtcTicks() == b.UtcTicks();
    }
};

bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;

} // namespace dorvane::core::util
