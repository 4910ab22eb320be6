#include "core/export/result_exporter.hpp"
#include "core/export/zip_writer.hpp"
#include "core/util/errors.hpp"
#include "tests/core/export/export_fixture.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace dorvane::core::exporting;
using namespace dorvane::tests::exporting;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

const char* const kParts[] = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                              "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"};

// The names `unzip -l` lists, in archive order.
std::vector<std::string> ListedNames(const fs::path& file) {
    const CommandResult listing = RunCommand("unzip -Z1 " + Quote(file.string()));
    EXPECT_EQ(listing.ExitCode, 0) << listing.Output;
    std::vector<std::string> names;
    std::istringstream lines(listing.Output);
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line);
    }
    return names;
}

std::string Part(const fs::path& file, const std::string& name) {
    // unzip reads names as patterns; "[" must be escaped.
    std::string pattern;
    for (const char c : name) {
        if (c == '[') {
            pattern += '\\';
        }
        pattern += c;
    }
    const CommandResult part = RunCommand("unzip -p " + Quote(file.string()) + " " + Quote(pattern));
    EXPECT_EQ(part.ExitCode, 0) << name;
    return part.Output;
}

void ExpectValidArchive(const fs::path& file) {
    const CommandResult test = RunCommand("unzip -t " + Quote(file.string()));
    EXPECT_EQ(test.ExitCode, 0) << test.Output;
    EXPECT_NE(test.Output.find("No errors detected"), std::string::npos) << test.Output;
    const CommandResult python = RunCommand(std::string(kPython) + " -m zipfile -t " + Quote(file.string()));
    EXPECT_EQ(python.ExitCode, 0) << python.Output;
}

std::string ReadWithOpenpyxl(const fs::path& file) {
    const CommandResult read =
        RunCommand(std::string(kPython) + " " +
                   Quote(std::string(DORVANE_SOURCE_DIR) + "/tests/core/export/read_xlsx.py") + " " +
                   Quote(file.string()));
    EXPECT_EQ(read.ExitCode, 0) << read.Output;
    return read.Output;
}

std::string Cells(const std::function<void(std::string&)>& write) {
    std::string out;
    write(out);
    return out;
}

std::string Sheet(const SampleResult& r) {
    TempDir dir;
    ResultExporter::Export(r.Table(), dir / "s.xlsx", ExportFormat::Xlsx, "");
    return Part(dir / "s.xlsx", "xl/worksheets/sheet1.xml");
}

constexpr std::string_view kSheetOpen =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";

std::string Inline(std::string_view text) {
    return R"(<c t="inlineStr"><is><t xml:space="preserve">)" + std::string(text) + "</t></is></c>";
}

} // namespace

TEST(XlsxExportTest, PackageHoldsExactlyTheFivePartsInOrder) {
    TempDir dir;
    const fs::path file = dir / "r.xlsx";
    ResultExporter::Export(AllKinds().Table(), file, ExportFormat::Xlsx, "");
    ExpectValidArchive(file);
    EXPECT_EQ(ListedNames(file), std::vector<std::string>(std::begin(kParts), std::end(kParts)));

    EXPECT_EQ(
        Part(file, "[Content_Types].xml"),
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)");
    EXPECT_EQ(
        Part(file, "_rels/.rels"),
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    EXPECT_EQ(
        Part(file, "xl/workbook.xml"),
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Result" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    EXPECT_EQ(
        Part(file, "xl/_rels/workbook.xml.rels"),
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)");
}

TEST(XlsxExportTest, SheetCells) {
    SampleResult r;
    r.Columns = {"n", "a<b"};
    r.Rows.push_back(Row({std::int32_t{7}, nullptr}));
    r.Rows.push_back(Row({true, false}));
    r.Rows.push_back(
        Row({std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}));
    r.Rows.push_back(Row({-0.0, Dec("1.50")}));
    r.Rows.push_back(Row({Dec("1" + std::string(400, '0')), Date(2024, 1, 2, 3, 4, 5)}));
    const data::Bytes blob(5000, 0xAB); // cut to its first 4096 bytes, as everywhere but in SQL
    r.Rows.push_back(Row({blob, 1e15}));
    std::string hex = "0x";
    for (int i = 0; i < 4096; ++i) {
        hex += "AB";
    }
    EXPECT_EQ(Sheet(r), std::string(kSheetOpen) + "<row>" + Inline("n") + Inline("a&lt;b") + "</row>" +
                            "<row><c><v>7</v></c><c/></row>" +
                            R"(<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c></row>)" + "<row>" +
                            Inline("NaN") + Inline("-Infinity") + "</row>" +
                            "<row><c><v>-0</v></c><c><v>1.50</v></c></row>" + "<row>" +
                            Inline("1" + std::string(400, '0')) + Inline("2024-01-02 03:04:05") + "</row>" +
                            "<row>" + Inline(hex) + "<c><v>1E+15</v></c></row>" + "</sheetData></worksheet>");

    SampleResult empty;
    EXPECT_EQ(Sheet(empty), std::string(kSheetOpen) + "<row></row></sheetData></worksheet>");
}

TEST(XlsxExportTest, InlineStringsAreCutStrippedAndEscaped) {
    // 40000 two-byte characters: the cut falls after 32767 characters, not bytes.
    std::string long_text;
    for (int i = 0; i < 40000; ++i) {
        long_text += "\xC3\xA9";
    }
    std::string cut;
    for (int i = 0; i < 32767; ++i) {
        cut += "\xC3\xA9";
    }
    const std::pair<std::string, std::string> cases[] = {
        {long_text, cut},
        {"a\x01"
         "b\x1F"
         "c",
         "abc"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr&#13;"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"}, // U+FFFE and U+FFFF are no XML characters
        {"<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;"},
        {"\xE4\xB8\xAD \xF0\x9F\x98\x80", "\xE4\xB8\xAD \xF0\x9F\x98\x80"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Cells([&](std::string& out) { ResultExporter::InlineString(out, text); }), Inline(expected))
            << text.substr(0, 40);
    }
    // The cut comes before the stripping, as the cell limit is on the value.
    const std::string controls = std::string(32767, '\x01') + "tail";
    EXPECT_EQ(Cells([&](std::string& out) { ResultExporter::InlineString(out, controls); }), Inline(""));

    EXPECT_EQ(ResultExporter::StripInvalidXml("a\x01\x08\x0B\x0C\x1F\t\n\rb\xEF\xBF\xBE"), "a\t\n\rb");
    EXPECT_EQ(ResultExporter::StripInvalidXml(std::string("n\0ul", 4)), "nul");
}

TEST(XlsxExportTest, OpenpyxlReadsTheValuesBack) {
    SampleResult r;
    r.Columns = {"text", "int", "double", "null", "date", "flag", "decimal"};
    const std::string long_text = std::string(9999, 'x') + "\xE4\xB8\xAD"; // 10 000 characters
    r.Rows.push_back(Row({"comma, \"quote\"\r\n<&> \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
                          std::int64_t{-42}, 2.5, nullptr, Date(2024, 1, 2), true, Dec("1.50")}));
    r.Rows.push_back(Row({long_text, std::numeric_limits<std::int64_t>::max(), 1e-5, nullptr,
                          Date(2024, 1, 2, 3, 4, 5, 5'000'000), false, Dec("-0.001")}));
    r.Rows.push_back(Row({"ctl\x01"
                          "gone",
                          std::uint8_t{0}, std::numeric_limits<double>::quiet_NaN(), nullptr,
                          util::DateTimeOffset{Date(2024, 6, 1, 12, 0, 0).Ticks, 120}, nullptr, 0.1f}));
    TempDir dir;
    const fs::path file = dir / "values.xlsx";
    ResultExporter::Export(r.Table(), file, ExportFormat::Xlsx, "");
    ExpectValidArchive(file);
    const std::string expected =
        "[\"Result\"]\n"
        R"([["str", "text"], ["str", "int"], ["str", "double"], ["str", "null"], ["str", "date"], ["str", "flag"], ["str", "decimal"]])"
        "\n"
        R"([["str", "comma, \"quote\"\r\n<&> \u4e2d\u6587 \ud83d\ude00"], ["int", -42], ["float", 2.5], ["NoneType", null], ["str", "2024-01-02"], ["bool", true], ["float", 1.5]])"
        "\n"
        R"([["str", ")" +
        std::string(9999, 'x') +
        R"(\u4e2d"], ["int", 9223372036854775807], ["float", 1e-05], ["NoneType", null], ["str", "2024-01-02 03:04:05.5"], ["bool", false], ["float", -0.001]])"
        "\n"
        R"([["str", "ctlgone"], ["int", 0], ["str", "NaN"], ["NoneType", null], ["str", "2024-06-01 12:00:00+02:00"], ["NoneType", null], ["float", 0.1]])"
        "\n";
    EXPECT_EQ(ReadWithOpenpyxl(file), expected);
}

TEST(XlsxExportTest, Zip64RecordsAreReadByTheTools) {
    // A low threshold puts the sheet's sizes and the later offsets into their
    // ZIP64 forms, the way a sheet over 4 GiB would; 0 puts everything there.
    SampleResult r = AllKinds();
    for (int i = 0; i < 200; ++i) {
        r.Rows.push_back(r.Rows[static_cast<std::size_t>(i % 5)].Values());
    }
    TempDir dir;
    std::string plain_values;
    for (const std::uint64_t threshold : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{2000}, std::uint64_t{0}}) {
        std::string bytes;
        StringOutputStream out(bytes);
        ResultExporter::WriteXlsx(r.Table(), out, ZipWriterOptions{1, threshold});
        const fs::path file = dir / ("t" + std::to_string(threshold) + ".xlsx");
        dorvane::tests::WriteFile(file, bytes);
        // The ZIP64 end record locator sits right before the end record.
        const bool has_zip64_end =
            bytes.size() >= 42 && bytes.compare(bytes.size() - 42, 4, "PK\x06\x07") == 0;
        EXPECT_EQ(has_zip64_end, threshold != 0xFFFFFFFF) << threshold;
        ExpectValidArchive(file);
        EXPECT_EQ(ListedNames(file), std::vector<std::string>(std::begin(kParts), std::end(kParts)));
        const std::string values = ReadWithOpenpyxl(file);
        if (plain_values.empty()) {
            plain_values = values;
            EXPECT_NE(values.find("9223372036854775807"), std::string::npos);
        } else {
            EXPECT_EQ(values, plain_values) << threshold;
        }
    }
}
