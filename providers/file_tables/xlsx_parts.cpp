/*
 * Parses a workbook's XML parts into the shared-string table, the relationship targets, the sheet
 * list and each sheet as a TextTable. Every parser is driven by element-start, element-end and
 * text callbacks, and tracks nesting depths so that only the wanted text is collected. SheetParser
 * appends each cell's text to the table's arena and builds TextCell entries row by row, checking
 * cell counts and held bytes against XlsxLimits as it goes. Take then sorts rows that came out of
 * order and hands the table over together with the shared-string buffer.
 */
#include "providers/file_tables/xlsx_parts.hpp"

#include "core/util/errors.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace dorvane::providers {

namespace util = core::util;

namespace {

// "A" for 0, "Z" for 25, "AA" for 26.
std::string ColumnLetters(std::uint32_t index) {
    std::string letters;
    // This is bijective base 26, and each step takes (n-1)%26 as the next letter from the right.
    // For index 27, n is 28, which gives 'B'; n then becomes 1, which gives 'A', so the result is
    // "AB".
    for (std::uint64_t n = std::uint64_t{index} + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters;
}

bool IsNumberBlank(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string TooMuchHeld(std::string_view what, const XlsxLimits& limits) {
    return std::string(what) + " take more than " + SizeText(limits.MaxHeldBytes) +
           " of memory as they are read, so the workbook is refused (a damaged file, a decompression bomb, or "
           "more than a file table can take).";
}

std::string TooManyCells(const XlsxLimits& limits) {
    return "the sheet holds more than " + std::to_string(limits.MaxCells) +
           " cells, so it is refused (a damaged file or a decompression bomb).";
}

} // namespace

std::string MainName(std::string_view local) {
    std::string name(kMainNamespace);
    name += '|';
    name += local;
    return name;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Blanks around the number are allowed, but a lone sign, an empty text or any other character
    // gives nullopt.
    while (begin < end && IsNumberBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsNumberBlank(text[end - 1])) {
        --end;
    }
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // The running value may reach 2147483648 so that -2147483648 can parse; one more digit
        // stops the loop long before the int64 could overflow.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// --- shared strings

SharedStringsParser::SharedStringsParser(std::string context, const XlsxLimits& limits)
    : XmlPartParser(std::move(context)), limits_(limits) {}

void SharedStringsParser::OnStart(std::string_view name, const char**) {
    if (name == si_) {
        // A nested "si" (never written by a spreadsheet program) stays part of
        // the outer string.
        if (si_depth_++ == 0) {
            // The string's start in the shared buffer is recorded at the outermost si, and its
            // text is whatever the t elements inside it append until that si closes.
            item_start_ = result_.text_->size();
        }
    } else if (si_depth_ > 0 && name == t_) {
        ++t_depth_;
    }
}

void SharedStringsParser::OnEnd(std::string_view name) {
    if (si_depth_ > 0 && name == t_) {
        if (t_depth_ > 0) {
            --t_depth_;
        }
    } else if (si_depth_ > 0 && name == si_) {
        if (--si_depth_ == 0) {
            // The entry cap is MaxCells, checked before the push, so the table never holds more
            // than MaxCells entries.
            if (result_.items_.size() >= limits_.MaxCells) {
                throw util::InvalidDataError("the shared-string table holds more than " +
                                             std::to_string(limits_.MaxCells) +
                                             " entries, so it is refused.");
            }
            const std::uint64_t length = result_.text_->size() - item_start_;
            if (length > std::numeric_limits<std::uint32_t>::max()) {
                throw util::InvalidDataError("a shared string is longer than 4 GiB.");
            }
            result_.items_.push_back({item_start_, static_cast<std::uint32_t>(length)});
            CheckHeld();
        }
    }
}

void SharedStringsParser::OnText(std::string_view text) {
    // Text inside nested "t" elements is taken once, so deep nesting cannot
    // multiply it.
    if (t_depth_ > 0) {
        // The length counted is the whole string so far, so a value split over several text
        // callbacks or several t elements is capped as one value.
        if (result_.text_->size() - item_start_ + text.size() > limits_.MaxValueBytes) {
            throw util::InvalidDataError(ValueTooLong(
                "shared string " + std::to_string(result_.items_.size()) + " (counted from 0)", limits_.MaxValueBytes));
        }
        result_.text_->append(text);
        CheckHeld();
    }
}

void SharedStringsParser::CheckHeld() const {
    if (result_.HeldBytes() > limits_.MaxHeldBytes) {
        throw util::InvalidDataError(TooMuchHeld("the shared strings", limits_));
    }
}

// --- relationships

void RelationshipsParser::OnStart(std::string_view, const char** attributes) {
    // Only elements at depth 2, the root's children, are read as relationships, and OnEnd undoes
    // the count for every element.
    if (++depth_ != 2) {
        return;
    }
    const char* id = Attribute(attributes, "Id");
    const char* target = Attribute(attributes, "Target");
    std::string_view path = target != nullptr ? target : "";
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    // Leading slashes are dropped, and a target without the xl/ prefix gets one, so
    // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both become
    // "xl/worksheets/sheet1.xml". A missing Id or Target maps the empty string, and a repeated Id
    // keeps the last target.
    std::string part = path.substr(0, 3) == "xl/" ? std::string(path) : "xl/" + std::string(path);
    targets_.insert_or_assign(id != nullptr ? id : "", std::move(part));
}

void RelationshipsParser::OnEnd(std::string_view) {
    --depth_;
}

// --- workbook

void WorkbookParser::OnStart(std::string_view name, const char** attributes) {
    // Every sheet element is taken: a missing name becomes empty, and the entry gets no id when
    // the id_ attribute is absent.
    if (name != sheet_) {
        return;
    }
    const char* sheet_name = Attribute(attributes, "name");
    const char* id = Attribute(attributes, id_);
    sheets_.push_back({sheet_name != nullptr ? sheet_name : "",
                       id != nullptr ? std::optional<std::string>(id) : std::nullopt});
}

// --- worksheet

SheetParser::SheetParser(std::string context, const SharedStrings& shared, const XlsxLimits& limits)
    : XmlPartParser(std::move(context)), shared_(shared), limits_(limits) {}

void SheetParser::SizeHint(std::uint64_t bytes) {
    // What the sheet may hold caps the reservation too: a part that says it
    // unpacks to gigabytes gets no more than its budget's worth.
    bytes = std::min(bytes, limits_.MaxHeldBytes);
    // A cell takes at least about 20 bytes of XML ("<c r="A1"><v>1</v></c>")
    // and a row a few cells; the factors stay on the low side so that a
    // sparse or wordy sheet does not reserve far more than it uses.
    table_.cells_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 32, limits_.MaxCells)));
    table_.rows_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 256, kMaxRows)));
    numbers_.reserve(table_.rows_.capacity());
    table_.arena_.reserve(static_cast<std::size_t>(bytes / 8));
}

void SheetParser::OnStart(std::string_view name, const char** attributes) {
    if (name == row_) {
        // A row inside a row (never written by a spreadsheet program) adds its
        // cells to the outer one.
        if (row_depth_++ == 0) {
            StartRow(attributes);
        }
        return;
    }
    if (row_depth_ == 0) {
        return;
    }
    if (name == c_) {
        if (cell_depth_++ == 0) {
            StartCell(attributes);
        }
        return;
    }
    if (cell_depth_ == 0) {
        return;
    }
    if (name == v_) {
        // Only the first "v" of a cell holds its value.
        if (v_depth_ > 0) {
            ++v_depth_;
        } else if (!saw_v_) {
            saw_v_ = true;
            v_depth_ = 1;
        }
    } else if (name == t_) {
        ++t_depth_;
    }
}

void SheetParser::OnEnd(std::string_view name) {
    if (row_depth_ == 0) {
        return;
    }
    if (name == row_) {
        if (--row_depth_ == 0) {
            FinishRow();
        }
    } else if (cell_depth_ > 0 && name == c_) {
        if (--cell_depth_ == 0) {
            FinishCell();
        }
    } else if (cell_depth_ > 0 && name == v_) {
        if (v_depth_ > 0) {
            --v_depth_;
        }
    } else if (cell_depth_ > 0 && name == t_) {
        if (t_depth_ > 0) {
            --t_depth_;
        }
    }
}

void SheetParser::OnText(std::string_view text) {
    if (cell_depth_ == 0) {
        return;
    }
    // Inline strings take their text from t elements and every other type from v, so both an
    // inlineStr cell's v text and a numeric cell's t text are skipped.
    const bool wanted = cell_type_ == CellType::InlineString ? t_depth_ > 0 : v_depth_ > 0;
    if (wanted) {
        // The arena size minus value_start_ is what the cell has collected so far, so the cap
        // covers the whole value across all its callbacks.
        if (table_.arena_.size() - value_start_ + text.size() > limits_.MaxValueBytes) {
            throw util::InvalidDataError(ValueTooLong("row " + std::to_string(current_row_) + ", column " +
                                                          ColumnLetters(cell_column_),
                                                      limits_.MaxValueBytes));
        }
        table_.arena_.append(text);
    }
}

void SheetParser::StartRow(const char** attributes) {
    if (table_.rows_.size() >= kMaxRows) {
        throw util::InvalidDataError("the sheet holds more than 1,048,576 rows, the most a worksheet can have, "
                                     "so it is refused.");
    }
    // A missing or unreadable row number continues from the previous row.
    const char* r = Attribute(attributes, "r");
    const std::optional<std::int32_t> number = r != nullptr ? ParseInt32(r) : std::nullopt;
    // Without a usable r, row numbers count on from the previous row: three such rows after row 5
    // become 6, 7 and 8.
    current_row_ = number ? *number : current_row_ + 1;
    // The row's text starts at the current end of the arena, and that position becomes the row's
    // Base.
    row_text_start_ = table_.arena_.size();
    row_cells_.clear();
    next_column_ = 0;
    row_width_ = 0;
}

void SheetParser::StartCell(const char** attributes) {
    const char* r = Attribute(attributes, "r");
    const int column = r != nullptr ? XlsxReader::ColumnIndex(r) : -1;
    // When r is missing or ColumnIndex gives a negative value, the cell goes in the column after
    // the previous cell; the first such cell in a row goes in column A, because StartRow resets
    // next_column_.
    const std::int64_t index = column >= 0 ? column : next_column_;
    if (index >= kMaxColumns) {
        throw util::InvalidDataError("a row holds a cell after the last column, XFD.");
    }
    cell_column_ = static_cast<std::uint32_t>(index);
    const char* t = Attribute(attributes, "t");
    const std::string_view type = t != nullptr ? t : "";
    // Any other t value, or no t at all, keeps the v text as it stands.
    cell_type_ = type == "s"           ? CellType::SharedString
                 : type == "inlineStr" ? CellType::InlineString
                 : type == "b"         ? CellType::Boolean
                                       : CellType::Other;
    value_start_ = table_.arena_.size();
    saw_v_ = false;
    v_depth_ = 0;
    t_depth_ = 0;
}

TextCell SheetParser::OwnText(std::uint64_t start) const {
    const std::uint64_t length = table_.arena_.size() - start;
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw util::InvalidDataError("a cell's text is longer than 4 GiB.");
    }
    return {start, static_cast<std::uint32_t>(length), TextSource::Own};
}

void SheetParser::FinishCell() {
    std::string& arena = table_.arena_;
    TextCell cell;
    switch (cell_type_) {
    case CellType::SharedString:
        // A shared-string cell without a v stays a null TextCell.
        if (saw_v_) {
            // The v text has been appended to the arena. An index in range replaces that text with
            // a reference into the shared buffer and the arena is cut back, so the shared string
            // is not copied into the arena.
            const std::string_view raw = std::string_view(arena).substr(value_start_);
            const std::optional<std::int32_t> index = ParseInt32(raw);
            if (index && *index < 0) {
                throw util::InvalidDataError("a cell refers to the shared string " + std::to_string(*index) +
                                             ", and shared-string indexes cannot be negative.");
            }
            // An index at or past the count, or text that is not a number, keeps the cell's own
            // text; for example, v "12" with only 10 shared strings stores "12".
            if (index && static_cast<std::size_t>(*index) < shared_.Count()) {
                const SharedStrings::Item& item = shared_.items_[static_cast<std::size_t>(*index)];
                arena.resize(value_start_);
                cell = {item.Offset, item.Length, TextSource::Shared};
            } else {
                cell = OwnText(value_start_); // not an index, or past the table: the stored text
            }
        }
        break;
    case CellType::InlineString:
        cell = OwnText(value_start_);
        break;
    case CellType::Boolean: {
        // A boolean is stored as '1' only for a v of exactly "1"; anything else, a missing v
        // included, becomes '0'.
        const bool is_true = saw_v_ && std::string_view(arena).substr(value_start_) == "1";
        arena.resize(value_start_);
        arena += is_true ? '1' : '0';
        cell = OwnText(value_start_);
        break;
    }
    case CellType::Other:
        if (saw_v_) {
            cell = OwnText(value_start_);
        }
        break;
    }
    row_cells_.emplace_back(cell_column_, cell);
    row_width_ = std::max(row_width_, cell_column_ + 1);
    next_column_ = std::int64_t{cell_column_} + 1;
    column_count_ = std::max<std::uint64_t>(column_count_, row_width_);
    ++cells_seen_;
    CheckCells();
}

void SheetParser::FinishRow() {
    // Gaps inside the row are stored as nulls; past its last cell the row is
    // padded only when read. A later cell at the same column wins.
    const std::size_t first = table_.cells_.size();
    // For example, cells at C and A make a row of 3 entries: A set, B null and C set.
    table_.cells_.resize(first + row_width_);
    for (const auto& [column, cell] : row_cells_) {
        table_.cells_[first + column] = cell;
    }
    table_.rows_.push_back({first, row_width_, row_text_start_});
    // A row number not above the previous one marks the sheet as out of order, which makes Take
    // sort it; rows read in order skip the sort.
    if (!numbers_.empty() && current_row_ <= numbers_.back()) {
        rows_in_order_ = false;
    }
    numbers_.push_back(current_row_);
    CheckCells();
}

std::uint64_t SheetParser::HeldBytes() const noexcept {
    return shared_.HeldBytes() + table_.arena_.size() + table_.cells_.size() * sizeof(TextCell) +
           table_.rows_.size() * sizeof(TextTable::RowEntry) + numbers_.size() * sizeof(std::int64_t) +
           row_cells_.size() * sizeof(row_cells_[0]);
}

void SheetParser::CheckCells() const {
    // Rows times columns bounds what the sheet costs here and in the table
    // built from it; every cell element counts as well, so that a row repeating
    // one cell cannot grow without end.
    const std::uint64_t rows = table_.rows_.size() + (row_depth_ > 0 ? 1 : 0);
    const std::uint64_t width = std::max<std::uint64_t>(column_count_, 1);
    // The product test is written as a division so it cannot overflow; with MaxCells at
    // 100,000,000 and 1,000 rows, any width over 100,000 is refused.
    if (cells_seen_ > limits_.MaxCells || (rows > 0 && width > limits_.MaxCells / rows)) {
        throw util::InvalidDataError(TooManyCells(limits_));
    }
    // And the bytes: millions of one-cell rows stay far below the cell count
    // but cost their row entries all the same.
    if (HeldBytes() > limits_.MaxHeldBytes) {
        throw util::InvalidDataError(TooMuchHeld("the sheet's rows", limits_));
    }
}

TextTable SheetParser::Take() {
    if (!rows_in_order_) {
        std::vector<std::size_t> order(numbers_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // The stable sort keeps reading order among equal row numbers, so the last entry of each
        // run is the row read last, and that is the one the loop keeps.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return numbers_[a] < numbers_[b]; });
        std::vector<TextTable::RowEntry> rows;
        rows.reserve(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            // Of rows with the same number the last one read wins.
            if (i + 1 < order.size() && numbers_[order[i + 1]] == numbers_[order[i]]) {
                continue;
            }
            // Only the row entries move, while their cells and text stay where they were read;
            // this is why a sorted sheet is not marked in row order for DiscardRowsBefore.
            rows.push_back(table_.rows_[order[i]]);
        }
        table_.rows_ = std::move(rows);
    }
    table_.sheet_in_order_ = rows_in_order_;
    // The table shares the shared-string buffer, so cells marked TextSource::Shared stay readable
    // after the parser is gone.
    table_.shared_ = shared_.text_;
    table_.uniform_width_ = static_cast<std::size_t>(column_count_);
    return std::move(table_);
}

} // namespace dorvane::providers
