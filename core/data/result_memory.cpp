#include "core/data/result_memory.hpp"

#include "core/util/errors.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace dorvane::core::data::result_detail {

namespace {

constexpr std::size_t kFirstChunkCells = 256;
constexpr std::size_t kTextBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kFirstTextBlockBytes = std::size_t{1} << 14;
// From this size a block is mapped whole and its pages filled in one go,
// instead of one page fault (and one heap extension) at a time. Mapped
// pages come cleared.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
// Chunks a result read while it is exported may hold (about 150 GB).
constexpr std::size_t kMaxChunks = std::size_t{1} << 16;
constexpr std::size_t kCellBytes = 9;

void* AllocateBlock(std::size_t bytes, bool cleared) {
    if (bytes >= kMappedBytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return p;
    }
    void* p = cleared ? std::calloc(1, bytes) : std::malloc(bytes);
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

} // namespace

// ---- CellChunks

CellChunks::~CellChunks() {
    for (const Chunk& chunk : chunks_) {
        FreeBlock(chunk.Base, chunk.Capacity * kCellBytes);
    }
}

void CellChunks::Pin() {
    chunks_.reserve(kMaxChunks);
    Grow(kChunkCells, 0);
    pinned_ = true;
}

void CellChunks::Grow(std::uint64_t cells, std::uint64_t kept) {
    if (cells == 0) {
        return;
    }
    if (chunks_.empty()) {
        const std::size_t capacity =
            std::max<std::size_t>(kFirstChunkCells, std::min<std::uint64_t>(cells, kChunkCells));
        chunks_.push_back({static_cast<unsigned char*>(AllocateBlock(capacity * kCellBytes, true)), capacity});
    }
    Chunk& first = chunks_[0];
    if (first.Capacity < kChunkCells && cells > first.Capacity) {
        std::size_t capacity = first.Capacity;
        while (capacity < cells && capacity < kChunkCells) {
            capacity *= 2;
        }
        capacity = std::min(capacity, kChunkCells);
        auto* grown = static_cast<unsigned char*>(AllocateBlock(capacity * kCellBytes, true));
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kept, first.Capacity));
        std::memcpy(grown, first.Base, n * 8);
        std::memcpy(grown + capacity * 8, first.Base + first.Capacity * 8, n);
        FreeBlock(first.Base, first.Capacity * kCellBytes);
        first = {grown, capacity};
    }
    while (static_cast<std::uint64_t>(chunks_.size()) * kChunkCells < cells) {
        if (pinned_ && chunks_.size() == chunks_.capacity()) {
            throw util::InvalidOperationError("The result is too large to be read while it is exported.");
        }
        chunks_.push_back(
            {static_cast<unsigned char*>(AllocateBlock(kChunkCells * kCellBytes, true)), kChunkCells});
    }
}

std::size_t CellChunks::Bytes() const noexcept {
    std::size_t total = 0;
    for (const Chunk& chunk : chunks_) {
        total += chunk.Capacity * kCellBytes;
    }
    return total;
}

// ---- ValueBlocks

ValueBlocks::~ValueBlocks() {
    for (const Block& block : blocks_) {
        FreeBlock(block.Data, block.Capacity);
    }
    for (const Block& block : own_) {
        FreeBlock(block.Data, block.Capacity);
    }
}

char* ValueBlocks::Alloc(std::size_t size) {
    if (blocks_.empty() || blocks_.back().Capacity - blocks_.back().Used < size) {
        if (size > kTextBlockBytes / 4) {
            own_.reserve(own_.size() + 1);
            own_.push_back({static_cast<char*>(AllocateBlock(size, false)), size, size});
            return own_.back().Data;
        }
        // The first block is small, so a few short texts cost little, but
        // never smaller than the value that opens it.
        const std::size_t capacity =
            blocks_.empty() ? std::max(kFirstTextBlockBytes, std::bit_ceil(size)) : kTextBlockBytes;
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back({static_cast<char*>(AllocateBlock(capacity, false)), capacity, 0});
    }
    Block& block = blocks_.back();
    char* p = block.Data + block.Used;
    block.Used += size;
    return p;
}

std::size_t ValueBlocks::Bytes() const noexcept {
    std::size_t total = 0;
    for (const Block& block : blocks_) {
        total += block.Capacity;
    }
    for (const Block& block : own_) {
        total += block.Capacity;
    }
    return total;
}

} // namespace dorvane::core::data::result_detail
