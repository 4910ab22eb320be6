/*
 * Reads cells out of a TextTable and gives its memory back. A row view finds a column's text in
 * one of two ways: through the delimited-text end offsets, or through the sheet's TextCell
 * entries. DiscardRowsBefore uses madvise to release the pages of the arena, the cell arrays and
 * the row entries that lie behind a caller walking the rows in order. ValueTooLong builds the
 * message the readers raise for an oversized cell.
 */
#include "providers/file_tables/text_table.hpp"

#include "core/util/errors.hpp"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace dorvane::providers {

std::string ValueTooLong(std::string_view where, std::uint64_t limit) {
    std::string digits = std::to_string(limit);
    // Commas go in from the right every three digits, so 1000000000 gives 1,000,000,000; a count
    // of three digits or fewer is left as it is.
    for (std::size_t i = digits.size(); i > 3; i -= 3) {
        digits.insert(i - 3, ",");
    }
    return std::string(where) + ": the value is longer than " + digits + " bytes, the most a table cell can hold.";
}

std::optional<std::string_view> TextRow::operator[](std::size_t column) const noexcept {
    if (column >= stored_) {
        return std::nullopt;
    }
    const std::size_t index = static_cast<std::size_t>(first_) + column;
    if (table_->fields_) {
        // In the ends_ layout a field starts where the one before it in the same row ended, and
        // column 0 starts at the row's Base; for example, ends of 3 and 5 give column 1 the bytes
        // 3 and 4 past Base.
        const std::uint32_t start = column == 0 ? 0 : table_->ends_[index - 1];
        return std::string_view(table_->arena_)
            .substr(static_cast<std::size_t>(base_) + start, table_->ends_[index] - start);
    }
    const TextCell& cell = table_->cells_[index];
    if (cell.Source == TextSource::Null) {
        return std::nullopt;
    }
    return table_->Text(cell);
}

TextRow TextTable::Row(std::size_t index) const {
    if (index >= rows_.size()) {
        throw core::util::ArgumentError("Row " + std::to_string(index) + " is out of range; the table has " +
                                            std::to_string(rows_.size()) + " rows.",
                                        "index");
    }
    const RowEntry& row = rows_[index];
    const auto stored = static_cast<std::size_t>(row.Count);
    // Without a uniform width the row's size is just its stored count, so delimited rows keep
    // their own lengths, while a sheet row reads as wide as the whole sheet.
    return TextRow(this, row.First, stored, uniform_width_.value_or(stored), row.Base);
}

std::size_t TextTable::ColumnCount() const noexcept {
    if (uniform_width_) {
        return *uniform_width_;
    }
    std::size_t widest = 0;
    for (const RowEntry& row : rows_) {
        widest = std::max(widest, static_cast<std::size_t>(row.Count));
    }
    return widest;
}

namespace {

// Releases the whole pages of [data, data + bytes); their contents read as
// zeros afterwards.
void ReleasePages(const void* data, std::size_t bytes) noexcept {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end down to page boundaries. With 4096-byte pages, 100 bytes
    // at address 5000 give first 8192 and last 4096, so nothing is released.
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

} // namespace

void TextTable::DiscardRowsBefore(std::size_t row) noexcept {
    if (!(fields_ || sheet_in_order_) || row > rows_.size() || row <= discarded_rows_) {
        return;
    }
    // Released up to the start of `row`, from where the last call stopped.
    const RowEntry& from = rows_[discarded_rows_];
    const bool last = row == rows_.size();
    const std::size_t arena_end = last ? arena_.size() : static_cast<std::size_t>(rows_[row].Base);
    const std::size_t cells_end = !last ? static_cast<std::size_t>(rows_[row].First)
                                  : fields_ ? ends_.size()
                                            : cells_.size();
    const auto cells_from = static_cast<std::size_t>(from.First);
    // ReleasePages keeps the pages shared with what is still needed: it
    // rounds the start up and the end down.
    ReleasePages(arena_.data() + from.Base, arena_end - static_cast<std::size_t>(from.Base));
    if (fields_) {
        ReleasePages(ends_.data() + cells_from, (cells_end - cells_from) * sizeof(std::uint32_t));
    } else {
        ReleasePages(cells_.data() + cells_from, (cells_end - cells_from) * sizeof(TextCell));
    }
    ReleasePages(rows_.data() + discarded_rows_, (row - discarded_rows_) * sizeof(RowEntry));
    discarded_rows_ = row;
}

std::string_view TextTable::Text(const TextCell& cell) const noexcept {
    const std::string& buffer = cell.Source == TextSource::Shared ? *shared_ : arena_;
    return std::string_view(buffer).substr(static_cast<std::size_t>(cell.Offset), cell.Length);
}

} // namespace dorvane::providers
