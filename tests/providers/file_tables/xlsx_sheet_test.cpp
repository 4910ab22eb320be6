// The XML rules of the workbook reader, on part texts held in memory.
#include "providers/file_tables/xlsx_reader.hpp"

#include "core/util/errors.hpp"
#include "tests/providers/support/reader_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dorvane::providers::SharedStrings;
using dorvane::providers::XlsxLimits;
using dorvane::providers::XlsxReader;
using dorvane::tests::Rows;
using dorvane::tests::ToRows;
namespace util = dorvane::core::util;

namespace {

// The SpreadsheetML main namespace URI. Every part built here declares it, either as the default
// namespace or under a prefix, because the reader matches elements by namespace and not by prefix.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string Sheet(const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + kMain +
           "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// Builds a shared-string part with one plain si/t item per entry, in order, so entry i is shared
// index i. Items are pasted in without escaping, so each must already be valid XML text.
std::string Shared(const std::vector<std::string>& items) {
    std::string xml = "<sst xmlns=\"" + kMain + "\">";
    for (const auto& item : items) {
        xml += "<si><t>" + item + "</t></si>";
    }
    return xml + "</sst>";
}

// Reads row markup through the reader and flattens the result with ToRows. Shared defaults to an
// empty table, so any t="s" cell has no entry to resolve to unless a table is passed.
Rows ReadRows(const std::string& rows, const SharedStrings& shared = {}) {
    return ToRows(XlsxReader::ReadSheet(Sheet(rows), shared));
}

// The message of the InvalidDataError the call raises, or "" when it does not.
template <typename F> std::string InvalidDataMessage(F&& call) {
    // Only InvalidDataError is caught, so any other exception escapes and fails the test. A call
    // that returns normally yields "", and the callers' find checks then fail because "" contains
    // no expected text.
    try {
        call();
    } catch (const util::InvalidDataError& e) {
        return e.what();
    }
    return "";
}

} // namespace

// ColumnIndex turns the leading letters into a zero-based column in base 26, ignoring case. For
// example, "AA" is 1*26+1-1 = 26, and "XFD" is (24*26+6)*26+4-1 = 16383. Any reference that does
// not start with a letter, including "" and "$A$1", gives -1.
TEST(XlsxSheetTest, ColumnIndexReadsTheLeadingLetters) {
    struct Case {
        const char* reference;
        int expected;
    };
    // A reference made only of letters, such as "A", still yields its column; the digits are not
    // needed.
    const std::vector<Case> cases = {
        {"A1", 0}, {"Z9", 25}, {"AA3", 26}, {"b2", 1},    {"AZ1", 51}, {"XFD1048576", 16383},
        {"A", 0},  {"", -1},   {"1", -1},   {"$A$1", -1},
    };
    // Streaming the reference into the failure message makes a failing case name itself.
    for (const auto& c : cases) {
        EXPECT_EQ(XlsxReader::ColumnIndex(c.reference), c.expected) << c.reference;
    }
}

// Each reference here has letters past XFD. Each must raise InvalidDataError naming XFD instead of
// returning an index, including the very long one whose value would not fit in an int.
TEST(XlsxSheetTest, ColumnIndexRefusesColumnsPastXfd) {
    // Without the guard the last one overflows and "XFDZZ1" (about 11 million)
    // would pad every row of its sheet to gigabytes.
    for (const char* reference :
         {"XFE1", "ZZZZ1", "XFDZZ1", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ1"}) {
        const std::string message = InvalidDataMessage([&] { XlsxReader::ColumnIndex(reference); });
        EXPECT_NE(message.find("beyond the last column, XFD"), std::string::npos)
            << reference << ": " << message;
    }
}

// Output rows are rectangular. Each row is padded with nulls to the widest row read, while row
// numbers only set the order: gaps between them add no rows.
TEST(XlsxSheetTest, CellsLandAtTheirColumnsAndRowsArePadded) {
    struct Case {
        const char* name;
        std::string rows;
        Rows expected;
    };
    // Rows numbered 1, 3 and 10 give three rows, not ten. A row without r takes the previous row's
    // number plus one, so the row after 4 becomes 5 and sorts after row 2. Unreadable r values
    // (letters, too large, padded with a sign and spaces) count as missing in the same way. A cell
    // without a reference takes the column after the previous cell, so d follows C1 into column D.
    const std::vector<Case> cases = {
        {"A1 and C1 leave a null between",
         R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row>)",
         {{"1", std::nullopt, "3"}}},
        {"a later cell at E5 widens every row",
         R"(<row r="1"><c r="A1"><v>a</v></c></row><row r="5"><c r="E5"><v>e</v></c></row>)",
         {{"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "e"}}},
        {"rows 1, 3 and 10 give three rows",
         R"(<row r="1"><c><v>1</v></c></row><row r="3"><c><v>3</v></c></row><row r="10"><c><v>10</v></c></row>)",
         {{"1"}, {"3"}, {"10"}}},
        {"cells without a reference take the next column",
         R"(<row><c><v>a</v></c><c r="C1"><v>c</v></c><c><v>d</v></c></row>)",
         {{"a", std::nullopt, "c", "d"}}},
        {"a later cell at the same column wins",
         R"(<row><c r="B1"><v>old</v></c><c r="A1"><v>a</v></c><c r="B1"><v>new</v></c></row>)",
         {{"a", "new"}}},
        {"rows out of order are sorted, a later duplicate wins",
         R"(<row r="3"><c><v>3</v></c></row><row r="1"><c><v>first</v></c></row><row r="1"><c><v>1</v></c></row>)",
         {{"1"}, {"3"}}},
        {"a row without a number follows the previous one",
         R"(<row r="4"><c><v>4</v></c></row><row><c><v>5</v></c></row><row r="2"><c><v>2</v></c></row>)",
         {{"2"}, {"4"}, {"5"}}},
        {"unreadable row numbers count as missing",
         R"(<row r="x"><c><v>a</v></c></row><row r="99999999999"><c><v>b</v></c></row><row r=" +3 "><c><v>c</v></c></row>)",
         {{"a"}, {"b"}, {"c"}}},
        {"an empty row is a row of nulls",
         R"(<row r="1"><c><v>1</v></c><c><v>2</v></c></row><row r="2"/>)",
         {{"1", "2"}, {std::nullopt, std::nullopt}}},
        {"no rows", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadRows(c.rows), c.expected) << c.name;
    }
}

// Ten entries make shared indices 0 to 9 resolvable. The cases below check what happens when an
// index cannot resolve: it is kept as its stored text. A negative index is the exception and is an
// error, tested further down.
TEST(XlsxSheetTest, CellValuesAreTheStoredTexts) {
    const SharedStrings shared = XlsxReader::ReadSharedStrings(
        Shared({"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}));
    // ASSERT stops the test here, because later cases depend on indices into a table of ten.
    ASSERT_EQ(shared.Count(), 10u);
    struct Case {
        const char* name;
        std::string cell;
        std::optional<std::string> expected;
    };
    // A missing v gives null for shared, number and formula cells, but a boolean without a value
    // reads "0" and an empty is reads "". A boolean's only "1" is the text "1": any other text
    // reads "0". Numbers and date serials keep their stored text, with no formatting from the s
    // style. Formula cells yield their cached v.
    const std::vector<Case> cases = {
        {"shared string", R"(<c t="s"><v>3</v></c>)", "three"},
        {"shared index with blanks", R"(<c t="s"><v> 2 </v></c>)", "two"},
        {"shared index past the table reads as stored", R"(<c t="s"><v>99</v></c>)", "99"},
        {"shared index that is no number reads as stored", R"(<c t="s"><v>abc</v></c>)", "abc"},
        {"shared index past Int32 reads as stored", R"(<c t="s"><v>4294967296</v></c>)", "4294967296"},
        {"shared cell without value", R"(<c t="s"/>)", std::nullopt},
        {"inline runs are joined",
         R"(<c t="inlineStr"><is><r><t>ab</t></r><r><t xml:space="preserve"> c </t></r></is></c>)", "ab c "},
        {"inline string without text", R"(<c t="inlineStr"><is/></c>)", ""},
        {"boolean 1", R"(<c t="b"><v>1</v></c>)", "1"},
        {"boolean 0", R"(<c t="b"><v>0</v></c>)", "0"},
        {"boolean other text", R"(<c t="b"><v>true</v></c>)", "0"},
        {"boolean without value", R"(<c t="b"/>)", "0"},
        {"number as stored", R"(<c><v>-1.5e-07</v></c>)", "-1.5e-07"},
        {"date serial", R"(<c s="1"><v>45351</v></c>)", "45351"},
        {"cached formula text", R"(<c t="str"><f>A1&amp;"x"</f><v>ax</v></c>)", "ax"},
        {"cached error", R"(<c t="e"><f>1/0</f><v>#DIV/0!</v></c>)", "#DIV/0!"},
        {"formula without cached value", R"(<c><f>1+1</f></c>)", std::nullopt},
        {"empty value", R"(<c t="n"><v></v></c>)", ""},
        {"only the first value counts", R"(<c><v>first</v><v>second</v></c>)", "first"},
        {"entities and CDATA", R"(<c t="str"><v>&lt;a&gt; &amp; <![CDATA[<b>]]></v></c>)", "<a> & <b>"},
        {"a cell without anything", R"(<c/>)", std::nullopt},
    };
    // Each cell is wrapped in a row with no references, so it lands in column 0 of the only row.
    // The two size assertions guard the index into rows[0][0].
    for (const auto& c : cases) {
        const Rows rows = ReadRows("<row>" + c.cell + "</row>", shared);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        ASSERT_EQ(rows[0].size(), 1u) << c.name;
        EXPECT_EQ(rows[0][0], c.expected) << c.name;
    }
}

// An item's text is every t inside it, joined in order. That covers direct t, each run's t with
// its rPr skipped, and the t inside rPh, which is appended after the main text.
// xml:space="preserve" whitespace is kept, and an empty si is "". Four items are read although
// count says 3, so the count attribute does not set Count.
TEST(XlsxSheetTest, SharedStringsJoinEveryTextOfAnItem) {
    const SharedStrings shared = XlsxReader::ReadSharedStrings(
        "<sst xmlns=\"" + kMain +
        "\" count=\"3\">"
        "<si><t xml:space=\"preserve\">  padded  </t></si>"
        "<si><r><rPr><b/></rPr><t>red</t></r><r><t xml:space=\"preserve\">   spaced  "
        "</t></r><r><t>end</t></r></si>"
        "<si><t>\xE6\xBC\xA2\xE5\xAD\x97</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x81\x8B\xE3\x82\x93</t></rPh></si>"
        "<si/>"
        "</sst>");
    ASSERT_EQ(shared.Count(), 4u);
    EXPECT_EQ(shared.At(0), "  padded  ");
    EXPECT_EQ(shared.At(1), "red   spaced  end");
    EXPECT_EQ(shared.At(2), "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x82\x93");
    EXPECT_EQ(shared.At(3), "");
    // At past the last index throws ArgumentError, not InvalidDataError.
    EXPECT_THROW(shared.At(4), util::ArgumentError);
}

// A row in a foreign namespace, and one reset to no namespace by xmlns="", are skipped together
// with all their cells. Only the first row, in the main namespace, is read.
TEST(XlsxSheetTest, NamespacesDecideNotPrefixes) {
    // A prefixed main namespace reads; the same names in another namespace, or
    // in none, are not SpreadsheetML and are ignored.
    const std::string prefixed = "<x:worksheet xmlns:x=\"" + kMain +
                                 "\"><x:sheetData><x:row r=\"1\"><x:c r=\"B1\"><x:v>7</x:v></x:c></x:row>"
                                 "</x:sheetData></x:worksheet>";
    // The x:-prefixed B1 still lands in column 1, after a null in column 0.
    EXPECT_EQ(ToRows(XlsxReader::ReadSheet(prefixed, {})), (Rows{{std::nullopt, "7"}}));

    const std::string foreign = "<worksheet xmlns=\"" + kMain +
                                "\"><sheetData><row><c><v>1</v></c></row>"
                                "<o:row xmlns:o=\"urn:other\"><o:c><o:v>2</o:v></o:c></o:row>"
                                "<row xmlns=\"\"><c><v>3</v></c></row></sheetData></worksheet>";
    EXPECT_EQ(ToRows(XlsxReader::ReadSheet(foreign, {})), (Rows{{"1"}}));
}

// Each message must carry both its specific reason and the general "Cannot read the worksheet"
// text, so the caller learns which part failed and why.
TEST(XlsxSheetTest, HostileSheetsGetAClearErrorInsteadOfMemory) {
    const SharedStrings shared = XlsxReader::ReadSharedStrings(Shared({"a"}));
    struct Case {
        const char* name;
        std::string rows;
        const char* message;
    };
    // In "cell after XFD", the unreferenced cell would take column 16384, one past the last, so it
    // is refused although no reference names it. A negative shared index is an error, while a
    // positive one past the table reads as stored.
    const std::vector<Case> cases = {
        {"reference past XFD", R"(<row><c r="XFDZZ1"><v>1</v></c></row>)", "beyond the last column, XFD"},
        {"cell after XFD", R"(<row><c r="XFD1"><v>1</v></c><c><v>2</v></c></row>)", "after the last column"},
        {"negative shared index", R"(<row><c t="s"><v>-1</v></c></row>)", "cannot be negative"},
    };
    for (const auto& c : cases) {
        const std::string message = InvalidDataMessage([&] { XlsxReader::ReadSheet(Sheet(c.rows), shared); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find("Cannot read the worksheet"), std::string::npos) << c.name << ": " << message;
    }
    // The last column itself is fine.
    EXPECT_EQ(
        ToRows(XlsxReader::ReadSheet(Sheet(R"(<row><c r="XFD1"><v>1</v></c></row>)"), shared))[0].size(),
        16384u);
}

// MaxCells bounds the padded grid, not only the cells written. square(10) is 10 rows of 10 cells,
// exactly 100, and still reads.
TEST(XlsxSheetTest, CellLimitsBoundWhatASheetMayCost) {
    const XlsxLimits limits{.MaxUnpackedBytes = 1 << 20, .MaxCells = 100};
    const auto square = [](int rows) {
        std::string xml;
        for (int r = 0; r < rows; ++r) {
            xml += "<row>";
            for (int c = 0; c < 10; ++c) {
                xml += "<c><v>1</v></c>";
            }
            xml += "</row>";
        }
        return xml;
    };
    EXPECT_EQ(ToRows(XlsxReader::ReadSheet(Sheet(square(10)), {}, limits)).size(), 10u)
        << "exactly at the limit";

    struct Case {
        const char* name;
        std::string rows;
    };
    std::string empty_rows;
    for (int i = 0; i < 101; ++i) {
        empty_rows += "<row/>";
    }
    std::string repeated;
    for (int i = 0; i < 101; ++i) {
        repeated += "<c r=\"A1\"><v>1</v></c>";
    }
    // Adding K10 after nine full rows widens every row to 11, and 10 rows of 11 is 110. Rows with
    // no cells still count: 101 of them exceed 100. Each repeated A1 counts although it overwrites
    // the same slot. CV1 is column 100, so two rows of 100 cells each come to 200.
    const std::vector<Case> cases = {
        {"one wide cell in the last row pads all", square(9) + R"(<row><c r="K10"><v>1</v></c></row>)"},
        {"rows without cells count too", empty_rows},
        {"one cell repeated in a row", "<row>" + repeated + "</row>"},
        {"a wide first row and many short ones", R"(<row><c r="CV1"><v>1</v></c></row><row/>)"},
    };
    for (const auto& c : cases) {
        const std::string message =
            InvalidDataMessage([&] { XlsxReader::ReadSheet(Sheet(c.rows), {}, limits); });
        EXPECT_NE(message.find("more than 100 cells"), std::string::npos) << c.name << ": " << message;
    }

    // Shared-string entries are bounded by the same MaxCells, so 101 items exceed 100.
    std::vector<std::string> items(101, "x");
    const std::string message =
        InvalidDataMessage([&] { XlsxReader::ReadSharedStrings(Shared(items), limits); });
    EXPECT_NE(message.find("more than 100 entries"), std::string::npos) << message;
}

// What a sheet holds in memory while it is read (its text, and the entries of
// its cells and rows, with the shared strings) is counted as it streams in:
// many tiny rows or cells, or a large shared-string table, are refused on
// the way, long before the cell count would stop them.
TEST(XlsxSheetTest, TheBytesASheetHoldsAreCountedAsItIsRead) {
    // 64 << 10 is 65536 bytes, the number the messages quote. The other limits keep their
    // defaults.
    const XlsxLimits limits{.MaxHeldBytes = 64 << 10};
    const auto repeat = [](const std::string& piece, int times) {
        std::string xml;
        for (int i = 0; i < times; ++i) {
            xml += piece;
        }
        return xml;
    };
    // About 20 bytes held per one-cell row, 16 per extra cell.
    EXPECT_EQ(ToRows(XlsxReader::ReadSheet(Sheet(repeat("<row><c><v>1</v></c></row>", 1000)), {}, limits)).size(),
              1000u);

    struct Case {
        const char* name;
        std::string rows;
        const SharedStrings* shared;
        const char* message;
    };
    // A 60 KiB shared string fits the budget by itself. It leaves only about 4 KiB for a sheet
    // read beside it, because the sheet's held bytes include its shared strings.
    const auto big_shared = XlsxReader::ReadSharedStrings(Shared({std::string(60 << 10, 's')}), limits);
    // At about 20 bytes a row, 5000 one-cell rows hold roughly 100,000 bytes, past 65536, while
    // 1000 rows (about 20,000) read above. The repeated A1 is counted per cell although only one
    // is kept. The 70 KiB inline text exceeds the limit alone.
    const std::vector<Case> cases = {
        {"one-cell rows", repeat("<row><c><v>1</v></c></row>", 5000), nullptr, "the sheet's rows take more than"},
        {"cells in one row", "<row>" + repeat("<c><v>1</v></c>", 5000) + "</row>", nullptr,
         "the sheet's rows take more than"},
        {"one cell repeated", "<row>" + repeat("<c r=\"A1\"><v>1</v></c>", 5000) + "</row>", nullptr,
         "the sheet's rows take more than"},
        {"text", "<row><c t=\"inlineStr\"><is><t>" + std::string(70 << 10, 't') + "</t></is></c></row>", nullptr,
         "the sheet's rows take more than"},
        {"rows beside the shared strings", repeat("<row><c t=\"s\"><v>0</v></c></row>", 300), &big_shared,
         "the sheet's rows take more than"},
    };
    for (const auto& c : cases) {
        const std::string message = InvalidDataMessage(
            [&] { XlsxReader::ReadSheet(Sheet(c.rows), c.shared ? *c.shared : SharedStrings(), limits); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find("take more than 65536 bytes of memory"), std::string::npos) << c.name << ": " << message;
    }
    // Ten rows beside the 60 KiB table stay under the budget while 300 did not, so the limit
    // applies to the sum of both.
    EXPECT_EQ(ToRows(XlsxReader::ReadSheet(Sheet(repeat("<row><c t=\"s\"><v>0</v></c></row>", 10)), big_shared,
                                           limits))
                  .size(),
              10u);

    // Shared strings are counted on their own as they are read: 5000 tiny entries, or one 70 KiB
    // entry, each exceed 64 KiB.
    const std::string shared_message = InvalidDataMessage(
        [&] { XlsxReader::ReadSharedStrings(Shared(std::vector<std::string>(5000, "x")), limits); });
    EXPECT_NE(shared_message.find("the shared strings take more than"), std::string::npos) << shared_message;
    const std::string long_message =
        InvalidDataMessage([&] { XlsxReader::ReadSharedStrings(Shared({std::string(70 << 10, 'l')}), limits); });
    EXPECT_NE(long_message.find("the shared strings take more than"), std::string::npos) << long_message;
}

// A sheet of more rows than a worksheet can have is refused as the rows come,
// whatever they hold; one of exactly that many is read.
TEST(XlsxSheetTest, ASheetHoldsAtMostTheFormatsRows) {
    // 1,048,576 is the most rows a worksheet can have. Reserving 6 bytes per "<row/>" for that
    // many plus one keeps the roughly 6 MB string from regrowing.
    std::string rows;
    rows.reserve(6 * 1'048'577);
    for (int i = 0; i < 1'048'576; ++i) {
        rows += "<row/>";
    }
    // Exactly the format's row count reads. RowCount is checked directly instead of flattening a
    // million rows with ToRows.
    EXPECT_EQ(XlsxReader::ReadSheet(Sheet(rows), {}).RowCount(), 1'048'576u);
    // One more empty row is refused. The check counts row elements, whatever they hold.
    rows += "<row/>";
    const std::string message = InvalidDataMessage([&] { XlsxReader::ReadSheet(Sheet(rows), {}); });
    EXPECT_NE(message.find("the sheet holds more than 1,048,576 rows, the most a worksheet can have"),
              std::string::npos)
        << message;
    // Row numbers past it are no rows the sheet holds: they stay as they are.
    EXPECT_EQ(ReadRows(R"(<row r="2000000"><c><v>1</v></c></row>)").size(), 1u);
}

// A DOCTYPE of any kind is refused, whether it declares internal entities or names an external
// DTD. The other messages are the XML parser's own: an undefined entity, a second root, a
// mismatched tag or an empty part.
TEST(XlsxSheetTest, MalformedXmlAndDoctypesAreRefused) {
    struct Case {
        const char* name;
        std::string xml;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"internal entity declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;\">]>"
         "<worksheet xmlns=\"" +
             kMain + "\"><sheetData><row><c t=\"str\"><v>&b;</v></c></row></sheetData></worksheet>",
         "document type declaration (DOCTYPE) is not allowed"},
        {"external DTD", "<!DOCTYPE worksheet SYSTEM \"http://127.0.0.1:1/x.dtd\"><worksheet/>",
         "document type declaration (DOCTYPE) is not allowed"},
        {"undefined entity", Sheet("<row><c t=\"str\"><v>&nbsp;</v></c></row>"), "undefined entity"},
        {"two roots", Sheet("") + "<worksheet/>", "junk after document element"},
        {"mismatched tag", Sheet("<row><c></row>"), "mismatched tag"},
        {"empty part", "", "no element found"},
        {"truncated part", Sheet("<row><c><v>1</v></c></row>").substr(0, 120), "line 2"},
    };
    for (const auto& c : cases) {
        const std::string message = InvalidDataMessage([&] { XlsxReader::ReadSheet(c.xml, {}); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

// A value longer than a table cell can take is refused where it is met, with
// the row and column (or the shared string) named; one at the limit passes.
TEST(XlsxSheetTest, AValuePastTheCellLimitIsRefusedWithItsPlace) {
    // With MaxValueBytes at 8, a value of exactly 8 bytes passes and 9 is refused. Shared item 0
    // holds 8 bytes and passes, while item 1's runs join to "123456789", 9 bytes. The message
    // counts that item from 0.
    const XlsxLimits limits{.MaxValueBytes = 8};
    const std::string sst =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>12345678</t></si>)"
        R"(<si><r><t>12345</t></r><r><t>6789</t></r></si></sst>)";
    const std::string message = InvalidDataMessage([&] { XlsxReader::ReadSharedStrings(sst, limits); });
    EXPECT_NE(message.find("shared string 1 (counted from 0): the value is longer than 8 bytes"), std::string::npos)
        << message;

    // In the inline case, the two t elements join to 9 bytes, so the joined value is what is
    // measured. The column is named by its letters, AA, and the row by its number.
    const struct {
        std::string rows;
        const char* where; // nullptr: read
    } cases[] = {
        {R"(<row r="3"><c r="B3"><v>12345678</v></c></row>)", nullptr},
        {R"(<row r="3"><c r="B3"><v>123456789</v></c></row>)", "row 3, column B:"},
        {R"(<row r="7"><c r="AA7" t="inlineStr"><is><t>1234</t><t>56789</t></is></c></row>)", "row 7, column AA:"},
    };
    for (const auto& c : cases) {
        if (c.where == nullptr) {
            EXPECT_EQ(ToRows(XlsxReader::ReadSheet(Sheet(c.rows), {}, limits)).size(), 1u) << c.rows;
            continue;
        }
        const std::string m = InvalidDataMessage([&] { XlsxReader::ReadSheet(Sheet(c.rows), {}, limits); });
        EXPECT_NE(m.find(c.where), std::string::npos) << m;
        EXPECT_NE(m.find("the most a table cell can hold"), std::string::npos) << m;
    }
}
