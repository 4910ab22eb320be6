#pragma once
// A streaming ZIP writer: every entry is deflated as it is written and closed
// by a data descriptor, so nothing is held back and no temporary file is
// needed. Names are UTF-8 and the time stamp is fixed at 1980-01-01, so the
// same content gives the same bytes.
//
// An entry is deflated in blocks of 256 KiB, each primed with the 32 KiB
// before it and ended on a byte boundary, so the blocks of a large entry are
// compressed side by side on a few threads and still form one deflate
// stream. The bytes do not depend on the number of threads.

#include "core/export/output_stream.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::exporting {

struct ZipWriterOptions {
    // zlib level; 1 is the fastest.
    int Level = 1;
    // Sizes, offsets and counts from this value on are written in their
    // ZIP64 forms. Lowering it lets a small archive go through the ZIP64
    // records that a sheet over 4 GiB needs.
    std::uint64_t Zip64Threshold = 0xFFFFFFFFu;
    // Threads that deflate the blocks of a large entry; 0 picks up to 4 from
    // the machine, 1 deflates on the calling thread only.
    unsigned Threads = 0;
};

class ZipWriter {
public:
    explicit ZipWriter(OutputStream& out, ZipWriterOptions options = {});
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts a deflated entry; the previous one must have been ended.
    void BeginEntry(std::string_view name);
    // Adds bytes to the open entry.
    void Write(std::string_view bytes);
    // Ends the open entry with its data descriptor.
    void EndEntry();
    // Writes the central directory and the end records. Nothing may follow.
    void Finish();

    // Bytes handed to the output so far.
    std::uint64_t Offset() const noexcept { return offset_; }

private:
    struct Record {
        std::string Name;
        std::uint32_t Crc = 0;
        std::uint64_t CompressedSize = 0;
        std::uint64_t Size = 0;
        std::uint64_t HeaderOffset = 0;
    };
    struct Block;
    struct Deflater;
    class Pool;

    std::unique_ptr<Block> NewBlock();
    void Emit(std::string_view bytes);
    void Dispatch(bool last);
    void Collect(std::size_t keep_in_flight);
    bool Big(std::uint64_t value) const noexcept { return value >= options_.Zip64Threshold; }

    OutputStream& out_;
    ZipWriterOptions options_;
    unsigned threads_;
    std::unique_ptr<Deflater> deflater_; // for the calling thread
    std::unique_ptr<Block> filling_;
    std::string tail_; // the last 32 KiB of the entry's input so far
    std::deque<std::unique_ptr<Block>> in_flight_;
    std::vector<std::unique_ptr<Block>> spare_;
    std::vector<Record> records_;
    std::string scratch_;
    std::uint64_t offset_ = 0;
    bool entry_open_ = false;
    bool finished_ = false;
    std::unique_ptr<Pool> pool_; // last: stops its threads before the blocks go
};

} // namespace dorvane::core::exporting
