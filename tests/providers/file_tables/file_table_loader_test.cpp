// Files into the in-memory database: names, column types, stored values,
// folders, errors and cancellation, all checked by querying the tables.
#include "providers/file_tables/file_table_loader.hpp"

#include "core/util/errors.hpp"
#include "providers/file_tables/column_types.hpp"
#include "tests/providers/file_tables/file_tables_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stop_token>
#include <thread>
#include <tuple>

using dorvane::providers::ColumnType;
using dorvane::providers::FileTableLoader;
using dorvane::providers::NameSet;
using dorvane::providers::ParseFloatingPoint;
using dorvane::providers::ParseWholeNumber;
using dorvane::tests::Column;
using dorvane::tests::OpenTables;
using dorvane::tests::Query;
using dorvane::tests::TableNames;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
using dorvane::tests::WriteWorkbook;
using Strings = std::vector<std::string>;
namespace util = dorvane::core::util;

namespace {

// Each case pairs an input with the int64 that ParseWholeNumber must return, or nullopt where it
// must refuse. The accepted forms are one optional sign followed by ASCII digits. Leading zeros
// are allowed ("007" gives 7), and both exact int64 bounds are accepted. One past either bound is
// refused, and so are blanks on either side, a group comma, a decimal point, a lone sign and empty
// text.
TEST(FileTableNumbersTest, WholeNumbersAreASignAndDigitsOnly) {
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"+3", 3},
        {"-2", -2},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"1,000", std::nullopt},
        {"1.0", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& c : cases) {
        // The brackets in the failure message make surrounding blanks visible, so a failure on "
        // 7" can be told apart from one on "7 ".
        EXPECT_EQ(ParseWholeNumber(c.text), c.value) << "[" << c.text << "]";
    }
}

// Unlike whole numbers, doubles may carry surrounding white space (tab, CR and LF included), a
// bare leading or trailing dot, and an exponent with a sign. Overflow gives a signed infinity, and
// "0.00001e-400" underflows to +0. "1000e-326" lands on the subnormal 1e-323. "Infinity" is
// accepted only spelled out; "inf", "nan", hex, grouped digits and an exponent without digits are
// all refused.
TEST(FileTableNumbersTest, DoublesFollowTheInvariantFloatStyle) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"2.5", 2.5},
        {" 7", 7.0},
        {"\t-1.5e-07\r\n", -1.5e-07},
        {"+1E3", 1000.0},
        {"1.", 1.0},
        {".5", 0.5},
        {"-0", -0.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"0.00001e-400", 0.0},
        {"1000e-326", 1e-323},
        {"Infinity", inf},
        {" -Infinity ", -inf},
        {"1,000", std::nullopt},
        {"1 000", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"nan(1)", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {".", std::nullopt},
        {"- 1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = ParseFloatingPoint(c.text);
        // ASSERT ends the whole test on a presence mismatch, so the dereferences below never read
        // an empty optional.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << "[" << c.text << "]";
        if (got) {
            EXPECT_EQ(*got, *c.value) << "[" << c.text << "]";
            // EXPECT_EQ counts -0.0 and 0.0 as equal, so the sign bit is compared on its own. This
            // check is what separates "-0" from the +0 produced by the underflow case.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << "[" << c.text << "]";
        }
    }
    // NaN cannot sit in the table because NaN never compares equal to itself. It is checked alone
    // with isnan, which also shows that "NaN" with blanks around it is accepted while lower-case
    // "nan" is refused.
    const auto nan = ParseFloatingPoint(" NaN ");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// Unique is fed one name at a time against one shared NameSet, and each result is recorded there,
// so every later call sees every earlier result.
TEST(FileTableLoaderTest, UniqueAndQ) {
    NameSet names;
    const Strings given = {"a", "A", "a_2", "", "  ", "table", "b"};
    Strings got;
    for (const auto& name : given) {
        got.push_back(FileTableLoader::Unique(names, name));
    }
    // Tracing the calls: "A" clashes with "a" without regard to case and becomes "A_2". "a_2" then
    // clashes with that "A_2" and becomes "a_2_2". Empty and blank names fall back to "table", so
    // the blank one and the literal "table" become "table_2" and "table_3".
    EXPECT_EQ(got, (Strings{"a", "A_2", "a_2_2", "table", "table_2", "table_3", "b"}));
    // Q wraps text in double quotes and doubles each embedded double quote: say "hi" becomes "say
    // ""hi""". Empty text still yields a pair of quotes.
    EXPECT_EQ(FileTableLoader::Q("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(FileTableLoader::Q(""), "\"\"");
}

// Each column of one file is a case: its values decide its declared type.
TEST(FileTableLoaderTest, EachColumnGetsTheTypeItsValuesAllow) {
    // The rule pinned here: INTEGER only when every non-empty value is a whole number. REAL when
    // all values are numbers but one is not whole; a leading blank, a value past int64 or a
    // special word each count as not whole. TEXT when any value is not a number, or when the
    // column holds no value at all.
    const struct {
        const char* name;
        Strings values;
        const char* type;
    } cases[] = {
        {"signed", {"1", "-2", "+3"}, "INTEGER"},
        {"fraction", {"1", "2.5"}, "REAL"},
        {"blank_before", {"1", " 7"}, "REAL"},
        {"past_int64", {"9223372036854775807", "9223372036854775808"}, "REAL"},
        {"words", {"NaN", "Infinity", "-Infinity", "1e400"}, "REAL"},
        {"mixed", {"1", "x"}, "TEXT"},
        {"grouped", {"1,000"}, "TEXT"},
        {"holes", {"", "4", ""}, "INTEGER"},
        {"nothing", {"", "", ""}, "TEXT"},
        {"short", {"5"}, "INTEGER"}, // later rows lack the column
    };
    // The header line is the case names joined by commas, in case order, so column i of the file
    // is cases[i].
    std::string csv;
    std::size_t rows = 0;
    for (const auto& c : cases) {
        csv += std::string(csv.empty() ? "" : ",") + c.name;
        // rows is the longest value list, which is 4 here (the "words" case), so the file has four
        // data lines.
        rows = std::max(rows, c.values.size());
    }
    csv += "\n";
    for (std::size_t r = 0; r < rows; ++r) {
        std::string line;
        // width is one past the last case that still has a value in row r. Cases to its right are
        // left off the line, giving ragged rows. In row 3 only "words" (index 4) has a value, so
        // that line has five fields, and "short" is missing from every line after the first.
        std::size_t width = 0;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            if (r < cases[i].values.size()) {
                width = i + 1;
            }
        }
        for (std::size_t i = 0; i < width; ++i) {
            // Values with a comma need quotes.
            const std::string value = r < cases[i].values.size() ? cases[i].values[r] : "";
            line += std::string(i == 0 ? "" : ",") +
                    (value.find(',') != std::string::npos ? "\"" + value + "\"" : value);
        }
        csv += line + "\n";
    }
    TempDir dir;
    WriteFile(dir / "t.csv", csv);
    auto c = OpenTables(dir / "t.csv");
    const auto info = Query(*c, "SELECT name, type FROM pragma_table_info('t')");
    ASSERT_EQ(info.size(), std::size(cases));
    for (std::size_t i = 0; i < info.size(); ++i) {
        EXPECT_EQ(info[i][0].ToString(), cases[i].name);
        EXPECT_EQ(info[i][1].ToString(), cases[i].type) << cases[i].name;
    }
}

// One file per storage rule: a blank before " 7" still yields REAL 7, and int64's minimum is kept
// exactly. "1e400" overflows and is stored as the word "Infinity", like the spelled-out infinities
// beside it.
TEST(FileTableLoaderTest, ValuesAreStoredAsTheirColumnTypeSays) {
    TempDir dir;
    WriteFile(dir / "v.csv", "i,r,t\n"
                             "+3,2.5, x \n"
                             "-9223372036854775808, 7,\n"
                             ",NaN,\"quoted, \"\"text\"\"\"\n"
                             "4,Infinity,y\n"
                             "5,-Infinity,z\n"
                             "6,1e400,\n"
                             "7,-0,last\n");
    auto c = OpenTables(dir / "v.csv");
    // typeof reports SQLite's storage class of each cell, which separates a real from text that
    // reads the same.
    const auto rows = Query(*c, "SELECT typeof(i), i, typeof(r), r, typeof(t), t FROM v ORDER BY rowid");
    Strings got;
    for (const auto& row : rows) {
        std::string line;
        for (const auto& cell : row) {
            // A NULL cell's ToString is empty, so a null shows as its typeof "null" followed by
            // "|" and nothing.
            line += (line.empty() ? "" : "|") + cell.ToString();
        }
        got.push_back(line);
    }
    // NaN and the infinities stay as their words, not NULL; empty is NULL;
    // text keeps its blanks.
    EXPECT_EQ(got, (Strings{
                       "integer|3|real|2.5|text| x ",
                       "integer|-9223372036854775808|real|7|null|",
                       "null||text|NaN|text|quoted, \"text\"",
                       "integer|4|text|Infinity|text|y",
                       "integer|5|text|-Infinity|text|z",
                       "integer|6|text|Infinity|null|",
                       "integer|7|real|0|text|last", // SQLite keeps a whole REAL as an integer: no -0
                   }));
}

// The header has seven fields and the data row has nine. "ID" clashes with "id" and becomes
// "ID_2". The empty third field takes its 1-based position as "column3", and " name " is trimmed.
// "a_2" meets the earlier "A_2" and becomes "a_2_2". The two data fields past the header get
// "column8" and "column9".
TEST(FileTableLoaderTest, ColumnNamesComeFromTheHeaderTrimmedAndUnique) {
    TempDir dir;
    WriteFile(dir / "h.csv", "id,ID,, name ,a,A,a_2\n1,2,3,4,5,6,7,8,9\n");
    auto c = OpenTables(dir / "h.csv");
    EXPECT_EQ(Column(*c, "SELECT name FROM pragma_table_info('h')"),
              (Strings{"id", "ID_2", "column3", "name", "a", "A_2", "a_2_2", "column8", "column9"}));
    // The ninth data value is reachable through its generated column name, so cells beyond the
    // header are kept, not dropped.
    EXPECT_EQ(Column(*c, "SELECT \"column9\" FROM h"), Strings{"9"});
}

// Only supported files directly in the folder are loaded. notes.md and sub/c.csv yield no table,
// while the upper-case .TXT extension is still read, with its semicolons splitting columns p and
// q.
TEST(FileTableLoaderTest, AFolderGivesOneTablePerFileAndSheet) {
    TempDir dir;
    WriteFile(dir / "a.csv", "x,y\n1,2\n");
    WriteWorkbook(dir / "B.xlsx", {{"S1", {{"k"}, {"s1"}}}, {"S2", {{"k"}, {"s2"}, {"s2b"}}}});
    WriteFile(dir / "notes.md", "# not a table\n");
    WriteFile(dir / "sub" / "c.csv", "z\n1\n");
    WriteFile(dir / "orders.csv", "n\n1\n");
    WriteFile(dir / "orders.tsv", "n\tm\n2\t3\n");
    WriteFile(dir / ".csv", "dot\nfile\n");
    WriteFile(dir / "x.TXT", "p;q\n1;2\n");
    auto c = OpenTables(dir.Path());
    EXPECT_TRUE(c->Loaded());
    // The file named only ".csv" gets the fallback name "table". A workbook gives one table per
    // sheet, named file stem, "_", then sheet. The second "orders" becomes "orders_2".
    EXPECT_EQ(TableNames(*c), (Strings{"table", "a", "B_S1", "B_S2", "orders", "orders_2", "x"}));
    EXPECT_EQ(Column(*c, "SELECT y FROM a"), Strings{"2"});
    EXPECT_EQ(Column(*c, "SELECT k FROM B_S2"), (Strings{"s2", "s2b"}));
    EXPECT_EQ(Column(*c, "SELECT m FROM orders_2"), Strings{"3"});
    // "table" is an SQL keyword, so the query must quote it.
    EXPECT_EQ(Column(*c, "SELECT dot FROM \"table\""), Strings{"file"});
    EXPECT_EQ(Column(*c, "SELECT q FROM x"), Strings{"2"});
}

// A single chosen file is read even with an unlisted extension, as server.log shows with its tabs.
// A one-sheet workbook names its table after the sheet alone ("Data"), while a several-sheet one
// prefixes the file stem. An empty file still yields one column, "column1", and a header-only file
// yields its columns with no rows.
TEST(FileTableLoaderTest, AChosenFileIsReadWhateverItsExtension) {
    TempDir dir;
    WriteWorkbook(dir / "one.xlsx", {{"Data", {{"a"}, {"1"}}}});
    WriteWorkbook(dir / "two.xlsx", {{"S1", {{"a"}}}, {"S2", {{"b"}}}});
    WriteFile(dir / "server.log", "when\tlevel\n10:00\tinfo\n");
    WriteFile(dir / "empty.csv", "");
    WriteFile(dir / "header.csv", "a,b\n");
    const struct {
        const char* file;
        Strings tables;
        const char* columns_of_first;
        std::size_t rows_of_first;
    } cases[] = {
        {"one.xlsx", {"Data"}, "a", 1},
        {"two.xlsx", {"two_S1", "two_S2"}, "a", 0},
        {"server.log", {"server"}, "when,level", 1},
        {"empty.csv", {"empty"}, "column1", 0},
        {"header.csv", {"header"}, "a,b", 0},
    };
    for (const auto& k : cases) {
        auto c = OpenTables(dir / k.file);
        const Strings tables = TableNames(*c);
        EXPECT_EQ(tables, k.tables) << k.file;
        // Skipping here keeps tables[0] from being read on an empty list after the EXPECT above
        // has already reported the mismatch.
        if (tables.empty()) {
            continue;
        }
        std::string columns;
        for (const auto& name :
             Column(*c, "SELECT name FROM pragma_table_info(" + FileTableLoader::Q(tables[0]) + ")")) {
            columns += (columns.empty() ? "" : ",") + name;
        }
        EXPECT_EQ(columns, k.columns_of_first) << k.file;
        EXPECT_EQ(Column(*c, "SELECT count(*) FROM " + FileTableLoader::Q(tables[0])),
                  Strings{std::to_string(k.rows_of_first)})
            << k.file;
    }
}

// Empty and all-blank paths share one message, while a missing path names itself. Each is an
// IoError carrying ENOENT.
TEST(FileTableLoaderTest, PathsThatNameNothingAreFileNotFound) {
    TempDir dir;
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "No file or folder chosen."},
        {"  ", "No file or folder chosen."},
        {(dir / "missing.csv").string(), "File not found: " + (dir / "missing.csv").string()},
    };
    for (const auto& k : cases) {
        // The first argument opens a private in-memory database; the second is the file or folder
        // to load into it.
        dorvane::providers::FileTablesConnection c("Data Source=:memory:", k.path);
        try {
            c.Open({});
            ADD_FAILURE() << "no error for [" << k.path << "]";
        } catch (const util::IoError& e) {
            EXPECT_EQ(e.what(), k.message);
            EXPECT_EQ(e.ErrorNumber(), ENOENT);
        }
        // Loaded() is true even after the failure: the load attempt counts as done.
        EXPECT_TRUE(c.Loaded());
    }
}

// A one-sheet workbook whose first row holds the given cells.
void WriteHostileSheet(const std::filesystem::path& path, const std::string& cells) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // workbook.xml names sheet "S" under relationship id rId1. The .rels part maps rId1 to
    // worksheets/s.xml, and that part holds row 1 with the given cells pasted in as raw markup, so
    // a test can place any cell XML there.
    dorvane::tests::WriteZip(
        path, {{"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                       "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
               {"xl/_rels/workbook.xml.rels",
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                "Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>"},
               {"xl/worksheets/s.xml",
                "<worksheet xmlns=\"" + main + "\"><sheetData><row r=\"1\">" + cells + "</row></sheetData></worksheet>"}});
}

// A folder whose second file is bad: the error says which file and why, and
// the table of the first file stays.
TEST(FileTableLoaderTest, ABadFileEndsTheLoadNamingTheFile) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // wide becomes a header of 2001 names, c0 through c2000, one more than the column limit the
    // last case expects in its message.
    std::string wide = "c0";
    for (int i = 1; i < 2001; ++i) {
        wide += ",c" + std::to_string(i);
    }
    const struct {
        const char* file;
        std::function<void(const std::filesystem::path&)> write;
        const char* fragment;
    } cases[] = {
        {"b.xlsx", [](const auto& p) { WriteFile(p, "id,name\n1,x\n"); }, "not a ZIP archive"},
        {"b.xlsx",
         [](const auto& p) {
             // A valid one-sheet workbook is written, then only the first half of its bytes is
             // kept, which cuts the archive short.
             WriteWorkbook(p, {{"S", {{"a"}}}});
             const std::string bytes = dorvane::tests::ReadFile(p);
             WriteFile(p, bytes.substr(0, bytes.size() / 2));
         },
         "truncated"},
        {"b.xlsx",
         [&](const auto& p) {
             dorvane::tests::WriteZip(p, {{"xl/workbook.xml", "<!DOCTYPE x [<!ENTITY e \"e\">]><workbook xmlns=\"" +
                                                                  main + "\"/>"}});
         },
         "DOCTYPE"},
        {"b.xlsx", [](const auto& p) { dorvane::tests::WriteZip(p, {{"docProps/app.xml", "<a/>"}}); },
         "Not an .xlsx workbook."},
        {"b.xlsx", [&](const auto& p) { WriteHostileSheet(p, "<c r=\"XFE1\"><v>1</v></c>"); },
         "beyond the last column, XFD"},
        {"b.xlsx", [&](const auto& p) { WriteHostileSheet(p, "<c r=\"A1\" t=\"s\"><v>-1</v></c>"); },
         "shared-string indexes cannot be negative"},
        {"b.csv", [&](const auto& p) { WriteFile(p, wide + "\n"); }, "SQLite allows at most 2000"},
    };
    // Each case gets a fresh folder: a.csv sorts before the bad b file and c.csv after it.
    for (const auto& k : cases) {
        TempDir dir;
        WriteFile(dir / "a.csv", "x\n1\n");
        const auto bad = dir / k.file;
        k.write(bad);
        // c.csv must never become a table: the load stops at the first bad file, as the final
        // check shows.
        WriteFile(dir / "c.csv", "never\nread\n");
        dorvane::providers::FileTablesConnection c("Data Source=:memory:", dir.Path().string());
        try {
            c.Open({});
            ADD_FAILURE() << "no error for " << k.fragment;
        } catch (const util::Error& e) {
            const std::string message = e.what();
            // The message must hold both the bad file's full path and the reason fragment for that
            // case.
            EXPECT_NE(message.find(bad.string()), std::string::npos) << message;
            EXPECT_NE(message.find(k.fragment), std::string::npos) << message;
        }
        // The table loaded before the failure survives it.
        EXPECT_EQ(TableNames(c), Strings{"a"}) << k.fragment;
    }
}

TEST(FileTableLoaderTest, TheFilesAreReadAtTheFirstOpenOnly) {
    TempDir dir;
    WriteFile(dir / "t.csv", "v\nbefore\n");
    auto first = OpenTables(dir / "t.csv");
    // The file is rewritten after the first connection has already loaded it.
    WriteFile(dir / "t.csv", "v\nafter\n");
    // The open session keeps what it read; a new one sees the change.
    EXPECT_EQ(Column(*first, "SELECT v FROM t"), Strings{"before"});
    EXPECT_EQ(Column(*OpenTables(dir / "t.csv"), "SELECT v FROM t"), Strings{"after"});
    // Opened again after Close, the connection is empty: the load ran once.
    first->Close();
    // Reopening after Close yields no tables. The in-memory database did not outlive Close, and
    // the files are not read a second time.
    first->Open({});
    EXPECT_EQ(TableNames(*first), Strings{});
}

// Row i reads "i,name i,i.25". With n rows, sum(id) is n(n-1)/2 and sum(price) adds n/4. For n =
// 4, ids sum to 6 and prices to 0.25+1.25+2.25+3.25 = 7.
std::string LargeCsv(std::size_t rows) {
    std::string csv = "id,name,price\n";
    // 24 bytes per row is only a reservation hint; the string grows past it if needed.
    csv.reserve(rows * 24);
    for (std::size_t i = 0; i < rows; ++i) {
        csv += std::to_string(i) + ",name " + std::to_string(i) + "," + std::to_string(i) + ".25\n";
    }
    return csv;
}

// The loader gives a file's text back as its rows go in: every row must still
// arrive whole, the last ones included.
TEST(FileTableLoaderTest, ALargeFileArrivesWhole) {
    constexpr std::size_t kRows = 300'000;
    TempDir dir;
    WriteFile(dir / "big.csv", LargeCsv(kRows));
    auto c = OpenTables(dir / "big.csv");
    const auto totals = Query(*c, "SELECT count(*), sum(id), sum(price), count(DISTINCT name) FROM big");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0][0].ToString(), std::to_string(kRows));
    EXPECT_EQ(totals[0][1].ToString(), std::to_string(kRows * (kRows - 1) / 2));
    // For 300,000 rows the quarter adds exactly 75,000, so the REAL sum prints as a whole number.
    EXPECT_EQ(totals[0][2].ToString(), std::to_string(kRows * (kRows - 1) / 2 + kRows / 4));
    EXPECT_EQ(totals[0][3].ToString(), std::to_string(kRows));
    // Any row that came from a released page would read as zeros.
    EXPECT_EQ(Column(*c, "SELECT count(*) FROM big WHERE name <> 'name ' || id OR price <> id + 0.25"),
              Strings{"0"});
}

// A workbook's sheet is given back as its rows go in, too, when its rows came
// in order (a sorted sheet keeps its memory): every row of both must arrive
// whole, its own and its shared texts included, and so must a second sheet
// read after the first was given back.
TEST(FileTableLoaderTest, ALargeSheetArrivesWhole) {
    constexpr int kRows = 70'000; // past the first release of rows (every 65,536)
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Each sheet has a header row of inline strings (id, name, kind). Each data row holds a plain
    // number, an inline name and a shared-string index id % 3 into the three-entry table.
    const auto sheet = [&](bool reversed) {
        std::string xml = "<worksheet xmlns=\"" + main + "\"><sheetData>";
        xml += R"(<row r="1"><c t="inlineStr"><is><t>id</t></is></c><c t="inlineStr"><is><t>name</t></is></c>)"
               R"(<c t="inlineStr"><is><t>kind</t></is></c></row>)";
        for (int i = 0; i < kRows; ++i) {
            // In reverse order the first row written carries id kRows-1 with r = kRows+1, so rows
            // appear in descending r order.
            const int id = reversed ? kRows - 1 - i : i;
            // r is id + 2 because the header takes row 1.
            xml += "<row r=\"" + std::to_string(id + 2) + "\"><c><v>" + std::to_string(id) +
                   "</v></c><c t=\"inlineStr\"><is><t>name " + std::to_string(id) + "</t></is></c><c t=\"s\"><v>" +
                   std::to_string(id % 3) + "</v></c></row>";
        }
        return xml + "</sheetData></worksheet>";
    };
    TempDir dir;
    dorvane::tests::WriteZip(
        dir / "big.xlsx",
        {{"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                 "\"><sheets><sheet name=\"InOrder\" sheetId=\"1\" r:id=\"rId1\"/>"
                                 "<sheet name=\"Sorted\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Target=\"worksheets/a.xml\"/><Relationship Id=\"rId2\" "
          "Target=\"worksheets/b.xml\"/></Relationships>"},
         {"xl/sharedStrings.xml",
          "<sst xmlns=\"" + main + "\"><si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si></sst>"},
         {"xl/worksheets/a.xml", sheet(false)},
         {"xl/worksheets/b.xml", sheet(true)}});
    auto c = OpenTables(dir / "big.xlsx");
    for (const std::string table : {"big_InOrder", "big_Sorted"}) {
        EXPECT_EQ(Column(*c, "SELECT count(*) || ' ' || sum(id) FROM " + table),
                  Strings{std::to_string(kRows) + " " + std::to_string(std::int64_t{kRows} * (kRows - 1) / 2)})
            << table;
        // Any row that came from a released page would read as zeros.
        EXPECT_EQ(Column(*c, "SELECT count(*) FROM " + table +
                                 " WHERE name IS NOT 'name ' || id OR kind IS NOT "
                                 "CASE id % 3 WHEN 0 THEN 'zero' WHEN 1 THEN 'one' ELSE 'two' END"),
                  Strings{"0"})
            << table;
        // Both tables store id 0 at the first rowid. The sorted sheet's rows therefore go in by
        // their row number, not in the order they appear in the file.
        EXPECT_EQ(Column(*c, "SELECT id FROM " + table + " ORDER BY rowid LIMIT 1"), Strings{"0"}) << table;
    }
}

// Rows go in several to a statement, the last ones in a shorter tail: every
// row count around a batch, and a file wide enough for smaller batches, must
// arrive whole, in file order, each cell as its column type says.
TEST(FileTableLoaderTest, EveryRowArrivesInOrderWhateverTheRowCount) {
    const struct {
        std::size_t rows;
        std::size_t extra_columns;
    } cases[] = {{0, 0}, {1, 0}, {63, 0}, {64, 0}, {65, 0}, {129, 0}, {4097, 0}, {8193, 0}, {70, 1500}};
    for (const auto& c : cases) {
        TempDir dir;
        std::string csv = "n,t,x";
        for (std::size_t e = 0; e < c.extra_columns; ++e) {
            csv += ",e" + std::to_string(e);
        }
        csv += "\n";
        for (std::size_t r = 0; r < c.rows; ++r) {
            // Every seventh row has an empty (null) text cell; x is REAL.
            csv += std::to_string(r) + "," + (r % 7 == 3 ? std::string() : "v" + std::to_string(r)) + "," +
                   std::to_string(r) + ".5";
            for (std::size_t e = 0; e < c.extra_columns; ++e) {
                csv += "," + std::to_string(r + e);
            }
            csv += "\n";
        }
        WriteFile(dir / "t.csv", csv);
        auto connection = OpenTables(dir / "t.csv");
        const auto rows = Query(*connection, "SELECT rowid, n, typeof(t), t, x, typeof(x)" +
                                                 std::string(c.extra_columns > 0 ? ", e1499" : ", 0") +
                                                 " FROM t ORDER BY rowid");
        // ASSERT keeps the loop below from indexing rows that are not there.
        ASSERT_EQ(rows.size(), c.rows) << c.rows << " rows, " << c.extra_columns << " extra columns";
        for (std::size_t r = 0; r < c.rows; ++r) {
            const auto& row = rows[r];
            const std::string where = "row " + std::to_string(r) + " of " + std::to_string(c.rows);
            // rowid is r + 1, so rows must go in in file order with none skipped or repeated.
            EXPECT_EQ(row[0].ToString(), std::to_string(r + 1)) << where;
            EXPECT_EQ(row[1].ToString(), std::to_string(r)) << where;
            if (r % 7 == 3) {
                EXPECT_EQ(row[2].ToString(), "null") << where;
            } else {
                EXPECT_EQ(row[3].ToString(), "v" + std::to_string(r)) << where;
            }
            EXPECT_EQ(row[4].ToString(), std::to_string(r) + ".5") << where;
            EXPECT_EQ(row[5].ToString(), "real") << where;
            // Cell e1499 of row r holds r + 1499, which checks that the last column of a wide row
            // lands correctly.
            EXPECT_EQ(row[6].ToString(), c.extra_columns > 0 ? std::to_string(r + 1499) : "0") << where;
        }
    }
}

// Two connections opened at once on the same file (the window's tree and its
// document do this): both get the whole table, as two databases of their
// own; stopping one does not stop the other; a file that fails fails both.
TEST(FileTableLoaderTest, OpensAtOnceOfOneFileEachGetTheWholeTable) {
    using dorvane::providers::FileTablesConnection;
    constexpr std::size_t kRows = 200'000;
    TempDir dir;
    WriteFile(dir / "big.csv", LargeCsv(kRows));
    const std::string path = (dir / "big.csv").string();
    // Both connections load the same path on their own threads. Only the second receives the stop
    // token, and a default token never stops. The connections live in unique_ptrs, so the raw
    // pointers captured by the threads stay valid after the tuple is moved out.
    const auto open_pair = [&](std::stop_source* stop_second) {
        auto a = std::make_unique<FileTablesConnection>("Data Source=:memory:", path);
        auto b = std::make_unique<FileTablesConnection>("Data Source=:memory:", path);
        const std::stop_token token = stop_second ? stop_second->get_token() : std::stop_token();
        auto first = std::async(std::launch::async, [c = a.get()] { c->Open({}); });
        auto second = std::async(std::launch::async, [c = b.get(), token] { c->Open(token); });
        return std::make_tuple(std::move(a), std::move(b), std::move(first), std::move(second));
    };
    const auto totals = [](FileTablesConnection& c) {
        const auto rows = Query(c, "SELECT count(*), sum(id), sum(price), min(name), max(name) FROM big");
        return rows.at(0).at(0).ToString() + " " + rows[0][1].ToString() + " " + rows[0][2].ToString() + " " +
               rows[0][3].ToString() + " " + rows[0][4].ToString();
    };
    // min and max compare names as text, so "name 99999" sorts above "name 199999" because '9'
    // follows '1'.
    const std::string whole = std::to_string(kRows) + " " + std::to_string(kRows * (kRows - 1) / 2) + " " +
                              std::to_string(kRows * (kRows - 1) / 2 + kRows / 4) + " name 0 name 99999";
    {
        auto [a, b, first, second] = open_pair(nullptr);
        // get() rethrows anything Open threw on its thread.
        first.get();
        second.get();
        EXPECT_EQ(totals(*a), whole);
        EXPECT_EQ(totals(*b), whole);
        // Both databases must end up with identical schemas.
        EXPECT_EQ(Column(*b, "SELECT sql FROM sqlite_master"), Column(*a, "SELECT sql FROM sqlite_master"));
        // Separate databases: a change in one stays there.
        Query(*a, "DELETE FROM big WHERE id < 10");
        EXPECT_EQ(Column(*a, "SELECT count(*) FROM big"), Strings{std::to_string(kRows - 10)});
        EXPECT_EQ(Column(*b, "SELECT count(*) FROM big"), Strings{std::to_string(kRows)});
    }
    {
        std::stop_source stop;
        auto [a, b, first, second] = open_pair(&stop);
        // The stop may land before or during the second Open; either way that open must end in
        // OperationCanceledError while the first completes whole.
        stop.request_stop();
        EXPECT_THROW(second.get(), util::OperationCanceledError);
        first.get();
        EXPECT_EQ(totals(*a), whole);
    }
    // Opened after the others are done, the file is read again.
    WriteFile(dir / "big.csv", LargeCsv(10));
    // A connection opened after the others are done rereads the changed file, so no earlier result
    // is reused.
    EXPECT_EQ(Column(*OpenTables(dir / "big.csv"), "SELECT count(*) FROM big"), Strings{"10"});
    {
        // A cell reference this far past the last column makes the sheet invalid, and both
        // concurrent opens must report InvalidDataError.
        WriteHostileSheet(dir / "bad.xlsx", "<c r=\"ZZZZZZZZ1\"><v>1</v></c>");
        dorvane::providers::FileTablesConnection a("Data Source=:memory:", (dir / "bad.xlsx").string());
        dorvane::providers::FileTablesConnection b("Data Source=:memory:", (dir / "bad.xlsx").string());
        auto first = std::async(std::launch::async, [&] { a.Open({}); });
        auto second = std::async(std::launch::async, [&] { b.Open({}); });
        EXPECT_THROW(first.get(), util::InvalidDataError);
        EXPECT_THROW(second.get(), util::InvalidDataError);
    }
}

// A load stopped part-way leaves no half-filled table behind. The stop comes
// while the rows are read or inserted; either way the open fails.
TEST(FileTableLoaderTest, StoppingTheOpenStopsTheLoad) {
    TempDir dir;
    // 600,000 rows make the load long enough for a stop to arrive while rows are still being read
    // or inserted.
    WriteFile(dir / "big.csv", LargeCsv(600'000));
    // The load is stopped two ways: by its token, or by closing the connection from another
    // thread.
    for (const bool by_close : {false, true}) {
        dorvane::providers::FileTablesConnection c("Data Source=:memory:", (dir / "big.csv").string());
        std::stop_source stop;
        auto open = std::async(std::launch::async, [&] { c.Open(stop.get_token()); });
        // A stop before the database is open would not reach the load; once
        // it is open, the file takes far longer to read than this pause.
        while (c.State() != dorvane::core::data::ConnectionState::Open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // This short pause lets the load get past opening the database before the stop is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (by_close) {
            c.Close();
        } else {
            stop.request_stop();
        }
        if (by_close) {
            // A load cut off by Close may fail with any error, so only the fact that it fails is
            // checked.
            EXPECT_ANY_THROW(open.get());
            // Reopened, the database is empty: nothing of the stopped load.
            c.Open({});
            EXPECT_EQ(TableNames(c), Strings{});
        } else {
            EXPECT_THROW(open.get(), util::OperationCanceledError);
            // After a stop through the token, the connection holds no table at all.
            EXPECT_EQ(TableNames(c), Strings{});
        }
    }
}

} // namespace
