#include "core/data/result_rows.hpp"

#include "core/data/number_text_form.hpp"
#include "core/data/result_cell_codec.hpp"
#include "core/util/errors.hpp"

#include <algorithm>
#include <string>

namespace dorvane::core::data {

using result_detail::CellCodec;
using result_detail::CellRef;

// The rows of one result: which cells belong to which row. Every cell is
// written through the codec, and memory comes from the chunks and blocks.
class ResultStore {
public:
    ResultStore() : codec_(blocks_, overflow_) {}
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    std::uint32_t RowCount() const noexcept { return rows_; }

    // From now on another thread reads published rows while this one adds:
    // the cells must never move, and the overflow list is shared under a lock.
    void ShareWhileFilling() {
        if (rows_ != 0) {
            throw util::InvalidOperationError("The rows are already being filled.");
        }
        cells_.Pin();
        overflow_.Share();
        shared_ = true;
    }

    std::uint32_t NewRow(std::size_t width) {
        if (width > UINT32_MAX) {
            throw util::ArgumentError("A row holds at most 4294967295 cells.", "width");
        }
        if (rows_ == UINT32_MAX) {
            throw util::InvalidOperationError("A result holds at most 4294967295 rows.");
        }
        const bool other_width = !ragged_ && rows_ != 0 && width != width_;
        if (other_width && shared_) {
            // The reader finds rows by the one width; a table of starts would
            // grow under it.
            throw util::InvalidOperationError("The rows being read all have " + std::to_string(width_) + " cells.");
        }
        // Room first: a failed allocation leaves no start of a row that is not
        // there. New cells come cleared (null) with their chunk.
        cells_.Grow(used_ + width, used_);
        if (rows_ == 0 && !ragged_) {
            width_ = width;
        }
        if (other_width) {
            // Rows of another width (built by hand) need a table of starts.
            first_.reserve(rows_ + 1);
            widths_.reserve(rows_ + 1);
            for (std::uint32_t r = 0; r < rows_; ++r) {
                first_.push_back(static_cast<std::uint64_t>(r) * width_);
                widths_.push_back(static_cast<std::uint32_t>(width_));
            }
            ragged_ = true;
        }
        if (ragged_) {
            first_.push_back(used_);
            widths_.push_back(static_cast<std::uint32_t>(width));
        }
        used_ += width;
        return rows_++;
    }

    void Reserve(std::size_t rows, std::size_t width) {
        if (rows_ == 0) {
            cells_.Grow(std::min<std::uint64_t>(static_cast<std::uint64_t>(rows) * width,
                                                result_detail::CellChunks::kChunkCells),
                        0);
        }
    }

    std::size_t Width(std::uint32_t row) const noexcept { return ragged_ ? widths_[row] : width_; }

    CellRef At(std::uint32_t row, std::size_t column) const noexcept {
        return cells_.At((ragged_ ? first_[row] : static_cast<std::uint64_t>(row) * width_) + column);
    }

    CellCodec& Codec() noexcept { return codec_; }
    const CellCodec& Codec() const noexcept { return codec_; }

    std::size_t MemoryBytes() const noexcept {
        return cells_.Bytes() + blocks_.Bytes() + overflow_.Bytes() +
               first_.capacity() * sizeof(std::uint64_t) + widths_.capacity() * sizeof(std::uint32_t);
    }

private:
    result_detail::CellChunks cells_;
    result_detail::ValueBlocks blocks_;
    result_detail::OverflowValues overflow_;
    CellCodec codec_;
    bool shared_ = false;
    std::uint64_t used_ = 0;
    std::uint32_t rows_ = 0;
    std::size_t width_ = 0;
    bool ragged_ = false;
    std::vector<std::uint64_t> first_;
    std::vector<std::uint32_t> widths_;
};

// ---- CellView

ValueKind CellView::Kind() const noexcept {
    return CellCodec::Kind(Ref());
}

std::optional<std::string_view> CellView::Text() const noexcept {
    if (Kind() != ValueKind::String) {
        return std::nullopt;
    }
    return CellCodec::Held(Ref());
}

std::optional<std::string_view> CellView::InvariantText() const noexcept {
    const ValueKind kind = Kind();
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
        store_->Codec().Encode(store_->At(id_, i), i < values.size() ? values[i] : DbValue());
    }
}

void ResultRow::SetNull(std::size_t column) const {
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
    if (!store_ || row.store_ != store_.get() || row.id_ >= store_->RowCount()) {
        throw util::ArgumentError("The row belongs to another result.", "row");
    }
    if (!ordered_ && index == count_ && row.id_ == count_) {
        ++count_;
        return;
    }
    MakeOrdered();
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(std::min(index, order_.size())), row.id_);
}

void ResultRows::erase(std::size_t index) {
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
    ordered_ = true;
    order_.clear();
    count_ = 0;
}

std::optional<std::size_t> ResultRows::find(const ResultRow& row) const noexcept {
    if (!store_ || row.store_ != store_.get()) {
        return std::nullopt;
    }
    if (!ordered_) {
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

std::shared_ptr<ResultRows::Feed> ResultRows::StartFeed() {
    if (!empty() || feed_) {
        throw util::InvalidOperationError("The rows are already being filled.");
    }
    if (!store_) {
        store_ = std::make_shared<ResultStore>();
    }
    store_->ShareWhileFilling();
    feed_ = std::make_shared<Feed>(store_);
    return feed_;
}

ResultRows ResultRows::Following(std::shared_ptr<Feed> feed) {
    ResultRows rows;
    rows.store_ = feed ? feed->store_ : nullptr;
    rows.feed_ = std::move(feed);
    rows.following_ = true;
    return rows;
}

void ResultRows::Publish() {
    if (feed_) {
        feed_->Publish(size());
    }
}

void ResultRows::Feed::Publish(std::size_t rows) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        published_ = rows;
    }
    changed_.notify_all();
}

void ResultRows::Feed::Finish(bool complete) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        complete_ = complete;
    }
    changed_.notify_all();
}

std::size_t ResultRows::Feed::WaitBeyond(std::size_t known) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return published_ > known || finished_; });
    return published_;
}

bool ResultRows::Feed::Complete() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return finished_ && complete_;
}

ResultRow ResultRows::Feed::Row(std::size_t index) const noexcept {
    return ResultRow(store_.get(), static_cast<std::uint32_t>(index));
}

std::size_t ResultRows::MemoryBytes() const noexcept {
    return (store_ ? store_->MemoryBytes() : 0) + order_.capacity() * sizeof(std::uint32_t);
}

} // namespace dorvane::core::data
