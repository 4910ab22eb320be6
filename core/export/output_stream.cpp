#include "core/export/output_stream.hpp"

#include "core/util/errors.hpp"

#include <cerrno>
#include <unistd.h>

namespace dorvane::core::exporting {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
}

FdOutputStream::FdOutputStream(int fd, std::string display_name)
    : fd_(fd), display_name_(std::move(display_name)) {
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
    }
}

} // namespace dorvane::core::exporting
