#pragma once
// Path helpers with the rules the records and the file tables expect
// (".db" has the extension ".db"; "file." has none). Both "/" and "\" end a
// folder name, because paths from the 1.x versions are Windows paths.

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvane::core::util {

// The text from the last "." of the file name, or "" when there is none or the
// "." is the last character.
std::string GetExtension(std::string_view path);

// The part after the last "/" or "\".
std::string GetFileName(std::string_view path);

// The file name without its extension.
std::string GetFileNameWithoutExtension(std::string_view path);

// Absolute, with "." and ".." resolved and separators normalised, relative to
// the current directory. An empty path raises ArgumentError.
std::filesystem::path GetFullPath(std::string_view path);

// True when a regular file (or a link to one) exists at the path.
bool FileExists(const std::filesystem::path& path) noexcept;

} // namespace dorvane::core::util
