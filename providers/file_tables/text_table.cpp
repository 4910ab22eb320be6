#include "providers/file_tables/text_table.hpp"

#include "core/util/errors.hpp"

#include <algorithm>

namespace dorvane::providers {

std::optional<std::string_view> TextRow::operator[](std::size_t column) const noexcept {
    if (column >= stored_) {
        return std::nullopt;
    }
    const std::size_t index = static_cast<std::size_t>(first_) + column;
    if (table_->fields_) {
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

std::string_view TextTable::Text(const TextCell& cell) const noexcept {
    const std::string& buffer = cell.Source == TextSource::Shared ? *shared_ : arena_;
    return std::string_view(buffer).substr(static_cast<std::size_t>(cell.Offset), cell.Length);
}

} // namespace dorvane::providers
