// Whole workbooks, written on the fly with libzip.
#include "providers/file_tables/xlsx_reader.hpp"

#include "core/util/errors.hpp"
#include "tests/providers/support/reader_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using dorvane::providers::XlsxLimits;
using dorvane::providers::XlsxReader;
using dorvane::providers::XlsxSheet;
using dorvane::tests::Rows;
using dorvane::tests::TempDir;
using dorvane::tests::ToRows;
using dorvane::tests::WriteFile;
using dorvane::tests::WriteZip;
using dorvane::tests::ZipEntry;
namespace util = dorvane::core::util;

namespace {

// Namespaces of the SpreadsheetML main schema, of relationship ids inside a part, and of the
// package's relationship parts.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";

// One sheet entry of the workbook part, as the tests write it.
struct SheetRef {
    std::string name;
    std::string id; // empty: no r:id attribute
    // Written as the state attribute when not empty, for example hidden.
    std::string state;
};

// The workbook part. sheetId is the position counted from 1, and state and r:id are written only
// when set, so a sheet can be declared without any relationship.
std::string Workbook(const std::vector<SheetRef>& sheets) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + kMain +
                      "\" xmlns:r=\"" + kRel + "\"><sheets>";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        xml += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + std::to_string(i + 1) + "\"";
        if (!sheets[i].state.empty()) {
            xml += " state=\"" + sheets[i].state + "\"";
        }
        if (!sheets[i].id.empty()) {
            xml += " r:id=\"" + sheets[i].id + "\"";
        }
        xml += "/>";
    }
    return xml + "</sheets></workbook>";
}

// A relationship part in which every target is typed as a worksheet; ids are written as given,
// duplicates included.
std::string Relationships(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + kPackageRel + "\">";
    for (const auto& [id, target] : targets) {
        xml += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/worksheet\" Target=\"" + target + "\"/>";
    }
    return xml + "</Relationships>";
}

std::string Sheet(const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + kMain + "\"><sheetData>" + rows +
           "</sheetData></worksheet>";
}

// Two shared strings: index 0 is name and index 1 is x.
const std::string kSharedStrings = "<sst xmlns=\"" + kMain + "\"><si><t>name</t></si><si><t>x</t></si></sst>";

// The smallest workbook: one sheet with one cell.
std::vector<ZipEntry> MinimalWorkbook() {
    // Tests index these entries: 0 is the workbook, 1 its relationships, 2 the one sheet part.
    return {
        {"xl/workbook.xml", Workbook({{"Only", "rId1", ""}})},
        {"xl/_rels/workbook.xml.rels", Relationships({{"rId1", "worksheets/sheet1.xml"}})},
        {"xl/worksheets/sheet1.xml", Sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")},
    };
}

// Returns the InvalidDataError's message, or a marker when the read succeeds; any other exception
// leaves the call and fails the test.
std::string ErrorOf(const std::filesystem::path& path, const XlsxLimits& limits = {}) {
    try {
        XlsxReader::Read(path, limits);
    } catch (const util::InvalidDataError& e) {
        return e.what();
    }
    return "(no InvalidDataError)";
}

// Sets the uncompressed size of one entry, in its local header and in the
// central directory: a package whose sizes lie.
void FakeUncompressedSize(std::string& zip, const std::string& name, std::uint32_t size) {
    // Every occurrence of the signature is tried, searching again 4 bytes past it. The size is
    // written only where the header's name starts with the given name.
    const auto patch = [&](const char* signature, std::size_t size_offset, std::size_t name_offset) {
        for (std::size_t at = zip.find(signature); at != std::string::npos;
             at = zip.find(signature, at + 4)) {
            if (zip.compare(at + name_offset, name.size(), name) == 0) {
                std::memcpy(zip.data() + at + size_offset, &size, 4);
            }
        }
    };
    // Offsets from the ZIP layout. In a local file header the uncompressed size is at 22 and the
    // name at 30; in a central directory header they are at 24 and 46.
    patch("PK\x03\x04", 22, 30);
    patch("PK\x01\x02", 24, 46);
}

} // namespace

// Eight sheets are declared and four come out. Gone's part is missing, NoRelationship's id has no
// relationship, NoId has no id, and WrongCase's target differs from the real part only in letter
// case.
TEST(XlsxReaderTest, ReadsTheSheetsInWorkbookOrderThroughTheirRelationships) {
    TempDir dir;
    const auto path = dir / "book.xlsx";
    WriteZip(path,
             {
                 {"[Content_Types].xml", "<Types/>"},
                 {"xl/workbook.xml",
                  Workbook({
                      {"Gone", "rId1", ""},         // relationship to a missing part
                      {"Data", "rId2", ""},         // relative target
                      {"Hidden", "rId3", "hidden"}, // absolute target; hidden sheets are read too
                      {"NoRelationship", "rId9", ""},
                      {"NoId", "", ""},
                      {"WrongCase", "rId4", ""},
                      {"Kept", "rId5", ""},     // target already under xl/
                      {"Replaced", "rId6", ""}, // a later relationship with the same id wins
                  })},
                 {"xl/_rels/workbook.xml.rels", Relationships({
                                                    {"rId1", "worksheets/missing.xml"},
                                                    {"rId2", "worksheets/sheet1.xml"},
                                                    {"rId3", "/xl/worksheets/sheet2.xml"},
                                                    {"rId4", "Worksheets/Sheet1.xml"},
                                                    {"rId5", "xl/worksheets/sheet3.xml"},
                                                    {"rId6", "worksheets/missing.xml"},
                                                    {"rId6", "worksheets/sheet3.xml"},
                                                })},
                 {"xl/sharedStrings.xml", kSharedStrings},
                 {"xl/worksheets/sheet1.xml",
                  Sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="b"><v>1</v></c></row>)"
                        R"(<row r="2"><c r="A2" t="s"><v>1</v></c></row>)")},
                 {"xl/worksheets/sheet2.xml", Sheet(R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)")},
                 {"xl/worksheets/sheet3.xml",
                  Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>three</t></is></c></row>)")},
             });
    const std::vector<XlsxSheet> sheets = XlsxReader::Read(path);
    std::vector<std::string> names;
    for (const auto& sheet : sheets) {
        names.push_back(sheet.Name);
    }
    // Data resolves relative to xl/, Hidden through its absolute /xl/ target, Kept without a
    // second xl/ prefix, and Replaced through the later rId6.
    EXPECT_EQ(names, (std::vector<std::string>{"Data", "Hidden", "Kept", "Replaced"}));
    ASSERT_EQ(sheets.size(), 4u);
    // A1 and A2 look up shared strings 0 and 1, B1 is a boolean stored as 1, and the missing B2 is
    // null; the widest row gives two columns.
    EXPECT_EQ(ToRows(sheets[0].Rows), (Rows{{"name", "1"}, {"x", std::nullopt}}));
    EXPECT_EQ(sheets[0].Rows.ColumnCount(), 2u);
    EXPECT_EQ(ToRows(sheets[1].Rows), (Rows{{"x"}}));
    EXPECT_EQ(ToRows(sheets[2].Rows), (Rows{{"three"}}));
    EXPECT_EQ(ToRows(sheets[3].Rows), (Rows{{"three"}}));
}

// Both sheets point at one part. The second is moved out and the vector is cleared, yet its
// shared-string cells still read as name and x.
TEST(XlsxReaderTest, SheetsOutliveTheReadAndShareOneStringTable) {
    TempDir dir;
    const auto path = dir / "book.xlsx";
    WriteZip(path, {
                       {"xl/workbook.xml", Workbook({{"A", "rId1", ""}, {"B", "rId1", ""}})},
                       {"xl/_rels/workbook.xml.rels", Relationships({{"rId1", "worksheets/sheet1.xml"}})},
                       {"xl/sharedStrings.xml", kSharedStrings},
                       {"xl/worksheets/sheet1.xml",
                        Sheet(R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)")},
                   });
    std::vector<XlsxSheet> sheets = XlsxReader::Read(path);
    ASSERT_EQ(sheets.size(), 2u);
    const XlsxSheet second = std::move(sheets[1]);
    sheets.clear(); // the strings stay alive with the sheet that uses them
    EXPECT_EQ(ToRows(second.Rows), (Rows{{"name", "x"}}));
}

// Each sheet is handed over as soon as it is read, so that the loader holds
// one sheet's rows at a time; the count it is given is of the sheets that
// will be read, known before the first. An error stops the read where it is.
TEST(XlsxReaderTest, SheetsAreHandedOverOneAtATime) {
    TempDir dir;
    const auto path = dir / "book.xlsx";
    WriteZip(path, {
                       {"xl/workbook.xml", Workbook({{"A", "rId1", ""}, {"Gone", "rId2", ""}, {"Bad", "rId3", ""}})},
                       {"xl/_rels/workbook.xml.rels", Relationships({{"rId1", "worksheets/sheet1.xml"},
                                                                     {"rId2", "worksheets/missing.xml"},
                                                                     {"rId3", "worksheets/sheet3.xml"}})},
                       {"xl/worksheets/sheet1.xml", Sheet(R"(<row><c><v>1</v></c></row>)")},
                       {"xl/worksheets/sheet3.xml", Sheet(R"(<row><c></row>)")},
                   });
    std::vector<std::string> seen;
    try {
        // The count passed is 2 because Gone's missing part is dropped before any sheet is read;
        // Bad's unclosed <c> then fails and ends the read.
        XlsxReader::ReadEach(path, [&](XlsxSheet& sheet, std::size_t sheets) {
            seen.push_back(sheet.Name + " of " + std::to_string(sheets) + ": " + std::string(*sheet.Rows.Cell(0, 0)));
        });
        ADD_FAILURE() << "the damaged sheet was read";
    } catch (const util::InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find("part xl/worksheets/sheet3.xml"), std::string::npos) << e.what();
    }
    // Only A was handed over; nothing follows the failing sheet.
    EXPECT_EQ(seen, (std::vector<std::string>{"A of 2: 1"}));
}

// Without xl/workbook.xml the package is refused, and this message names no file.
TEST(XlsxReaderTest, APackageWithoutAWorkbookPartIsNoWorkbook) {
    TempDir dir;
    const auto path = dir / "other.xlsx";
    WriteZip(path, {{"word/document.xml", "<document/>"}, {"xl/sharedStrings.xml", kSharedStrings}});
    EXPECT_EQ(ErrorOf(path), "Not an .xlsx workbook.");
}

TEST(XlsxReaderTest, FilesThatAreNoZipArchiveOrAreCutShortNameTheFile) {
    TempDir dir;
    const auto good = dir / "good.xlsx";
    WriteZip(good, MinimalWorkbook());
    const std::string bytes = dorvane::tests::ReadFile(good);
    // The intact bytes read fine, so each damaged copy below fails only for what was cut from it.
    ASSERT_EQ(ToRows(XlsxReader::Read(good)[0].Rows), (Rows{{"1"}}));

    struct Case {
        const char* file;
        std::string bytes;
    };
    // Half of the file is dropped, or its last ten bytes along with the end record, or everything
    // from the last central directory signature on.
    const std::vector<Case> cases = {
        {"text.xlsx", "id,name\n1,x\n"},
        // What a spreadsheet program's lock file looks like: not a ZIP.
        {"~$Book.xlsx", std::string("\x05user") + std::string(160, '\0')},
        {"half.xlsx", bytes.substr(0, bytes.size() / 2)},
        {"no-end-record.xlsx", bytes.substr(0, bytes.size() - 10)},
        {"no-directory.xlsx", bytes.substr(0, bytes.rfind("PK\x01\x02"))},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.file;
        WriteFile(path, c.bytes);
        const std::string message = ErrorOf(path);
        // Every case is reported as not a ZIP archive, together with the file's path.
        EXPECT_NE(message.find("Cannot read workbook " + path.string()), std::string::npos)
            << c.file << ": " << message;
        EXPECT_NE(message.find("not a ZIP archive"), std::string::npos) << c.file << ": " << message;
    }
}

TEST(XlsxReaderTest, DamagedPartDataNamesTheFileAndThePart) {
    TempDir dir;
    const auto path = dir / "damaged.xlsx";
    auto entries = MinimalWorkbook();
    // Stored uncompressed, so that the sheet's <v>1</v> can be found and changed in the file's
    // bytes.
    entries[2].stored = true;
    WriteZip(path, entries);
    std::string bytes = dorvane::tests::ReadFile(path);
    const std::size_t at = bytes.find("<v>1</v>");
    ASSERT_NE(at, std::string::npos);
    // at + 3 is the digit inside <v>1</v>; the size stays the same and only the content changes.
    bytes[at + 3] = '2'; // the CRC no longer matches
    WriteFile(path, bytes);
    const std::string message = ErrorOf(path);
    EXPECT_NE(message.find("Cannot read workbook " + path.string() + ", part xl/worksheets/sheet1.xml"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
}

// A DOCTYPE with an internal entity is placed in each of the three parts in turn; the message is
// the same apart from the part it names.
TEST(XlsxReaderTest, ADoctypeInAnyPartIsRefusedNamingFileAndPart) {
    TempDir dir;
    const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"e\">]>";
    struct Case {
        std::size_t entry;
        std::string part;
    };
    for (const auto& c : std::vector<Case>{
             {0, "xl/workbook.xml"}, {1, "xl/_rels/workbook.xml.rels"}, {2, "xl/worksheets/sheet1.xml"}}) {
        auto entries = MinimalWorkbook();
        auto& xml = entries[c.entry].data;
        // Drops the part's own XML declaration up to its ?>, then puts the doctype, which carries
        // its own declaration, in front.
        xml = doctype + xml.substr(xml.find("?>") + 2);
        const auto path = dir / ("doctype" + std::to_string(c.entry) + ".xlsx");
        WriteZip(path, entries);
        const std::string message = ErrorOf(path);
        EXPECT_EQ(message, "Cannot read workbook " + path.string() + ", part " + c.part +
                               ": a document type declaration (DOCTYPE) is not allowed.");
    }
}

TEST(XlsxReaderTest, APackageThatUnpacksPastTheBudgetIsRefused) {
    TempDir dir;
    // A 1 MiB unpacking budget and a cap of 1000 cells.
    const XlsxLimits limits{.MaxUnpackedBytes = 1 << 20, .MaxCells = 1000};
    const std::string padding(4 << 20, ' '); // deflates to a few kilobytes

    auto bomb = MinimalWorkbook();
    // The sheet part unpacks to 4 MiB of blanks, four times the budget, and the error names that
    // part.
    bomb[2].data = Sheet(padding);
    const auto path = dir / "bomb.xlsx";
    WriteZip(path, bomb);
    const std::string message = ErrorOf(path, limits);
    EXPECT_NE(message.find("Cannot read workbook " + path.string() + ", part xl/worksheets/sheet1.xml"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("unpacks to more than 1 MiB"), std::string::npos) << message;

    // Sizes in the headers that lie do not get past the count.
    std::string lying = dorvane::tests::ReadFile(path);
    // The headers now claim 100 bytes for a part that unpacks to 4 MiB; the read is still refused,
    // so the budget counts the bytes actually unpacked.
    FakeUncompressedSize(lying, "xl/worksheets/sheet1.xml", 100);
    const auto lying_path = dir / "lying.xlsx";
    WriteFile(lying_path, lying);
    const std::string lying_message = ErrorOf(lying_path, limits);
    EXPECT_NE(
        lying_message.find("Cannot read workbook " + lying_path.string() + ", part xl/worksheets/sheet1.xml"),
        std::string::npos)
        << lying_message;

    // The budget is the workbook's, not each part's: two parts under it alone
    // are over it together.
    auto pair = MinimalWorkbook();
    // Both sheets use rId1, so the one 600 KiB part is unpacked twice: 1,228,800 bytes in all,
    // past 1 MiB (1,048,576), though either read alone stays under it.
    pair[0].data = Workbook({{"One", "rId1", ""}, {"Two", "rId1", ""}});
    pair[2].data = Sheet(std::string(600 << 10, ' '));
    const auto pair_path = dir / "pair.xlsx";
    WriteZip(pair_path, pair);
    const std::string pair_message = ErrorOf(pair_path, limits);
    EXPECT_NE(pair_message.find("unpacks to more than 1 MiB"), std::string::npos) << pair_message;
    // With a 2 MiB budget the same package reads both sheets.
    EXPECT_EQ(XlsxReader::Read(pair_path, {.MaxUnpackedBytes = 2 << 20, .MaxCells = 1000}).size(), 2u);
}

// A missing path and a folder named like a workbook both raise IoError rather than
// InvalidDataError; the first message names the path.
TEST(XlsxReaderTest, FileSystemErrorsPropagate) {
    TempDir dir;
    const auto missing = dir / "missing.xlsx";
    try {
        XlsxReader::Read(missing);
        FAIL() << "no error";
    } catch (const util::IoError& e) {
        EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    }
    std::filesystem::create_directory(dir / "folder.xlsx");
    EXPECT_THROW(XlsxReader::Read(dir / "folder.xlsx"), util::IoError);
}

TEST(XlsxReaderTest, AZipBombIsRefusedAtTheDefaultBudget) {
    // 2.5 GiB of blanks in a sheet part, about 2.7 MB on disk. The read stops
    // at the default budget of 2 GiB with a clear error, its memory flat.
    TempDir dir;
    const auto path = dir / "bomb.xlsx";
    // Only the workbook and relationship parts are kept; WriteBlankBomb adds the sheet part as the
    // given opening followed by blanks.
    auto small = MinimalWorkbook();
    small.pop_back();
    dorvane::tests::WriteBlankBomb(path, small, "xl/worksheets/sheet1.xml",
                                   "<worksheet xmlns=\"" + kMain + "\"><sheetData>", 2560);
    // Under 4 MiB on disk, so the limit that is hit is the unpacked size and not the file's size.
    ASSERT_LT(std::filesystem::file_size(path), 4u << 20);
    const std::string message = ErrorOf(path);
    // The default budget shows as 2048 MiB, and the message names both the workbook and the part.
    EXPECT_EQ(message,
              "Cannot read workbook " + path.string() +
                  ", part xl/worksheets/sheet1.xml: the workbook unpacks to more than 2048 MiB, so it is "
                  "refused (a damaged file or a decompression bomb).");
}
