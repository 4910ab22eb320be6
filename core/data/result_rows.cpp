#include "core/data/result_rows.hpp"

#include "core/util/errors.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <sys/mman.h>
#include <type_traits>
#include <variant>

namespace dorvane::core::data {

namespace {

// Cells per chunk: 65536 x 16 bytes = 1 MB.
constexpr std::size_t kChunkCells = std::size_t{1} << 16;
// The first chunk starts small and doubles up to a whole chunk, so a result
// of a few rows costs a few kilobytes.
constexpr std::size_t kFirstChunkCells = 256;
constexpr std::size_t kTextBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kFirstTextBlockBytes = std::size_t{1} << 14;
// From this size a block is mapped whole and its pages filled in one go,
// instead of one page fault (and one heap extension) at a time.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
constexpr std::size_t kInline = 14;
// Chunks a result read while it is exported may hold (64 GB of cells).
constexpr std::size_t kMaxChunks = std::size_t{1} << 16;

enum Tag : std::uint8_t {
    // Below 32: the ValueKind of an inline scalar.
    kShortText = 32,
    kLongText,
    kShortBytes,
    kLongBytes,
    kOverflow,
};

struct Slot {
    alignas(8) unsigned char b[16];
};
static_assert(sizeof(Slot) == 16);

void* AllocateBlock(std::size_t bytes) {
    if (bytes >= kMappedBytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return p;
    }
    void* p = std::malloc(bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void FreeBlock(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) {
        return;
    }
    if (bytes >= kMappedBytes) {
        ::munmap(p, bytes);
    } else {
        std::free(p);
    }
}

template <typename T> void Put(Slot& c, std::size_t at, const T& v) noexcept {
    std::memcpy(c.b + at, &v, sizeof(T));
}
template <typename T> T Take(const Slot& c, std::size_t at) noexcept {
    T v;
    std::memcpy(&v, c.b + at, sizeof(T));
    return v;
}

} // namespace

class ResultStore {
public:
    ResultStore() = default;
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;
    ~ResultStore() {
        for (auto& chunk : chunks_) {
            FreeBlock(chunk.cells, chunk.capacity * sizeof(Slot));
        }
        for (auto& block : blocks_) {
            FreeBlock(block.data, block.capacity);
        }
        for (auto& block : own_) {
            FreeBlock(block.data, block.capacity);
        }
    }

    std::uint32_t RowCount() const noexcept { return rows_; }

    // From now on another thread reads published rows while this one adds:
    // the cells must never move (the first chunk is whole from the start and
    // the chunk list never reallocates), and the side list is shared under
    // a lock.
    void ShareWhileFilling() {
        if (rows_ != 0) {
            throw util::InvalidOperationError("The rows are already being filled.");
        }
        chunks_.reserve(kMaxChunks);
        Grow(kChunkCells);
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
        // Room first: a failed allocation leaves no start of a row that is not there.
        Grow(used_ + width);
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
        // One clear per run of cells within a chunk.
        for (std::uint64_t i = used_, end = used_ + width; i < end;) {
            const std::uint64_t run = std::min<std::uint64_t>(end - i, kChunkCells - i % kChunkCells);
            std::memset(CellAt(i), 0, run * sizeof(Slot));
            i += run;
        }
        used_ += width;
        return rows_++;
    }

    void Reserve(std::size_t rows, std::size_t width) {
        if (rows_ == 0) {
            Grow(std::min<std::uint64_t>(static_cast<std::uint64_t>(rows) * width, kChunkCells));
        }
    }

    std::size_t Width(std::uint32_t row) const noexcept { return ragged_ ? widths_[row] : width_; }

    Slot* At(std::uint32_t row, std::size_t column) noexcept {
        return CellAt((ragged_ ? first_[row] : static_cast<std::uint64_t>(row) * width_) + column);
    }
    const Slot* At(std::uint32_t row, std::size_t column) const noexcept {
        return const_cast<ResultStore*>(this)->At(row, column);
    }

    ValueKind Kind(const Slot& c) const noexcept {
        switch (c.b[0]) {
        case kShortText:
        case kLongText:
            return ValueKind::String;
        case kShortBytes:
        case kLongBytes:
            return ValueKind::Bytes;
        case kOverflow:
            return Overflow(c).Kind();
        default:
            return static_cast<ValueKind>(c.b[0]);
        }
    }

    std::optional<std::string_view> Text(const Slot& c) const noexcept {
        switch (c.b[0]) {
        case kShortText:
            return std::string_view(reinterpret_cast<const char*>(c.b + 2), c.b[1]);
        case kLongText:
            return std::string_view(Take<const char*>(c, 8), Take<std::uint32_t>(c, 4));
        case kOverflow:
            if (const auto* s = Overflow(c).TryGet<std::string>()) {
                return std::string_view(*s);
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    DbValue Decode(const Slot& c) const {
        const std::uint8_t tag = c.b[0];
        switch (tag) {
        case kShortText:
        case kLongText:
            return DbValue(std::string(*Text(c)));
        case kShortBytes:
            return DbValue(Bytes(c.b + 2, c.b + 2 + c.b[1]));
        case kLongBytes: {
            const auto* p = Take<const std::uint8_t*>(c, 8);
            return DbValue(Bytes(p, p + Take<std::uint32_t>(c, 4)));
        }
        case kOverflow:
            return Overflow(c);
        default:
            break;
        }
        switch (static_cast<ValueKind>(tag)) {
        case ValueKind::Boolean:
            return DbValue(c.b[8] != 0);
        case ValueKind::SByte:
            return DbValue(Take<std::int8_t>(c, 8));
        case ValueKind::Byte:
            return DbValue(Take<std::uint8_t>(c, 8));
        case ValueKind::Int16:
            return DbValue(Take<std::int16_t>(c, 8));
        case ValueKind::UInt16:
            return DbValue(Take<std::uint16_t>(c, 8));
        case ValueKind::Int32:
            return DbValue(Take<std::int32_t>(c, 8));
        case ValueKind::UInt32:
            return DbValue(Take<std::uint32_t>(c, 8));
        case ValueKind::Int64:
            return DbValue(Take<std::int64_t>(c, 8));
        case ValueKind::UInt64:
            return DbValue(Take<std::uint64_t>(c, 8));
        case ValueKind::Single:
            return DbValue(Take<float>(c, 8));
        case ValueKind::Double:
            return DbValue(Take<double>(c, 8));
        case ValueKind::DateTime:
            return DbValue(util::DateTime{Take<std::int64_t>(c, 8), static_cast<util::DateTimeKind>(c.b[1])});
        case ValueKind::TimeSpan:
            return DbValue(util::TimeSpan{Take<std::int64_t>(c, 8)});
        default:
            return DbValue();
        }
    }

    void Encode(Slot& c, const DbValue& value) {
        Slot n{};
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                } else if constexpr (std::is_same_v<T, std::string>) {
                    EncodeText(n, v);
                } else if constexpr (std::is_same_v<T, Bytes>) {
                    EncodeBytes(n, v.data(), v.size());
                } else if constexpr (std::is_same_v<T, util::DateTime>) {
                    n.b[0] = static_cast<std::uint8_t>(ValueKind::DateTime);
                    n.b[1] = static_cast<std::uint8_t>(v.Kind);
                    Put(n, 8, v.Ticks);
                } else if constexpr (std::is_same_v<T, util::TimeSpan>) {
                    n.b[0] = static_cast<std::uint8_t>(ValueKind::TimeSpan);
                    Put(n, 8, v.Ticks);
                } else if constexpr (std::is_same_v<T, bool>) {
                    n.b[0] = static_cast<std::uint8_t>(ValueKind::Boolean);
                    n.b[8] = v ? 1 : 0;
                } else if constexpr (std::is_arithmetic_v<T>) {
                    n.b[0] = static_cast<std::uint8_t>(value.Kind());
                    Put(n, 8, v);
                } else {
                    EncodeOverflow(n, value);
                }
            },
            value.Value());
        c = n;
    }

    void EncodeText(Slot& c, std::string_view text) {
        if (text.size() <= kInline) {
            c.b[0] = kShortText;
            c.b[1] = static_cast<std::uint8_t>(text.size());
            if (!text.empty()) {
                std::memcpy(c.b + 2, text.data(), text.size());
            }
        } else if (text.size() <= UINT32_MAX) {
            char* p = Alloc(text.size());
            std::memcpy(p, text.data(), text.size());
            c.b[0] = kLongText;
            Put(c, 4, static_cast<std::uint32_t>(text.size()));
            Put(c, 8, static_cast<const char*>(p));
        } else {
            EncodeOverflow(c, DbValue(std::string(text)));
        }
    }

    void EncodeBytes(Slot& c, const std::uint8_t* data, std::size_t size) {
        if (size <= kInline) {
            c.b[0] = kShortBytes;
            c.b[1] = static_cast<std::uint8_t>(size);
            if (size > 0) {
                std::memcpy(c.b + 2, data, size);
            }
        } else if (size <= UINT32_MAX) {
            char* p = Alloc(size);
            std::memcpy(p, data, size);
            c.b[0] = kLongBytes;
            Put(c, 4, static_cast<std::uint32_t>(size));
            Put(c, 8, reinterpret_cast<const std::uint8_t*>(p));
        } else {
            EncodeOverflow(c, DbValue(Bytes(data, data + size)));
        }
    }

    std::size_t MemoryBytes() const noexcept {
        std::size_t total = 0;
        for (const auto& chunk : chunks_) {
            total += chunk.capacity * sizeof(Slot);
        }
        for (const auto& block : blocks_) {
            total += block.capacity;
        }
        for (const auto& block : own_) {
            total += block.capacity;
        }
        return total + overflow_.size() * sizeof(DbValue) + (first_.capacity() + widths_.capacity()) * 12;
    }

private:
    struct Chunk {
        Slot* cells = nullptr;
        std::size_t capacity = 0;
    };
    struct Block {
        char* data = nullptr;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };

    Slot* CellAt(std::uint64_t index) noexcept {
        return chunks_[index / kChunkCells].cells + index % kChunkCells;
    }

    // Makes cells [0, cells) addressable.
    void Grow(std::uint64_t cells) {
        if (chunks_.empty() && cells > 0) {
            const std::size_t capacity =
                std::max<std::size_t>(kFirstChunkCells, std::min<std::uint64_t>(cells, kChunkCells));
            chunks_.push_back({static_cast<Slot*>(AllocateBlock(capacity * sizeof(Slot))), capacity});
        }
        if (!chunks_.empty() && chunks_[0].capacity < kChunkCells && cells > chunks_[0].capacity) {
            std::size_t capacity = chunks_[0].capacity;
            while (capacity < cells && capacity < kChunkCells) {
                capacity *= 2;
            }
            capacity = std::min(capacity, kChunkCells);
            auto* grown = static_cast<Slot*>(AllocateBlock(capacity * sizeof(Slot)));
            std::memcpy(grown, chunks_[0].cells, std::min<std::uint64_t>(used_, chunks_[0].capacity) * sizeof(Slot));
            FreeBlock(chunks_[0].cells, chunks_[0].capacity * sizeof(Slot));
            chunks_[0] = {grown, capacity};
        }
        while (static_cast<std::uint64_t>(chunks_.size()) * kChunkCells < cells) {
            if (shared_ && chunks_.size() == chunks_.capacity()) {
                throw util::InvalidOperationError("The result is too large to be read while it is exported.");
            }
            chunks_.push_back({static_cast<Slot*>(AllocateBlock(kChunkCells * sizeof(Slot))), kChunkCells});
        }
    }

    // Room for size bytes of a value, size > 0.
    char* Alloc(std::size_t size) {
        if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < size) {
            // A value bigger than a quarter block gets a block of its own, so
            // the current block's free space is not lost.
            if (size > kTextBlockBytes / 4) {
                return AddBlock(own_, size, size).data;
            }
            // The first block is small, so a few short texts cost little, but
            // never smaller than the value that opens it.
            const std::size_t capacity =
                blocks_.empty() ? std::max(kFirstTextBlockBytes, std::bit_ceil(size)) : kTextBlockBytes;
            AddBlock(blocks_, capacity, 0);
        }
        Block& block = blocks_.back();
        char* p = block.data + block.used;
        block.used += size;
        return p;
    }

    static Block& AddBlock(std::vector<Block>& list, std::size_t capacity, std::size_t used) {
        list.push_back({static_cast<char*>(AllocateBlock(capacity)), capacity, used});
        return list.back();
    }

    void EncodeOverflow(Slot& c, const DbValue& value) {
        std::unique_lock<std::mutex> lock(overflow_mutex_, std::defer_lock);
        if (shared_) {
            lock.lock();
        }
        c.b[0] = kOverflow;
        Put(c, 8, static_cast<std::uint64_t>(overflow_.size()));
        overflow_.push_back(value);
    }

    // A reference that stays valid (a deque keeps its elements in place).
    const DbValue& Overflow(const Slot& c) const {
        std::unique_lock<std::mutex> lock(overflow_mutex_, std::defer_lock);
        if (shared_) {
            lock.lock();
        }
        return overflow_[Take<std::uint64_t>(c, 8)];
    }

    std::vector<Chunk> chunks_;
    // Blocks that values are packed into; the last one is being filled.
    std::vector<Block> blocks_;
    // Blocks of one value each (those over a quarter block).
    std::vector<Block> own_;
    std::deque<DbValue> overflow_;
    mutable std::mutex overflow_mutex_;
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
    return store_->Kind(*static_cast<const Slot*>(cell_));
}

std::optional<std::string_view> CellView::Text() const noexcept {
    return store_->Text(*static_cast<const Slot*>(cell_));
}

DbValue CellView::Value() const {
    return store_->Decode(*static_cast<const Slot*>(cell_));
}

// ---- ResultRow

std::size_t ResultRow::size() const noexcept {
    return store_ ? store_->Width(id_) : 0;
}

DbValue ResultRow::operator[](std::size_t column) const {
    if (column >= size()) {
        return DbValue();
    }
    return store_->Decode(*store_->At(id_, column));
}

DbValue ResultRow::at(std::size_t column) const {
    if (column >= size()) {
        throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
    }
    return store_->Decode(*store_->At(id_, column));
}

CellView ResultRow::Cell(std::size_t column) const {
    if (column >= size()) {
        throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
    }
    return CellView(store_, store_->At(id_, column));
}

DbRow ResultRow::Values() const {
    DbRow out;
    const std::size_t n = size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(store_->Decode(*store_->At(id_, i)));
    }
    return out;
}

void ResultRow::Set(std::size_t column, const DbValue& value) const {
    if (column >= size()) {
        throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
    }
    store_->Encode(*store_->At(id_, column), value);
}

void ResultRow::Assign(const DbRow& values) const {
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
        store_->Encode(*store_->At(id_, i), i < values.size() ? values[i] : DbValue());
    }
}

void ResultRow::SetNull(std::size_t column) const {
    std::memset(store_->At(id_, column), 0, sizeof(Slot));
}

void ResultRow::SetInt64(std::size_t column, std::int64_t value) const {
    Slot& c = *store_->At(id_, column);
    c = Slot{};
    c.b[0] = static_cast<std::uint8_t>(ValueKind::Int64);
    Put(c, 8, value);
}

void ResultRow::SetDouble(std::size_t column, double value) const {
    Slot& c = *store_->At(id_, column);
    c = Slot{};
    c.b[0] = static_cast<std::uint8_t>(ValueKind::Double);
    Put(c, 8, value);
}

void ResultRow::SetText(std::size_t column, std::string_view text) const {
    Slot& c = *store_->At(id_, column);
    c = Slot{};
    store_->EncodeText(c, text);
}

void ResultRow::SetBytes(std::size_t column, const std::uint8_t* data, std::size_t size) const {
    Slot& c = *store_->At(id_, column);
    c = Slot{};
    store_->EncodeBytes(c, data, size);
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
