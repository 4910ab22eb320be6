// The shared JSON oddities, read in place, against the outcomes in their
// expected.json.

#include "core/json/json_reader.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <charconv>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace dorvane::core::json;
using dorvane::core::util::JsonError;
using dorvane::tests::CorpusDir;
using dorvane::tests::ReadFile;

namespace {

std::string Fixture(const std::string& name) {
    // Fixtures come from the shared corpus directory, not this project's golden data.
    return ReadFile(CorpusDir() / "json" / name);
}

const JsonNode& Expected() {
    // Parsed once on first use with the reader's default options and kept for the rest of the run.
    static const JsonNode expected = JsonReader::Parse(Fixture("expected.json"));
    return expected;
}

const JsonNode& ExpectedFor(const std::string& file) {
    const JsonNode* e = Expected().Find(file);
    // A fixture with no entry throws, so the test fails with a message instead of dereferencing
    // null.
    if (e == nullptr) {
        throw std::runtime_error("expected.json has no entry for " + file);
    }
    return *e;
}

const JsonNode& Get(const JsonNode& object, std::string_view name) {
    const JsonNode* n = object.Find(name);
    if (n == nullptr) {
        throw std::runtime_error("missing member " + std::string(name));
    }
    return *n;
}

// Structural equality; numbers by value.
::testing::AssertionResult Same(const JsonNode& a, const JsonNode& b, const std::string& at = "$") {
    // Types must match first; each failure names the path, built as "$", then ".name" for members
    // and "[i]" for items.
    if (a.Type() != b.Type()) {
        return ::testing::AssertionFailure()
               << at << ": " << JsonNode::TypeName(a.Type()) << " vs " << JsonNode::TypeName(b.Type());
    }
    switch (a.Type()) {
    case JsonType::Null:
        return ::testing::AssertionSuccess();
    case JsonType::Bool:
        return a.AsBool() == b.AsBool() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << at;
    case JsonType::Number:
        // Numbers are equal by double value, so 1 and 1.0 match; the number texts appear only in
        // the message.
        return a.AsDouble() == b.AsDouble() ? ::testing::AssertionSuccess()
                                            : ::testing::AssertionFailure()
                                                  << at << ": " << a.NumberText() << " vs " << b.NumberText();
    case JsonType::String:
        return a.AsString() == b.AsString() ? ::testing::AssertionSuccess()
                                            : ::testing::AssertionFailure()
                                                  << at << ": '" << a.AsString() << "' vs '" << b.AsString()
                                                  << "'";
    case JsonType::Array: {
        if (a.Items().size() != b.Items().size()) {
            return ::testing::AssertionFailure() << at << ": array sizes differ";
        }
        for (std::size_t i = 0; i < a.Items().size(); ++i) {
            if (auto r = Same(a.Items()[i], b.Items()[i], at + "[" + std::to_string(i) + "]"); !r) {
                return r;
            }
        }
        return ::testing::AssertionSuccess();
    }
    case JsonType::Object: {
        if (a.Members().size() != b.Members().size()) {
            return ::testing::AssertionFailure() << at << ": member counts differ";
        }
        // Members are compared position by position, so the same members in another order do not
        // match.
        for (std::size_t i = 0; i < a.Members().size(); ++i) {
            const auto& ma = a.Members()[i];
            const auto& mb = b.Members()[i];
            if (ma.Name != mb.Name) {
                return ::testing::AssertionFailure() << at << ": member " << ma.Name << " vs " << mb.Name;
            }
            if (auto r = Same(ma.Value, mb.Value, at + "." + ma.Name); !r) {
                return r;
            }
        }
        return ::testing::AssertionSuccess();
    }
    }
    // Reached only for a type value outside the cases above.
    return ::testing::AssertionFailure();
}

// "0x1.999999999999ap-4", "-0x0.0p+0".
double FromHex(std::string text) {
    // from_chars in hex mode takes no "0x" prefix, and the prefix follows any sign, so the sign is
    // taken off first, the prefix removed, and the sign restored by negation, which also keeps the
    // sign of zero: "-0x0.0p+0" gives -0.0.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.erase(0, 1);
    }
    text.erase(0, 2); // "0x"
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::hex);
    // The whole text must be consumed; trailing characters are an error.
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
        throw std::runtime_error("bad hex double " + text);
    }
    return negative ? -v : v;
}

} // namespace

TEST(JsonCorpusTest, EveryFixtureHasATest) {
    DORVANE_REQUIRE_CORPUS();
    // Every entry in expected.json must appear in this set, so a fixture added there without a
    // test fails here.
    const std::set<std::string> covered = {"settings_comments_trailing_commas.json",
                                           "bom.json",
                                           "invalid_utf8.json",
                                           "duplicate_keys.json",
                                           "nested_40.json",
                                           "numbers.json"};
    for (const auto& m : Expected().Members()) {
        EXPECT_TRUE(covered.count(m.Name)) << "no test reads " << m.Name;
    }
}

TEST(JsonCorpusTest, CommentsAndTrailingCommasOnlyWhenLenient) {
    DORVANE_REQUIRE_CORPUS();
    const std::string text = Fixture("settings_comments_trailing_commas.json");
    const JsonNode& expected = ExpectedFor("settings_comments_trailing_commas.json");

    // Strict reading must fail, and its message must contain "line N, column M" taken from
    // expected.json.
    ASSERT_EQ(Get(Get(expected, "strict"), "result").AsString(), "error");
    const JsonNode& first_error = Get(Get(expected, "strict"), "first_error");
    try {
        JsonReader::Parse(text, JsonReaderOptions::Strict());
        FAIL() << "strict reader accepted comments";
    } catch (const JsonError& e) {
        const std::string where = "line " + std::to_string(Get(first_error, "line").AsInt32()) + ", column " +
                                  std::to_string(Get(first_error, "column").AsInt32());
        EXPECT_THAT(e.what(), testing::HasSubstr(where));
    }

    // The lenient reader accepts the same text and must give the tolerant value.
    const JsonNode lenient = JsonReader::Parse(text, JsonReaderOptions::Lenient());
    EXPECT_TRUE(Same(lenient, Get(Get(expected, "tolerant"), "value")));
    // "//" inside a string is data.
    EXPECT_EQ(lenient.Find("RecentFiles")->Items().at(1).AsString(), "//server/share/b.sql");
}

TEST(JsonCorpusTest, ByteOrderMarkIsDropped) {
    DORVANE_REQUIRE_CORPUS();
    const std::string text = Fixture("bom.json");
    // Confirms the fixture really starts with a byte order mark, otherwise both parses below would
    // prove nothing.
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    const JsonNode& value = Get(Get(ExpectedFor("bom.json"), "strict"), "value");
    EXPECT_TRUE(Same(JsonReader::Parse(text, JsonReaderOptions::Strict()), value));
    EXPECT_TRUE(Same(JsonReader::Parse(text, JsonReaderOptions::Lenient()), value));
}

TEST(JsonCorpusTest, InvalidUtf8IsReplacedByMaximalSubparts) {
    DORVANE_REQUIRE_CORPUS();
    const JsonNode& replacing = Get(ExpectedFor("invalid_utf8.json"), "replacing");
    // Default options replace invalid bytes instead of failing.
    const JsonNode read = JsonReader::Parse(Fixture("invalid_utf8.json"));
    EXPECT_TRUE(Same(read, Get(replacing, "value")));
    for (const auto& m : Get(replacing, "fffd_counts").Members()) {
        const std::string& s = read.Find(m.Name)->AsString();
        int count = 0;
        // Counts the three-byte replacement character in each listed string; the search resumes
        // past each match, so matches never overlap.
        for (auto pos = s.find("\xEF\xBF\xBD"); pos != std::string::npos;
             pos = s.find("\xEF\xBF\xBD", pos + 3)) {
            ++count;
        }
        EXPECT_EQ(count, m.Value.AsInt32()) << m.Name;
    }
}

TEST(JsonCorpusTest, DuplicateNamesLastWins) {
    DORVANE_REQUIRE_CORPUS();
    const JsonNode read = JsonReader::Parse(Fixture("duplicate_keys.json"));
    EXPECT_TRUE(Same(read, Get(Get(ExpectedFor("duplicate_keys.json"), "strict"), "value_last_wins")));
    // The earlier member is removed, not kept beside the later one.
    EXPECT_EQ(read.Members().size(), 2u); // never both
}

TEST(JsonCorpusTest, FortyLevelsAreWithinTheDepthLimit) {
    DORVANE_REQUIRE_CORPUS();
    const JsonNode& strict = Get(ExpectedFor("nested_40.json"), "strict");
    for (const auto& options : {JsonReaderOptions::Strict(), JsonReaderOptions::Lenient()}) {
        const JsonNode read = JsonReader::Parse(Fixture("nested_40.json"), options);
        const JsonNode* n = &read;
        int depth = 0;
        // Descends one container per level until the first scalar; arrays must hold exactly one
        // item and the object reached at depth N must hold "levelN", so the first object, at depth
        // 1, is looked up by "level1".
        while (n->IsArray() || n->IsObject()) {
            ++depth;
            if (n->IsArray()) {
                ASSERT_EQ(n->Items().size(), 1u);
                n = &n->Items()[0];
            } else {
                n = n->Find("level" + std::to_string(depth));
                ASSERT_NE(n, nullptr) << "level " << depth;
            }
        }
        EXPECT_EQ(depth, Get(strict, "container_depth").AsInt32());
        EXPECT_EQ(n->AsString(), Get(strict, "innermost").AsString());
    }
}

TEST(JsonCorpusTest, NumbersGiveTheNearestDoubleAndOverflowIsAnError) {
    DORVANE_REQUIRE_CORPUS();
    const JsonNode read = JsonReader::Parse(Fixture("numbers.json"));
    const JsonNode& numbers = Get(Get(ExpectedFor("numbers.json"), "strict"), "numbers");
    for (const auto& m : numbers.Members()) {
        SCOPED_TRACE(m.Name);
        const JsonNode* n = read.Find(m.Name);
        ASSERT_NE(n, nullptr);
        // NumberText keeps the number exactly as written.
        EXPECT_EQ(n->NumberText(), Get(m.Value, "lexeme").AsString());
        const std::string& hex = Get(m.Value, "double_hex").AsString();
        // "inf" marks a number too large for a double.
        if (hex == "inf") {
            // Never a finite number, never infinity passed on silently.
            EXPECT_THROW(n->AsDouble(), JsonError);
            continue;
        }
        const double expected = FromHex(hex);
        const double got = n->AsDouble();
        EXPECT_EQ(got, expected);
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is checked separately.
        EXPECT_EQ(std::signbit(got), std::signbit(expected));
    }
    // Integers stay exact as integers.
    EXPECT_EQ(read.Find("two_pow_53_plus_1")->AsInt64(), 9007199254740993);
    // A twenty-digit value is past the largest int64, so it is read as unsigned.
    EXPECT_EQ(read.Find("twenty_digits")->AsUInt64(), 12345678901234567890u);
    EXPECT_EQ(read.Find("negative_zero")->AsInt64(), 0);
}
