#pragma once
// Internal to the exporter: the cell text rule in appending forms, so the
// writers build each line in one reused buffer.

#include "core/data/db_value.hpp"
#include "core/data/result_feed.hpp"
#include "core/data/result_rows.hpp"
#include "core/export/export_table.hpp"

#include <string>
#include <string_view>

namespace dorvane::core::exporting::detail {

// Bytes beyond this many are left out of the display text.
inline constexpr std::size_t kTextByteLimit = 4096;

// Appends the display text of value.
void AppendText(std::string& out, const data::DbValue& value);

// The display text: a view of the stored text for a string, otherwise of
// scratch, which receives the formatted text.
std::string_view TextView(const data::DbValue& value, std::string& scratch);
// The same for a cell read in place: text cells without a copy.
std::string_view TextView(const data::CellView& cell, std::string& scratch);

// Appends text, invalid UTF-8 sequences as U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view text);

// True for the integer, floating-point and decimal kinds.
bool IsNumber(data::ValueKind kind) noexcept;
// False for a NaN or infinite double or single; true otherwise.
bool IsFinite(const data::DbValue& value) noexcept;

// The row, checked: every writer puts exactly one cell under each column, so
// a missing row or one with another cell count raises ArgumentError naming it.
data::ResultRow CheckedRow(const data::ResultRow& row, std::size_t index, std::size_t columns);

// OperationCanceledError unless the feed's rows are whole.
void ThrowUnlessComplete(const data::ResultFeed& feed);

// Calls write for every row of the table, checked. Rows that are still being
// read (a feed) are written as they come; a feed that ends incomplete
// raises OperationCanceledError, so the file is not committed.
template <typename Write> void ForEachRow(const ExportTable& table, Write&& write) {
    const std::size_t n = table.Columns.size();
    if (const data::ResultFeed* feed = table.Rows.Following()) {
        const data::ResultFeed& source = *feed;
        std::size_t done = 0;
        while (true) {
            const std::size_t ready = source.WaitBeyond(done);
            if (ready <= done) {
                break;
            }
            for (; done < ready; ++done) {
                write(CheckedRow(source.Row(done), done, n));
            }
        }
        ThrowUnlessComplete(*feed);
        return;
    }
    for (std::size_t r = 0; r < table.Rows.size(); ++r) {
        write(CheckedRow(table.Rows[r], r, n));
    }
}

} // namespace dorvane::core::exporting::detail
