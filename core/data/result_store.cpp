/*
 * Implements the store operations that switch its layout or sharing, reserve cell memory and
 * report its size.
 */
#include "core/data/result_store.hpp"

#include <algorithm>

namespace dorvane::core::data {

void ResultStore::ShareWhileFilling() {
    if (rows_ != 0) {
        throw util::InvalidOperationError("The rows are already being filled.");
    }
    cells_.Pin();
    overflow_.Share();
    shared_ = true;
}

void ResultStore::StartTableOfStarts() {
    // Builds starts for the uniform rows so far: width 4 and 3 rows give 0, 4, 8; the extra slot
    // is for the row being added.
    first_.reserve(rows_ + 1);
    widths_.reserve(rows_ + 1);
    for (std::uint32_t r = 0; r < rows_; ++r) {
        first_.push_back(static_cast<std::uint64_t>(r) * width_);
        widths_.push_back(static_cast<std::uint32_t>(width_));
    }
    ragged_ = true;
}

void ResultStore::Reserve(std::size_t rows, std::size_t width) {
    // Only before the first row, and at most one chunk: 1000 rows of 10 cells ask for the smaller
    // of 10000 and kChunkCells.
    if (rows_ == 0) {
        cells_.Grow(std::min<std::uint64_t>(static_cast<std::uint64_t>(rows) * width,
                                            result_detail::CellChunks::kChunkCells),
                    0);
    }
}

std::size_t ResultStore::MemoryBytes() const noexcept {
    return cells_.Bytes() + blocks_.Bytes() + overflow_.Bytes() + first_.capacity() * sizeof(std::uint64_t) +
           widths_.capacity() * sizeof(std::uint32_t);
}

} // namespace dorvane::core::data
