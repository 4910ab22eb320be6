#include "core/persistence/damaged_file.hpp"

#include "core/util/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <stdio.h>
#include <unistd.h>

namespace dorvane::core::persistence {

namespace {

std::mutex observer_mutex;
DamagedFile::Observer& CurrentObserver() {
    static DamagedFile::Observer observer;
    return observer;
}

std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &local);
    return buf;
}

} // namespace

std::string DamagedFile::Message(const std::filesystem::path& file, const std::filesystem::path& moved_to,
                                 const std::string& reason) {
    return file.string() + " could not be read (" + reason + "); it was moved to " + moved_to.string() + ".";
}

std::filesystem::path DamagedFile::MoveAside(const std::filesystem::path& file, const std::string& reason) {
    const std::string base = file.string() + ".damaged-" + Stamp();
    std::filesystem::path target;
    for (int n = 1;; ++n) {
        target = n == 1 ? base : base + "-" + std::to_string(n);
        // Never over an earlier damaged copy.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            break;
        }
        const int err = errno;
        if (err == EEXIST && n < 1000) {
            continue;
        }
        if (err == EINVAL || err == ENOSYS) {
            // No RENAME_NOREPLACE here: link refuses an existing name too.
            if (::link(file.c_str(), target.c_str()) == 0) {
                ::unlink(file.c_str());
                break;
            }
            if (errno == EEXIST && n < 1000) {
                continue;
            }
        }
        util::ThrowErrno("Cannot move the damaged file " + file.string() + " aside", err);
    }
    const std::string line = Message(file, target, reason);
    std::cerr << line << std::endl;
    Observer observer;
    {
        std::lock_guard lock(observer_mutex);
        observer = CurrentObserver();
    }
    if (observer) {
        observer(file, target, reason);
    }
    return target;
}

void DamagedFile::SetObserver(Observer observer) {
    std::lock_guard lock(observer_mutex);
    CurrentObserver() = std::move(observer);
}

} // namespace dorvane::core::persistence
