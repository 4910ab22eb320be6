// Every workbook of the shared set reads to its NAME.expected.json, read in
// place: sheet names in workbook order, column counts, header and rows.
#include "providers/file_tables/xlsx_reader.hpp"

#include "core/util/file_io.hpp"
#include "tests/providers/support/reader_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dorvane::providers::XlsxReader;
using dorvane::tests::CorpusDir;
using dorvane::tests::Rows;
using dorvane::tests::RowsFromJson;
using dorvane::tests::ToRows;
namespace json = dorvane::tests::json;
namespace util = dorvane::core::util;

TEST(XlsxReaderCorpusTest, EveryWorkbookReadsToItsExpectedSheets) {
    DORVANE_REQUIRE_CORPUS();
    const auto folder = CorpusDir() / "xlsx";
    int workbooks = 0;
    // Only .xlsx files count; the .expected.json files beside them are skipped here.
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        if (item.path().extension() != ".xlsx") {
            continue;
        }
        ++workbooks;
        const auto path = item.path();
        // Each workbook's expectations sit next to it under its stem, so a.xlsx pairs with
        // a.expected.json.
        const auto expected_path = folder / (path.stem().string() + ".expected.json");
        ASSERT_TRUE(std::filesystem::exists(expected_path)) << path << " has no expected sheets";
        const json::Value expected = json::Parse(util::ReadAllBytes(expected_path));
        const auto sheets = XlsxReader::Read(path);
        // Sheets are compared by position, so the reader's order must match the expected file's
        // order.
        const auto& expected_sheets = expected["sheets"].items;
        ASSERT_EQ(sheets.size(), expected_sheets.size()) << path;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const json::Value& want = expected_sheets[i];
            const std::string where = path.filename().string() + " / " + want["name"].Str();
            EXPECT_EQ(sheets[i].Name, want["name"].Str()) << where;
            // The column count is compared as text against the JSON number's literal.
            EXPECT_EQ(std::to_string(sheets[i].Rows.ColumnCount()), want["column_count"].text) << where;
            // The first stored row is the header; no rows at all means none.
            Rows rows = ToRows(sheets[i].Rows);
            // The header is wrapped in a one-item array so that RowsFromJson parses it as a single
            // row; an empty header means no row is expected at all.
            json::Value header_only;
            header_only.items.push_back(want["header"]);
            const Rows header = want["header"].items.empty() ? Rows{} : RowsFromJson(header_only);
            // Takes at most the first row: none for an empty sheet, otherwise the header.
            EXPECT_EQ(Rows(rows.begin(),
                           rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(1, rows.size()))),
                      header)
                << where;
            if (!rows.empty()) {
                rows.erase(rows.begin());
            }
            EXPECT_EQ(rows, RowsFromJson(want["rows"])) << where;
        }
    }
    // Fewer than nine workbooks means the corpus folder is missing files or is the wrong folder.
    EXPECT_GE(workbooks, 9);
}
