#pragma once
// The rows the file readers produce: every cell's text lives in one buffer
// (the arena) and a cell only says where, so the loader can bind the texts
// straight out of the buffer without copying them. Delimited text stores its
// fields one after another, so a cell there is only where it ends (4 bytes);
// a sheet cell is an offset, a length and where the text is (16 bytes).
//
// Row arrays may have different lengths (delimited text). A workbook sheet
// instead gives every row the sheet's column count: cells past the last one a
// row stores read as null, so a sparse sheet is not padded in memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::providers {

// The longest text or blob a table cell can take: SQLite's length limit
// (SQLITE_MAX_LENGTH). The readers refuse a longer value as soon as they
// meet it, naming the file, row and column, instead of running the machine
// out of memory on the way to the engine's "string or blob too big".
inline constexpr std::uint64_t kMaxValueBytes = 1'000'000'000;

// where + ": the value is longer than 1,000,000,000 bytes, the most a table
// cell can hold." (where: "row 3, column 2", say).
std::string ValueTooLong(std::string_view where, std::uint64_t limit);

// Where a cell's text is: nowhere (a null cell), in the table's own arena, or
// in the shared buffer (a workbook's shared strings).
enum class TextSource : std::uint8_t { Null, Own, Shared };

struct TextCell {
    std::uint64_t Offset = 0;
    std::uint32_t Length = 0;
    TextSource Source = TextSource::Null;
};

class TextTable;

// One row array. Reading past its stored cells gives null.
class TextRow {
public:
    // The length of the row array.
    std::size_t Size() const noexcept { return size_; }
    // The cell's text; nullopt for a null cell or a column past the row.
    std::optional<std::string_view> operator[](std::size_t column) const noexcept;

private:
    friend class TextTable;
    TextRow(const TextTable* table, std::uint64_t first, std::size_t stored, std::size_t size,
            std::uint64_t base) noexcept
        : table_(table), first_(first), stored_(stored), size_(size), base_(base) {}

    const TextTable* table_;
    std::uint64_t first_;
    std::size_t stored_;
    std::size_t size_;
    std::uint64_t base_;
};

class TextTable {
public:
    std::size_t RowCount() const noexcept { return rows_.size(); }
    // Throws ArgumentError for a row index past the end.
    TextRow Row(std::size_t index) const;
    // The length of the longest row array (a sheet's column count).
    std::size_t ColumnCount() const noexcept;
    std::optional<std::string_view> Cell(std::size_t row, std::size_t column) const {
        return Row(row)[column];
    }

    // Gives the memory of the rows before `row` back to the system, for a
    // caller that goes through the rows once, in order: afterwards those rows
    // must not be read again. Delimited text, and a sheet whose rows came in
    // order, lay their rows out in that order; for a sheet whose rows had to
    // be sorted this does nothing.
    void DiscardRowsBefore(std::size_t row) noexcept;

private:
    friend class TextRow;
    friend class CsvReader;
    friend class SheetParser;

    struct RowEntry {
        std::uint64_t First = 0; // index of the row's first cell in cells_ or ends_
        std::uint64_t Count = 0; // cells stored for the row
        std::uint64_t Base = 0;  // where the row's own text starts in the arena
    };

    std::string_view Text(const TextCell& cell) const noexcept;

    std::string arena_;
    std::shared_ptr<const std::string> shared_;
    // A sheet's cells.
    std::vector<TextCell> cells_;
    // Delimited text instead: each field's end, counted from its row's Base; a
    // field starts where the one before it ended.
    std::vector<std::uint32_t> ends_;
    bool fields_ = false; // ends_ is in use
    bool sheet_in_order_ = false; // a sheet: rows_, cells_ and arena_ all in row order
    std::vector<RowEntry> rows_;
    // Set for a sheet: every row array has this length.
    std::optional<std::size_t> uniform_width_;
    // How far DiscardRowsBefore has gone.
    std::size_t discarded_rows_ = 0;
};

} // namespace dorvane::providers
