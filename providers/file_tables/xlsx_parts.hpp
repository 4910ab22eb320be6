#pragma once
// The streaming handlers of the workbook parts: shared strings, the
// workbook's relationships, the sheet list, and one worksheet. Internal to the
// XLSX reader.

#include "providers/file_tables/text_table.hpp"
#include "providers/file_tables/xlsx_package.hpp"
#include "providers/file_tables/xlsx_reader.hpp"
#include "providers/file_tables/xml_part_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dorvane::providers {

// The name "main-namespace|local" of a SpreadsheetML element.
std::string MainName(std::string_view local);

// A 32-bit integer with blanks (space, tab to CR) around it and an optional
// sign; nullopt when the text is not one or does not fit.
std::optional<std::int32_t> ParseInt32(std::string_view text) noexcept;

// Every "si" yields one string: the texts of its "t" elements (runs and
// phonetic runs) joined.
class SharedStringsParser final : public XmlPartParser {
public:
    SharedStringsParser(std::string context, const XlsxLimits& limits);
    SharedStrings Take() { return std::move(result_); }

protected:
    void OnStart(std::string_view name, const char** attributes) override;
    void OnEnd(std::string_view name) override;
    void OnText(std::string_view text) override;

private:
    void CheckHeld() const;

    const std::string si_ = MainName("si");
    const std::string t_ = MainName("t");
    XlsxLimits limits_;
    SharedStrings result_;
    int si_depth_ = 0;
    int t_depth_ = 0;
    std::uint64_t item_start_ = 0;
};

// Id to part name for every child of the root: the target without leading
// "/" and with "xl/" put in front unless it begins so.
class RelationshipsParser final : public XmlPartParser {
public:
    using XmlPartParser::XmlPartParser;
    std::unordered_map<std::string, std::string> Take() { return std::move(targets_); }

protected:
    void OnStart(std::string_view name, const char** attributes) override;
    void OnEnd(std::string_view name) override;
    void OnText(std::string_view) override {}

private:
    int depth_ = 0;
    std::unordered_map<std::string, std::string> targets_;
};

// The "sheet" elements in document order: name and relationship id.
class WorkbookParser final : public XmlPartParser {
public:
    struct Entry {
        std::string Name;
        std::optional<std::string> RelationshipId;
    };
    using XmlPartParser::XmlPartParser;
    std::vector<Entry> Take() { return std::move(sheets_); }

protected:
    void OnStart(std::string_view name, const char** attributes) override;
    void OnEnd(std::string_view) override {}
    void OnText(std::string_view) override {}

private:
    const std::string sheet_ = MainName("sheet");
    const std::string id_ = std::string(kRelationshipsNamespace) + "|id";
    std::vector<Entry> sheets_;
};

// One worksheet's rows. Cell texts are written into the table's buffer as
// they stream past; a shared-string cell points into the shared table instead.
// Rows normally arrive in ascending order and are kept as they come; only
// rows out of order are sorted at the end (later duplicates win).
class SheetParser final : public XmlPartParser {
public:
    SheetParser(std::string context, const SharedStrings& shared, const XlsxLimits& limits);
    // Call once, after the last Feed.
    TextTable Take();
    void SizeHint(std::uint64_t bytes) override;

protected:
    void OnStart(std::string_view name, const char** attributes) override;
    void OnEnd(std::string_view name) override;
    void OnText(std::string_view text) override;

private:
    enum class CellType { SharedString, InlineString, Boolean, Other };

    void StartRow(const char** attributes);
    void StartCell(const char** attributes);
    void FinishCell();
    void FinishRow();
    // What the sheet and the shared strings hold so far.
    std::uint64_t HeldBytes() const noexcept;
    void CheckCells() const;
    TextCell OwnText(std::uint64_t start) const;

    const std::string row_ = MainName("row");
    const std::string c_ = MainName("c");
    const std::string v_ = MainName("v");
    const std::string t_ = MainName("t");
    const SharedStrings& shared_;
    XlsxLimits limits_;
    TextTable table_;
    std::vector<std::int64_t> numbers_;
    bool rows_in_order_ = true;
    std::int64_t current_row_ = 0;
    std::uint64_t column_count_ = 0;
    std::uint64_t cells_seen_ = 0;

    // The row being read.
    int row_depth_ = 0;
    std::vector<std::pair<std::uint32_t, TextCell>> row_cells_;
    std::int64_t next_column_ = 0;
    std::uint32_t row_width_ = 0;
    std::uint64_t row_text_start_ = 0;

    // The cell being read.
    int cell_depth_ = 0;
    std::uint32_t cell_column_ = 0;
    CellType cell_type_ = CellType::Other;
    std::uint64_t value_start_ = 0;
    bool saw_v_ = false;
    int v_depth_ = 0;
    int t_depth_ = 0;
};

} // namespace dorvane::providers
