// Every delimited-text fixture of the shared set reads to the rows its
// reader_rows.json gives, read in place.
#include "providers/file_tables/csv_reader.hpp"

#include "core/util/file_io.hpp"
#include "core/util/path.hpp"
#include "core/util/text.hpp"
#include "providers/file_tables/text_decoding.hpp"
#include "tests/providers/support/reader_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using dorvane::providers::CsvReader;
using dorvane::providers::DecodeToUtf8;
using dorvane::tests::CorpusDir;
using dorvane::tests::RowsFromJson;
using dorvane::tests::ToRows;
namespace json = dorvane::tests::json;
namespace util = dorvane::core::util;

namespace {

void CheckFolder(const std::filesystem::path& folder) {
    const json::Value expected = json::Parse(util::ReadAllBytes(folder / "reader_rows.json"));
    std::set<std::string> listed;
    for (std::size_t i = 0; i < expected.keys.size(); ++i) {
        const std::string& file = expected.keys[i];
        const json::Value& entry = expected.values[i];
        listed.insert(file);
        const auto path = folder / file;
        EXPECT_EQ(ToRows(CsvReader::Read(path)), RowsFromJson(entry["rows"])) << path;
        if (!util::EqualsOrdinalIgnoreCase(util::GetExtension(file), ".tsv")) {
            const std::string delimiter(1, CsvReader::Detect(DecodeToUtf8(util::ReadAllBytes(path))));
            EXPECT_EQ(delimiter, entry["delimiter"].Str()) << path;
        }
    }
    // No fixture may be left out of the expectations unnoticed.
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string extension = util::ToLowerInvariant(util::GetExtension(item.path().string()));
        if (extension == ".csv" || extension == ".tsv") {
            EXPECT_TRUE(listed.count(item.path().filename().string()))
                << item.path() << " has no expected rows";
        }
    }
}

} // namespace

TEST(CsvReaderCorpusTest, GeneratedFilesReadToTheReaderRows) {
    DORVANE_REQUIRE_CORPUS();
    CheckFolder(CorpusDir() / "csv/generated");
}

TEST(CsvReaderCorpusTest, CsvSpectrumFilesReadToTheReaderRows) {
    DORVANE_REQUIRE_CORPUS();
    CheckFolder(CorpusDir() / "csv/csvcorpus/csvs");
}

TEST(CsvReaderCorpusTest, CsvwFilesReadToTheReaderRows) {
    DORVANE_REQUIRE_CORPUS();
    CheckFolder(CorpusDir() / "csv/csvw");
}

TEST(CsvReaderCorpusTest, GeneratedFilesGiveTheTableTheirWriterMeant) {
    // A second oracle: where the reader rules agree with Python's csv module
    // (every file but pipe.csv and cr_only.csv), the rows are the header and
    // rows that the module wrote.
    DORVANE_REQUIRE_CORPUS();
    const auto folder = CorpusDir() / "csv/generated";
    const json::Value rules = json::Parse(util::ReadAllBytes(folder / "reader_rows.json"));
    for (std::size_t i = 0; i < rules.keys.size(); ++i) {
        if (!rules.values[i]["same_as_expected_table"].boolean) {
            continue;
        }
        const std::string& file = rules.keys[i];
        const json::Value natural = json::Parse(util::ReadAllBytes(folder / (file + ".expected.json")));
        json::Value table; // the header, then the rows
        if (!natural["header"].items.empty()) {
            table.items.push_back(natural["header"]);
        }
        for (const auto& row : natural["rows"].items) {
            table.items.push_back(row);
        }
        EXPECT_EQ(ToRows(CsvReader::Read(folder / file)), RowsFromJson(table)) << file;
    }
}
