/*
 * Finds, checks, reads and creates the master key file with POSIX calls. Read checks the folder,
 * opens the file without following links, checks on the open descriptor that it is a regular
 * 32-byte file owned by the user and closed to others, then reads it whole. ReadOrCreate calls
 * Read and, when there is no file, writes a random key under a unique hidden name, flushes it and
 * links it into place, so a key another process linked first wins and is read back instead.
 * DefaultPath picks the place from XDG_DATA_HOME or the home folder.
 */
#include "core/secrets/key_file.hpp"

#include "core/util/errors.hpp"
#include "core/util/folder.hpp"
#include "core/util/guid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dorvane::core::secrets {

namespace {

// HOME wins when set and not empty; otherwise the password entry of the real user ID is asked,
// doubling the buffer on ERANGE while it is under 1 MiB (16384, 32768, … up to 1048576). The
// result is empty when neither gives a folder.
std::filesystem::path HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<std::size_t>(hint > 0 ? hint : 16384));
    struct passwd pw {};
    struct passwd* result = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result)) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (rc == 0 && result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return result->pw_dir;
    }
    return {};
}

// Closes the descriptor when it goes out of scope; setting fd to -1 takes it back from the guard.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The permission bits in octal, four digits: a mode of 0100644 gives "0644".
std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// As OpenSSH treats private keys: a key that other users may read could be
// copied, one they may write (or whose folder they may write) replaced by a
// key of theirs, and every password sealed after it opened by them. Such a
// key is refused, with the reason and the remedy, and left as it is.
void CheckPrivate(const struct stat& st, const std::filesystem::path& what, bool folder) {
    // A folder owned by root passes, a key file must belong to the effective user. For a folder
    // only group or other write bits (022) count, so 0755 passes; a key file refuses any group or
    // other bit (077), so 0640 fails.
    const uid_t me = ::geteuid();
    if (st.st_uid != me && !(folder && st.st_uid == 0)) {
        throw util::AccessDeniedError((folder ? "The folder " : "The key file ") + what.string() +
                                      " belongs to another user; the secret store's key is not used.");
    }
    const mode_t open_to_others = folder ? 022 : 077;
    if ((st.st_mode & open_to_others) != 0) {
        throw util::AccessDeniedError(
            (folder ? "The folder " + what.string() +
                          " of the secret store's key file can be changed by other users (mode "
                    : "The key file " + what.string() + " can be read or changed by other users (mode ") +
            Mode(st.st_mode) + "); the key is not used. Make it private: chmod " +
            (folder ? "700 " : "600 ") + what.string());
    }
}

// The key's folder, when there is one; refused when it is open to others.
void CheckFolder(const std::filesystem::path& dir) {
    struct stat st {};
    // When stat fails or the path is not a folder, nothing is checked here; the later open or
    // create reports it.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        CheckPrivate(st, dir, true);
    }
}

// Flushes the folder so the new name survives a crash; a folder that cannot be opened is passed
// over.
void SyncFolder(const std::filesystem::path& dir) {
    Fd f{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (f.fd >= 0) {
        ::fsync(f.fd);
    }
}

} // namespace

std::filesystem::path KeyFile::DefaultPath() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to the home
    // folder.
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const auto home = HomeFolder();
        if (home.empty()) {
            return {};
        }
        base = home / ".local" / "share";
    }
    return base / "dorvane-keys" / "master.key";
}

std::optional<MasterKey> KeyFile::Read(const std::filesystem::path& path) {
    if (path.empty()) {
        throw util::IoError("No folder for the secret store's key file: the home folder is unknown.");
    }
    // The folder is checked before the file is opened, so a key in a folder other users may write
    // is never read.
    CheckFolder(path.parent_path());
    Fd f;
    do {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP instead of being followed; an open cut
        // short by a signal is retried.
        f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) {
        const int err = errno;
        // A missing file is not an error: nullopt lets ReadOrCreate make one.
        if (err == ENOENT) {
            return std::nullopt;
        }
        if (err == ELOOP) {
            throw util::IoError("The key file " + path.string() + " is a symbolic link; it is left as it is.",
                                err);
        }
        util::ThrowErrno("Cannot open the key file " + path.string(), err);
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        util::ThrowErrno("Cannot read the key file " + path.string(), errno);
    }
    // Type and size come from fstat on the open descriptor, so they describe the very file that is
    // read, not one put in its place after a check by name.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(MasterKey::kSize)) {
        throw util::InvalidDataError("The key file " + path.string() +
                                     " is not a 32-byte regular file; it is left as it is.");
    }
    CheckPrivate(st, path, false);
    MasterKey key;
    std::size_t got = 0;
    // Loops until all 32 bytes are in, retrying on EINTR; a zero read means the file shrank after
    // fstat.
    while (got < key.Bytes.size()) {
        const ssize_t n = ::read(f.fd, key.Bytes.data() + got, key.Bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            util::ThrowErrno("Cannot read the key file " + path.string(), errno);
        }
        if (n == 0) {
            throw util::InvalidDataError("The key file " + path.string() + " ended early.");
        }
        got += static_cast<std::size_t>(n);
    }
    return key;
}

MasterKey KeyFile::ReadOrCreate(const std::filesystem::path& path) {
    if (auto existing = Read(path)) {
        return *existing;
    }
    const std::filesystem::path dir = path.parent_path();
    util::CreateFolderChain(dir, 0700);
    CheckFolder(dir); // one that was there already: no key is made where others could swap it

    // Written whole under a private name first, so the real name never shows
    // a short file.
    const std::filesystem::path tmp =
        dir / ("." + path.filename().string() + "." + util::Guid::NewGuid().ToStringN() + ".tmp");
    const MasterKey key = MasterKey::Random();
    {
        // O_EXCL with the unique name never opens a file that is already there; the 0600 asked for
        // here is narrowed by the umask, hence the fchmod below.
        Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (f.fd < 0) {
            util::ThrowErrno("Cannot create the key file in " + dir.string(), errno);
        }
        try {
            if (::fchmod(f.fd, 0600) != 0) {
                util::ThrowErrno("Cannot set the mode of the key file in " + dir.string(), errno);
            }
            std::size_t put = 0;
            while (put < key.Bytes.size()) {
                const ssize_t n = ::write(f.fd, key.Bytes.data() + put, key.Bytes.size() - put);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    util::ThrowErrno("Cannot write the key file in " + dir.string(), errno);
                }
                put += static_cast<std::size_t>(n);
            }
            // Flushed before the link, so the real name never points at bytes still unwritten.
            if (::fsync(f.fd) != 0) {
                util::ThrowErrno("Cannot flush the key file in " + dir.string(), errno);
            }
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
        // The descriptor is taken from the guard before close, so a failing close is reported once
        // and the descriptor is never closed twice.
        const int fd = f.fd;
        f.fd = -1;
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            util::ThrowErrno("Cannot write the key file in " + dir.string(), err);
        }
    }
    // link refuses with EEXIST when another process made the name first, where a rename would
    // overwrite it; the temporary name is removed either way.
    const int rc = ::link(tmp.c_str(), path.c_str());
    // errno is kept before unlink can change it.
    const int err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && err != EEXIST) {
        util::ThrowErrno("Cannot create the key file " + path.string(), err);
    }
    SyncFolder(dir);
    // On EEXIST the key this call made is dropped and the other process's file is read and
    // returned.
    if (rc != 0) { // another process was first: its key is the one
        if (auto theirs = Read(path)) {
            return *theirs;
        }
        throw util::IoError("The key file " + path.string() + " vanished while it was being created.");
    }
    return key;
}

} // namespace dorvane::core::secrets
