#include "core/export/export_file.hpp"

#include "core/util/errors.hpp"
#include "core/util/guid.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvane::core::exporting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = ".dorvane-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kHexDigits = 12;
// A writer locks its temporary file right after creating it; a file that is
// unlocked but this recent may be one between those two steps.
constexpr std::chrono::seconds kLeftoverAge{60};

// The file a link points to, so exporting onto a link writes where it
// leads, as writing through it would.
fs::path ResolveLink(const fs::path& target) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) {
        return target;
    }
    fs::path resolved = fs::weakly_canonical(target, ec);
    return ec ? target : resolved;
}

// /dev/stdout and its kin stand for a descriptor this process holds: what
// they lead to (a terminal, a pipe, or a file the shell opened) is written
// through it, never replaced.
bool NamesDescriptor(const fs::path& target) {
    const std::string path = target.lexically_normal().string();
    if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr" || path.starts_with("/dev/fd/")) {
        return true;
    }
    // /proc/self/fd/N, /proc/thread-self/fd/N, /proc/<pid>/fd/N
    if (!path.starts_with("/proc/")) {
        return false;
    }
    const std::size_t slash = path.find('/', 6);
    return slash != std::string::npos && path.compare(slash, 4, "/fd/") == 0;
}

bool IsHexDigits(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// ".<name>.dorvane-<12 hex>.tmp" or ".dorvane-<12 hex>.tmp".
bool IsTemporaryName(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) {
        return false;
    }
    name.remove_suffix(kSuffix.size());
    if (name.size() < kTag.size() + kHexDigits || !IsHexDigits(name.substr(name.size() - kHexDigits))) {
        return false;
    }
    name.remove_suffix(kHexDigits);
    return name.ends_with(kTag);
}

// Named after the target where the name fits the folder's limit.
fs::path TemporaryName(const fs::path& target) {
    const std::string hex = util::Guid::NewGuid().ToStringN().substr(0, kHexDigits);
    const std::string name = target.filename().string();
    const fs::path folder = target.parent_path();
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) {
        limit = 255;
    }
    const std::size_t named = 1 + name.size() + kTag.size() + kHexDigits + kSuffix.size();
    const std::string file = named <= static_cast<std::size_t>(limit)
                                 ? "." + name + std::string(kTag) + hex + std::string(kSuffix)
                                 : std::string(kTag) + hex + std::string(kSuffix);
    return folder / file;
}

// Removes the temporary files of writers that are gone: ours by name and
// owner, unlocked, and not fresh. Anything that cannot be looked at stays.
void RemoveLeftovers(const fs::path& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const int dir_fd = ::dirfd(dir);
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!IsTemporaryName(name)) {
            continue;
        }
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        struct stat named {};
        // Still the same file under that name once it is locked, so nothing
        // put there meanwhile is removed.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) >= kLeftoverAge &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino) {
            (void)::unlinkat(dir_fd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

bool ExportFile::IsReadOnly(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & 0222) == 0) {
        return true;
    }
    // A read-only file system is left to the write, which names it.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

ExportFile::ExportFile(const fs::path& target, std::string what) : what_(std::move(what)) {
    if (target.empty()) {
        throw util::ArgumentError("The path of " + what_ + " is empty.", "path");
    }
    display_ = target.string();
    if (NamesDescriptor(target)) {
        target_ = target;
        OpenDirectly(target_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
        return;
    }
    target_ = ResolveLink(target);
    if (!target_.has_filename()) {
        util::ThrowErrno(Describe(display_), EISDIR);
    }
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            util::ThrowErrno(Describe(display_), EISDIR);
        }
        if (!S_ISREG(st.st_mode)) {
            // A device, a pipe or a FIFO: there is no file to replace, so
            // the bytes go to it directly.
            OpenDirectly(target_, O_WRONLY | O_CLOEXEC);
            return;
        }
        if (IsReadOnly(target_)) {
            throw util::AccessDeniedError(Describe(display_) + ": the file is read-only.");
        }
        target_mode_ = static_cast<unsigned>(st.st_mode & 07777);
        replaces_large_ = st.st_size >= kLargeBytes;
    }
    RemoveLeftovers(target_.parent_path());
    temporary_ = TemporaryName(target_);
    // 0666 so the umask gives a new export the usual mode.
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        const int err = errno;
        // A folder closed to us can still hold a file we may write: then the
        // file is rewritten in place, as there is no other way to export it.
        if ((err == EACCES || err == EPERM) && target_mode_) {
            fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ >= 0) {
                temporary_.clear();
            }
        }
        if (fd_ < 0) {
            util::ThrowErrno(Describe(display_), err);
        }
    } else {
        // Held until the file is closed: tells a later export that its
        // writer is still at work. Where locks are not offered, no leftover
        // is ever taken for a dead writer's.
        (void)::flock(fd_, LOCK_EX | LOCK_NB);
    }
    // A regular file, flushed to disk by Commit.
    stream_ = std::make_unique<FdOutputStream>(fd_, what_ + " " + display_, true);
}

std::string ExportFile::Describe(const std::string& target) const {
    return "Cannot write " + what_ + " " + target;
}

void ExportFile::OpenDirectly(const fs::path& path, int flags) {
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        util::ThrowErrno(Describe(display_), errno);
    }
    stream_ = std::make_unique<FdOutputStream>(fd_, what_ + " " + display_);
}

ExportFile::~ExportFile() {
    Discard();
}

void ExportFile::Discard() noexcept {
    if (fd_ >= 0) {
        // Removed while still locked, so no other export takes it for a leftover.
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
        }
        ::close(fd_);
        fd_ = -1;
    }
}

void ExportFile::Commit() {
    if (fd_ < 0) {
        throw util::InvalidOperationError("The export file is already closed.");
    }
    stream_->Flush();
    const bool in_place = temporary_.empty();
    if (!in_place && target_mode_ && ::fchmod(fd_, *target_mode_) != 0) {
        util::ThrowErrno(Describe(display_), errno);
    }
    // Pipes and terminals cannot be flushed to a disk (EINVAL, ENOTSUP).
    if (::fsync(fd_) != 0 && !(in_place && (errno == EINVAL || errno == ENOTSUP || errno == EROFS))) {
        util::ThrowErrno(Describe(display_), errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        if (!in_place) {
            ::unlink(temporary_.c_str());
        }
        util::ThrowErrno(Describe(display_), err);
    }
    if (in_place) {
        return;
    }
    // Freeing the blocks of a big file that the rename replaces takes tens
    // of milliseconds, which nobody needs to wait for: the old file is held
    // open across the rename and let go on a thread of its own.
    const int replaced =
        replaces_large_ ? ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary_.c_str());
        if (replaced >= 0) {
            ::close(replaced);
        }
        util::ThrowErrno(Describe(display_), err);
    }
    if (replaced >= 0) {
        try {
            std::thread([replaced] { ::close(replaced); }).detach();
        } catch (const std::system_error&) {
            ::close(replaced);
        }
    }
}

} // namespace dorvane::core::exporting
