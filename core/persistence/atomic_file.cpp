#include "core/persistence/atomic_file.hpp"

#include "core/util/errors.hpp"
#include "core/util/folder.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvane::core::persistence {

namespace {

void WriteWhole(int fd, std::string_view data, const std::filesystem::path& tmp) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            util::ThrowErrno("Cannot write " + tmp.string(), errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SyncFolder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        util::ThrowErrno("Cannot open the folder " + dir.string(), errno);
    }
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL) { // some file systems cannot sync folders
        util::ThrowErrno("Cannot flush the folder " + dir.string(), err);
    }
}

} // namespace

void AtomicFile::WriteAllText(const std::filesystem::path& path, std::string_view contents,
                              std::optional<mode_t> force_mode) {
    if (path.empty()) {
        throw util::ArgumentError("The path is empty.", "path");
    }
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) { // the current folder is gone
        util::ThrowErrno("Cannot resolve the path " + path.string(), ec.value());
    }
    const std::filesystem::path dir = full.parent_path();
    if (!dir.empty()) {
        util::CreateFolderChain(dir);
    }
    std::filesystem::path tmp = path;
    tmp += ".tmp";

    struct stat target {};
    const bool target_exists = ::stat(full.c_str(), &target) == 0;
    const mode_t mode = force_mode ? *force_mode : (target_exists ? (target.st_mode & 07777) : 0600);

    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        util::ThrowErrno("Cannot create " + tmp.string(), errno);
    }
    try {
        if (::fchmod(fd, mode) != 0) {
            util::ThrowErrno("Cannot set the mode of " + tmp.string(), errno);
        }
        if (util::IsValidUtf8(contents)) {
            WriteWhole(fd, contents, tmp);
        } else {
            WriteWhole(fd, util::SanitizeUtf8(contents), tmp);
        }
        if (::fsync(fd) != 0) {
            util::ThrowErrno("Cannot flush " + tmp.string(), errno);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) {
        util::ThrowErrno("Cannot write " + tmp.string(), errno);
    }

    if (!target_exists) {
        // No target: a move that never overwrites one that appeared meanwhile.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            if (err == EINVAL || err == ENOSYS) {
                // File systems without RENAME_NOREPLACE: link refuses an existing name too.
                if (::link(tmp.c_str(), path.c_str()) != 0) {
                    util::ThrowErrno("Cannot move " + tmp.string() + " to " + path.string(), errno);
                }
                ::unlink(tmp.c_str());
            } else {
                util::ThrowErrno("Cannot move " + tmp.string() + " to " + path.string(), err);
            }
        }
    } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
        util::ThrowErrno("Cannot replace " + path.string(), errno);
    }
    SyncFolder(dir.empty() ? std::filesystem::path(".") : dir);
}

} // namespace dorvane::core::persistence
