#include "core/json/json_reader.hpp"
#include "core/util/errors.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using namespace dorvane::core::json;
using dorvane::core::util::JsonError;

namespace {

std::string Nested(int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

std::string NestedObjects(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += "{\"a\":";
    }
    s += "1";
    s += std::string(depth, '}');
    return s;
}

} // namespace

TEST(JsonReaderTest, WhichTextsAreAccepted) {
    struct Case {
        const char* text;
        bool strict;
        bool lenient;
    };
    const Case cases[] = {
        {"{}", true, true},
        {" \r\n[1, 2]\t\n", true, true},
        {"null", true, true},
        {"{} x", false, false}, // the parser stops after a complete value; the rest must not pass
        {"{}{}", false, false},
        {"[1] 2", false, false},
        {"", false, false},
        {"  \r\n ", false, false},
        {"[1,]", false, true},
        {"{\"a\":1,}", false, true},
        {"// note\n{}", false, true},
        {"{/* c */\"a\":1}", false, true},
        {"[1] // after", false, true},
        {"[1,,2]", false, false},
        {"\"\\ud800\"", false, false}, // a lone surrogate escape stays an error
        {"[NaN]", false, false},
        {"[01]", false, false},
        {"{'a':1}", false, false},
    };
    for (const auto& c : cases) {
        const auto accepted = [&](const JsonReaderOptions& o) {
            try {
                JsonReader::Parse(c.text, o);
                return true;
            } catch (const JsonError&) {
                return false;
            }
        };
        EXPECT_EQ(accepted(JsonReaderOptions::Strict()), c.strict) << "strict: " << c.text;
        EXPECT_EQ(accepted(JsonReaderOptions::Lenient()), c.lenient) << "lenient: " << c.text;
    }
}

TEST(JsonReaderTest, DepthLimitIs64ContainersOfEitherKind) {
    EXPECT_NO_THROW(JsonReader::Parse(Nested(64, '[', ']')));
    EXPECT_THROW(JsonReader::Parse(Nested(65, '[', ']')), JsonError);
    EXPECT_NO_THROW(JsonReader::Parse(NestedObjects(64)));
    EXPECT_THROW(JsonReader::Parse(NestedObjects(65)), JsonError);
    // The parser's own default (32) must not be what applies.
    EXPECT_NO_THROW(JsonReader::Parse(Nested(33, '[', ']')));

    JsonReaderOptions shallow;
    shallow.MaxDepth = 2;
    EXPECT_NO_THROW(JsonReader::Parse("[[1]]", shallow));
    EXPECT_THROW(JsonReader::Parse("[[[1]]]", shallow), JsonError);
}

TEST(JsonReaderTest, ErrorsSayWhere) {
    const auto error_of = [](const std::string& text) {
        try {
            JsonReader::Parse(text);
        } catch (const JsonError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_THAT(error_of("{\n  \"a\": tru\n}"), testing::HasSubstr("line 2"));
    EXPECT_THAT(error_of("{} x"),
                testing::HasSubstr("line 1, column 4: unexpected text after the JSON value"));
    EXPECT_EQ(error_of(""), "The JSON text is empty.");
}

TEST(JsonReaderTest, ByteOrderMarkIsDroppedAndInvalidUtf8Replaced) {
    const JsonNode bom = JsonReader::Parse("\xEF\xBB\xBF{\"a\":1}");
    ASSERT_NE(bom.Find("a"), nullptr);

    const JsonNode bad = JsonReader::Parse("{\"k\xFF\":\"x\xC3\",\"ok\":\"caf\xC3\xA9\"}");
    const auto& members = bad.Members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].Name, "k\xEF\xBF\xBD");
    EXPECT_EQ(members[0].Value.AsString(), "x\xEF\xBF\xBD");
    EXPECT_EQ(members[1].Value.AsString(), "caf\xC3\xA9");

    // A BOM anywhere else is content, not white space.
    EXPECT_THROW(JsonReader::Parse(" \xEF\xBB\xBF{}"), JsonError);
}

TEST(JsonReaderTest, StringsWithEscapesArriveWhole) {
    // Long texts and escapes make the parser deliver strings and keys in
    // pieces; every piece must be kept.
    const std::string body(20000, 'x');
    const std::string text =
        "{\"k\\u00e9y" + body + "\":\"a\\nb\\\"c\\\\d\\u4e2d\\ud83d\\ude00" + body + "\"}";
    const JsonNode n = JsonReader::Parse(text);
    const auto& m = n.Members().at(0);
    EXPECT_EQ(m.Name, "k\xC3\xA9y" + body);
    EXPECT_EQ(m.Value.AsString(), "a\nb\"c\\d\xE4\xB8\xAD\xF0\x9F\x98\x80" + body);
}

TEST(JsonReaderTest, MembersKeepFileOrderAndRepeatedNamesTakeTheLastValue) {
    const JsonNode n = JsonReader::Parse(R"({"b":1,"a":2,"b":3,"B":4})");
    const auto& members = n.Members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].Name, "b");
    EXPECT_EQ(members[0].Value.AsInt32(), 3);
    EXPECT_EQ(members[1].Name, "a");
    EXPECT_EQ(members[2].Name, "B");

    EXPECT_EQ(n.Find("b")->AsInt32(), 3);
    EXPECT_EQ(n.Find("B")->AsInt32(), 4);
    EXPECT_EQ(n.Find("A"), nullptr);
    EXPECT_EQ(n.Find("A", NameMatch::IgnoreAsciiCase)->AsInt32(), 2);
    // Ignoring case, the last of "b" and "B" wins.
    EXPECT_EQ(n.Find("b", NameMatch::IgnoreAsciiCase)->AsInt32(), 4);
    // ASCII only: a Kelvin sign is not a "k".
    EXPECT_EQ(JsonReader::Parse("{\"\xE2\x84\xAA\":1}").Find("k", NameMatch::IgnoreAsciiCase), nullptr);
}

TEST(JsonReaderTest, RepeatedNamesInLargeObjectsAreMergedToo) {
    std::string text = "{";
    for (int i = 0; i < 100; ++i) {
        text += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += "\"n5\":\"last\",\"n99\":true}";
    const JsonNode n = JsonReader::Parse(text);
    ASSERT_EQ(n.Members().size(), 100u);
    EXPECT_EQ(n.Members()[5].Value.AsString(), "last");
    EXPECT_TRUE(n.Members()[99].Value.AsBool());
}

TEST(JsonReaderTest, NumbersKeepTheirTokenAndKind) {
    struct Case {
        const char* token;
        NumberKind kind;
    };
    const Case cases[] = {
        {"5", NumberKind::Int64},
        {"-0", NumberKind::Int64},
        {"-9223372036854775808", NumberKind::Int64},
        {"18446744073709551615", NumberKind::UInt64},
        {"18446744073709551616", NumberKind::Double},
        {"5.0", NumberKind::Double},
        {"1e2", NumberKind::Double},
        {"-0.0", NumberKind::Double},
    };
    for (const auto& c : cases) {
        const JsonNode n = JsonReader::Parse(std::string("[") + c.token + "]").Items().at(0);
        EXPECT_EQ(n.NumberText(), c.token);
        EXPECT_EQ(n.GetNumberKind(), c.kind) << c.token;
    }
}

TEST(JsonReaderTest, Int32TakesOnlyIntegerTokensInRange) {
    struct Case {
        const char* value;
        bool ok;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"5", true, 5},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"-0", true, 0},
        {"5.0", false, 0},
        {"1e2", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"18446744073709551615", false, 0},
        {"\"5\"", false, 0},
        {"null", false, 0},
        {"true", false, 0},
    };
    for (const auto& c : cases) {
        const JsonNode n = JsonReader::Parse(std::string("[") + c.value + "]").Items().at(0);
        if (c.ok) {
            EXPECT_EQ(n.AsInt32(), c.expected) << c.value;
        } else {
            EXPECT_THROW(n.AsInt32(), JsonError) << c.value;
        }
    }
}

TEST(JsonReaderTest, DoublesAreCorrectlyRoundedAndOverflowIsAnError) {
    const auto value = [](const char* token) {
        return JsonReader::Parse(std::string("[") + token + "]").Items()[0];
    };
    EXPECT_EQ(value("0.1").AsDouble(), 0.1);
    EXPECT_EQ(value("1.0000000000000002").AsDouble(), 1.0000000000000002);
    EXPECT_EQ(value("5e-324").AsDouble(), 5e-324);
    EXPECT_EQ(value("9007199254740993").AsDouble(), 9007199254740992.0);
    EXPECT_EQ(value("18446744073709551616").AsDouble(), 18446744073709551616.0);
    EXPECT_TRUE(std::signbit(value("-0.0").AsDouble()));

    // Underflow gives a zero with the sign of the text.
    EXPECT_EQ(value("1e-400").AsDouble(), 0.0);
    EXPECT_FALSE(std::signbit(value("1e-400").AsDouble()));
    EXPECT_TRUE(std::signbit(value("-1e-400").AsDouble()));
    // Overflow never becomes infinity or the largest double.
    EXPECT_THROW(value("1e400").AsDouble(), JsonError);
    EXPECT_THROW(value("-1e400").AsDouble(), JsonError);

    // 64-bit integers stay exact.
    EXPECT_EQ(value("9007199254740993").AsInt64(), 9007199254740993);
    EXPECT_EQ(value("18446744073709551615").AsUInt64(), UINT64_MAX);
    EXPECT_THROW(value("18446744073709551615").AsInt64(), JsonError);
    EXPECT_THROW(value("-1").AsUInt64(), JsonError);
}

TEST(JsonReaderTest, ConversionsRefuseOtherTypes) {
    const JsonNode n = JsonReader::Parse(R"([null, true, "s", [], {}])");
    const auto& items = n.Items();
    EXPECT_THROW(items[0].AsString(), JsonError);
    EXPECT_THROW(items[1].AsDouble(), JsonError);
    EXPECT_THROW(items[2].AsBool(), JsonError);
    EXPECT_THROW(items[3].Members(), JsonError);
    EXPECT_THROW(items[4].Items(), JsonError);
    EXPECT_EQ(items[2].Find("x"), nullptr);
    EXPECT_TRUE(items[0].IsNull());
}
