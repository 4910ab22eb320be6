/*
 * Implements row handles and the row list over a shared ResultStore: a ResultRow is a store
 * pointer plus a stable row number whose cells are read and written through the store's codec, and
 * CellView reads one cell in place. ResultRows keeps positions in a cheap form, rows 0..count_-1
 * in store order, until an edit breaks that sequence and MakeOrdered turns it into an explicit
 * order_ vector. StartFeed and Publish share the store with a ResultFeed reader.
 */
#include "core/data/result_rows.hpp"

#include "core/data/number_text_form.hpp"
#include "core/data/result_cell_codec.hpp"
#include "core/data/result_feed.hpp"
#include "core/data/result_store.hpp"
#include "core/util/errors.hpp"

#include <algorithm>
#include <string>

namespace dorvane::core::data {

using result_detail::CellCodec;
using result_detail::CellRef;

// ---- CellView

ValueKind CellView::Kind() const noexcept {
    return CellCodec::Kind(Ref());
}

std::optional<std::string_view> CellView::Text() const noexcept {
    // Only String cells answer; a number kept as text gives nullopt here.
    if (Kind() != ValueKind::String) {
        return std::nullopt;
    }
    return CellCodec::Held(Ref());
}

std::optional<std::string_view> CellView::InvariantText() const noexcept {
    const ValueKind kind = Kind();
    // Bytes is the only kind refused; any other kind returns what CellCodec::Held reports for the
    // cell.
    if (kind == ValueKind::Bytes) {
        return std::nullopt;
    }
    return CellCodec::Held(Ref());
}

DbValue CellView::Value() const {
    return store_->Codec().Decode(Ref());
}

// ---- ResultRow

std::size_t ResultRow::size() const noexcept {
    // A null handle has width 0, so operator[] reads null and at, Cell and Set throw instead of
    // reaching for a missing store.
    return store_ ? store_->Width(id_) : 0;
}

DbValue ResultRow::operator[](std::size_t column) const {
    if (column >= size()) {
        return DbValue();
    }
    return store_->Codec().Decode(store_->At(id_, column));
}

DbValue ResultRow::at(std::size_t column) const {
    if (column >= size()) {
        throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
    }
    return store_->Codec().Decode(store_->At(id_, column));
}

CellView ResultRow::Cell(std::size_t column) const {
    if (column >= size()) {
        throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
    }
    const CellRef cell = store_->At(id_, column);
    return CellView(store_, cell.Payload, cell.Tag);
}

DbRow ResultRow::Values() const {
    DbRow out;
    const std::size_t n = size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(store_->Codec().Decode(store_->At(id_, i)));
    }
    return out;
}

void ResultRow::Set(std::size_t column, const DbValue& value) const {
    if (column >= size()) {
        throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
    }
    store_->Codec().Encode(store_->At(id_, column), value);
}

void ResultRow::Assign(const DbRow& values) const {
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
        // Width 3 with values {1, 2} writes 1, 2, null; width 2 with {1, 2, 3} ignores the 3.
        store_->Codec().Encode(store_->At(id_, i), i < values.size() ? values[i] : DbValue());
    }
}

void ResultRow::SetNull(std::size_t column) const {
    // Unlike Set, these setters check nothing; the caller keeps column below size().
    CellCodec::SetNull(store_->At(id_, column));
}

void ResultRow::SetInt64(std::size_t column, std::int64_t value) const {
    CellCodec::SetInt64(store_->At(id_, column), value);
}

void ResultRow::SetDouble(std::size_t column, double value) const {
    CellCodec::SetDouble(store_->At(id_, column), value);
}

void ResultRow::SetText(std::size_t column, std::string_view text) const {
    store_->Codec().SetHeld(store_->At(id_, column), ValueKind::String, text.data(), text.size());
}

void ResultRow::SetBytes(std::size_t column, const std::uint8_t* data, std::size_t size) const {
    store_->Codec().SetHeld(store_->At(id_, column), ValueKind::Bytes, data, size);
}

bool ResultRow::SetNumberText(std::size_t column, ValueKind kind, std::string_view text) const {
    // Both checks run before any write, so on false the old value stays and the caller can use
    // another setter.
    if (!KeepsNumberText(kind) || !IsInvariantNumberText(kind, text)) {
        return false;
    }
    store_->Codec().SetHeld(store_->At(id_, column), kind, text.data(), text.size());
    return true;
}

bool operator==(const ResultRow& a, const DbRow& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!Same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// ---- ResultRows

ResultRow ResultRows::operator[](std::size_t index) const noexcept {
    return ResultRow(store_.get(), ordered_ ? order_[index] : static_cast<std::uint32_t>(index));
}

ResultRow ResultRows::at(std::size_t index) const {
    if (index >= size()) {
        throw util::ArgumentError("The row index " + std::to_string(index) + " is out of range.", "index");
    }
    return (*this)[index];
}

void ResultRows::MakeOrdered() {
    if (ordered_) {
        return;
    }
    // Writes out the implicit order, e.g. count_ 3 becomes order_ {0, 1, 2}, so later edits can
    // rearrange it.
    order_.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        order_[i] = static_cast<std::uint32_t>(i);
    }
    ordered_ = true;
}

ResultRow ResultRows::AddRow(std::size_t width) {
    if (!store_) {
        store_ = std::make_shared<ResultStore>();
    }
    const std::uint32_t id = store_->NewRow(width);
    // The cheap form holds only while the store hands out the next number: after erasing the last
    // of rows 0..4, count_ is 4 but the next id is 5, so the list becomes {0, 1, 2, 3, 5}.
    if (!ordered_ && id == count_) {
        ++count_;
    } else {
        MakeOrdered();
        order_.push_back(id);
    }
    return ResultRow(store_.get(), id);
}

ResultRow ResultRows::push_back(const DbRow& values) {
    ResultRow row = AddRow(values.size());
    row.Assign(values);
    return row;
}

void ResultRows::insert(std::size_t index, const ResultRow& row) {
    // Only a row this store has issued can come back into the list.
    if (!store_ || row.store_ != store_.get() || row.id_ >= store_->RowCount()) {
        throw util::ArgumentError("The row belongs to another result.", "row");
    }
    // Undoes a cheap erase of the last row: with count_ 4, row 4 put back at index 4 just makes
    // count_ 5 again.
    if (!ordered_ && index == count_ && row.id_ == count_) {
        ++count_;
        return;
    }
    MakeOrdered();
    // An index past the end is clamped to the end.
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(std::min(index, order_.size())), row.id_);
}

void ResultRows::erase(std::size_t index) {
    // Dropping the last row of the cheap form only shortens count_; the row stays in the store and
    // keeps its number.
    if (!ordered_ && index + 1 == count_) {
        --count_;
        return;
    }
    MakeOrdered();
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ResultRows::pop_back() {
    erase(size() - 1);
}

void ResultRows::clear() {
    // The store keeps its rows, so new numbers no longer start at 0 and the emptied list goes
    // straight to the explicit form.
    ordered_ = true;
    order_.clear();
    count_ = 0;
}

std::optional<std::size_t> ResultRows::find(const ResultRow& row) const noexcept {
    if (!store_ || row.store_ != store_.get()) {
        return std::nullopt;
    }
    if (!ordered_) {
        // In the cheap form a row's position equals its number.
        return row.id_ < count_ ? std::optional<std::size_t>(row.id_) : std::nullopt;
    }
    const auto it = std::find(order_.begin(), order_.end(), row.id_);
    return it == order_.end() ? std::nullopt : std::optional<std::size_t>(it - order_.begin());
}

void ResultRows::reserve(std::size_t rows, std::size_t width) {
    if (!store_) {
        store_ = std::make_shared<ResultStore>();
    }
    store_->Reserve(rows, width);
}

std::shared_ptr<ResultFeed> ResultRows::StartFeed() {
    if (!empty() || feed_) {
        throw util::InvalidOperationError("The rows are already being filled.");
    }
    if (!store_) {
        store_ = std::make_shared<ResultStore>();
    }
    // Pins the cells before the first row exists, so a reader on another thread never sees them
    // move.
    store_->ShareWhileFilling();
    feed_ = std::make_shared<ResultFeed>(store_);
    return feed_;
}

ResultRows ResultRows::Following(std::shared_ptr<ResultFeed> feed) {
    ResultRows rows;
    rows.store_ = feed ? feed->Store() : nullptr;
    rows.feed_ = std::move(feed);
    rows.following_ = true;
    return rows;
}

void ResultRows::Publish() {
    if (feed_) {
        feed_->Publish(size());
    }
}

std::size_t ResultRows::MemoryBytes() const noexcept {
    return (store_ ? store_->MemoryBytes() : 0) + order_.capacity() * sizeof(std::uint32_t);
}

} // namespace dorvane::core::data
