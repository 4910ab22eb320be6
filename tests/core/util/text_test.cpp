#include "core/util/text.hpp"

#include <gtest/gtest.h>

namespace util = dorvane::core::util;

TEST(TextTest, BlankAndTrimUseUnicodeWhiteSpace) {
    EXPECT_TRUE(util::IsBlank(""));
    EXPECT_TRUE(util::IsBlank(std::optional<std::string>{}));
    EXPECT_TRUE(util::IsBlank(" \t\r\n"));
    EXPECT_TRUE(util::IsBlank("\u3000\u00A0")); // ideographic and no-break space
    EXPECT_FALSE(util::IsBlank(" x "));
    EXPECT_EQ(util::Trim("\u3000 a b \t"), "a b");
    EXPECT_EQ(util::TrimStart("  a "), "a ");
    EXPECT_EQ(util::TrimEnd("  a "), "  a");
    EXPECT_EQ(util::Trim("   "), "");
}

TEST(TextTest, OrdinalIgnoreCaseMapsToSimpleUpperCase) {
    EXPECT_TRUE(util::EqualsOrdinalIgnoreCase("Default", "DEFAULT"));
    EXPECT_TRUE(util::EqualsOrdinalIgnoreCase("straße", "STRAßE"));
    // Simple upper case keeps ß; only full folding would make it "ss".
    EXPECT_FALSE(util::EqualsOrdinalIgnoreCase("straße", "STRASSE"));
    EXPECT_TRUE(util::EqualsOrdinalIgnoreCase("ı", "I")); // dotless i upper-cases to I
    EXPECT_LT(util::CompareOrdinalIgnoreCase("a", "B"), 0);
    EXPECT_GT(util::CompareOrdinalIgnoreCase("ab", "A"), 0);
    EXPECT_TRUE(util::StartsWithOrdinalIgnoreCase("SELECT x", "sel"));
    EXPECT_FALSE(util::StartsWithOrdinalIgnoreCase("se", "sel"));
}

// How far a text is valid UTF-8: file names keep their bytes by escaping
// each byte after that point (desktop), so a genuine U+FFFD is text and a
// cut or forbidden sequence is not.
TEST(TextTest, ValidUtf8PrefixEndsAtTheFirstInvalidByte) {
    const struct {
        std::string bytes;
        std::size_t prefix;
    } cases[] = {
        {"", 0},
        {"plain", 5},
        {"表a📁", 8},
        {"x\xEF\xBF\xBD", 4},              // a genuine U+FFFD
        {"a\xFF" "b", 1},
        {"ab\xC0\xAF", 2},                  // overlong "/"
        {"\xED\xA0\x80", 0},                // encoded surrogate
        {"表\xE8\xA1", 3},                   // cut 3-byte sequence
        {"\xF0\x9F\x98\"", 0},             // cut 4-byte sequence before a quote
        {"\xF4\x8F\xBF\xBF\xF4\x90\x80\x80", 4}, // U+10FFFF, then above it
        {"\x80", 0},                         // a lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::ValidUtf8Prefix(c.bytes), c.prefix) << c.bytes;
        EXPECT_EQ(util::IsValidUtf8(c.bytes), c.prefix == c.bytes.size()) << c.bytes;
    }
}

TEST(TextTest, Utf8DecodingReplacesInvalidSequences) {
    EXPECT_EQ(util::CodePointCount("表a📁"), 3u);
    EXPECT_TRUE(util::IsValidUtf8("表a📁\xEF\xBF\xBD"));
    const struct {
        std::string bytes;
        std::string sanitized;
    } cases[] = {
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},        // overlong "/"
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xE8\xA1", "\uFFFD"},                  // truncated: one mark for the valid prefix
        {"\xF0\x9F\x98\"", "\uFFFD\""},          // truncated 4-byte sequence before a quote
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(util::IsValidUtf8(c.bytes));
        EXPECT_EQ(util::SanitizeUtf8(c.bytes), c.sanitized);
    }
    EXPECT_EQ(util::ToUpperInvariant("abc é"), "ABC É");
    EXPECT_EQ(util::ToLowerInvariant(".DB"), ".db");
}
