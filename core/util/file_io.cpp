#include "core/util/file_io.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvane::core::util {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

char32_t ReadUnit16(std::string_view b, std::size_t i, bool little) {
    const auto lo = static_cast<unsigned char>(b[i + (little ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(b[i + (little ? 1 : 0)]);
    return static_cast<char32_t>(hi << 8 | lo);
}

std::string DecodeUtf16(std::string_view b, bool little) {
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i + 1 < b.size()) {
        char32_t u = ReadUnit16(b, i, little);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < b.size()) {
                const char32_t lo = ReadUnit16(b, i, little);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    i += 2;
                    AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    continue;
                }
            }
            u = kReplacementChar;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = kReplacementChar;
        }
        AppendUtf8(out, u);
    }
    if (i < b.size()) {
        AppendUtf8(out, kReplacementChar); // odd trailing byte
    }
    return out;
}

std::string DecodeUtf32(std::string_view b, bool little) {
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    for (; i + 3 < b.size(); i += 4) {
        char32_t u = 0;
        for (int k = 0; k < 4; ++k) {
            const auto byte = static_cast<unsigned char>(b[i + static_cast<std::size_t>(little ? 3 - k : k)]);
            u = (u << 8) | byte;
        }
        AppendUtf8(out, u); // out-of-range values become U+FFFD
    }
    if (i < b.size()) {
        AppendUtf8(out, kReplacementChar);
    }
    return out;
}

void OpenForReading(const std::filesystem::path& path, Fd& f, struct stat& st, bool non_blocking) {
    do {
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (non_blocking ? O_NONBLOCK : 0));
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) {
        ThrowErrno("Cannot open " + path.string(), errno);
    }
    if (::fstat(f.fd, &st) != 0) {
        ThrowErrno("Cannot read " + path.string(), errno);
    }
}

IoError TooLarge(const std::filesystem::path& path, std::size_t max_bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string limit = max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                    : std::to_string(max_bytes) + " bytes";
    return IoError("The file is larger than " + limit + ": " + path.string(), EFBIG);
}

// Reads until end of file; more than max_bytes is an error, so a pipe that
// never ends cannot fill the memory.
void ReadToEnd(int fd, const std::filesystem::path& path, std::size_t max_bytes, std::string& data) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("Cannot read " + path.string(), errno);
        }
        if (n == 0) {
            break;
        }
        if (static_cast<std::size_t>(n) > max_bytes - data.size()) {
            throw TooLarge(path, max_bytes);
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

std::string ReadAllBytes(const std::filesystem::path& path) {
    Fd f;
    struct stat st {};
    // Non-blocking, so that a named pipe at the path is refused below
    // instead of waiting for a writer forever; no effect on a regular file.
    OpenForReading(path, f, st, true);
    if (!S_ISREG(st.st_mode)) {
        const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a named pipe"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "a device";
        throw IoError("Not a regular file: " + path.string() + " is " + what,
                      S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    ReadToEnd(f.fd, path, std::string::npos, data);
    return data;
}

std::string ReadAllBytesOfAnyFile(const std::filesystem::path& path, std::size_t max_bytes) {
    // The open blocks until a pipe has a writer, as reading a pipe should.
    Fd f;
    struct stat st {};
    OpenForReading(path, f, st, false);
    if (S_ISDIR(st.st_mode)) {
        throw IoError("Is a folder, not a file: " + path.string(), EISDIR);
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        throw TooLarge(path, max_bytes);
    }
    std::string data;
    if (S_ISREG(st.st_mode)) {
        data.reserve(static_cast<std::size_t>(st.st_size));
    }
    ReadToEnd(f.fd, path, max_bytes, data);
    return data;
}

std::string DecodeText(std::string_view b) {
    const auto starts = [&](std::string_view bom) { return b.substr(0, bom.size()) == bom; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv)) {
        return SanitizeUtf8(b.substr(3));
    }
    // UTF-32LE's mark begins with UTF-16LE's, so it is checked first.
    if (starts("\xFF\xFE\x00\x00"sv)) {
        return DecodeUtf32(b.substr(4), true);
    }
    if (starts("\x00\x00\xFE\xFF"sv)) {
        return DecodeUtf32(b.substr(4), false);
    }
    if (starts("\xFF\xFE"sv)) {
        return DecodeUtf16(b.substr(2), true);
    }
    if (starts("\xFE\xFF"sv)) {
        return DecodeUtf16(b.substr(2), false);
    }
    return SanitizeUtf8(b);
}

std::string ReadAllText(const std::filesystem::path& path) { return DecodeText(ReadAllBytes(path)); }

} // namespace dorvane::core::util
