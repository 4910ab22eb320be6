#include "providers/file_tables/file_tables_connection.hpp"

#include "core/data/sqlite/sqlite_handle.hpp"
#include "providers/file_tables/file_table_loader.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

namespace dorvane::providers {

namespace sqlite = core::data::sqlite_detail;

namespace {

// A load of one file under way in this process. The window opens the same
// file twice at once (the connection's tree and its query document): the
// second open waits for the first load and copies its database, instead of
// reading, parsing and inserting the whole file a second time beside it.
struct SharedLoad {
    std::mutex mutex;
    std::condition_variable changed;
    enum class State { Loading, Ready, Failed } state = State::Loading;
    sqlite3* db = nullptr; // the loaded database, while Ready
    int waiting = 0;       // opens waiting for or copying the database
};

std::mutex& LoadsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::shared_ptr<SharedLoad>>& Loads() {
    static std::map<std::string, std::shared_ptr<SharedLoad>> loads;
    return loads;
}

// The same file, unchanged: its path, size and modification time. Empty for
// anything but a regular file (a folder's files may change unseen).
std::string LoadKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return path + '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
           std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec);
}

constexpr auto kPoll = std::chrono::milliseconds(10);

// Copies the loaded database into this one; false when it could not be had
// (the first load failed, or the copy did), and the caller loads itself.
bool CopyLoaded(const sqlite::Call& call, SharedLoad& load) {
    std::unique_lock<std::mutex> lock(load.mutex);
    // Polled, so that a stop or Close of this connection ends the wait.
    while (load.state == SharedLoad::State::Loading) {
        lock.unlock();
        try {
            call.CheckStop();
        } catch (...) {
            lock.lock();
            --load.waiting;
            load.changed.notify_all();
            throw;
        }
        lock.lock();
        load.changed.wait_for(lock, kPoll);
    }
    bool copied = false;
    if (load.state == SharedLoad::State::Ready) {
        lock.unlock();
        sqlite3_backup* backup = sqlite3_backup_init(call.Db(), "main", load.db, "main");
        if (backup != nullptr) {
            copied = sqlite3_backup_step(backup, -1) == SQLITE_DONE;
            copied = sqlite3_backup_finish(backup) == SQLITE_OK && copied;
        }
        lock.lock();
    }
    --load.waiting;
    load.changed.notify_all();
    return copied;
}

} // namespace

FileTablesConnection::FileTablesConnection(std::string connection_string, std::string source_path)
    : SqliteConnection(std::move(connection_string)), source_path_(std::move(source_path)) {}

void FileTablesConnection::Open(std::stop_token token) {
    SqliteConnection::Open(token);
    if (loaded_) {
        return;
    }
    loaded_ = true;
    // Large pages suit tables that are filled once, in order: fewer pages to
    // allocate and split. Measured on the 1 000 000-row load bench, 64 KiB
    // pages took about a fifth less time than the default 4 KiB.
    RunEngineCall(token, [](const sqlite::Call& call) { sqlite::Exec(call, "PRAGMA page_size = 65536"); });

    const std::string key = LoadKey(source_path_);
    std::shared_ptr<SharedLoad> load;
    bool leader = false;
    if (!key.empty()) {
        const std::lock_guard<std::mutex> lock(LoadsMutex());
        auto& entry = Loads()[key];
        if (!entry) {
            entry = std::make_shared<SharedLoad>();
            leader = true;
        } else {
            const std::lock_guard<std::mutex> load_lock(entry->mutex);
            ++entry->waiting;
        }
        load = entry;
    }
    if (load && !leader) {
        bool copied = false;
        RunEngineCall(token, [&](const sqlite::Call& call) { copied = CopyLoaded(call, *load); });
        if (copied) {
            return;
        }
        FileTableLoader::Load(*this, source_path_, std::move(token));
        return;
    }

    const auto finish = [&](SharedLoad::State state, sqlite3* db) {
        if (!load) {
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(LoadsMutex());
            Loads().erase(key);
        }
        std::unique_lock<std::mutex> lock(load->mutex);
        load->state = state;
        load->db = db;
        load->changed.notify_all();
        // The waiting opens read this database: it must stay as it is until
        // they are done.
        load->changed.wait(lock, [&] { return load->waiting == 0; });
        load->db = nullptr;
    };
    try {
        FileTableLoader::Load(*this, source_path_, token);
    } catch (...) {
        finish(SharedLoad::State::Failed, nullptr);
        throw;
    }
    if (load) {
        bool finished = false;
        try {
            RunEngineCall(std::stop_token(), [&](const sqlite::Call& call) {
                finished = true;
                finish(SharedLoad::State::Ready, call.Db());
            });
        } catch (...) {
            // Closed meanwhile: the waiting opens load for themselves.
            if (!finished) {
                finish(SharedLoad::State::Failed, nullptr);
            }
        }
    }
}

} // namespace dorvane::providers
