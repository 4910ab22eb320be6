#pragma once
// Shared pieces of the connection-store tests.

#include "core/connections/connection_store.hpp"
#include "core/secrets/i_secret_store.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace dorvane::tests {

// A store over a temporary folder with the real key-file secret store.
struct StoreFolder {
    TempDir dir;
    std::shared_ptr<core::secrets::KeyFileSecretStore> secrets =
        std::make_shared<core::secrets::KeyFileSecretStore>(dir / "secrets.json",
                                                            dir / "keys" / "master.key");
    std::filesystem::path File() const { return dir / "connections.json"; }
    core::connections::ConnectionStore Store() const {
        return core::connections::ConnectionStore(File(), secrets);
    }
};

inline core::connections::ProfilePtr NewProfile(const std::string& name,
                                                const std::string& group = "Default") {
    auto p = std::make_shared<core::connections::ConnectionProfile>();
    p->Name = name;
    p->Group = group;
    return p;
}

inline bool IsNewId(const std::optional<std::string>& id) {
    return id && id->size() == 32 && id->find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Inode and modification time: what a rewrite changes.
inline std::pair<ino_t, std::int64_t> FileStamp(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        return {0, 0};
    }
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// An in-memory secret store. When watched, every call first asks the
// connection store for its Items from another thread and waits up to a
// second: a call made while the connection store holds its lock shows up as
// a time-out. FailOnSet makes the n-th Set (1-based) throw. While locked, a
// stored value cannot be opened (as behind a locked keyring), nor can one
// under a damaged key: Get gives absent, GetStrict the error.
class FakeSecretStore final : public core::secrets::ISecretStore {
public:
    std::optional<std::string> Get(const std::string& key) override {
        try {
            return GetStrict(key);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::optional<std::string> GetStrict(const std::string& key) override {
        Probe();
        std::lock_guard lock(mutex_);
        const auto it = map_.find(key);
        if (it == map_.end()) {
            return std::nullopt;
        }
        ++strict_reads;
        if (locked) {
            throw core::secrets::SecretLockedError("The desktop keyring is locked.");
        }
        if (damaged.contains(key)) {
            throw core::util::InvalidDataError("A stored secret is damaged.");
        }
        return it->second;
    }
    void Set(const std::string& key, const std::optional<std::string>& value) override {
        Probe();
        if (++sets_ == fail_on_set) {
            throw core::util::IoError("injected failure");
        }
        std::lock_guard lock(mutex_);
        if (value) {
            map_[key] = *value;
        } else {
            map_.erase(key);
        }
    }
    void Remove(const std::string& key) override {
        Probe();
        std::lock_guard lock(mutex_);
        map_.erase(key);
    }
    std::string BackendName() const override { return "fake"; }

    core::connections::ConnectionStore* watched = nullptr;
    int fail_on_set = 0;
    bool locked = false;
    std::set<std::string> damaged;
    int strict_reads = 0; // of stored values: each stands for an unlock prompt while locked
    std::atomic<int> calls{0};
    std::atomic<int> timeouts{0};

private:
    void Probe() {
        ++calls;
        if (watched == nullptr) {
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread asker([store = watched, done] {
            store->Items();
            done->set_value();
        });
        if (finished.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
            asker.join();
            return;
        }
        // The caller holds the lock: the asker gets it once the caller's
        // call returns; JoinAll waits for it then.
        ++timeouts;
        std::lock_guard lock(mutex_);
        stuck_.push_back(std::move(asker));
    }

public:
    // Waits for askers still blocked; call before the connection store goes.
    void JoinAll() {
        std::vector<std::thread> stuck;
        {
            std::lock_guard lock(mutex_);
            stuck.swap(stuck_);
        }
        for (auto& t : stuck) {
            t.join();
        }
    }

private:
    std::vector<std::thread> stuck_;

    std::mutex mutex_;
    std::map<std::string, std::string> map_;
    std::atomic<int> sets_{0};
};

} // namespace dorvane::tests
