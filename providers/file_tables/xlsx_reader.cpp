#include "providers/file_tables/xlsx_reader.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "providers/file_tables/xlsx_parts.hpp"

#include <unicode/uchar.h>

namespace dorvane::providers {

namespace util = core::util;

namespace {

const std::string kSharedStringsPart = "xl/sharedStrings.xml";
const std::string kRelationshipsPart = "xl/_rels/workbook.xml.rels";
const std::string kWorkbookPart = "xl/workbook.xml";

// The reference as it may appear in a message: long ones are cut, never
// inside a UTF-8 sequence.
std::string Shown(std::string_view reference) {
    constexpr std::size_t kMax = 24;
    if (reference.size() <= kMax) {
        return std::string(reference);
    }
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(reference[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(reference.substr(0, cut)) + "...";
}

} // namespace

std::string_view SharedStrings::At(std::size_t index) const {
    if (index >= items_.size()) {
        throw util::ArgumentError("Shared string " + std::to_string(index) +
                                      " is out of range; the table has " + std::to_string(items_.size()) +
                                      ".",
                                  "index");
    }
    return std::string_view(*text_).substr(static_cast<std::size_t>(items_[index].Offset),
                                           items_[index].Length);
}

int XlsxReader::ColumnIndex(std::string_view reference) {
    std::int64_t value = 0;
    bool any = false;
    std::size_t pos = 0;
    while (pos < reference.size()) {
        std::size_t next = pos;
        const char32_t cp = util::DecodeUtf8(reference, next);
        // Letters outside the Basic Multilingual Plane end the letters, as
        // they would for a reader that goes by UTF-16 units.
        if (cp > 0xFFFF || !u_isalpha(static_cast<UChar32>(cp))) {
            break;
        }
        value = value * 26 + (static_cast<std::int64_t>(u_toupper(static_cast<UChar32>(cp))) - 64);
        any = true;
        // Stop at once past the last column: a long run of letters would
        // overflow, and a huge index would make every row of the sheet huge.
        if (value > kMaxColumns) {
            throw util::InvalidDataError("Cell reference " + Shown(reference) +
                                         " is beyond the last column, XFD.");
        }
        pos = next;
    }
    return any ? static_cast<int>(value - 1) : -1;
}

SharedStrings XlsxReader::ReadSharedStrings(std::string_view xml, const XlsxLimits& limits) {
    SharedStringsParser parser("Cannot read the shared strings", limits);
    parser.ParseAll(xml);
    return parser.Take();
}

TextTable XlsxReader::ReadSheet(std::string_view xml, const SharedStrings& shared, const XlsxLimits& limits) {
    SheetParser parser("Cannot read the worksheet", shared, limits);
    parser.ParseAll(xml);
    return parser.Take();
}

std::vector<XlsxSheet> XlsxReader::Read(const std::filesystem::path& path, const XlsxLimits& limits) {
    std::vector<XlsxSheet> sheets;
    ReadEach(
        path, [&](XlsxSheet& sheet, std::size_t) { sheets.push_back(std::move(sheet)); }, limits);
    return sheets;
}

void XlsxReader::ReadEach(const std::filesystem::path& path, const SheetSink& each, const XlsxLimits& limits) {
    XlsxPackage package(path, limits);

    SharedStrings shared;
    if (package.Has(kSharedStringsPart)) {
        SharedStringsParser parser(package.Context(kSharedStringsPart), limits);
        package.Load(kSharedStringsPart, parser);
        shared = parser.Take();
    }

    std::unordered_map<std::string, std::string> targets;
    if (package.Has(kRelationshipsPart)) {
        RelationshipsParser parser(package.Context(kRelationshipsPart));
        package.Load(kRelationshipsPart, parser);
        targets = parser.Take();
    }

    if (!package.Has(kWorkbookPart)) {
        throw util::InvalidDataError("Not an .xlsx workbook.");
    }
    WorkbookParser workbook(package.Context(kWorkbookPart));
    package.Load(kWorkbookPart, workbook);

    // The sheets that will be read, known before the first is: the caller
    // names a workbook's only sheet differently.
    std::vector<std::pair<std::string, std::string>> readable; // name, part
    for (auto& entry : workbook.Take()) {
        if (!entry.RelationshipId) {
            continue;
        }
        const auto target = targets.find(*entry.RelationshipId);
        if (target == targets.end() || !package.Has(target->second)) {
            continue;
        }
        readable.emplace_back(std::move(entry.Name), target->second);
    }
    for (auto& [name, part] : readable) {
        XlsxSheet sheet;
        {
            SheetParser parser(package.Context(part), shared, limits);
            package.Load(part, parser);
            sheet = {std::move(name), parser.Take()};
        }
        each(sheet, readable.size());
    }
}

} // namespace dorvane::providers
