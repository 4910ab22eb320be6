#include "providers/file_tables/csv_reader.hpp"

#include "core/util/errors.hpp"
#include "providers/file_tables/text_decoding.hpp"
#include "tests/providers/support/reader_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dorvane::providers::CsvReader;
using dorvane::providers::DecodeToUtf8;
using dorvane::tests::Rows;
using dorvane::tests::TempDir;
using dorvane::tests::ToRows;
using dorvane::tests::WriteFile;
namespace util = dorvane::core::util;
using namespace std::string_literals;

namespace {

Rows Parse(const std::string& text, char delimiter = ',') {
    return ToRows(CsvReader::Parse(text, delimiter));
}

} // namespace

TEST(CsvReaderTest, DetectCountsTheCandidatesInTheFirstLineOnly) {
    struct Case {
        const char* name;
        std::string text;
        char expected;
    };
    const std::vector<Case> cases = {
        {"two tabs and two commas: the tab wins the tie", "a\tb\tc,d,e", '\t'},
        {"one semicolon alone", "a;b", ';'},
        {"semicolon ties with comma", "a;b,c", ';'},
        {"more commas than semicolons", "a;b,c,d", ','},
        {"none of them", "a|b|c", ','},
        {"empty text", "", ','},
        {"only the first line counts", "a,b\nc;d;e;f", ','},
        {"quotes are not taken into account", "\"a;b;c\",d", ';'},
        {"a CR belongs to the first line", "a;b\r\n,,,", ';'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvReader::Detect(c.text), c.expected) << c.name;
    }
}

TEST(CsvReaderTest, ParseFollowsTheQuotingRules) {
    struct Case {
        const char* name;
        std::string text;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"plain rows", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"quoted line break and doubled quote", "\"x\ny\"\"z\",2\n", {{"x\ny\"z", "2"}}},
        {"a line of two quotes is one empty field", "a\n\"\"\nb", {{"a"}, {""}, {"b"}}},
        {"a truly empty line is skipped", "a\n\nb\n", {{"a"}, {"b"}}},
        {"a line of blanks is one field of blanks", "a\n   \nb", {{"a"}, {"   "}, {"b"}}},
        {"no final line feed keeps the last row", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"final CR LF gives no extra row", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"CR LF blank lines are skipped", "a\r\n\r\n\r\nb\r\n", {{"a"}, {"b"}}},
        {"a CR outside quotes is dropped", "a\rb,c\r\rd\n", {{"ab", "cd"}}},
        {"a CR inside quotes is kept", "\"a\rb\"\n", {{"a\rb"}}},
        {"a quote in mid-field switches quoting on", "ab\"c,d\"e,f\n", {{"abc,de", "f"}}},
        {"text after a closing quote joins the field", "\"a\"b,c", {{"ab", "c"}}},
        {"two quotes outside quotes open and close", "a\"\"b,c", {{"ab", "c"}}},
        {"an unterminated quote runs to the end", "a,\"b\nc,d\n", {{"a", "b\nc,d\n"}}},
        {"a doubled quote before the end stays open", "\"a\"\"", {{"a\""}}},
        {"fields keep their blanks", " a , b \n", {{" a ", " b "}}},
        {"a delimiter before the line feed ends an empty field", "a,\n", {{"a", ""}}},
        {"a line of one delimiter is two empty fields", ",\n", {{"", ""}}},
        {"rows keep their own lengths", "a\nb,c,d\ne,f\n", {{"a"}, {"b", "c", "d"}, {"e", "f"}}},
        {"empty text has no rows", "", {}},
        {"only line breaks have no rows", "\n\r\n\n", {}},
        {"multi-byte text next to quotes",
         "\"\xE4\xB8\xAD,\xE6\x96\x87\",\xC3\xA9\n",
         {{"\xE4\xB8\xAD,\xE6\x96\x87", "\xC3\xA9"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.text), c.expected) << c.name;
    }
}

TEST(CsvReaderTest, ParseSplitsOnTheGivenDelimiterOnly) {
    EXPECT_EQ(Parse("a\tb,c;d\n", '\t'), (Rows{{"a", "b,c;d"}}));
    EXPECT_EQ(Parse("a\tb,c;d\n", ';'), (Rows{{"a\tb,c", "d"}}));
    EXPECT_EQ(Parse("a|\"b|c\"\n", '|'), (Rows{{"a", "b|c"}}));
    EXPECT_THROW(CsvReader::Parse("a", '\xC3'), util::ArgumentError);
}

TEST(CsvReaderTest, TableRefusesRowsPastTheEnd) {
    const auto table = CsvReader::Parse("a,b\nc\n", ',');
    EXPECT_EQ(table.RowCount(), 2u);
    EXPECT_EQ(table.ColumnCount(), 2u);
    EXPECT_EQ(table.Row(1).Size(), 1u);
    EXPECT_FALSE(table.Row(1)[1].has_value()); // past the row: missing, not an error
    EXPECT_THROW(table.Row(2), util::ArgumentError);
}

TEST(CsvReaderTest, DecodingFollowsTheByteOrderMark) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"UTF-8 without a mark", "a\xC3\xA9", "a\xC3\xA9"},
        {"UTF-8 mark dropped",
         "\xEF\xBB\xBF"
         "id",
         "id"},
        {"UTF-16 LE",
         "\xFF\xFE"
         "a\0\xE9\0"s,
         "a\xC3\xA9"},
        {"UTF-16 BE", "\xFE\xFF\0a\0\xE9"s, "a\xC3\xA9"},
        {"UTF-16 LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"UTF-16 odd trailing byte",
         "\xFF\xFE"
         "a\0b"s,
         "a" + fffd},
        {"UTF-32 LE is not taken for UTF-16", "\xFF\xFE\0\0a\0\0\0"s, "a"},
        {"UTF-32 BE", "\0\0\xFE\xFF\0\0\0a"s, "a"},
        {"truncated sequence is one replacement",
         "\xE2\x82"
         "A",
         fffd + "A"},
        {"bad lead then continuation is two", "\xF0\x80", fffd + fffd},
        {"encoded surrogate is three", "\xED\xA0\x80", fffd + fffd + fffd},
        {"overlong form is two", "\xC0\x80", fffd + fffd},
        {"lone FF", "a\xFFz", "a" + fffd + "z"},
        {"truncated at the end", "ab\xF0\x9F\x98", "ab" + fffd},
        {"a genuine U+FFFD stays", fffd, fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeToUtf8(c.bytes), c.expected) << c.name;
    }
}

TEST(CsvReaderTest, ReadChoosesTheDelimiterByExtensionOrDetection) {
    TempDir dir;
    struct Case {
        const char* file;
        std::string bytes;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"upper.TSV", "a,b,c\td\n1,2,3\t4\n", {{"a,b,c", "d"}, {"1,2,3", "4"}}},
        {"tabs.csv", "a\tb\n1\t2\n", {{"a", "b"}, {"1", "2"}}},
        {"semi.txt", "a;b,c\n", {{"a", "b,c"}}},
        {"server.log", "when,what\n09:00,start\n", {{"when", "what"}, {"09:00", "start"}}},
        {"bom.csv", "\xEF\xBB\xBFid;name\r\n1;x\r\n", {{"id", "name"}, {"1", "x"}}},
        {"utf16.csv",
         "\xFF\xFE"
         "a\0;\0b\0\n\0"s,
         {{"a", "b"}}},
        {"empty.csv", "", {}},
    };
    for (const auto& c : cases) {
        WriteFile(dir / c.file, c.bytes);
        EXPECT_EQ(ToRows(CsvReader::Read(dir / c.file)), c.expected) << c.file;
    }
}

TEST(CsvReaderTest, ReadRaisesFileSystemErrorsNamingThePath) {
    TempDir dir;
    const auto missing = dir / "missing.csv";
    try {
        CsvReader::Read(missing);
        FAIL() << "no error";
    } catch (const util::IoError& e) {
        EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    }
    EXPECT_THROW(CsvReader::Read(dir.Path()), util::IoError);
}

// A field longer than a table cell can take is refused with its row (the
// header is row 1) and column; a field at the limit passes. Read names the
// file too.
TEST(CsvReaderTest, AFieldPastTheCellLimitIsRefusedWithItsPlace) {
    EXPECT_EQ(CsvReader::Parse("a,b\n1,12345678\n", ',', 8).RowCount(), 2u);
    const struct {
        std::string text;
        const char* where;
    } cases[] = {
        {"a,b\n1,123456789\n", "row 2, column 2:"},
        {"a,b\n1,\"1234\"\"5678\"\n", "row 2, column 2:"}, // 9 bytes once unquoted
        {"123456789", "row 1, column 1:"},
        {"a\n\n\nx,\"12345\n6789", "row 2, column 2:"}, // blank lines skipped; unterminated quote
    };
    for (const auto& c : cases) {
        try {
            CsvReader::Parse(c.text, ',', 8);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const dorvane::core::util::InvalidDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("longer than 8 bytes"), std::string::npos) << e.what();
        }
    }
}
