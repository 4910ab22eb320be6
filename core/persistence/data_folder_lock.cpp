#include "core/persistence/data_folder_lock.hpp"

#include "core/util/errors.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace dorvane::core::persistence {

namespace {

// Long enough for any read-change-write of another instance, short enough
// that a stopped process holding the lock does not hang this one for good.
std::atomic<std::chrono::milliseconds::rep> timeout_ms{30000};

} // namespace

struct DataFolderLock::Entry {
    std::recursive_mutex mutex; // the threads of this process
    int depth = 0;              // guarded by mutex
    int fd = -1;                // the folder while depth > 0
    // Set by the first wait that finds the lock taken, cleared once it is
    // had: later waits share it instead of starting their own (mutex).
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

namespace {

std::mutex registry_mutex;
std::map<std::filesystem::path, std::unique_ptr<DataFolderLock::Entry>>& Registry() {
    static std::map<std::filesystem::path, std::unique_ptr<DataFolderLock::Entry>> registry;
    return registry;
}

void LockFolder(const std::filesystem::path& folder, DataFolderLock::Entry& entry) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return; // no folder (yet) to lock: the read or write that follows says what is wrong
    }
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            entry.deadline.reset();
            break;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) {
            entry.deadline.reset();
            break; // no locks on this file system: unlocked, as before
        }
        if (err != EWOULDBLOCK) {
            ::close(fd);
            util::ThrowErrno("Cannot lock the folder " + folder.string(), err);
        }
        const auto now = std::chrono::steady_clock::now();
        if (!entry.deadline) {
            entry.deadline = now + std::chrono::milliseconds(timeout_ms.load());
        }
        if (now >= *entry.deadline) {
            ::close(fd);
            throw util::IoError("The folder " + folder.string() +
                                    " stays locked by another instance of the program; nothing was saved.",
                                EWOULDBLOCK);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    entry.fd = fd;
}

} // namespace

std::filesystem::path DataFolderLock::FolderOf(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(file, ec);
    if (ec) {
        full = file;
    }
    const std::filesystem::path dir = full.lexically_normal().parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

void DataFolderLock::SetTimeout(std::chrono::milliseconds timeout) {
    timeout_ms = timeout.count();
}

DataFolderLock::DataFolderLock(const std::filesystem::path& folder) {
    {
        std::lock_guard lock(registry_mutex);
        auto& slot = Registry()[folder.lexically_normal()];
        if (!slot) {
            slot = std::make_unique<Entry>();
        }
        entry_ = slot.get(); // entries live as long as the process
    }
    entry_->mutex.lock();
    if (entry_->depth == 0) {
        try {
            LockFolder(folder, *entry_);
        } catch (...) {
            entry_->mutex.unlock();
            throw;
        }
    }
    ++entry_->depth;
}

DataFolderLock::~DataFolderLock() {
    if (--entry_->depth == 0 && entry_->fd >= 0) {
        ::close(entry_->fd); // releases the flock
        entry_->fd = -1;
    }
    entry_->mutex.unlock();
}

} // namespace dorvane::core::persistence
