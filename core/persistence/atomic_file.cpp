#include "core/persistence/atomic_file.hpp"

#include "core/util/errors.hpp"
#include "core/util/folder.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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

// The file a chain of symbolic links ends at (the path itself when it is no
// link), so that a write through a link replaces the linked file and leaves
// the link in place. A dangling link gives the name it points to. A relative
// link is read from the folder it lies in as the system resolves that folder
// (its own links followed before any ".."), never by the path's text.
std::filesystem::path FollowLinks(const std::filesystem::path& full) {
    std::filesystem::path p = full;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return p; // no file yet, or the end of the chain; later steps report other errors
        }
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
        if (ec) {
            util::ThrowErrno("Cannot read the link " + p.string(), ec.value());
        }
        if (to.is_absolute()) {
            p = to;
            continue;
        }
        // Resolved as far as the folders exist (realpath), the rest as written.
        const std::filesystem::path folder = std::filesystem::weakly_canonical(p.parent_path(), ec);
        if (ec) {
            util::ThrowErrno("Cannot resolve the folder of the link " + p.string(), ec.value());
        }
        p = folder / to;
    }
    throw util::IoError("Cannot write " + full.string() + ": too many levels of symbolic links", ELOOP);
}

// A file system that has no locks (NFS without a lock manager): writers go
// on unlocked there, as the data folder's lock does.
bool NoLocksHere(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

// Temporary files that an interrupted writer left beside the target: each
// writer holds a lock on its own until it has moved it into place, so one
// that can be locked now belongs to nobody.
void RemoveStaleTemporaries(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry != name + ".tmp" && entry.rfind(name + ".tmp-", 0) != 0) {
            continue;
        }
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue; // a link or something not ours: left alone
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(it->path().c_str());
        }
        ::close(fd);
    }
}

// "<name>.tmp-<pid>-<random>", created exclusively and locked.
int CreateTemporary(const std::filesystem::path& dir, const std::string& name, std::filesystem::path& tmp) {
    for (int attempt = 0;; ++attempt) {
        unsigned random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            random = static_cast<unsigned>(attempt) * 2654435761u;
        }
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%08x", static_cast<long>(::getpid()), random);
        tmp = dir / (name + suffix);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) {
                continue;
            }
            util::ThrowErrno("Cannot create " + tmp.string(), errno);
        }
        struct stat st {};
        // Locked first, then checked: a cleaner that took it meanwhile has unlinked it.
        int locked = ::flock(fd, LOCK_EX);
        if (locked != 0 && NoLocksHere(errno)) {
            locked = 0; // nobody can take it from us by a lock either
        }
        if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            return fd;
        }
        if (locked != 0) {
            ::unlink(tmp.c_str()); // ours, and given up: not left behind
        }
        ::close(fd);
        if (attempt >= 100) {
            throw util::IoError("Cannot create a temporary file beside " + (dir / name).string(), EAGAIN);
        }
    }
}

} // namespace

void AtomicFile::WriteAllText(const std::filesystem::path& path, std::string_view contents,
                              std::optional<mode_t> force_mode) {
    if (path.empty()) {
        throw util::ArgumentError("The path is empty.", "path");
    }
    std::error_code ec;
    const std::filesystem::path given = std::filesystem::absolute(path, ec);
    if (ec) { // the current folder is gone
        util::ThrowErrno("Cannot resolve the path " + path.string(), ec.value());
    }
    const std::filesystem::path full = FollowLinks(given);
    const std::filesystem::path dir = full.parent_path();
    const std::string name = full.filename().string();
    if (!dir.empty()) {
        util::CreateFolderChain(dir);
    }
    RemoveStaleTemporaries(dir, name);

    struct stat target {};
    const bool target_exists = ::stat(full.c_str(), &target) == 0;
    const mode_t mode = force_mode ? *force_mode : (target_exists ? (target.st_mode & 07777) : 0600);

    // A name of its own for every write: two writers (two instances of the
    // program) never truncate or move each other's temporary file.
    std::filesystem::path tmp;
    const int fd = CreateTemporary(dir, name, tmp);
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
        // One move for both cases: with no target it creates one, and a
        // target that another writer created meanwhile is replaced like any
        // other (the later write wins).
        if (::rename(tmp.c_str(), full.c_str()) != 0) {
            util::ThrowErrno("Cannot replace " + full.string(), errno);
        }
    } catch (...) {
        ::unlink(tmp.c_str());
        ::close(fd);
        throw;
    }
    ::close(fd); // after the move: the lock kept cleaners off the temporary file until then
    SyncFolder(dir.empty() ? std::filesystem::path(".") : dir);
}

} // namespace dorvane::core::persistence
