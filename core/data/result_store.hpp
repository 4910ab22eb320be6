#pragma once
// Internal to the result rows: which cells belong to which row. Rows are
// numbered in the order they were made; a row's cells follow one another,
// at row * width while every row has one width, through a table of starts
// once a row of another width (built by hand) came. Every cell is written
// through the codec (result_cell_codec.hpp); memory comes from the chunks
// and blocks (result_memory.hpp), and the values no cell holds go to the
// side list (result_overflow_values.hpp).

#include "core/data/result_cell_codec.hpp"
#include "core/data/result_memory.hpp"
#include "core/data/result_overflow_values.hpp"
#include "core/util/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvane::core::data {

class ResultStore {
public:
    ResultStore() : codec_(blocks_, overflow_) {}
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    std::uint32_t RowCount() const noexcept { return rows_; }

    // From now on another thread reads published rows while this one adds:
    // the cells must never move, and the overflow list is shared under a lock.
    void ShareWhileFilling();

    // A new row of width cells, all null; its number.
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
            throw util::InvalidOperationError("The rows being read all have " + std::to_string(width_) +
                                              " cells.");
        }
        // Room first: a failed allocation leaves no start of a row that is not
        // there. New cells come cleared (null) with their chunk.
        cells_.Grow(used_ + width, used_);
        if (rows_ == 0 && !ragged_) {
            width_ = width;
        }
        if (other_width) {
            StartTableOfStarts();
        }
        if (ragged_) {
            first_.push_back(used_);
            widths_.push_back(static_cast<std::uint32_t>(width));
        }
        used_ += width;
        return rows_++;
    }

    // Room for the first rows of width cells (up to a chunk), before any.
    void Reserve(std::size_t rows, std::size_t width);

    std::size_t Width(std::uint32_t row) const noexcept { return ragged_ ? widths_[row] : width_; }

    result_detail::CellRef At(std::uint32_t row, std::size_t column) const noexcept {
        return cells_.At((ragged_ ? first_[row] : static_cast<std::uint64_t>(row) * width_) + column);
    }

    result_detail::CellCodec& Codec() noexcept { return codec_; }
    const result_detail::CellCodec& Codec() const noexcept { return codec_; }

    // Bytes held: cells, blocks, the overflow list and the table of starts.
    std::size_t MemoryBytes() const noexcept;

private:
    // The rows so far, all of width_ cells, into the table of starts (with
    // room for the row being added).
    void StartTableOfStarts();

    result_detail::CellChunks cells_;
    result_detail::ValueBlocks blocks_;
    result_detail::OverflowValues overflow_;
    result_detail::CellCodec codec_;
    bool shared_ = false;
    std::uint64_t used_ = 0;
    std::uint32_t rows_ = 0;
    std::size_t width_ = 0;
    bool ragged_ = false;
    std::vector<std::uint64_t> first_;
    std::vector<std::uint32_t> widths_;
};

} // namespace dorvane::core::data
