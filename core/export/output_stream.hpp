#pragma once
// Byte sinks for the export writers. Writers hand over large chunks; the file
// stream buffers small writes so the ZIP headers do not each cost a system
// call.

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvane::core::exporting {

class OutputStream {
public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    virtual ~OutputStream() = default;

    // Writes all bytes or throws.
    virtual void Write(std::string_view bytes) = 0;
};

// Appends to a string that must outlive the stream.
class StringOutputStream final : public OutputStream {
public:
    explicit StringOutputStream(std::string& out) : out_(&out) {}
    void Write(std::string_view bytes) override { out_->append(bytes); }

private:
    std::string* out_;
};

// Writes to an open file descriptor that the caller owns, through a 64 KiB
// buffer. A failed or short write raises IoError (AccessDeniedError for
// EACCES/EPERM) naming display_name; Flush must be called before the
// descriptor is closed.
class FdOutputStream final : public OutputStream {
public:
    // write_behind (a regular file that will be flushed to disk): every few
    // MiB the disk writes of what came before are started, so the final
    // fsync waits for the tail only instead of the whole file.
    FdOutputStream(int fd, std::string display_name, bool write_behind = false);
    void Write(std::string_view bytes) override;
    void Flush();

    // Bytes between two starts of disk writes.
    static constexpr std::uint64_t kWriteBehindBytes = 4u << 20;

private:
    void WriteThrough(std::string_view bytes);

    int fd_;
    std::string display_name_;
    std::string buffer_;
    bool write_behind_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0; // bytes whose disk writes were started
};

} // namespace dorvane::core::exporting
