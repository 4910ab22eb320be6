#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace dorvane::core::json;
namespace util = dorvane::core::util;

namespace {

// One document with every kind of value, nesting and empty containers.
void WriteSample(JsonWriter& w) {
    w.StartObject();
    w.PropertyName("a");
    w.Int(-1);
    w.PropertyName("list");
    w.StartArray();
    w.UInt(18446744073709551615u);
    w.StartObject();
    w.EndObject();
    w.StartArray();
    w.EndArray();
    w.StartObject();
    w.PropertyName("x");
    w.Null();
    w.EndObject();
    w.EndArray();
    w.PropertyName("b");
    w.Bool(false);
    w.PropertyName("b"); // duplicate names are written as given
    w.Double(12.5);
    w.EndObject();
}

std::string Escaped(std::string_view text, JsonEscaping escaping) {
    std::string out;
    JsonWriter w(out, {JsonLayout::Compact, escaping});
    w.String(text);
    return out;
}

} // namespace

TEST(JsonWriterTest, IndentedLayout) {
    std::string out;
    JsonWriter w(out);
    WriteSample(w);
    EXPECT_TRUE(w.IsComplete());
    EXPECT_EQ(out, "{\r\n"
                   "  \"a\": -1,\r\n"
                   "  \"list\": [\r\n"
                   "    18446744073709551615,\r\n"
                   "    {},\r\n"
                   "    [],\r\n"
                   "    {\r\n"
                   "      \"x\": null\r\n"
                   "    }\r\n"
                   "  ],\r\n"
                   "  \"b\": false,\r\n"
                   "  \"b\": 12.5\r\n"
                   "}");
}

TEST(JsonWriterTest, CompactLayout) {
    std::string out;
    JsonWriter w(out, {JsonLayout::Compact, JsonEscaping::AsciiOnly});
    WriteSample(w);
    EXPECT_EQ(out, R"({"a":-1,"list":[18446744073709551615,{},[],{"x":null}],"b":false,"b":12.5})");
}

TEST(JsonWriterTest, EscapingRules) {
    struct Case {
        const char* text;
        const char* ascii_only;
        const char* relaxed;
    };
    const Case cases[] = {
        {"plain <>&'/+`", R"("plain <>&'/+`")", R"("plain <>&'/+`")"},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"\n\r\t\b\f", R"("\u000A\u000D\u0009\u0008\u000C")", R"("\n\r\t\b\f")"},
        {"\x01\x1F", R"("\u0001\u001F")", R"("\u0001\u001F")"},
        {"\x7F", R"("\u007F")", "\"\x7F\""},
        {"\xC2\x85", R"("\u0085")", "\"\xC2\x85\""}, // U+0085 stays as it is when relaxed
        {"caf\xC3\xA9", R"("caf\u00E9")", "\"caf\xC3\xA9\""},
        {"\xE4\xB8\xAD\xE6\x96\x87", R"("\u4E2D\u6587")", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
        {"a\xFF"
         "b",
         R"("a\uFFFDb")",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Escaped(c.text, JsonEscaping::AsciiOnly), c.ascii_only) << c.text;
        EXPECT_EQ(Escaped(c.text, JsonEscaping::Relaxed), c.relaxed) << c.text;
        // Whatever the escaping, the reader gets the (repaired) text back.
        const std::string repaired = util::SanitizeUtf8(c.text);
        EXPECT_EQ(JsonReader::Parse(Escaped(c.text, JsonEscaping::AsciiOnly)).AsString(), repaired);
        EXPECT_EQ(JsonReader::Parse(Escaped(c.text, JsonEscaping::Relaxed)).AsString(), repaired);
    }
    // Property names follow the same rules.
    std::string out;
    JsonWriter w(out, {JsonLayout::Compact, JsonEscaping::AsciiOnly});
    w.StartObject();
    w.PropertyName("n\xC3\xA9\"");
    w.Int(1);
    w.EndObject();
    EXPECT_EQ(out, R"({"n\u00E9\"":1})");
}

TEST(JsonWriterTest, DoublesUseTheShortestExactText) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1280.0, "1280"},
        {14.0, "14"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
        {123456789012345678901.0, "123456789012345683968"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        std::string out;
        JsonWriter w(out);
        w.Double(c.value);
        EXPECT_EQ(out, c.text);
    }
    for (const double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        std::string out;
        JsonWriter w(out);
        EXPECT_THROW(w.Double(bad), util::ArgumentError);
        EXPECT_EQ(out, "");
    }
}

TEST(JsonWriterTest, RandomDoublesReadBackBitExact) {
    // Random bit patterns reach subnormals and extreme exponents; uniform
    // values the ordinary range. A reader that is not correctly rounded
    // fails on a good share of them.
    std::mt19937_64 rng(20240229);
    std::uniform_real_distribution<double> uniform(-1e6, 1e6);
    std::vector<double> values;
    while (values.size() < 10000) {
        const double d = values.size() % 2 == 0 ? std::bit_cast<double>(rng()) : uniform(rng);
        if (std::isfinite(d)) {
            values.push_back(d);
        }
    }
    std::string out;
    JsonWriter w(out, {JsonLayout::Compact, JsonEscaping::AsciiOnly});
    w.StartArray();
    for (const double d : values) {
        w.Double(d);
    }
    w.EndArray();
    const JsonNode n = JsonReader::Parse(out);
    ASSERT_EQ(n.Items().size(), values.size());
    int different = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(n.Items()[i].AsDouble()) !=
            std::bit_cast<std::uint64_t>(values[i])) {
            ++different;
        }
    }
    EXPECT_EQ(different, 0);
}

TEST(JsonWriterTest, RawNumberAcceptsOnlyTheJsonNumberGrammar) {
    for (const char* good : {"0", "-0", "10", "1.5", "-0.25e+10", "1E-7", "123456789012345678901234567890"}) {
        std::string out;
        JsonWriter w(out);
        w.RawNumber(good);
        EXPECT_EQ(out, good);
    }
    for (const char* bad :
         {"", "-", "01", "1.", ".5", "+1", "1e", "1e+", "NaN", "Infinity", "0x10", "1 ", "1,\"x\":2", "1}"}) {
        std::string out;
        JsonWriter w(out);
        EXPECT_THROW(w.RawNumber(bad), util::ArgumentError) << bad;
        EXPECT_EQ(out, "") << bad;
    }
}

TEST(JsonWriterTest, CallsOutOfPlaceAreRefused) {
    const auto refused = [](auto&& calls) {
        std::string out;
        JsonWriter w(out);
        EXPECT_THROW(calls(w), util::InvalidOperationError);
    };
    refused([](JsonWriter& w) {
        w.StartObject();
        w.Int(1); // no name
    });
    refused([](JsonWriter& w) {
        w.StartArray();
        w.PropertyName("a");
    });
    refused([](JsonWriter& w) {
        w.StartObject();
        w.PropertyName("a");
        w.PropertyName("b");
    });
    refused([](JsonWriter& w) {
        w.StartObject();
        w.PropertyName("a");
        w.EndObject(); // the name has no value
    });
    refused([](JsonWriter& w) {
        w.StartObject();
        w.EndArray();
    });
    refused([](JsonWriter& w) { w.EndObject(); });
    refused([](JsonWriter& w) {
        w.Int(1);
        w.Int(2); // a second root
    });
}

TEST(JsonWriterTest, SinkReceivesTheSameTextInPieces) {
    const auto write_rows = [](JsonWriter& w) {
        w.StartArray();
        for (int i = 0; i < 5000; ++i) {
            w.StartObject();
            w.PropertyName("row");
            w.Int(i);
            w.PropertyName("text");
            w.String("value \xE4\xB8\xAD");
            w.EndObject();
        }
        w.EndArray();
    };
    std::string expected;
    JsonWriter to_string(expected);
    write_rows(to_string);

    std::string streamed;
    int calls = 0;
    std::size_t largest = 0;
    JsonWriter to_sink([&](std::string_view piece) {
        ++calls;
        largest = std::max(largest, piece.size());
        streamed.append(piece);
    });
    write_rows(to_sink);
    to_sink.Flush();
    EXPECT_EQ(streamed, expected);
    EXPECT_GT(calls, 10);           // streamed, not gathered
    EXPECT_LT(largest, 64u * 1024); // and never the whole text at once
}
