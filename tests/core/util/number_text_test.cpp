/*
 * Pins the invariant text of numbers: FormatDouble and FormatSingle give the shortest digits that
 * read back to the same value, in fixed or E layout, with fixed spellings for signed zero, NaN and
 * the infinities. Formatting and parsing both ignore the process locale. ParseInt32, ParseUInt64
 * and ParseDouble return an empty optional unless the whole text is one number in range.
 */
#include "core/util/number_text.hpp"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace util = dorvane::core::util;

TEST(NumberTextTest, DoublesUseShortestRoundTripWithDotNetLayout) {
    struct Case {
        double value;
        const char* text;
    };
    // The layout switches by magnitude and digit count: 1e14 stays fixed with fifteen digits, 1e15
    // becomes "1E+15", yet 1234567890123456.0 stays fixed at the same magnitude because all
    // sixteen digits are significant; small values switch after 0.0001. The exponent always has a
    // sign and at least two digits.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.5, "1.5"},
        {-60, "-60"},
        {0.1, "0.1"},
        {1280, "1280"},
        {1e14, "100000000000000"},
        {1e15, "1E+15"},
        {1234567890123456.0, "1234567890123456"},
        {12345678901234567890.0, "1.2345678901234567E+19"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1.5e-7, "1.5E-07"},
        {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
        {5e-324, "5E-324"},
        {1.0000000000000002, "1.0000000000000002"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::FormatDouble(c.value), c.text);
    }
    // Singles switch to E layout one magnitude sooner: 1e7f gives "1E+07" while the seven digits
    // of 1234567.0f stay fixed.
    EXPECT_EQ(util::FormatSingle(1.5f), "1.5");
    EXPECT_EQ(util::FormatSingle(0.1f), "0.1");
    EXPECT_EQ(util::FormatSingle(1e7f), "1E+07");
    EXPECT_EQ(util::FormatSingle(1234567.0f), "1234567");
}

TEST(NumberTextTest, TextIgnoresTheProcessLocale) {
    // The current locale name is kept so it can be put back at the end; a null result falls back
    // to "C".
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    // German uses a comma as the decimal mark, so "1.5" proves that neither direction follows the
    // C locale.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    }
    EXPECT_EQ(util::FormatDouble(1.5), "1.5");
    EXPECT_EQ(util::ParseDouble("1.5"), 1.5);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberTextTest, ParsersTakeTheWholeText) {
    EXPECT_EQ(util::ParseInt32("42"), 42);
    EXPECT_EQ(util::ParseInt32("-2147483648"), std::numeric_limits<std::int32_t>::min());
    // Rejected cases: surrounding spaces, a leading plus, one past the int32 maximum, and a
    // fraction or exponent, even when the value would be whole.
    for (const char* bad : {"", " 1", "1 ", "+1", "2147483648", "5.0", "1e2", "x"}) {
        EXPECT_FALSE(util::ParseInt32(bad).has_value()) << bad;
    }
    EXPECT_EQ(util::ParseUInt64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(util::ParseDouble("1e3"), 1000.0);
    // Out of range for a double gives no value rather than infinity.
    EXPECT_FALSE(util::ParseDouble("1e400").has_value());
    EXPECT_FALSE(util::ParseDouble("+1").has_value());
}
