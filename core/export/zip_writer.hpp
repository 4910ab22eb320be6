#pragma once
// A streaming ZIP writer: every entry is deflated as it is written and closed
// by a data descriptor, so nothing is held back and no temporary file is
// needed. Names are UTF-8 and the time stamp is fixed at 1980-01-01, so the
// same content gives the same bytes.

#include "core/export/output_stream.hpp"

#include <cstdint>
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
    struct Deflater;

    void Emit(std::string_view bytes);
    void Deflate(std::string_view bytes, bool finish);
    bool Big(std::uint64_t value) const noexcept { return value >= options_.Zip64Threshold; }

    OutputStream& out_;
    ZipWriterOptions options_;
    std::unique_ptr<Deflater> deflater_;
    std::vector<Record> records_;
    std::string scratch_;
    std::uint64_t offset_ = 0;
    bool entry_open_ = false;
    bool finished_ = false;
};

} // namespace dorvane::core::exporting
