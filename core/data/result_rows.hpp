#pragma once
// The rows of a query result, packed: every cell is 9 bytes, a tag with its
// kind and 8 bytes of payload; numbers, dates and text or bytes of up to 7
// bytes sit in the cell itself, longer text and bytes in large blocks owned
// by the result, and the rare wide kinds (decimals, GUIDs, date-times with
// offset) in a side list. A number an engine sent as text that is already
// its invariant text is kept as that text. Memory comes in large blocks, so
// a million rows cost a few dozen allocations instead of several million.
// result_store.hpp has the row table, result_cell_codec.hpp the cell format,
// result_memory.hpp the chunks and blocks, result_overflow_values.hpp the
// side list, and result_feed.hpp the reading of rows while they are still
// being filled.
//
// A row is a ResultRow handle: the store and the row's number in it. The
// number never changes while the result lives, so editing and the grid track
// rows by handle (equal handles are the same row), and a row taken out of
// the list and put back is the same row again. Handles do not own the store:
// they are valid while the QueryResult (or another owner of the ResultRows)
// lives.

#include "core/data/db_value.hpp"
#include "core/data/result_memory.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvane::core::data {

class ResultFeed;
class ResultStore;

// One cell read in place: its kind, the text or bytes as views into the
// store, and the value itself on demand.
class CellView {
public:
    ValueKind Kind() const noexcept;
    bool IsNull() const noexcept { return Kind() == ValueKind::Null; }
    // The text of a String cell, a view valid while the store lives and the
    // cell is not written; nullopt for other kinds.
    std::optional<std::string_view> Text() const noexcept;
    // The cell's invariant text where the store holds it as text: a String
    // cell's text, or a number kept as the text it came as (which is the
    // text its value formats to); nullopt otherwise. Views as Text's.
    std::optional<std::string_view> InvariantText() const noexcept;
    // The value (a copy).
    DbValue Value() const;

private:
    friend class ResultRow;
    CellView(const ResultStore* store, unsigned char* payload, std::uint8_t* tag) noexcept
        : store_(store), payload_(payload), tag_(tag) {}
    result_detail::CellRef Ref() const noexcept { return {payload_, tag_}; }
    const ResultStore* store_;
    unsigned char* payload_;
    std::uint8_t* tag_;
};

// A row of a result: a handle with identity. Reading a cell gives a copy of
// its value (Cell reads it in place, Values copies the whole row); writing
// one replaces it in place (the grid shows the change).
class ResultRow {
public:
    ResultRow() noexcept = default;
    ResultRow(std::nullptr_t) noexcept {}

    explicit operator bool() const noexcept { return store_ != nullptr; }
    // The row's number in its store (stable; for maps and sets).
    std::uint32_t Id() const noexcept { return id_; }
    const ResultStore* Store() const noexcept { return store_; }

    std::size_t size() const noexcept;
    // The cell's value; cells past the end read as null.
    DbValue operator[](std::size_t column) const;
    // The cell's value; ArgumentError past the end.
    DbValue at(std::size_t column) const;
    CellView Cell(std::size_t column) const;
    // Every cell's value (a copy).
    DbRow Values() const;

    // Replaces a cell; ArgumentError past the end.
    void Set(std::size_t column, const DbValue& value) const;
    // Replaces every cell; the row keeps its width, missing cells become null.
    void Assign(const DbRow& values) const;
    // Fast writes for the readers; column must be in range.
    void SetNull(std::size_t column) const;
    void SetInt64(std::size_t column, std::int64_t value) const;
    void SetDouble(std::size_t column, double value) const;
    void SetText(std::size_t column, std::string_view text) const;
    void SetBytes(std::size_t column, const std::uint8_t* data, std::size_t size) const;
    // Keeps text as a number of kind when it is that number's invariant text
    // (IsInvariantNumberText); false, and the cell unchanged, otherwise.
    bool SetNumberText(std::size_t column, ValueKind kind, std::string_view text) const;

    friend bool operator==(const ResultRow& a, const ResultRow& b) noexcept {
        return a.store_ == b.store_ && (a.store_ == nullptr || a.id_ == b.id_);
    }
    friend bool operator==(const ResultRow& a, std::nullptr_t) noexcept { return a.store_ == nullptr; }
    // Same width and every cell Same.
    friend bool operator==(const ResultRow& a, const DbRow& b);

private:
    friend class ResultFeed;
    friend class ResultRows;
    ResultRow(ResultStore* store, std::uint32_t id) noexcept : store_(store), id_(id) {}
    ResultStore* store_ = nullptr;
    std::uint32_t id_ = 0;
};

struct ResultRowHash {
    std::size_t operator()(const ResultRow& row) const noexcept {
        return std::hash<const void*>()(row.Store()) ^ (static_cast<std::size_t>(row.Id()) * 0x9E3779B97F4A7C15ULL);
    }
};

// The list of a result's rows in their order (the grid's unsorted order),
// over one store. Copies share the store, as copies of a list of row
// pointers share the rows; the lists themselves are separate.
class ResultRows {
public:
    // No store until the first row.
    ResultRows() noexcept = default;
    // Rows built by hand (tests, small fixed results).
    ResultRows(std::initializer_list<DbRow> rows) {
        for (const DbRow& row : rows) {
            push_back(row);
        }
    }
    ResultRows(const ResultRows&) = default;
    ResultRows& operator=(const ResultRows&) = default;
    // The moved-from list is empty.
    ResultRows(ResultRows&& other) noexcept { *this = std::move(other); }
    ResultRows& operator=(ResultRows&& other) noexcept {
        if (this != &other) {
            store_ = std::move(other.store_);
            feed_ = std::move(other.feed_);
            following_ = std::exchange(other.following_, false);
            ordered_ = std::exchange(other.ordered_, false);
            count_ = std::exchange(other.count_, 0);
            order_ = std::move(other.order_);
            other.order_.clear();
        }
        return *this;
    }
    ~ResultRows() = default;

    std::size_t size() const noexcept { return ordered_ ? order_.size() : count_; }
    bool empty() const noexcept { return size() == 0; }
    ResultRow operator[](std::size_t index) const noexcept;
    // ArgumentError past the end.
    ResultRow at(std::size_t index) const;
    ResultRow front() const noexcept { return (*this)[0]; }
    ResultRow back() const noexcept { return (*this)[size() - 1]; }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ResultRow;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ResultRow;
        const_iterator() = default;
        ResultRow operator*() const noexcept { return (*rows_)[index_]; }
        ResultRow operator[](difference_type n) const noexcept {
            return (*rows_)[static_cast<std::size_t>(static_cast<difference_type>(index_) + n)];
        }
        const_iterator& operator++() noexcept { ++index_; return *this; }
        const_iterator operator++(int) noexcept { auto c = *this; ++index_; return c; }
        const_iterator& operator--() noexcept { --index_; return *this; }
        const_iterator operator--(int) noexcept { auto c = *this; --index_; return c; }
        const_iterator& operator+=(difference_type n) noexcept {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
        friend const_iterator operator+(const_iterator a, difference_type n) noexcept { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) noexcept { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) noexcept { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept {
            return a.index_ <=> b.index_;
        }

    private:
        friend class ResultRows;
        const_iterator(const ResultRows* rows, std::size_t index) noexcept : rows_(rows), index_(index) {}
        const ResultRows* rows_ = nullptr;
        std::size_t index_ = 0;
    };
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    // A new row of width cells, all null, at the end of the list.
    ResultRow AddRow(std::size_t width);
    // A new row holding values, at the end of the list.
    ResultRow push_back(const DbRow& values);
    ResultRow push_back(std::initializer_list<DbValue> values) { return push_back(DbRow(values)); }
    // Puts a row of this store (one taken out before) back at index (at most
    // size()).
    void insert(std::size_t index, const ResultRow& row);
    void erase(std::size_t index);
    // Drops the last row from the list (a row read past the limit).
    void pop_back();
    void clear();
    // The row's position in the list.
    std::optional<std::size_t> find(const ResultRow& row) const noexcept;
    // Makes room for this many rows of width cells without growing again.
    void reserve(std::size_t rows, std::size_t width);

    // Bytes the store holds (cells, blocks and side list), for benchmarks.
    std::size_t MemoryBytes() const noexcept;

    // Lets another thread read the rows while this list is still being
    // filled at its end (an export that runs beside the reading; see
    // result_feed.hpp). Call it on an empty list before the filling starts;
    // the filler calls Publish now and then, and someone calls Finish on the
    // feed once at the end.
    std::shared_ptr<ResultFeed> StartFeed();
    // Makes the rows added so far visible to the feed; nothing without one.
    void Publish();
    // An empty list that stands for the rows of a feed, for a reader on
    // another thread (an ExportTable over rows still being read).
    static ResultRows Following(std::shared_ptr<ResultFeed> feed);
    // The feed such a list follows; null for an ordinary list.
    const ResultFeed* Following() const noexcept { return following_ ? feed_.get() : nullptr; }

private:
    void MakeOrdered();
    std::shared_ptr<ResultStore> store_;
    std::shared_ptr<ResultFeed> feed_;
    bool following_ = false;
    // Rows 0..count_-1 in store order until the list is first reordered.
    bool ordered_ = false;
    std::size_t count_ = 0;
    std::vector<std::uint32_t> order_;
};

} // namespace dorvane::core::data
