#pragma once
// Whole-file reads with open/fstat/read. std::ifstream is not used: it "opens"
// a folder and reads 0 bytes without an error, which would make an I/O error
// look like an empty file.

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvane::core::util {

// The file's bytes. A missing file, a folder or any other non-regular file,
// and read errors raise IoError (AccessDeniedError for EACCES/EPERM).
std::string ReadAllBytes(const std::filesystem::path& path);

// The bytes of any readable file that is not a folder: a regular file, a
// pipe, /dev/stdin. Reads until end of file (so it waits for a pipe's
// writer); more than max_bytes raises IoError.
std::string ReadAllBytesOfAnyFile(const std::filesystem::path& path, std::size_t max_bytes);

// Bytes to UTF-8 text: a byte-order mark decides the encoding (UTF-8,
// UTF-16LE/BE, UTF-32LE/BE) and is dropped; without one the bytes are UTF-8.
// Invalid sequences become U+FFFD.
std::string DecodeText(std::string_view bytes);

// ReadAllBytes followed by DecodeText.
std::string ReadAllText(const std::filesystem::path& path);

} // namespace dorvane::core::util
