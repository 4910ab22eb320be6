#pragma once
// The rows the file readers produce: every cell's text lives in one buffer
// (the arena) and a cell is only an offset and a length into it, so a large
// file costs its own size plus 16 bytes a cell, and the loader can bind the
// texts straight out of the buffer without copying them.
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
    TextRow(const TextTable* table, const TextCell* cells, std::size_t stored, std::size_t size) noexcept
        : table_(table), cells_(cells), stored_(stored), size_(size) {}

    const TextTable* table_;
    const TextCell* cells_;
    std::size_t stored_;
    std::size_t size_;
};

class TextTable {
public:
    std::size_t RowCount() const noexcept { return rows_.size(); }
    // Throws ArgumentError for a row index past the end.
    TextRow Row(std::size_t index) const;
    // The length of the longest row array (a sheet's column count).
    std::size_t ColumnCount() const noexcept;
    std::optional<std::string_view> Cell(std::size_t row, std::size_t column) const { return Row(row)[column]; }

private:
    friend class TextRow;
    friend class CsvReader;
    friend class SheetParser;

    struct RowEntry {
        std::uint64_t First = 0; // index of the row's first cell in cells_
        std::uint64_t Count = 0; // cells stored for the row
    };

    std::string_view Text(const TextCell& cell) const noexcept;

    std::string arena_;
    std::shared_ptr<const std::string> shared_;
    std::vector<TextCell> cells_;
    std::vector<RowEntry> rows_;
    // Set for a sheet: every row array has this length.
    std::optional<std::size_t> uniform_width_;
};

} // namespace dorvane::providers
