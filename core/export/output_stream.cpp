#include "core/export/output_stream.hpp"

#include "core/util/errors.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dorvane::core::exporting {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
}

FdOutputStream::FdOutputStream(int fd, std::string display_name, bool write_behind)
    : fd_(fd), display_name_(std::move(display_name)), write_behind_(write_behind) {
    buffer_.reserve(kBufferBytes);
}

void FdOutputStream::Write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.append(bytes);
        return;
    }
    Flush();
    if (bytes.size() >= kBufferBytes) {
        WriteThrough(bytes);
    } else {
        buffer_.append(bytes);
    }
}

void FdOutputStream::Flush() {
    if (!buffer_.empty()) {
        WriteThrough(buffer_);
        buffer_.clear();
    }
}

void FdOutputStream::WriteThrough(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            util::ThrowErrno("Cannot write " + display_name_, errno);
        }
        if (n == 0) {
            util::ThrowErrno("Cannot write " + display_name_, EIO);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    if (write_behind_ && written_ - started_ >= kWriteBehindBytes) {
        // Only a hint: the commit's fsync still decides, so an error here
        // (a file system without it) changes nothing.
        (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                                SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
}

} // namespace dorvane::core::exporting
