#include "providers/file_tables/file_tables_connection.hpp"

#include "core/data/sqlite/sqlite_handle.hpp"
#include "providers/file_tables/file_table_loader.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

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
    int waiting = 0;       // opens joined: waiting for or copying the database
    std::mutex copy_mutex; // held by each use of db by a copy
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
// Pages per step of the copy (1 MiB at 64 KiB pages): between two steps the
// copying open looks at its stop token, Interrupt and Close.
constexpr int kPagesPerCopyStep = 16;

FileTablesConnection::SharedLoadHook& Hook() {
    static FileTablesConnection::SharedLoadHook hook;
    return hook;
}

void Step(SharedLoadStep step, FileTablesConnection& connection) {
    if (const auto& hook = Hook()) {
        hook(step, connection);
    }
}

// A later open's part in a load under way, from joining it until leaving it
// by any path, a failed or stopped engine call included: the first open
// keeps its database until every joined open has left.
class Joined {
public:
    // Call under LoadsMutex, together with finding the load, so that the
    // first open cannot finish between the two.
    explicit Joined(std::shared_ptr<SharedLoad> load) : load_(std::move(load)) {
        const std::lock_guard<std::mutex> lock(load_->mutex);
        ++load_->waiting;
    }
    ~Joined() {
        {
            const std::lock_guard<std::mutex> lock(load_->mutex);
            --load_->waiting;
        }
        load_->changed.notify_all();
    }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

    SharedLoad& Load() const noexcept { return *load_; }

private:
    std::shared_ptr<SharedLoad> load_;
};

// A copy of the first open's database into this one. That database was
// opened without the engine's own mutex, and the copy's start, steps and end
// all use it: they run under the load's copy_mutex, one thread at a time.
class Backup {
public:
    Backup(sqlite3* into, SharedLoad& load) : load_(load) {
        const std::lock_guard<std::mutex> lock(load_.copy_mutex);
        backup_ = sqlite3_backup_init(into, "main", load_.db, "main");
    }
    ~Backup() { (void)Finish(); }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    bool Started() const noexcept { return backup_ != nullptr; }
    int Step(int pages) {
        const std::lock_guard<std::mutex> lock(load_.copy_mutex);
        return sqlite3_backup_step(backup_, pages);
    }
    // True when the copy ended well.
    bool Finish() noexcept {
        if (backup_ == nullptr) {
            return false;
        }
        const std::lock_guard<std::mutex> lock(load_.copy_mutex);
        return sqlite3_backup_finish(std::exchange(backup_, nullptr)) == SQLITE_OK;
    }

private:
    SharedLoad& load_;
    sqlite3_backup* backup_ = nullptr;
};

// Copies the loaded database into this one; false when it could not be had
// (the first load failed, or the copy did), and the caller loads itself.
// A stop or Close of this connection ends the wait and the copy.
bool CopyLoaded(const sqlite::Call& call, SharedLoad& load, FileTablesConnection& self) {
    {
        std::unique_lock<std::mutex> lock(load.mutex);
        bool told = false;
        // Polled, so that a stop or Close of this connection ends the wait.
        while (load.state == SharedLoad::State::Loading) {
            lock.unlock();
            if (!told) {
                Step(SharedLoadStep::Waiting, self);
                told = true;
            }
            call.CheckStop();
            lock.lock();
            load.changed.wait_for(lock, kPoll);
        }
        if (load.state != SharedLoad::State::Ready) {
            return false;
        }
    }
    // load.db stays as it is until this open has left the load.
    Backup backup(call.Db(), load);
    if (!backup.Started()) {
        return false;
    }
    for (;;) {
        call.CheckStop();
        const int rc = backup.Step(kPagesPerCopyStep);
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_OK) {
            return false;
        }
        Step(SharedLoadStep::Copying, self);
    }
    return backup.Finish();
}

// The first open's end of its load: later opens no longer find it, the
// joined ones learn its outcome, and the database (null unless Ready) stays
// as it is until every joined open has left.
void Finish(const std::string& key, SharedLoad& load, SharedLoad::State state, sqlite3* db,
            FileTablesConnection& self) {
    {
        const std::lock_guard<std::mutex> lock(LoadsMutex());
        Loads().erase(key);
    }
    std::unique_lock<std::mutex> lock(load.mutex);
    load.state = state;
    load.db = db;
    load.changed.notify_all();
    lock.unlock();
    Step(SharedLoadStep::Handing, self);
    lock.lock();
    load.changed.wait(lock, [&] { return load.waiting == 0; });
    load.db = nullptr;
}

} // namespace

void FileTablesConnection::SetSharedLoadHook(SharedLoadHook hook) {
    Hook() = std::move(hook);
}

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
    if (key.empty()) {
        FileTableLoader::Load(*this, source_path_, std::move(token));
        return;
    }
    Step(SharedLoadStep::Looking, *this);
    std::shared_ptr<SharedLoad> load;
    std::optional<Joined> joined;
    {
        const std::lock_guard<std::mutex> lock(LoadsMutex());
        auto& entry = Loads()[key];
        if (!entry) {
            entry = std::make_shared<SharedLoad>();
            load = entry;
        } else {
            joined.emplace(entry);
        }
    }

    if (joined) {
        Step(SharedLoadStep::Joined, *this);
        bool copied = false;
        RunEngineCall(token, [&](const sqlite::Call& call) { copied = CopyLoaded(call, joined->Load(), *this); });
        // Left before loading alone: the first open need not wait for that.
        joined.reset();
        if (!copied) {
            FileTableLoader::Load(*this, source_path_, std::move(token));
        }
        return;
    }

    Step(SharedLoadStep::Leading, *this);
    try {
        FileTableLoader::Load(*this, source_path_, token);
    } catch (...) {
        Finish(key, *load, SharedLoad::State::Failed, nullptr, *this);
        throw;
    }
    Step(SharedLoadStep::Loaded, *this);
    bool finished = false;
    try {
        // The joined opens read this database while this call holds it open:
        // a Close waits until they are done.
        RunEngineCall(std::stop_token(), [&](const sqlite::Call& call) {
            finished = true;
            Finish(key, *load, SharedLoad::State::Ready, call.Db(), *this);
        });
    } catch (...) {
        // Closed meanwhile: the joined opens load for themselves.
        if (!finished) {
            Finish(key, *load, SharedLoad::State::Failed, nullptr, *this);
        }
    }
}

} // namespace dorvane::providers
