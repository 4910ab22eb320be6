#include "core/export/zip_writer.hpp"

#include "core/util/errors.hpp"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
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

// Input per deflate block, and the history each block is primed with.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kWindowBytes = 32 * 1024;
constexpr unsigned kMaxThreads = 4;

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

// One piece of an entry: its input, the history before it, and once done its
// deflated bytes (ending on a byte boundary, or the final block) and CRC.
struct ZipWriter::Block {
    std::string Input;
    std::string History;
    bool Last = false;
    std::string Output; // kept at its size when the block is reused
    std::size_t OutputSize = 0;
    std::uint32_t Crc = 0;
    std::exception_ptr Error;
    bool Done = false; // guarded by the pool's mutex when a pool runs it
};

struct ZipWriter::Deflater {
    z_stream Stream{};

    explicit Deflater(int level) {
        const int rc = deflateInit2(&Stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (rc != Z_OK) {
            throw util::ArgumentError("The compression level " + std::to_string(level) + " is not valid.",
                                      "level");
        }
    }
    ~Deflater() { deflateEnd(&Stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Fills the block's output and CRC; errors are kept in the block.
    void Run(Block& block) noexcept {
        try {
            Compress(block);
        } catch (...) {
            block.Error = std::current_exception();
        }
    }

private:
    void Compress(Block& block) {
        block.Crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(block.Input.data()),
                                                     static_cast<uInt>(block.Input.size())));
        if (deflateReset(&Stream) != Z_OK) {
            throw util::InvalidOperationError("The ZIP compressor could not be reset.");
        }
        if (!block.History.empty() &&
            deflateSetDictionary(&Stream, reinterpret_cast<const Bytef*>(block.History.data()),
                                 static_cast<uInt>(block.History.size())) != Z_OK) {
            throw util::InvalidOperationError("The ZIP compressor could not take its history.");
        }
        // Room for the worst case and the flush marker, so one call normally does.
        const std::size_t bound = deflateBound(&Stream, static_cast<uLong>(block.Input.size())) + 16;
        if (block.Output.size() < bound) {
            block.Output.resize(bound);
        }
        Stream.next_in = reinterpret_cast<Bytef*>(block.Input.data());
        Stream.avail_in = static_cast<uInt>(block.Input.size());
        std::size_t produced = 0;
        const int flush = block.Last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            Stream.next_out = reinterpret_cast<Bytef*>(block.Output.data() + produced);
            Stream.avail_out = static_cast<uInt>(block.Output.size() - produced);
            const int rc = deflate(&Stream, flush);
            if (rc == Z_STREAM_ERROR) {
                throw util::InvalidOperationError("The ZIP compressor failed.");
            }
            produced = block.Output.size() - Stream.avail_out;
            const bool complete =
                block.Last ? rc == Z_STREAM_END : (Stream.avail_in == 0 && Stream.avail_out != 0);
            if (complete) {
                break;
            }
            block.Output.resize(block.Output.size() * 2);
        }
        block.OutputSize = produced;
    }
};

// Threads that deflate blocks handed to them; the writer collects the
// results in order.
class ZipWriter::Pool {
public:
    Pool(unsigned threads, int level) {
        for (unsigned i = 0; i < threads; ++i) {
            deflaters_.push_back(std::make_unique<Deflater>(level));
        }
        try {
            for (unsigned i = 0; i < threads; ++i) {
                threads_.emplace_back([this, i] { Work(*deflaters_[i]); });
            }
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~Pool() { Stop(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void Submit(Block* block) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(block);
        }
        work_ready_.notify_one();
    }

    void Wait(const Block& block) {
        std::unique_lock lock(mutex_);
        block_done_.wait(lock, [&] { return block.Done; });
    }

    bool IsDone(const Block& block) {
        std::lock_guard lock(mutex_);
        return block.Done;
    }

private:
    void Stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    void Work(Deflater& deflater) {
        for (;;) {
            Block* block = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                block = queue_.front();
                queue_.pop_front();
            }
            deflater.Run(*block);
            {
                std::lock_guard lock(mutex_);
                block->Done = true;
            }
            block_done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable block_done_;
    std::deque<Block*> queue_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Deflater>> deflaters_;
    std::vector<std::thread> threads_;
};

ZipWriter::ZipWriter(OutputStream& out, ZipWriterOptions options)
    : out_(out), options_(options), deflater_(std::make_unique<Deflater>(options.Level)) {
    threads_ = options.Threads;
    if (threads_ == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        threads_ = cores == 0 ? 1 : (cores < kMaxThreads ? cores : kMaxThreads);
    }
}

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
    tail_.clear();
    filling_ = NewBlock();
}

// A block for the next input, reusing the buffers of a written one: blocks
// are larger than the allocator's mmap threshold, and fresh pages cost more
// than the deflating.
std::unique_ptr<ZipWriter::Block> ZipWriter::NewBlock() {
    if (spare_.empty()) {
        auto block = std::make_unique<Block>();
        block->Input.reserve(kBlockBytes);
        return block;
    }
    std::unique_ptr<Block> block = std::move(spare_.back());
    spare_.pop_back();
    block->Input.clear();
    block->History.clear();
    block->Last = false;
    block->OutputSize = 0;
    block->Crc = 0;
    block->Error = nullptr;
    block->Done = false;
    return block;
}

void ZipWriter::Write(std::string_view bytes) {
    if (!entry_open_) {
        throw util::InvalidOperationError("No ZIP entry is open.");
    }
    while (!bytes.empty()) {
        std::string& input = filling_->Input;
        const std::size_t room = kBlockBytes - input.size();
        const std::size_t n = bytes.size() < room ? bytes.size() : room;
        input.append(bytes.data(), n);
        bytes.remove_prefix(n);
        if (input.size() == kBlockBytes) {
            Dispatch(false);
        }
    }
}

// Sends the filling block off and starts the next one.
void ZipWriter::Dispatch(bool last) {
    std::unique_ptr<Block> block = std::move(filling_);
    block->Last = last;
    block->History = tail_;
    // The next block's history: the last 32 KiB of everything so far.
    const std::string& input = block->Input;
    if (input.size() >= kWindowBytes) {
        tail_.assign(input, input.size() - kWindowBytes, kWindowBytes);
    } else {
        tail_.append(input);
        if (tail_.size() > kWindowBytes) {
            tail_.erase(0, tail_.size() - kWindowBytes);
        }
    }
    Record& record = records_.back();
    record.Size += input.size();

    // A lone block (a small part, the end of a small entry) is deflated
    // here; a pool only starts once an entry runs to several blocks.
    if (threads_ > 1 && (!last || !in_flight_.empty())) {
        if (!pool_) {
            try {
                pool_ = std::make_unique<Pool>(threads_, options_.Level);
            } catch (const std::system_error&) {
                threads_ = 1; // no threads to be had: deflate here, with the same bytes
            }
        }
    }
    if (pool_) {
        pool_->Submit(block.get());
    } else {
        deflater_->Run(*block);
        block->Done = true;
    }
    in_flight_.push_back(std::move(block));
    if (!last) {
        filling_ = NewBlock();
    }
    Collect(last ? 0 : 2 * threads_);
}

// Writes the finished blocks at the front, in order, waiting until no more
// than keep_in_flight remain.
void ZipWriter::Collect(std::size_t keep_in_flight) {
    Record& record = records_.back();
    while (!in_flight_.empty()) {
        Block& front = *in_flight_.front();
        const bool done = !pool_ ? front.Done : pool_->IsDone(front);
        if (!done) {
            if (in_flight_.size() <= keep_in_flight) {
                return;
            }
            pool_->Wait(front);
        }
        if (front.Error) {
            std::rethrow_exception(front.Error);
        }
        Emit(std::string_view(front.Output.data(), front.OutputSize));
        record.CompressedSize += front.OutputSize;
        record.Crc = static_cast<std::uint32_t>(
            crc32_combine(record.Crc, front.Crc, static_cast<z_off_t>(front.Input.size())));
        spare_.push_back(std::move(in_flight_.front()));
        in_flight_.pop_front();
    }
}

void ZipWriter::EndEntry() {
    if (!entry_open_) {
        throw util::InvalidOperationError("No ZIP entry is open.");
    }
    entry_open_ = false;
    Dispatch(true);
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
