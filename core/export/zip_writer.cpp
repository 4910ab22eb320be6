#include "core/export/zip_writer.hpp"

#include "core/util/errors.hpp"

#include <limits>
#include <new>
#include <zlib.h>

namespace dorvane::core::exporting {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;

// Bit 3: sizes follow in a data descriptor; bit 11: the name is UTF-8.
constexpr std::uint16_t kFlags = 0x0808;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45; // ZIP64
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// "Made by" a Unix host with a regular 0644 file: with an MS-DOS host,
// unzip converts local names from the DOS code page and then finds that
// UTF-8 names do not match the central directory.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;

constexpr std::size_t kOutChunk = 64 * 1024;

void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
void Put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

} // namespace

struct ZipWriter::Deflater {
    z_stream Stream{};
    bool Initialised = false;
    std::string Out;

    explicit Deflater(int level) : Out(kOutChunk, '\0') {
        const int rc = deflateInit2(&Stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (rc != Z_OK) {
            throw util::ArgumentError("The compression level " + std::to_string(level) + " is not valid.",
                                      "level");
        }
        Initialised = true;
    }
    ~Deflater() {
        if (Initialised) {
            deflateEnd(&Stream);
        }
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

ZipWriter::ZipWriter(OutputStream& out, ZipWriterOptions options)
    : out_(out), options_(options), deflater_(std::make_unique<Deflater>(options.Level)) {}

ZipWriter::~ZipWriter() = default;

void ZipWriter::Emit(std::string_view bytes) {
    out_.Write(bytes);
    offset_ += bytes.size();
}

void ZipWriter::BeginEntry(std::string_view name) {
    if (finished_) {
        throw util::InvalidOperationError("The ZIP archive is already finished.");
    }
    if (entry_open_) {
        throw util::InvalidOperationError("The previous ZIP entry is still open.");
    }
    if (name.empty() || name.size() > kMax16) {
        throw util::ArgumentError("A ZIP entry name must hold 1 to 65535 bytes.", "name");
    }
    if (deflateReset(&deflater_->Stream) != Z_OK) {
        throw util::InvalidOperationError("The ZIP compressor could not be reset.");
    }
    Record record;
    record.Name = std::string(name);
    record.HeaderOffset = offset_;
    records_.push_back(std::move(record));

    // Sizes are not known yet: they go to the data descriptor, and the
    // central directory carries their ZIP64 forms when they need them.
    scratch_.clear();
    Put32(scratch_, kLocalHeader);
    Put16(scratch_, kVersion20);
    Put16(scratch_, kFlags);
    Put16(scratch_, kDeflated);
    Put16(scratch_, kDosTime);
    Put16(scratch_, kDosDate);
    Put32(scratch_, 0); // crc
    Put32(scratch_, 0); // compressed size
    Put32(scratch_, 0); // size
    Put16(scratch_, static_cast<std::uint16_t>(name.size()));
    Put16(scratch_, 0); // extra length
    scratch_.append(name);
    Emit(scratch_);
    entry_open_ = true;
}

void ZipWriter::Deflate(std::string_view bytes, bool finish) {
    z_stream& s = deflater_->Stream;
    std::string& out = deflater_->Out;
    Record& record = records_.back();
    // zlib counts input in 32-bit units; feed very large pieces in parts.
    constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max() / 2;
    do {
        const std::size_t piece = bytes.size() < kMaxPiece ? bytes.size() : kMaxPiece;
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        s.avail_in = static_cast<uInt>(piece);
        const bool last = finish && piece == bytes.size();
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            s.next_out = reinterpret_cast<Bytef*>(out.data());
            s.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&s, flush);
            if (rc == Z_STREAM_ERROR) {
                throw util::InvalidOperationError("The ZIP compressor failed.");
            }
            const std::size_t produced = out.size() - s.avail_out;
            if (produced != 0) {
                Emit(std::string_view(out.data(), produced));
                record.CompressedSize += produced;
            }
            if (last ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0)) {
                break;
            }
        }
        bytes.remove_prefix(piece);
    } while (!bytes.empty());
}

void ZipWriter::Write(std::string_view bytes) {
    if (!entry_open_) {
        throw util::InvalidOperationError("No ZIP entry is open.");
    }
    if (bytes.empty()) {
        return;
    }
    Record& record = records_.back();
    // crc32 takes a 32-bit length too.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t piece = rest.size() < (1u << 30) ? rest.size() : (1u << 30);
        record.Crc = static_cast<std::uint32_t>(
            crc32(record.Crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(piece)));
        rest.remove_prefix(piece);
    }
    record.Size += bytes.size();
    Deflate(bytes, false);
}

void ZipWriter::EndEntry() {
    if (!entry_open_) {
        throw util::InvalidOperationError("No ZIP entry is open.");
    }
    Deflate({}, true);
    entry_open_ = false;
    const Record& record = records_.back();
    scratch_.clear();
    Put32(scratch_, kDataDescriptor);
    Put32(scratch_, record.Crc);
    if (Big(record.CompressedSize) || Big(record.Size)) {
        Put64(scratch_, record.CompressedSize);
        Put64(scratch_, record.Size);
    } else {
        Put32(scratch_, static_cast<std::uint32_t>(record.CompressedSize));
        Put32(scratch_, static_cast<std::uint32_t>(record.Size));
    }
    Emit(scratch_);
}

void ZipWriter::Finish() {
    if (finished_) {
        throw util::InvalidOperationError("The ZIP archive is already finished.");
    }
    if (entry_open_) {
        EndEntry();
    }
    const std::uint64_t directory_offset = offset_;
    for (const Record& r : records_) {
        const bool big_size = Big(r.Size);
        const bool big_compressed = Big(r.CompressedSize);
        const bool big_offset = Big(r.HeaderOffset);
        std::string extra;
        if (big_size) {
            Put64(extra, r.Size);
        }
        if (big_compressed) {
            Put64(extra, r.CompressedSize);
        }
        if (big_offset) {
            Put64(extra, r.HeaderOffset);
        }
        const std::uint16_t version = extra.empty() ? kVersion20 : kVersion45;
        scratch_.clear();
        Put32(scratch_, kCentralHeader);
        Put16(scratch_, static_cast<std::uint16_t>(kMadeByUnix | version));
        Put16(scratch_, version); // needed
        Put16(scratch_, kFlags);
        Put16(scratch_, kDeflated);
        Put16(scratch_, kDosTime);
        Put16(scratch_, kDosDate);
        Put32(scratch_, r.Crc);
        Put32(scratch_, big_compressed ? kMax32 : static_cast<std::uint32_t>(r.CompressedSize));
        Put32(scratch_, big_size ? kMax32 : static_cast<std::uint32_t>(r.Size));
        Put16(scratch_, static_cast<std::uint16_t>(r.Name.size()));
        Put16(scratch_, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
        Put16(scratch_, 0); // comment length
        Put16(scratch_, 0); // disk number
        Put16(scratch_, 0); // internal attributes
        Put32(scratch_, kRegularFile0644);
        Put32(scratch_, big_offset ? kMax32 : static_cast<std::uint32_t>(r.HeaderOffset));
        scratch_.append(r.Name);
        if (!extra.empty()) {
            Put16(scratch_, kZip64ExtraId);
            Put16(scratch_, static_cast<std::uint16_t>(extra.size()));
            scratch_.append(extra);
        }
        Emit(scratch_);
    }
    const std::uint64_t directory_size = offset_ - directory_offset;
    const std::uint64_t count = records_.size();
    const bool big_count = count >= kMax16 || Big(count);
    const bool big_directory_size = Big(directory_size);
    const bool big_directory_offset = Big(directory_offset);

    scratch_.clear();
    if (big_count || big_directory_size || big_directory_offset) {
        const std::uint64_t zip64_end_offset = offset_;
        Put32(scratch_, kZip64End);
        Put64(scratch_, 44); // size of the rest of this record
        Put16(scratch_, kVersion45);
        Put16(scratch_, kVersion45);
        Put32(scratch_, 0); // this disk
        Put32(scratch_, 0); // disk of the central directory
        Put64(scratch_, count);
        Put64(scratch_, count);
        Put64(scratch_, directory_size);
        Put64(scratch_, directory_offset);
        Put32(scratch_, kZip64Locator);
        Put32(scratch_, 0); // disk of the ZIP64 end record
        Put64(scratch_, zip64_end_offset);
        Put32(scratch_, 1); // disks
    }
    Put32(scratch_, kEnd);
    Put16(scratch_, 0);
    Put16(scratch_, 0);
    Put16(scratch_, big_count ? kMax16 : static_cast<std::uint16_t>(count));
    Put16(scratch_, big_count ? kMax16 : static_cast<std::uint16_t>(count));
    Put32(scratch_, big_directory_size ? kMax32 : static_cast<std::uint32_t>(directory_size));
    Put32(scratch_, big_directory_offset ? kMax32 : static_cast<std::uint32_t>(directory_offset));
    Put16(scratch_, 0); // comment length
    Emit(scratch_);
    finished_ = true;
}

} // namespace dorvane::core::exporting
