// Every fixture of the shared set loaded through the file-table engine and
// read back with SQL: one file at a time, and each fixture folder whole. The
// expected cells are the fixtures' own (reader_rows.json, NAME.expected.json);
// each stored value must be that text as its column's type holds it.
#include "core/util/file_io.hpp"
#include "core/util/text.hpp"
#include "providers/file_tables/file_table_loader.hpp"
#include "tests/providers/file_tables/file_tables_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>

using dorvane::core::data::DbValue;
using dorvane::providers::FileTableLoader;
using dorvane::tests::Cell;
using dorvane::tests::CorpusDir;
using dorvane::tests::OpenTables;
using dorvane::tests::Query;
using dorvane::tests::Rows;
using dorvane::tests::RowsFromJson;
using dorvane::tests::TableNames;
namespace fs = std::filesystem;
namespace json = dorvane::tests::json;
namespace util = dorvane::core::util;

namespace {

// One table as the fixture expects it: header first.
struct Expected {
    std::string table;
    Rows rows;
};

// The fixture's text as a number, read independently of the loader.
std::optional<double> Number(const std::string& text) {
    std::string s = util::Trim(text);
    if (!s.empty() && s[0] == '+') {
        s.erase(0, 1);
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Checks the table's columns, row count and every cell against the fixture.
void CheckTable(dorvane::core::data::DbConnection& c, const Expected& want, const std::string& where) {
    const std::string table = FileTableLoader::Q(want.table);
    const auto info = Query(c, "SELECT name, type FROM pragma_table_info(" + FileTableLoader::Q(want.table) + ")");
    std::size_t width = 1;
    for (const auto& row : want.rows) {
        width = std::max(width, row.size());
    }
    ASSERT_EQ(info.size(), width) << where;
    for (std::size_t i = 0; i < width; ++i) {
        const Cell header = !want.rows.empty() && i < want.rows[0].size() ? want.rows[0][i] : std::nullopt;
        const std::string trimmed = header ? util::Trim(*header) : "";
        // Fixture headers hold no names that differ only in letter case.
        EXPECT_EQ(info[i][0].ToString(), trimmed.empty() ? "column" + std::to_string(i + 1) : trimmed) << where;
    }
    const auto rows = Query(c, "SELECT * FROM " + table + " ORDER BY rowid");
    ASSERT_EQ(rows.size() + 1, std::max<std::size_t>(want.rows.size(), 1)) << where;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& expected = want.rows[r + 1];
        for (std::size_t i = 0; i < width; ++i) {
            const std::string at = where + " row " + std::to_string(r + 1) + " column " + std::to_string(i + 1);
            const DbValue& got = rows[r][i];
            const Cell text = i < expected.size() ? expected[i] : std::nullopt;
            if (!text || text->empty()) {
                EXPECT_TRUE(got.IsNull()) << at << ": " << got.ToString();
                continue;
            }
            const std::string type = info[i][1].ToString();
            if (type == "TEXT") {
                ASSERT_NE(got.TryGet<std::string>(), nullptr) << at;
                EXPECT_EQ(*got.TryGet<std::string>(), *text) << at;
            } else if (type == "INTEGER") {
                ASSERT_NE(got.TryGet<std::int64_t>(), nullptr) << at << ": " << got.ToString();
                EXPECT_EQ(*got.TryGet<std::int64_t>(), std::stoll(*text)) << at;
            } else {
                ASSERT_EQ(type, "REAL") << at;
                const auto number = Number(*text);
                ASSERT_TRUE(number.has_value()) << at << ": [" << *text << "]";
                ASSERT_TRUE(got.ToDouble().has_value()) << at << ": " << got.ToString();
                EXPECT_EQ(*got.ToDouble(), *number) << at;
            }
        }
    }
}

// The delimited files of a fixture folder, from its reader_rows.json.
std::vector<std::pair<std::string, Expected>> DelimitedFixtures(const fs::path& folder) {
    const json::Value rows = json::Parse(util::ReadAllBytes(folder / "reader_rows.json"));
    std::vector<std::pair<std::string, Expected>> out;
    for (std::size_t i = 0; i < rows.keys.size(); ++i) {
        const std::string& file = rows.keys[i];
        out.push_back({file, {fs::path(file).stem().string(), RowsFromJson(rows.values[i]["rows"])}});
    }
    return out;
}

// The sheets of a workbook from its expected.json, named as a folder load
// names them (file, "_", sheet) or as a workbook alone with one sheet does.
std::vector<Expected> WorkbookFixture(const fs::path& workbook, bool alone) {
    const json::Value expected =
        json::Parse(util::ReadAllBytes(workbook.parent_path() / (workbook.stem().string() + ".expected.json")));
    const auto& sheets = expected["sheets"].items;
    std::vector<Expected> out;
    for (const auto& sheet : sheets) {
        Rows rows;
        if (!sheet["header"].items.empty()) {
            json::Value header;
            header.items.push_back(sheet["header"]);
            rows = RowsFromJson(header);
        }
        for (auto& row : RowsFromJson(sheet["rows"])) {
            rows.push_back(std::move(row));
        }
        const std::string name = alone && sheets.size() == 1 ? sheet["name"].Str()
                                                              : workbook.stem().string() + "_" + sheet["name"].Str();
        out.push_back({name, std::move(rows)});
    }
    return out;
}

const char* const kDelimitedFolders[] = {"csv/generated", "csv/csvcorpus/csvs", "csv/csvw"};

TEST(FileTablesCorpusTest, EveryDelimitedFixtureLoadsAsOneTable) {
    DORVANE_REQUIRE_CORPUS();
    int files = 0;
    for (const char* folder : kDelimitedFolders) {
        for (const auto& [file, want] : DelimitedFixtures(CorpusDir() / folder)) {
            ++files;
            auto c = OpenTables(CorpusDir() / folder / file);
            EXPECT_EQ(TableNames(*c), std::vector<std::string>{want.table}) << file;
            CheckTable(*c, want, file);
        }
    }
    EXPECT_GE(files, 30);
}

TEST(FileTablesCorpusTest, EveryWorkbookFixtureLoadsOneTablePerSheet) {
    DORVANE_REQUIRE_CORPUS();
    int workbooks = 0;
    for (const auto& item : fs::directory_iterator(CorpusDir() / "xlsx")) {
        if (item.path().extension() != ".xlsx") {
            continue;
        }
        ++workbooks;
        const auto want = WorkbookFixture(item.path(), true);
        auto c = OpenTables(item.path());
        std::vector<std::string> names;
        for (const auto& sheet : want) {
            names.push_back(sheet.table);
        }
        EXPECT_EQ(TableNames(*c), names) << item.path();
        for (const auto& sheet : want) {
            CheckTable(*c, sheet, item.path().filename().string() + " / " + sheet.table);
        }
    }
    EXPECT_GE(workbooks, 9);
    // A few types by eye: dates and booleans are stored numbers, "007" among
    // numbers is a number, and text digits alone stay text where text is mixed in.
    auto types = OpenTables(CorpusDir() / "xlsx" / "types.xlsx");
    EXPECT_EQ(dorvane::tests::Column(*types, "SELECT type FROM pragma_table_info('Types')"),
              (std::vector<std::string>{"TEXT", "REAL"}));
}

// Each fixture folder loaded whole: every supported file, in path order,
// with names made unique across the folder (tree-ops.csv and tree-ops.tsv).
TEST(FileTablesCorpusTest, EachFixtureFolderLoadsWhole) {
    DORVANE_REQUIRE_CORPUS();
    for (const char* folder : kDelimitedFolders) {
        std::vector<std::pair<std::string, Expected>> fixtures = DelimitedFixtures(CorpusDir() / folder);
        std::sort(fixtures.begin(), fixtures.end(), [&](const auto& a, const auto& b) {
            return util::CompareOrdinalIgnoreCase((CorpusDir() / folder / a.first).string(),
                                                  (CorpusDir() / folder / b.first).string()) < 0;
        });
        std::map<std::string, int> seen;
        std::vector<std::string> names;
        for (auto& [file, want] : fixtures) {
            const int n = ++seen[util::ToUpperInvariant(want.table)];
            if (n > 1) {
                want.table += "_" + std::to_string(n);
            }
            names.push_back(want.table);
        }
        auto c = OpenTables(CorpusDir() / folder);
        ASSERT_EQ(TableNames(*c), names) << folder;
        for (const auto& [file, want] : fixtures) {
            CheckTable(*c, want, std::string(folder) + "/" + file);
        }
    }

    // The workbook folder also holds the CSV one workbook was made from.
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(CorpusDir() / "xlsx")) {
        if (item.path().extension() == ".xlsx" || item.path().extension() == ".csv") {
            files.push_back(item.path());
        }
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return util::CompareOrdinalIgnoreCase(a.string(), b.string()) < 0;
    });
    auto c = OpenTables(CorpusDir() / "xlsx");
    std::vector<std::string> names;
    std::vector<Expected> sheets;
    for (const auto& file : files) {
        if (file.extension() == ".csv") {
            names.push_back(file.stem().string());
            continue;
        }
        for (auto& sheet : WorkbookFixture(file, false)) {
            names.push_back(sheet.table);
            sheets.push_back(std::move(sheet));
        }
    }
    ASSERT_EQ(TableNames(*c), names);
    for (const auto& sheet : sheets) {
        CheckTable(*c, sheet, "xlsx/" + sheet.table);
    }
}

} // namespace
