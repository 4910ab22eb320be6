#include "core/util/path.hpp"

#include "core/util/errors.hpp"

#include <sys/stat.h>

namespace dorvane::core::util {

namespace {
std::size_t FileNameStart(std::string_view path) {
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? 0 : sep + 1;
}
} // namespace

std::string GetExtension(std::string_view path) {
    const std::string_view name = path.substr(FileNameStart(path));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return {};
    }
    return std::string(name.substr(dot));
}

std::string GetFileName(std::string_view path) { return std::string(path.substr(FileNameStart(path))); }

std::string GetFileNameWithoutExtension(std::string_view path) {
    const std::string_view name = path.substr(FileNameStart(path));
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::filesystem::path GetFullPath(std::string_view path) {
    if (path.empty()) {
        throw ArgumentError("The path is empty.", "path");
    }
    if (path.find('\0') != std::string_view::npos) {
        throw ArgumentError("The path contains a null character.", "path");
    }
    try {
        return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
    } catch (const std::filesystem::filesystem_error& e) {
        std::throw_with_nested(ArgumentError(std::string("The path is not valid: ") + e.what(), "path"));
    }
}

bool FileExists(const std::filesystem::path& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace dorvane::core::util
