#pragma once
// Reader of XLSX workbooks into rows of text, straight from the ZIP package
// and its XML parts (no spreadsheet library). Every cell reads as its stored
// text: shared and inline strings resolved, booleans "1"/"0", numbers and
// date serials as written, formula results as cached.

#include "providers/file_tables/text_table.hpp"
#include "providers/file_tables/xlsx_package.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::providers {

struct XlsxSheet {
    std::string Name;
    // Every row array has the sheet's column count; a missing cell is null.
    TextTable Rows;
};

// The workbook's shared-string table, one buffer for all its texts.
class SharedStrings {
public:
    std::size_t Count() const noexcept { return items_.size(); }
    std::string_view At(std::size_t index) const;
    // The bytes its texts and entries take.
    std::uint64_t HeldBytes() const noexcept { return text_->size() + items_.size() * sizeof(Item); }

private:
    friend class SharedStringsParser;
    friend class SheetParser;

    struct Item {
        std::uint64_t Offset;
        std::uint32_t Length;
    };

    std::shared_ptr<std::string> text_ = std::make_shared<std::string>();
    std::vector<Item> items_;
};

class XlsxReader {
public:
    // The sheets in workbook order. A sheet whose relationship or part is
    // missing is skipped. Errors: IoError / AccessDeniedError when the file
    // cannot be opened or read; InvalidDataError for a file that is not a ZIP
    // archive or is truncated, for "Not an .xlsx workbook." (no
    // xl/workbook.xml), for a part that is not well-formed XML or holds a DTD,
    // for a cell reference past column XFD, a negative shared-string index,
    // and for a workbook over the limits.
    static std::vector<XlsxSheet> Read(const std::filesystem::path& path, const XlsxLimits& limits = {});

    // The same, but each sheet is handed to `each` as soon as it is read,
    // with the number of sheets that will be read, so that only one sheet's
    // rows are held at a time. An error stops the read where it is met.
    using SheetSink = std::function<void(XlsxSheet& sheet, std::size_t sheets)>;
    static void ReadEach(const std::filesystem::path& path, const SheetSink& each, const XlsxLimits& limits = {});

    // The shared-string table of an "xl/sharedStrings.xml" text.
    static SharedStrings ReadSharedStrings(std::string_view xml, const XlsxLimits& limits = {});

    // The rows of one worksheet part's text.
    static TextTable ReadSheet(std::string_view xml, const SharedStrings& shared,
                               const XlsxLimits& limits = {});

    // The zero-based column of a cell reference ("A1" 0, "b2" 1, "AA3" 26), or
    // -1 without leading letters. A column past XFD raises InvalidDataError.
    static int ColumnIndex(std::string_view reference);
};

} // namespace dorvane::providers
