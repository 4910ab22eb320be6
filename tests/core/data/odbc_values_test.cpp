// The text forms the ODBC client parses itself: FreeTDS hands SQL Server's
// time and datetimeoffset over as text (no SQL Server runs here to fetch
// them), MariaDB's TIME runs past 24 hours and below zero.

#include "core/data/odbc/odbc_values.hpp"

#include <gtest/gtest.h>

using namespace dorvane::core::data::odbc_detail;
namespace util = dorvane::core::util;

namespace {

// Tick units of the parsed values. The expected fractions show that a second is 10,000,000 ticks:
// ".5" gives 5000000, and seven fraction digits are whole ticks.
constexpr std::int64_t H = util::kTicksPerHour;
constexpr std::int64_t M = util::kTicksPerMinute;
constexpr std::int64_t S = util::kTicksPerSecond;

// Ticks of a civil date and time with no offset applied. For example, Ticks(2020, 1, 2, 3, 4, 5)
// is the clock value that every offset case below expects, whatever its offset.
std::int64_t Ticks(int y, int mo, int d, int h, int mi, int s, std::int64_t fraction = 0) {
    util::CivilTime c;
    c.Year = y;
    c.Month = mo;
    c.Day = d;
    c.Hour = h;
    c.Minute = mi;
    c.Second = s;
    c.FractionTicks = fraction;
    return util::DateTime::FromCivil(c).Ticks;
}

} // namespace

// Accepted texts give a tick count, and nullopt marks texts the parser must reject. Fraction
// digits past the seventh are cut, not rounded: ".123456789" gives 1234567, not 1234568. A leading
// minus negates the whole value including the fraction, and a "d." prefix adds whole days.
TEST(OdbcValuesTest, TimeTexts) {
    const struct {
        const char* text;
        std::optional<std::int64_t> ticks;
    } cases[] = {
        {"12:34:56.1234567", 12 * H + 34 * M + 56 * S + 1234567}, // time(7) from FreeTDS
        {"00:00:00", 0},
        {"23:59:59.9999999", 23 * H + 59 * M + 59 * S + 9999999},
        {"12:34:56.5", 12 * H + 34 * M + 56 * S + 5000000},
        {"12:34:56.123456789", 12 * H + 34 * M + 56 * S + 1234567}, // beyond 100 ns: cut
        {"-838:59:59.5", -(838 * H + 59 * M + 59 * S + 5000000)},   // MariaDB's TIME range
        {"1.02:03:04", util::kTicksPerDay + 2 * H + 3 * M + 4 * S}, // the "c" form with days
        {"12:3:56", std::nullopt},
        {"12:34", std::nullopt},
        {"12:60:00", std::nullopt},
        {"12:34:56.", std::nullopt},
        {"12:34:56 ", std::nullopt},
        {"", std::nullopt},
        {"noon", std::nullopt},
    };
    for (const auto& tc : cases) {
        const auto got = ParseTimeText(tc.text);
        // The ASSERT comes first, so *tc.ticks is read only when both sides hold a value.
        // Streaming tc.text names the failing case.
        ASSERT_EQ(got.has_value(), tc.ticks.has_value()) << tc.text;
        if (got) {
            EXPECT_EQ(got->Ticks, *tc.ticks) << tc.text;
        }
    }
}

// The ticks stay the clock time written in the text, and the offset is kept apart in minutes:
// "-05:30" gives -330, "Z" gives 0 and "+0100" with no colon gives 60. An offset of +14:00 is
// accepted. An offset of +15:00, an impossible date, a missing offset and a date alone are all
// rejected.
TEST(OdbcValuesTest, DateTimeOffsetTexts) {
    const struct {
        const char* text;
        std::optional<std::int64_t> ticks;
        int offset;
    } cases[] = {
        {"2020-01-02 03:04:05.1234567 +01:00", Ticks(2020, 1, 2, 3, 4, 5, 1234567), 60}, // FreeTDS's form
        {"2020-01-02 03:04:05 -05:30", Ticks(2020, 1, 2, 3, 4, 5), -330},
        {"2020-01-02T03:04:05Z", Ticks(2020, 1, 2, 3, 4, 5), 0},
        {"2020-01-02 03:04:05+0100", Ticks(2020, 1, 2, 3, 4, 5), 60},
        {"0001-01-01 00:00:00.0000000 +14:00", 0, 840},
        {"2020-02-30 00:00:00 +00:00", std::nullopt, 0},
        {"2020-01-02 03:04:05 +15:00", std::nullopt, 0},
        {"2020-01-02 03:04:05", std::nullopt, 0},
        {"2020-01-02", std::nullopt, 0},
    };
    for (const auto& tc : cases) {
        const auto got = ParseDateTimeOffsetText(tc.text);
        ASSERT_EQ(got.has_value(), tc.ticks.has_value()) << tc.text;
        if (got) {
            // Ticks and offset are checked separately, so a parser that moved the clock time by
            // the offset fails here even if the instant is right.
            EXPECT_EQ(got->Ticks, *tc.ticks) << tc.text;
            EXPECT_EQ(got->OffsetMinutes, tc.offset) << tc.text;
        }
    }
}
