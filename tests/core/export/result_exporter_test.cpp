/*
 * Checks ResultExporter's text forms and its file exports: cell text, CSV field quoting, SQL
 * literals, the tab-separated clipboard text, and the CSV, JSON, SQL and XLSX writers. Their bytes
 * are compared with literal strings or with golden files under the source tree. File exports go
 * through ExportFile, which writes a temporary named after the target and commits it over the
 * target. The tests check that a failed or cancelled export leaves an earlier file as it was, that
 * modes, links, FIFOs and standard output are handled, and that read-only targets are refused.
 * Most file tests end by listing the folder to show that no temporary was left behind.
 */
#include "core/data/result_feed.hpp"
#include "core/export/export_file.hpp"
#include "core/export/result_exporter.hpp"
#include "core/util/errors.hpp"
#include "tests/core/export/export_fixture.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dorvane::core::exporting;
using namespace dorvane::tests::exporting;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
namespace fs = std::filesystem;

namespace {

// The path is built from DORVANE_SOURCE_DIR, so the golden files are found whatever the working
// directory is.
std::string Golden(const std::string& name) {
    return ReadFile(fs::path(DORVANE_SOURCE_DIR) / "tests/data/export" / name);
}

// Runs write against a StringOutputStream over a local string and returns everything written, so a
// whole export can be compared in one EXPECT.
template <typename F> std::string Written(F&& write) {
    std::string out;
    StringOutputStream stream(out);
    write(stream);
    return out;
}

std::vector<fs::path> FolderEntries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename());
    }
    // directory_iterator yields entries in no set order, so sorting makes the list comparable with
    // the sorted expected vectors.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ResultExporterTest, FormatFollowsTheExtension) {
    // Only the last extension counts, and case is ignored. Xlsx, json and sql choose their
    // formats, and anything else, such as .xls, .tsv, no extension or an empty one, falls back to
    // CSV. A bare .xlsx counts as an extension, while a dot in a folder name does not.
    const std::pair<const char*, ExportFormat> cases[] = {
        {"out.xlsx", ExportFormat::Xlsx},    {"/a/b/OUT.XLSX", ExportFormat::Xlsx},
        {"r.Json", ExportFormat::Json},      {"r.sql", ExportFormat::Sql},
        {"r.csv", ExportFormat::Csv},        {"r.xls", ExportFormat::Csv},
        {"r.tsv", ExportFormat::Csv},        {"r.txt", ExportFormat::Csv},
        {"no_extension", ExportFormat::Csv}, {"trailing.", ExportFormat::Csv},
        {".xlsx", ExportFormat::Xlsx},       {"dir.xlsx/plain", ExportFormat::Csv},
        {"r.xlsx.csv", ExportFormat::Csv},   {"r.csv.sql", ExportFormat::Sql},
    };
    for (const auto& [path, format] : cases) {
        EXPECT_EQ(ResultExporter::FromExtension(path), format) << path;
    }
}

TEST(ResultExporterTest, CellTextOfEveryKind) {
    // The GUID is parsed from its braced upper-case form and must come out lower case without
    // braces.
    const util::Guid guid = *util::Guid::Parse("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    // Doubles are written plain up to 1e14 and with an E exponent of at least two digits from 1e15
    // and at 1e-5. A float is written from its own value, so 0.1f gives 0.1. Decimals keep their
    // scale. Dates drop trailing zero fractions, at ten million ticks a second: 5,000,000 ticks
    // give .5 and one tick gives .0000001. Offsets are minutes, so 60 gives +01:00 and -330 gives
    // -05:30, while a TimeSpan keeps all seven fraction digits.
    const std::pair<data::DbValue, const char*> cases[] = {
        {nullptr, ""},
        {true, "True"},
        {false, "False"},
        {std::int8_t{-128}, "-128"},
        {std::uint8_t{255}, "255"},
        {std::int16_t{-32768}, "-32768"},
        {std::uint16_t{65535}, "65535"},
        {std::int32_t{-2147483647 - 1}, "-2147483648"},
        {std::uint32_t{4294967295u}, "4294967295"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {1.5, "1.5"},
        {-0.0, "-0"},
        {1e14, "100000000000000"},
        {1e15, "1E+15"},
        {1e-5, "1E-05"},
        {0.0001, "0.0001"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {0.1f, "0.1"},
        {Dec("1.50"), "1.50"},
        {Dec("-0.001"), "-0.001"},
        {"text, as is\r\n", "text, as is\r\n"},
        {data::Bytes{0x00, 0xAB, 0x0F}, "0x00AB0F"},
        {data::Bytes{}, "0x"},
        {guid, "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {Date(2024, 1, 2), "2024-01-02"},
        {Date(2024, 1, 2, 3, 4, 5, 5'000'000), "2024-01-02 03:04:05.5"},
        {Date(2024, 1, 2, 3, 4, 5), "2024-01-02 03:04:05"},
        {Date(2024, 1, 2, 0, 0, 0, 1), "2024-01-02 00:00:00.0000001"},
        {Date(1, 1, 1), "0001-01-01"},
        {util::DateTimeOffset{Date(2024, 1, 2).Ticks, 60}, "2024-01-02 00:00:00+01:00"},
        {util::DateTimeOffset{Date(2024, 1, 2, 3, 4, 5, 1'230'000).Ticks, -330},
         "2024-01-02 03:04:05.123-05:30"},
        {util::DateTimeOffset{Date(2024, 1, 2, 3, 4, 5).Ticks, 0}, "2024-01-02 03:04:05+00:00"},
        {util::TimeSpan{util::kTicksPerDay + util::kTicksPerSecond + 5'000'000}, "1.00:00:01.5000000"},
        {util::TimeSpan{-util::kTicksPerMinute}, "-00:01:00"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(ResultExporter::Text(value), text) << data::ToText(value.Kind());
    }
}

TEST(ResultExporterTest, LongByteArraysAreCutEverywhereButInTheScript) {
    // Each byte is i*7 cut to eight bits. The 5000 bytes give 0x and 10000 hex digits, 10002
    // characters in all.
    data::Bytes blob(5000);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::string full = data::FormatHex(blob);
    // The cut keeps the 0x prefix and 8192 hex digits, which are the first 4096 bytes.
    const std::string cut = full.substr(0, 2 + 8192);
    ASSERT_EQ(full.size(), 10002u);

    // Cell text and the CSV, JSON and TSV writers use the cut text. The SQL literal and the script
    // keep all 5000 bytes, without the 0x, inside X'...'.
    EXPECT_EQ(ResultExporter::Text(blob), cut);
    EXPECT_EQ(ResultExporter::SqlLiteral(blob), "X'" + full.substr(2) + "'");

    SampleResult r;
    r.Columns = {"b"};
    r.Rows.push_back(Row({blob}));
    // A CSV starts with the UTF-8 byte order mark and ends every line, the last one too, with
    // CRLF.
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteCsv(r.Table(), s); }), "\xEF\xBB\xBF"
                                                                                         "b\r\n" +
                                                                                             cut + "\r\n");
    // JSON is an array of objects, indented by two spaces, with CRLF between lines and nothing
    // after the closing bracket.
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteJson(r.Table(), s); }),
              "[\r\n  {\r\n    \"b\": \"" + cut + "\"\r\n  }\r\n]");
    // With no names, ToTsv writes no header line, and its lines end in LF only.
    EXPECT_EQ(ResultExporter::ToTsv(std::nullopt, r.Rows), cut + "\n");
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteSql(r.Table(), s, "t"); }),
              "INSERT INTO \"t\" (\"b\") VALUES (X'" + full.substr(2) + "');\r\n");
}

TEST(ResultExporterTest, CsvFieldQuoting) {
    // A field is quoted only for a leading or trailing space, a comma, a double quote, CR or LF.
    // Inner spaces stay bare and an empty field stays empty. Quotes inside a field are doubled, so
    // a lone quote becomes four characters.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\t", "\t"}, // a tab is no blank
        {"a\tb", "a\tb"},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {" ", "\" \""},
        {"in side", "in side"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"a\rb", "\"a\rb\""},
        {"a\nb", "\"a\nb\""},
        {"=1+1", "=1+1"}, // written as it is
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(ResultExporter::CsvField(text), field) << text;
    }
}

TEST(ResultExporterTest, SqlLiterals) {
    // Booleans become 1 and 0. Strings and GUIDs take single quotes, with inner quotes doubled and
    // backslashes kept as they are. Bytes become X'..' even when empty, and dates and spans are
    // written as quoted text. The largest double is written with 17 significant digits and an E
    // exponent.
    const std::pair<data::DbValue, const char*> cases[] = {
        {nullptr, "NULL"},
        {true, "1"},
        {false, "0"},
        {std::int64_t{-5}, "-5"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {2.5, "2.5"},
        // Quoted: standard SQL has no bare word for these.
        {std::numeric_limits<double>::quiet_NaN(), "'NaN'"},
        {std::numeric_limits<double>::infinity(), "'Infinity'"},
        {-std::numeric_limits<double>::infinity(), "'-Infinity'"},
        {std::numeric_limits<float>::quiet_NaN(), "'NaN'"},
        {-std::numeric_limits<float>::infinity(), "'-Infinity'"},
        {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
        {Dec("1.50"), "1.50"},
        {"O'Brien", "'O''Brien'"},
        {"''", "''''''"},
        {"back\\slash", "'back\\slash'"},
        {"", "''"},
        {data::Bytes{0x0A, 0xFF}, "X'0AFF'"},
        {data::Bytes{}, "X''"},
        {*util::Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e"),
         "'0f8fad5b-d9cb-469f-a165-70867728950e'"},
        {Date(2024, 1, 2, 3, 4, 5), "'2024-01-02 03:04:05'"},
        {util::TimeSpan{util::kTicksPerHour}, "'01:00:00'"},
    };
    for (const auto& [value, literal] : cases) {
        EXPECT_EQ(ResultExporter::SqlLiteral(value), literal) << data::ToText(value.Kind());
    }
}

TEST(ResultExporterTest, SqlScriptQuotesTableAndColumnNames) {
    // Every name is double-quoted, each INSERT lists all the columns, NULL and true take their SQL
    // literals, and each row ends with a semicolon and CRLF.
    SampleResult r;
    r.Columns = {"id", "name", "note", "ok"};
    r.Rows.push_back(Row({std::int32_t{1}, "O'Brien", nullptr, true}));
    EXPECT_EQ(
        Written([&](OutputStream& s) { ResultExporter::WriteSql(r.Table(), s, "exported"); }),
        "INSERT INTO \"exported\" (\"id\", \"name\", \"note\", \"ok\") VALUES (1, 'O''Brien', NULL, 1);\r\n");

    // A double quote inside a table or column name is doubled inside that quoted name.
    r.Columns = {"a\"b"};
    r.Rows = {Row({std::int32_t{2}})};
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteSql(r.Table(), s, "my \"t\""); }),
              "INSERT INTO \"my \"\"t\"\"\" (\"a\"\"b\") VALUES (2);\r\n");
}

TEST(ResultExporterTest, ClipboardText) {
    const std::vector<std::string> names = {"a", "b\tc"};
    // In cells, CR is dropped while LF and tab become spaces, so a CRLF gives one space, and a
    // NULL is an empty field.
    const data::ResultRows rows = {Row({"a\r\nb", "x\ty"}), Row({nullptr, std::int32_t{3}})};
    EXPECT_EQ(ResultExporter::ToTsv(names, rows), "a\tb\tc\n"
                                                  "a b\tx y\n"
                                                  "\t3\n");
    EXPECT_EQ(ResultExporter::ToTsv(std::nullopt, rows), "a b\tx y\n\t3\n");
    // No names and no rows give an empty string, but an empty name list still gives its empty
    // header line.
    EXPECT_EQ(ResultExporter::ToTsv(std::nullopt, data::ResultRows()), "");
    EXPECT_EQ(ResultExporter::ToTsv(std::span<const std::string>{}, data::ResultRows()), "\n");
    EXPECT_EQ(ResultExporter::ToTsv(std::nullopt, data::ResultRows{Row({"a\rb", "c\n"})}), "ab\tc \n");
    // The selected rows of the grid, as handles.
    const std::vector<data::ResultRow> selected = {rows[1]};
    EXPECT_EQ(ResultExporter::ToTsv(std::nullopt, selected), "\t3\n");
}

// The golden files were checked by hand against the format rules; any change
// to a byte of them is a change of the file format.
TEST(ResultExporterTest, GoldenFiles) {
    const SampleResult r = AllKinds();
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteCsv(r.Table(), s); }),
              Golden("all_kinds.csv"));
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteJson(r.Table(), s); }),
              Golden("all_kinds.json"));
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteSql(r.Table(), s, "exported"); }),
              Golden("all_kinds.sql"));
    // The TSV golden file starts with a header line because the column names are passed.
    EXPECT_EQ(ResultExporter::ToTsv(r.Columns, r.Rows), Golden("all_kinds.tsv"));
}

TEST(ResultExporterTest, EmptyResults) {
    SampleResult r;
    r.Columns = {"a", "b"};
    // An empty result still gets the byte order mark and the header in CSV. JSON is just [], and
    // the SQL script is empty because it writes one INSERT per row.
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteCsv(r.Table(), s); }), "\xEF\xBB\xBF"
                                                                                         "a,b\r\n");
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteJson(r.Table(), s); }), "[]");
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteSql(r.Table(), s, "t"); }), "");
}

TEST(ResultExporterTest, InvalidUtf8BecomesReplacementCharacters) {
    SampleResult r;
    // A byte of 0xFF, and 0xC3 followed by '(', are not valid UTF-8. Each becomes one U+FFFD (EF
    // BF BD) while the bytes around it stay, in column names as in values and in every format.
    r.Columns = {"n\xFF"};
    r.Rows.push_back(Row({"a\xC3(b"}));
    const std::string bad = "a\xEF\xBF\xBD(b";
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteCsv(r.Table(), s); }), "\xEF\xBB\xBF"
                                                                                         "n\xEF\xBF\xBD\r\n" +
                                                                                             bad + "\r\n");
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteJson(r.Table(), s); }),
              "[\r\n  {\r\n    \"n\xEF\xBF\xBD\": \"" + bad + "\"\r\n  }\r\n]");
    EXPECT_EQ(Written([&](OutputStream& s) { ResultExporter::WriteSql(r.Table(), s, "t"); }),
              "INSERT INTO \"t\" (\"n\xEF\xBF\xBD\") VALUES ('" + bad + "');\r\n");
    EXPECT_EQ(ResultExporter::ToTsv(std::nullopt, r.Rows), bad + "\n");
}

TEST(ResultExporterTest, RowsThatDoNotFitTheColumnsAreRefused) {
    SampleResult r;
    r.Columns = {"a", "b"};
    r.Rows = {Row({std::int32_t{1}, std::int32_t{2}}), Row({std::int32_t{3}})};
    // check runs one writer and requires an ArgumentError whose message gives the 1-based row
    // number and both counts. All four writers must give the same message.
    const auto check = [&](auto&& write) {
        try {
            Written(write);
            ADD_FAILURE() << "no error";
        } catch (const util::ArgumentError& e) {
            EXPECT_STREQ(e.what(), "Row 2 holds 1 cells, but the result has 2 columns.");
        }
    };
    check([&](OutputStream& s) { ResultExporter::WriteCsv(r.Table(), s); });
    check([&](OutputStream& s) { ResultExporter::WriteJson(r.Table(), s); });
    check([&](OutputStream& s) { ResultExporter::WriteSql(r.Table(), s, "t"); });
    check([&](OutputStream& s) { ResultExporter::WriteXlsx(r.Table(), s); });
}

// An export that follows rows still being read (the scripted run's export)
// writes what the finished result would, in every format; when the reading
// ends incomplete, no file appears and an earlier file stays as it was.
TEST(ResultExporterTest, AnExportBesideTheReadingWritesTheWholeResultOrNothing) {
    TempDir dir;
    const SampleResult whole = AllKinds();
    for (const auto& [name, format] : {std::pair{"f.csv", ExportFormat::Csv}, std::pair{"f.json", ExportFormat::Json},
                                       std::pair{"f.sql", ExportFormat::Sql}, std::pair{"f.xlsx", ExportFormat::Xlsx}}) {
        for (const bool complete : {true, false}) {
            SCOPED_TRACE(std::string(name) + (complete ? " complete" : " incomplete"));
            const fs::path target = dir / name;
            // Each pass starts with no target, and the incomplete pass then plants an earlier file
            // that must survive.
            fs::remove(target);
            if (!complete) {
                WriteFile(target, "earlier");
            }
            // filling is the result being read. Its feed goes to the writer thread, where
            // Following gives rows that track the feed until Finish ends it.
            data::ResultRows filling;
            auto feed = filling.StartFeed();
            // An exception on the writer thread is carried out through error and read only after
            // join.
            std::exception_ptr error;
            // The thread captures feed by value and everything else by reference.
            std::thread writer([&, feed] {
                try {
                    const data::ResultRows rows = data::ResultRows::Following(feed);
                    ResultExporter::Export({whole.Columns, rows}, target, format, "exported");
                } catch (...) {
                    error = std::current_exception();
                }
            });
            // Rows are published one at a time, so the export runs while rows are still arriving.
            for (const data::ResultRow row : whole.Rows) {
                filling.push_back(row.Values());
                filling.Publish();
            }
            // Finish(false) must make the export fail with OperationCanceledError instead of
            // committing.
            feed->Finish(complete);
            writer.join();
            if (complete) {
                EXPECT_FALSE(error);
                // An export of the finished result gives the bytes that the followed export must
                // match. The XLSX files are compared only by size.
                ResultExporter::Export(whole.Table(), dir / "reference", format, "exported");
                if (format != ExportFormat::Xlsx) {
                    EXPECT_EQ(ReadFile(target), ReadFile(dir / "reference"));
                } else {
                    EXPECT_EQ(ReadFile(target).size(), ReadFile(dir / "reference").size());
                }
                fs::remove(dir / "reference");
            } else {
                EXPECT_THROW(std::rethrow_exception(error), util::OperationCanceledError);
                EXPECT_EQ(ReadFile(target), "earlier");
            }
        }
    }
    // Only the four targets remain, with no reference file and no temporary left behind.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<fs::path>{"f.csv", "f.json", "f.sql", "f.xlsx"}));
}

TEST(ResultExporterTest, ExportWritesTheChosenFormat) {
    TempDir dir;
    const SampleResult r = AllKinds();
    // The table-name argument changes only the SQL script. The other formats match their golden
    // files whatever it holds.
    ResultExporter::Export(r.Table(), dir / "r.csv", ExportFormat::Csv, "ignored");
    ResultExporter::Export(r.Table(), dir / "r.json", ExportFormat::Json, "ignored");
    ResultExporter::Export(r.Table(), dir / "r.sql", ExportFormat::Sql, "exported");
    ResultExporter::Export(r.Table(), dir / "r.xlsx", ExportFormat::Xlsx, "ignored");
    EXPECT_EQ(ReadFile(dir / "r.csv"), Golden("all_kinds.csv"));
    EXPECT_EQ(ReadFile(dir / "r.json"), Golden("all_kinds.json"));
    EXPECT_EQ(ReadFile(dir / "r.sql"), Golden("all_kinds.sql"));
    // An XLSX file is a ZIP archive, so it must start with the ZIP local-header signature.
    EXPECT_EQ(ReadFile(dir / "r.xlsx").substr(0, 4), "PK\x03\x04");
    // Nothing but the exports is left in the folder.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<fs::path>{"r.csv", "r.json", "r.sql", "r.xlsx"}));

    // A new file gets the usual mode; a replaced one keeps its own.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // mask was read by setting umask and at once restoring the old value. A new export must have
    // mode 0666 without the masked bits, for example 0644 under a mask of 022.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "r.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // Once the mode is narrowed to 0600, the next export replaces the file but keeps that mode.
    fs::permissions(dir / "r.csv", fs::perms::owner_read | fs::perms::owner_write);
    ResultExporter::Export(r.Table(), dir / "r.csv", ExportFormat::Csv, "");
    ASSERT_EQ(::stat((dir / "r.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ResultExporterTest, ExportThroughALinkWritesItsTarget) {
    TempDir dir;
    WriteFile(dir / "real.csv", "old");
    // link.csv points at real.csv. The export must keep the link itself and replace what real.csv
    // holds.
    fs::create_symlink(dir / "real.csv", dir / "link.csv");
    const SampleResult r = AllKinds();
    ResultExporter::Export(r.Table(), dir / "link.csv", ExportFormat::Csv, "");
    EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
    EXPECT_EQ(ReadFile(dir / "real.csv"), Golden("all_kinds.csv"));
}

TEST(ResultExporterTest, UnwritablePathsFailWithThePathAndLeaveNothing) {
    TempDir dir;
    // A folder named like a CSV file stands for a target that is not a file.
    fs::create_directory(dir / "folder.csv");
    const SampleResult r = AllKinds();
    // Each failure must raise IoError naming the path, followed by the system's reason text.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "missing" / "r.csv", ": No such file or directory"},
        {dir / "folder.csv", ": Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            ResultExporter::Export(r.Table(), path, ExportFormat::Csv, "");
            ADD_FAILURE() << "no error for " << path;
        } catch (const util::IoError& e) {
            EXPECT_EQ(e.what(), "Cannot write the export file " + path.string() + reason);
        }
    }
    // Neither failure may leave a temporary in the folder or a file inside folder.csv.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<fs::path>{"folder.csv"});
    EXPECT_TRUE(fs::is_empty(dir / "folder.csv"));
    // An empty path and a format value outside the enum are argument errors, not I/O errors.
    EXPECT_THROW(ResultExporter::Export(r.Table(), "", ExportFormat::Csv, ""), util::ArgumentError);
    EXPECT_THROW(ResultExporter::Export(r.Table(), dir / "x", static_cast<ExportFormat>(9), ""),
                 util::ArgumentError);
}

TEST(ResultExporterTest, ReadOnlyFolder) {
    TempDir dir;
    const fs::path folder = dir / "ro";
    fs::create_directory(folder);
    WriteFile(folder / "r.csv", "old");
    WriteFile(folder / "open.csv", "old");
    // r.csv is read-only for everyone, and open.csv is readable and writable by everyone.
    fs::permissions(folder / "r.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder / "open.csv", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                            fs::perms::others_exec));
    // The folder becomes rwx for its owner and r-x for others, and the parent gains execute for
    // others, so the child can reach the files.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.Path(), fs::perms::others_exec, fs::perm_options::add);
    // Unless the test runs as root, the owner's write bit is removed too, so no one below root can
    // create a file in the folder. Others already have only read and execute.
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    }
    const SampleResult r = AllKinds();
    // The checks run in a child without root privileges, since root could create files regardless
    // of the permission bits. The child's return code reports the outcome.
    const int code = dorvane::tests::RunInUnprivilegedChild([&] {
        // A new file cannot be made there, so a file we may not write is refused...
        try {
            ResultExporter::Export(r.Table(), folder / "r.csv", ExportFormat::Csv, "");
            return 1;
        } catch (const util::AccessDeniedError& e) {
            if (std::string(e.what()) !=
                "Cannot write the export file " + (folder / "r.csv").string() + ": the file is read-only.") {
                return 3;
            }
        }
        // ...and one we may write is rewritten in place.
        ResultExporter::Export(r.Table(), folder / "open.csv", ExportFormat::Csv, "");
        return 0;
    });
    // The owner gets write back on the folder before any check can end the test.
    fs::permissions(folder, fs::perms::owner_all);
    // A child that cannot drop root privileges skips the test instead of failing it.
    if (code == dorvane::tests::kCannotDropRoot) {
        GTEST_SKIP() << "cannot drop root privileges here";
    }
    EXPECT_EQ(code, 0) << "1: nothing raised, 2: another error, 3: another message";
    // The refused file keeps its old content, the writable one holds the export, and no temporary
    // was left in the folder.
    EXPECT_EQ(ReadFile(folder / "r.csv"), "old");
    EXPECT_EQ(ReadFile(folder / "open.csv"), Golden("all_kinds.csv"));
    EXPECT_EQ(FolderEntries(folder), (std::vector<fs::path>{"open.csv", "r.csv"}));
}

TEST(ResultExporterTest, AFailedExportKeepsTheEarlierFile) {
    TempDir dir;
    WriteFile(dir / "r.json", "earlier export");
    SampleResult r = AllKinds();
    // Fails after the first rows have been written.
    r.Rows.push_back(Row({std::int32_t{1}}));
    // Every format is tried on the same target, because the format argument chooses the writer,
    // not the path's extension.
    for (const ExportFormat format :
         {ExportFormat::Csv, ExportFormat::Xlsx, ExportFormat::Json, ExportFormat::Sql}) {
        EXPECT_THROW(ResultExporter::Export(r.Table(), dir / "r.json", format, "t"), util::ArgumentError);
    }
    // The earlier content survives and no temporary remains, whichever writer failed.
    EXPECT_EQ(ReadFile(dir / "r.json"), "earlier export");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<fs::path>{"r.json"});
}

// Files from the size where the replaced one is let go on a thread of its
// own (one below, at and one above it): each is replaced whole, keeps its
// mode, and no descriptor stays open for long.
TEST(ResultExporterTest, ReplacingABigFileKeepsNoDescriptor) {
    TempDir dir;
    // Counts the entries of /proc/self/fd, which lists this process's open descriptors.
    const auto descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = descriptors();
    // 8 << 20 is 8 MiB, 8388608 bytes, and the sizes tried are one byte below it, at it and one
    // byte above it.
    const auto limit = static_cast<std::size_t>(8) << 20;
    for (const std::size_t size : {limit - 1, limit, limit + 1}) {
        SCOPED_TRACE(size);
        const fs::path target = dir / "big.csv";
        WriteFile(target, std::string(size, 'x'));
        ::chmod(target.c_str(), 0640);
        {
            // The block ends the ExportFile's lifetime right after Commit, before the checks run.
            ExportFile file(target);
            file.Stream().Write("new");
            file.Commit();
        }
        EXPECT_EQ(ReadFile(target), "new");
        EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
        // The replaced file may be released on another thread, so the count is polled up to 200
        // times every 10 ms, two seconds in all, before it must be back to the starting value.
        for (int i = 0; i < 200 && descriptors() > before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(descriptors(), before);
    }
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<fs::path>{"big.csv"});
}

TEST(ResultExporterTest, TargetsOfAnyValidNameAndOnesThatAreNoFiles) {
    TempDir dir;
    const SampleResult r = AllKinds();
    const std::string expected = Golden("all_kinds.csv");

    // 78 Chinese characters and ".csv": 238 bytes, within the 255 a name may
    // take, so the temporary name must not be longer.
    std::string name;
    for (int i = 0; i < 78; ++i) {
        name += "\xe6\xb5\x8b"; // U+6D4B
    }
    name += ".csv";
    ASSERT_EQ(name.size(), 238u);
    WriteFile(dir / name, "earlier export");
    ResultExporter::Export(r.Table(), dir / name, ExportFormat::Csv, "");
    EXPECT_EQ(ReadFile(dir / name), expected);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<fs::path>{name});

    // A FIFO and standard output (here a pipe) take the bytes directly.
    const auto fifo = dir / "out.fifo";
    // Opening a FIFO for writing blocks until it has a reader, so the reader thread must open it
    // for the export to go on.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string from_fifo;
    std::thread reader([&] { from_fifo = ReadFile(fifo); });
    ResultExporter::Export(r.Table(), fifo, ExportFormat::Csv, "");
    reader.join();
    EXPECT_EQ(from_fifo, expected);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Standard output is pointed at the pipe's write end. The drain thread reads until end of
    // file, which comes only once every write end is closed.
    const int saved_stdout = ::dup(STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[1]);
    std::string from_stdout;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            from_stdout.append(buffer, static_cast<std::size_t>(n));
        }
    });
    std::string failure;
    // Errors are caught so that standard output is restored before anything is checked.
    try {
        ResultExporter::Export(r.Table(), "/dev/stdout", ExportFormat::Csv, "");
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    // Restoring fd 1 closed the last write end of the pipe, so the drain sees end of file and can
    // be joined.
    drain.join();
    ::close(pipe_fds[0]);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(from_stdout, expected);
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO stays a FIFO";
}

TEST(ResultExporterTest, AReadOnlyTargetIsRefusedEvenWhereItCouldBeReplaced) {
    // The export replaces its target by a rename, which the target's own
    // permission bits do not stop: they are asked first (also for root).
    TempDir dir;
    const SampleResult r = AllKinds();
    // ro.csv is read-only for everyone and link.csv points at it. Both must be refused with
    // AccessDeniedError naming the path as given.
    WriteFile(dir / "ro.csv", "protected");
    fs::permissions(dir / "ro.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(dir / "ro.csv", dir / "link.csv");
    for (const char* name : {"ro.csv", "link.csv"}) {
        try {
            ResultExporter::Export(r.Table(), dir / name, ExportFormat::Csv, "");
            ADD_FAILURE() << "no error for " << name;
        } catch (const util::AccessDeniedError& e) {
            EXPECT_EQ(e.what(), "Cannot write the export file " + (dir / name).string() + ": the file is read-only.");
        }
    }
    EXPECT_EQ(ReadFile(dir / "ro.csv"), "protected");
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<fs::path>{"link.csv", "ro.csv"}));
    // IsReadOnly is true for the read-only file and false for a missing path and for a directory.
    EXPECT_TRUE(ExportFile::IsReadOnly(dir / "ro.csv"));
    EXPECT_FALSE(ExportFile::IsReadOnly(dir / "missing.csv"));
    EXPECT_FALSE(ExportFile::IsReadOnly(dir.Path()));
}

TEST(ResultExporterTest, TheTemporaryFileIsNamedAfterItsTargetAndLockedWhileWritten) {
    TempDir dir;
    // The name is 244 characters. With the dot, .dorvane-, 12 characters and .tmp added, the long
    // form would take 270, beyond the 255 a name may hold.
    std::string long_name(240, 'n');
    long_name += ".csv";
    const struct {
        std::string target;
        std::string prefix;
    } cases[] = {{"o.csv", ".o.csv.dorvane-"}, {long_name, ".dorvane-"}};
    for (const auto& c : cases) {
        ExportFile file(dir / c.target);
        const std::string name = file.TemporaryPath().filename().string();
        EXPECT_TRUE(name.starts_with(c.prefix)) << name;
        // The prefix, 12 characters and .tmp add up to 15 + 12 + 4 = 31 characters for o.csv.
        EXPECT_EQ(name.size(), c.prefix.size() + 12 + 4) << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
        // Another open of it cannot take the lock while the writer holds it.
        const int other = ::open(file.TemporaryPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
        ::close(other);
        file.Stream().Write("x");
        file.Commit();
        EXPECT_EQ(ReadFile(dir / c.target), "x");
    }
    // Both targets hold the committed bytes, and no temporaries remain.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<fs::path>{long_name, "o.csv"}));
}

TEST(ResultExporterTest, LeftoversOfDeadWritersAreRemovedByTheNextExportIntoTheFolder) {
    TempDir dir;
    // plant writes a file and, when aged is set, moves its modification time back by 10 minutes.
    const auto plant = [&](const std::string& name, bool aged) {
        WriteFile(dir / name, "left");
        if (aged) {
            fs::last_write_time(dir / name, fs::last_write_time(dir / name) - std::chrono::minutes(10));
        }
    };
    plant(".big.xlsx.dorvane-0123456789ab.tmp", true); // a dead writer's
    plant(".dorvane-0123456789ab.tmp", true);          // the same, in the short form
    plant(".o.csv.dorvane-aaaaaaaaaaaa.tmp", true);    // a live writer's (locked below)
    plant(".x.csv.dorvane-bbbbbbbbbbbb.tmp", false);   // just made: maybe not locked yet
    plant(".x.csv.dorvane-ABCDEF012345.tmp", true);    // not our name: upper case
    plant(".x.csv.dorvane-0123.tmp", true);            // not our name: too short
    plant(".notes.tmp", true);
    fs::create_directory(dir / ".d.dorvane-cccccccccccc.tmp");
    // A separate descriptor holds an exclusive lock on one aged temporary through the whole
    // export, as a live writer would.
    const int live = ::open((dir / ".o.csv.dorvane-aaaaaaaaaaaa.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

    const SampleResult r = AllKinds();
    ResultExporter::Export(r.Table(), dir / "r.csv", ExportFormat::Csv, "");
    ::close(live);
    // Only the two aged, unlocked regular files with well-formed names are removed. The locked
    // file, the recent one, the upper-case and short names, the unrelated file and the directory
    // all stay.
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<fs::path>{".d.dorvane-cccccccccccc.tmp", ".notes.tmp", ".o.csv.dorvane-aaaaaaaaaaaa.tmp",
                                     ".x.csv.dorvane-0123.tmp", ".x.csv.dorvane-ABCDEF012345.tmp",
                                     ".x.csv.dorvane-bbbbbbbbbbbb.tmp", "r.csv"}));
}

TEST(ResultExporterTest, RegularFilesUnderDevAndProcAreReplacedLikeAnyOther) {
    // Only names that stand for a descriptor (/dev/stdout) are written in
    // place; a file in /dev/shm keeps its earlier export when one fails.
    if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "/dev/shm is not writable here";
    }
    // mkdtemp replaces the XXXXXX in the string's own buffer, so made then holds the folder's
    // name.
    std::string made = "/dev/shm/dorvane-test-XXXXXX";
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    // Removes the folder and its contents when the test ends, on any way out of it, ignoring
    // errors from the removal.
    const struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
        fs::path operator/(const char* name) const { return path / name; }
        const fs::path& Path() const { return path; }
    } dir{made};
    WriteFile(dir / "r.json", "earlier export");
    SampleResult r = AllKinds();
    // The one-cell row at the end makes the JSON export fail with an ArgumentError.
    r.Rows.push_back(Row({std::int32_t{1}}));
    EXPECT_THROW(ResultExporter::Export(r.Table(), dir / "r.json", ExportFormat::Json, "t"), util::ArgumentError);
    // The failed export left the earlier file as it was and no temporary in the /dev/shm folder.
    EXPECT_EQ(ReadFile(dir / "r.json"), "earlier export");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<fs::path>{"r.json"});
    const SampleResult good = AllKinds();
    // A good export into the same folder then replaces the file with the golden JSON.
    ResultExporter::Export(good.Table(), dir / "r.json", ExportFormat::Json, "t");
    EXPECT_EQ(ReadFile(dir / "r.json"), Golden("all_kinds.json"));
}
