#include "core/export/export_file.hpp"

#include "core/util/errors.hpp"
#include "core/util/guid.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvane::core::exporting {

namespace fs = std::filesystem;

namespace {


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

} // namespace

ExportFile::ExportFile(const fs::path& target, std::string what) : what_(std::move(what)) {
    if (target.empty()) {
        throw util::ArgumentError("The path of " + what_ + " is empty.", "path");
    }
    display_ = target.string();
    // /dev/stdout and its kin are links into /proc that stand for an open
    // descriptor: replacing what they point at would not write to it.
    if (display_.starts_with("/dev/") || display_.starts_with("/proc/")) {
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
        target_mode_ = static_cast<unsigned>(st.st_mode & 07777);
    }
    // A short name of fixed length, so any name the folder takes as a target
    // also fits as the temporary one.
    temporary_ = target_.parent_path() / (".dorvane-" + util::Guid::NewGuid().ToStringN().substr(0, 12) + ".tmp");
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
    }
    stream_ = std::make_unique<FdOutputStream>(fd_, what_ + " " + display_);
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
        ::close(fd_);
        fd_ = -1;
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
        }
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
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary_.c_str());
        util::ThrowErrno(Describe(display_), err);
    }
}

} // namespace dorvane::core::exporting
