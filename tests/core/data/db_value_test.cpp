/*
 * These tests check how DbValue turns each stored kind into text. They also check that the text
 * ignores the process locale, that equality between values follows the documented rules, and that
 * Decimal parsing accepts only numbers. Conversion to double and typed access with Get are covered
 * as well. The helper Dec reports a failed parse as a test failure and falls back to a default
 * Decimal, so the remaining checks still run. The helper At builds a DateTime from civil fields,
 * with an optional fraction and kind.
 */
#include "core/data/db_value.hpp"
#include "core/util/errors.hpp"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using dorvane::core::data::Bytes;
using dorvane::core::data::DbValue;
using dorvane::core::data::Decimal;
using dorvane::core::data::ValueKind;
namespace util = dorvane::core::util;

namespace {

Decimal Dec(const char* text) {
    auto d = Decimal::Parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal());
}

util::DateTime At(int y, int mo, int d, int h, int mi, int s, std::int64_t fraction = 0,
                  util::DateTimeKind kind = util::DateTimeKind::Unspecified) {
    return util::DateTime::FromCivil(util::CivilTime{y, mo, d, h, mi, s, fraction}, kind);
}

struct TextCase {
    DbValue value;
    const char* text;
    ValueKind kind;
};

// Doubles and singles print their shortest form. From 1e15 upward they switch to exponent form,
// and small values such as 1e-5 also use it, each with at least a two-digit exponent. 0.0001 stays
// plain. Negative zero, NaN and infinity have their own words.
std::vector<TextCase> TextCases() {
    // The GUID prints in lower case, with no braces.
    const auto guid = util::Guid::Parse("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}").value();
    // Decimals keep their scale, so "1.50" stays "1.50", and a negative zero prints without its
    // sign. Exponent input comes out as plain digits: 25E-4 gives 0.0025. Bytes print as 0x
    // followed by upper-case hex. The DateTime text drops the fraction. Offsets are in minutes:
    // 150 gives +02:30. TimeSpan shows days only when there are any, plus seven fraction digits:
    // one day, two hours and 5 ticks gives 1.02:00:00.0000005.
    return {
        {DbValue(), "", ValueKind::Null},
        {DbValue(true), "True", ValueKind::Boolean},
        {DbValue(false), "False", ValueKind::Boolean},
        {DbValue(static_cast<std::int8_t>(-128)), "-128", ValueKind::SByte},
        {DbValue(static_cast<std::uint8_t>(255)), "255", ValueKind::Byte},
        {DbValue(static_cast<std::int16_t>(-7)), "-7", ValueKind::Int16},
        {DbValue(static_cast<std::uint16_t>(65535)), "65535", ValueKind::UInt16},
        {DbValue(-5), "-5", ValueKind::Int32},
        {DbValue(4000000000u), "4000000000", ValueKind::UInt32},
        {DbValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", ValueKind::Int64},
        {DbValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615", ValueKind::UInt64},
        {DbValue(1.5), "1.5", ValueKind::Double},
        {DbValue(0.1), "0.1", ValueKind::Double},
        {DbValue(1e15), "1E+15", ValueKind::Double},
        {DbValue(123456789012345.0), "123456789012345", ValueKind::Double},
        {DbValue(1e-5), "1E-05", ValueKind::Double},
        {DbValue(0.0001), "0.0001", ValueKind::Double},
        {DbValue(-0.0), "-0", ValueKind::Double},
        {DbValue(std::nan("")), "NaN", ValueKind::Double},
        {DbValue(-std::numeric_limits<double>::infinity()), "-Infinity", ValueKind::Double},
        {DbValue(0.1f), "0.1", ValueKind::Single},
        {DbValue(1e7f), "1E+07", ValueKind::Single},
        {DbValue(Dec("1.50")), "1.50", ValueKind::Decimal},
        {DbValue(Dec("-0.001")), "-0.001", ValueKind::Decimal},
        {DbValue(Dec("-0.00")), "0.00", ValueKind::Decimal},
        {DbValue(Dec("12345678901234567890123456789012.5")), "12345678901234567890123456789012.5",
         ValueKind::Decimal},
        {DbValue(Dec("1.5E3")), "1500", ValueKind::Decimal},
        {DbValue(Dec("25E-4")), "0.0025", ValueKind::Decimal},
        {DbValue("é\ttext"), "é\ttext", ValueKind::String},
        {DbValue(Bytes{0x00, 0xAB, 0x0f}), "0x00AB0F", ValueKind::Bytes},
        {DbValue(Bytes{}), "0x", ValueKind::Bytes},
        {DbValue(guid), "3f2504e0-4f89-11d3-9a0c-0305e82c3301", ValueKind::Guid},
        {DbValue(At(2024, 1, 2, 3, 4, 5, 5'000'000)), "01/02/2024 03:04:05", ValueKind::DateTime},
        {DbValue(util::DateTimeOffset{At(2024, 12, 31, 23, 0, 0).Ticks, 150}), "12/31/2024 23:00:00 +02:30",
         ValueKind::DateTimeOffset},
        {DbValue(util::DateTimeOffset{At(1, 1, 1, 0, 0, 0).Ticks + util::kTicksPerDay, -480}),
         "01/02/0001 00:00:00 -08:00", ValueKind::DateTimeOffset},
        {DbValue(util::TimeSpan{0}), "00:00:00", ValueKind::TimeSpan},
        {DbValue(util::TimeSpan{util::kTicksPerDay + 2 * util::kTicksPerHour + 5}), "1.02:00:00.0000005",
         ValueKind::TimeSpan},
        {DbValue(util::TimeSpan{-(90 * util::kTicksPerMinute + util::kTicksPerSecond / 2)}),
         "-01:30:00.5000000", ValueKind::TimeSpan},
        {DbValue(util::TimeSpan{std::numeric_limits<std::int64_t>::min()}), "-10675199.02:48:05.4775808",
         ValueKind::TimeSpan},
    };
}

} // namespace

TEST(DbValueTest, InvariantTextAndKindTable) {
    for (const auto& c : TextCases()) {
        EXPECT_EQ(c.value.ToString(), c.text) << c.text;
        EXPECT_EQ(c.value.Kind(), c.kind) << c.text;
    }
}

// QCoreApplication sets the process locale from the environment; the text of
// numbers must not follow it.
TEST(DbValueTest, TextIgnoresACommaLocale) {
    // The current locale is saved so it can be put back at the end.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (locale-gen de_DE.UTF-8)";
    }
    char probe[16];
    // Printing through snprintf shows whether the comma locale really took effect, before DbValue
    // is judged against it.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale switch did not take effect";
    EXPECT_EQ(DbValue(1.5).ToString(), "1.5");
    EXPECT_EQ(DbValue(1.5f).ToString(), "1.5");
    EXPECT_EQ(DbValue(Dec("1.50")).ToString(), "1.50");
    EXPECT_EQ(Dec("1.5").ToDouble(), 1.5);
    EXPECT_EQ(DbValue(1234567).ToString(), "1234567");
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(DbValueTest, EqualityFollowsDotNetValueRules) {
    const struct {
        DbValue a;
        DbValue b;
        bool same;
        const char* why;
    } cases[] = {
        {DbValue(), DbValue(), true, "two nulls"},
        {DbValue(), DbValue(""), false, "null and empty text"},
        {DbValue(1), DbValue(std::int64_t{1}), false, "kinds must match"},
        {DbValue(1.0), DbValue(1.0f), false, "double and single"},
        {DbValue(std::nan("")), DbValue(std::nan("1")), true, "NaN equals NaN"},
        {DbValue(0.0), DbValue(-0.0), true, "zero and negative zero"},
        {DbValue(Dec("1.50")), DbValue(Dec("1.5")), true, "decimals by value"},
        {DbValue(Dec("10")), DbValue(Dec("1")), false, "trailing whole zeros count"},
        {DbValue(Dec("0.000")), DbValue(Dec("-0")), true, "zeros of any scale and sign"},
        {DbValue(Dec("-2.0")), DbValue(Dec("2")), false, "sign"},
        {DbValue(At(2024, 1, 2, 3, 4, 5, 0, util::DateTimeKind::Utc)),
         DbValue(At(2024, 1, 2, 3, 4, 5, 0, util::DateTimeKind::Local)), true, "date-time kind is ignored"},
        {DbValue(util::DateTimeOffset{At(2024, 1, 2, 12, 0, 0).Ticks, 120}),
         DbValue(util::DateTimeOffset{At(2024, 1, 2, 10, 0, 0).Ticks, 0}), true,
         "offsets by their UTC instant"},
        {DbValue(Bytes{1, 2}), DbValue(Bytes{1, 2}), true, "bytes by content"},
        {DbValue(Bytes{1, 2}), DbValue(Bytes{1, 2, 0}), false, "bytes of another length"},
        {DbValue("a"), DbValue("A"), false, "text is ordinal"},
    };
    for (const auto& c : cases) {
        // Each pair is compared both ways, so equality must be symmetric.
        EXPECT_EQ(Same(c.a, c.b), c.same) << c.why;
        EXPECT_EQ(Same(c.b, c.a), c.same) << c.why << " (swapped)";
    }
}

TEST(DbValueTest, DecimalParseRefusesWhatIsNotANumber) {
    // Leading or trailing spaces, a comma separator, hex, NaN and an exponent too large to hold
    // are all refused.
    for (const char* bad :
         {"", "-", ".", "1.2.3", " 1", "1 ", "1e", "1e+", "0x10", "1,5", "1E999999999", "NaN"}) {
        EXPECT_FALSE(Decimal::Parse(bad).has_value()) << bad;
    }
    EXPECT_EQ(Dec(".5").ToString(), "0.5");
    EXPECT_EQ(Dec("5.").ToString(), "5");
    // A sign and leading zeros are dropped, but the trailing zero of the scale is kept.
    EXPECT_EQ(Dec("+007.10").ToString(), "7.10");
    EXPECT_EQ(Decimal::FromInt64(std::numeric_limits<std::int64_t>::min()).ToString(),
              "-9223372036854775808");
}

TEST(DbValueTest, ToDoubleAndTypedAccess) {
    EXPECT_EQ(DbValue(Dec("0.1")).ToDouble(), 0.1);
    // The largest 64-bit unsigned value converts to the nearest double.
    EXPECT_EQ(DbValue(std::numeric_limits<std::uint64_t>::max()).ToDouble(), 18446744073709551615.0);
    // Text and booleans give no double at all; they are not parsed or converted.
    EXPECT_FALSE(DbValue("1").ToDouble().has_value());
    EXPECT_FALSE(DbValue(true).ToDouble().has_value());
    EXPECT_EQ(DbValue("x").Get<std::string>(), "x");
    // Get with a type that differs from the stored kind throws rather than converting.
    EXPECT_THROW((void)DbValue(1).Get<std::string>(), util::InvalidOperationError);
}
