#pragma once
// Internal to the result store: where its memory comes from. Cells sit in
// chunks, each an array of 8-byte payloads followed by one of tag bytes (9
// bytes a cell); the bytes of longer texts and byte strings in blocks. Memory
// is taken in large pieces that come cleared, so a new row needs no clearing
// of its own. (The few values no cell holds are in a list of their own,
// result_overflow_values.hpp.)

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dorvane::core::data::result_detail {

// One cell: its payload (8 bytes, no alignment needed) and its tag.
struct CellRef {
    unsigned char* Payload = nullptr;
    std::uint8_t* Tag = nullptr;
};

// Cells [0, n) in chunks of kChunkCells; the first chunk starts small and
// doubles up to a whole chunk, so a result of a few rows costs a few
// kilobytes.
class CellChunks {
public:
    static constexpr std::size_t kChunkCells = std::size_t{1} << 17;

    CellChunks() = default;
    CellChunks(const CellChunks&) = delete;
    CellChunks& operator=(const CellChunks&) = delete;
    ~CellChunks();

    // Makes cells [0, cells) addressable; the first `kept` cells keep their
    // contents when the first chunk moves. New cells read as null.
    void Grow(std::uint64_t cells, std::uint64_t kept);
    // From now on cells never move: the first chunk is whole and the chunk
    // list never reallocates (another thread reads while this one adds).
    // Call it before any cell exists.
    void Pin();

    CellRef At(std::uint64_t index) const noexcept {
        const Chunk& chunk = chunks_[index / kChunkCells];
        const std::size_t at = index % kChunkCells;
        return {chunk.Base + at * 8, chunk.Base + chunk.Capacity * 8 + at};
    }

    std::size_t Bytes() const noexcept;

private:
    struct Chunk {
        unsigned char* Base = nullptr;
        std::size_t Capacity = 0;
    };
    std::vector<Chunk> chunks_;
    bool pinned_ = false;
};

// The bytes of values too long for a cell, packed into shared blocks; a
// value over a quarter block gets a block of its own, so the current
// block's free space is not lost. Nothing is freed before the store goes.
class ValueBlocks {
public:
    ValueBlocks() = default;
    ValueBlocks(const ValueBlocks&) = delete;
    ValueBlocks& operator=(const ValueBlocks&) = delete;
    ~ValueBlocks();

    // Room for size bytes, size > 0.
    char* Alloc(std::size_t size);
    std::size_t Bytes() const noexcept;

private:
    struct Block {
        char* Data = nullptr;
        std::size_t Capacity = 0;
        std::size_t Used = 0;
    };
    std::vector<Block> blocks_;
    std::vector<Block> own_;
};

} // namespace dorvane::core::data::result_detail
