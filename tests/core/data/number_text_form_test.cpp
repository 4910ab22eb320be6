// Whether an engine's number text may be kept as it came: only when the
// text is byte for byte what the number formats to, so an export of the
// kept text and one of the parsed value are the same file.
#include "core/data/number_text_form.hpp"
#include "core/util/number_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dorvane::core::data {
namespace {

// Formats one double with a printf-style format through snprintf into a 64-byte stack buffer and
// returns the text up to the terminating NUL that snprintf writes.
std::string Printf(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// With chars_format::fixed and no precision, to_chars writes the shortest digits that read back to
// the same double, always without an exponent; 400 bytes leaves room for the largest double, whose
// fixed form has 309 integer digits. to_chars writes no NUL, so the string ends at r.ptr.
std::string ShortestFixed(double value) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// The texts engines and tools write for doubles: the shortest form (as
// PostgreSQL and MariaDB send it), the old 15- and 17-digit forms, fixed
// notation, and our own.
std::vector<std::string> Texts(double value) {
    // Several of the six texts are often identical (0.25 prints as "0.25" in most forms), so one
    // text may be checked more than once.
    return {util::FormatDouble(value), Printf("%.15g", value), Printf("%.16g", value), Printf("%.17g", value),
            ShortestFixed(value), Printf("%.3f", value)};
}

TEST(NumberTextFormTest, AKeptDoubleTextIsWhatTheValueFormatsTo) {
    // A fixed seed makes the generated values the same on every run.
    std::mt19937_64 random(20240229);
    // Hand-picked values: both signed zeros, sums and quotients whose shortest form needs many
    // digits, the smallest subnormal, the largest double, and values on either side of 1e-5..1e-4
    // and 1e14..1e15.
    std::vector<double> values = {0.0,     -0.0,    0.25,    0.1 + 0.2, 1.0 / 7,  100,     1e-4,   9.99999e-5,
                                  1e-5,    1e15,    1e15 - 1, 999999999999999.9,  123456789012345, 0.1,    5e-324,
                                  1e300,   -2.5e-3, 250000.25, 1e14,   std::numeric_limits<double>::max()};
    std::uniform_int_distribution<int> digits(1, 17);
    // The factor is 10^(exponent - 16), which ranges from 10^-24 to 10^1. A 17-digit mantissa
    // times 10^1 reaches about 10^18.
    std::uniform_int_distribution<int> exponent(-8, 17);
    for (int i = 0; i < 20000; ++i) {
        // Random 64-bit patterns copied into a double reach every exponent range, subnormals
        // included; NaNs and infinities fail isfinite and are skipped.
        std::uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) {
            values.push_back(any);
        }
        // n significant digits at a power of ten around the edges of fixed notation.
        const std::uint64_t mantissa = random() % static_cast<std::uint64_t>(std::pow(10, digits(random)));
        values.push_back(static_cast<double>(mantissa) * std::pow(10.0, exponent(random) - 16));
        // (i % 97) / 7 gives sevenths such as 1/7 = 0.142857..., whose shortest text is long. i *
        // 0.25 gives exact quarters up to 4999.75, whose texts are short.
        values.push_back(static_cast<double>(i % 97) / 7.0);
        values.push_back(static_cast<double>(i) * 0.25);
    }
    // Counts accepted texts. The final check against values.size() / 2 stops the test from passing
    // by rejecting everything.
    std::size_t kept = 0;
    for (const double value : values) {
        for (const std::string& text : Texts(value)) {
            if (!IsInvariantNumberText(ValueKind::Double, text)) {
                continue;
            }
            ++kept;
            // An accepted text must parse and then format back to the same bytes.
            // ParseInvariantNumber must yield exactly the bits ParseDouble gives. memcmp is used
            // because 0.0 == -0.0 is true, so == would not tell the two zeros apart.
            const auto parsed = util::ParseDouble(text);
            ASSERT_TRUE(parsed.has_value()) << text;
            ASSERT_EQ(util::FormatDouble(*parsed), text);
            const DbValue back = ParseInvariantNumber(ValueKind::Double, text);
            ASSERT_EQ(std::memcmp(&back.Get<double>(), &*parsed, sizeof(double)), 0) << text;
        }
        // The common case is kept: our own text of a value of up to 15
        // significant digits, without an exponent.
        const std::string own = util::FormatDouble(value);
        // Counts significant digits of our own text. Signs and the point are dropped, then the
        // leading zeros. For example, "0.00125" keeps "000125", whose first nonzero digit is at
        // index 3, so 6 - 3 = 3. Trailing zeros count, so "100" gives 3.
        std::string digits_only;
        for (const char c : own) {
            if (c >= '0' && c <= '9') {
                digits_only.push_back(c);
            }
        }
        const std::size_t first = digits_only.find_first_not_of('0');
        // An all-zero text such as "0" has no nonzero digit (npos) and counts as one significant
        // digit.
        const std::size_t significant = first == std::string::npos ? 1 : digits_only.size() - first;
        // Only texts without an uppercase 'E' are required to be kept; texts with an exponent or
        // more than 15 digits may be refused.
        if (own.find('E') == std::string::npos && significant <= 15) {
            EXPECT_TRUE(IsInvariantNumberText(ValueKind::Double, own)) << own;
        }
    }
    // kept counts texts, up to six per value. On average, more than one text in every two values
    // must be accepted.
    EXPECT_GT(kept, values.size() / 2);
}

TEST(NumberTextFormTest, IntegerAndDecimalTexts) {
    // One row per check: the kind, the engine's text, and whether that text may be kept as it
    // came.
    const struct {
        ValueKind kind;
        const char* text;
        bool kept;
    } cases[] = {
        {ValueKind::Int64, "0", true},
        {ValueKind::Int64, "-1", true},
        {ValueKind::Int64, "9223372036854775807", true},
        {ValueKind::Int64, "-9223372036854775808", true},
        {ValueKind::Int64, "9223372036854775808", false},
        {ValueKind::Int64, "999999999999999999", true}, // 18 digits always fit
        {ValueKind::Int64, "-0", false},
        {ValueKind::Int64, "007", false},
        {ValueKind::Int64, "+7", false},
        {ValueKind::Int64, " 7", false},
        {ValueKind::Int64, "7 ", false},
        {ValueKind::Int64, "-", false},
        {ValueKind::Int64, "", false},
        {ValueKind::UInt64, "18446744073709551615", true},
        {ValueKind::UInt64, "18446744073709551616", false},
        {ValueKind::UInt64, "-1", false},
        {ValueKind::Int32, "2147483647", true},
        {ValueKind::Int32, "2147483648", false},
        {ValueKind::UInt32, "4294967295", true},
        {ValueKind::Int16, "-32768", true},
        {ValueKind::Int16, "32768", false},
        {ValueKind::UInt16, "65535", true},
        {ValueKind::SByte, "-128", true},
        {ValueKind::SByte, "128", false},
        {ValueKind::Byte, "255", true},
        {ValueKind::Byte, "256", false},
        {ValueKind::Decimal, "0", true},
        {ValueKind::Decimal, "0.00", true},
        {ValueKind::Decimal, "1.50", true},
        {ValueKind::Decimal, "-0.001", true},
        {ValueKind::Decimal, "100", true},
        {ValueKind::Decimal, "-0", false},
        {ValueKind::Decimal, "-0.00", false},
        {ValueKind::Decimal, "00.5", false},
        {ValueKind::Decimal, ".5", false},
        {ValueKind::Decimal, "5.", false},
        {ValueKind::Decimal, "1e3", false},
        {ValueKind::Decimal, "NaN", false},
        {ValueKind::Decimal, "$1.50", false},
        {ValueKind::Decimal, "1,234.50", false},
        {ValueKind::Single, "1.5", false},
        {ValueKind::Boolean, "1", false},
    };
    for (const auto& c : cases) {
        // Labels every failure in the loop with the kind and the quoted text.
        SCOPED_TRACE(std::string(ToText(c.kind)) + " \"" + c.text + "\"");
        // A text is kept only if its kind keeps text at all and the text passes the check. The
        // Single and Boolean rows expect false from this combination, whichever half refuses.
        EXPECT_EQ(KeepsNumberText(c.kind) && IsInvariantNumberText(c.kind, c.text), c.kept);
        if (c.kept) {
            // A kept text must come back unchanged through a value of the same kind. For example,
            // Decimal "1.50" keeps its trailing zero and "-0.001" keeps its sign.
            const DbValue value = ParseInvariantNumber(c.kind, c.text);
            EXPECT_EQ(value.Kind(), c.kind);
            EXPECT_EQ(value.ToString(), c.text);
        }
    }
    // Random decimal texts: whatever is kept formats back to itself.
    std::mt19937 random(7);
    // sizeof alphabet - 1 leaves out the terminating NUL, so indexes run from 0 to 11.
    const char alphabet[] = "0123456789.-";
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Strings are 1 to 12 characters long.
        const int n = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < n; ++k) {
            text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        }
        // Most random strings are refused. Each accepted one, as a decimal or as an Int64, must
        // format back to exactly itself.
        if (IsInvariantNumberText(ValueKind::Decimal, text)) {
            ASSERT_EQ(Decimal::Parse(text)->ToString(), text);
        }
        if (IsInvariantNumberText(ValueKind::Int64, text)) {
            ASSERT_EQ(ParseInvariantNumber(ValueKind::Int64, text).ToString(), text);
        }
    }
}

} // namespace
} // namespace dorvane::core::data
