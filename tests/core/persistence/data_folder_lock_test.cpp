// The data folder's lock where locks fail: a file system without flock (NFS
// without a lock manager), and a lock that another instance holds and never
// gives back (a stopped process).
#include "core/connections/connection_store.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/persistence/data_folder_lock.hpp"
#include "core/query/query_history_store.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/settings/app_settings.hpp"
#include "core/ssh/known_hosts_store.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace util = dorvane::core::util;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;

namespace {

// Set: every flock of this test binary fails with that errno.
std::atomic<int> flock_error{0};

} // namespace

// Takes the place of the C library's flock for the whole test binary (the
// program's code calls it by name); passes through unless a test says
// otherwise.
extern "C" int flock(int fd, int operation) __THROW {
    if (const int err = flock_error.load()) {
        errno = err;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

struct NoLocks {
    explicit NoLocks(int err) { flock_error = err; }
    ~NoLocks() { flock_error = 0; }
    NoLocks(const NoLocks&) = delete;
    NoLocks& operator=(const NoLocks&) = delete;
};

std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

} // namespace

// Without locks the folder lock and the atomic write both go on unlocked:
// every store saves, twice, and no temporary file is left.
TEST(DataFolderLockTest, WithoutFileLocksEverySaveGoesOnAndLeavesNoTemporaryFile) {
    for (const int err : {ENOLCK, EOPNOTSUPP}) {
        SCOPED_TRACE(err);
        TempDir dir;
        const fs::path data = dir / "Dorvane";
        NoLocks no_locks(err);
        auto secrets = std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(
            data / "secrets.json", dir / "keys" / "master.key");
        dorvane::core::connections::ConnectionStore connections(data / "connections.json", secrets);
        dorvane::core::query::QueryHistoryStore history(data / "query_history_v2.json");
        dorvane::core::ssh::KnownHostsStore hosts(data / "known_hosts.json");
        dorvane::core::settings::AppSettings settings;
        for (int n = 1; n <= 2; ++n) {
            const std::string name = "item-" + std::to_string(n);
            auto p = std::make_shared<dorvane::core::connections::ConnectionProfile>();
            p->Name = name;
            connections.Upsert(
                p, dorvane::core::connections::ConnectionSecrets{"pw " + name, std::nullopt, std::nullopt});
            history.Add({util::DateTime::UtcNow(), std::string("c"), "SELECT '" + name + "'", true, 1});
            hosts.Trust(name, 22, "ssh-ed25519", "SHA256:k");
            hosts.Save();
            settings.LastExportFolder = name;
            settings.Save(data / "settings.json");
        }
        dorvane::core::connections::ConnectionStore reread(data / "connections.json", secrets);
        reread.Load();
        ASSERT_EQ(reread.Items().size(), 2u);
        EXPECT_EQ(reread.GetSecrets(*reread.Items()[1]->Id).Password, "pw item-2");
        EXPECT_EQ(dorvane::core::query::QueryHistoryStore(data / "query_history_v2.json").Items().size(), 2u);
        EXPECT_EQ(dorvane::core::settings::AppSettings::Load(data / "settings.json").LastExportFolder,
                  "item-2");
        EXPECT_EQ(Entries(data),
                  (std::set<std::string>{"connections.json", "known_hosts.json", "query_history_v2.json",
                                         "secrets.json", "settings.json"}));
    }
}

// Another instance takes the folder's lock and stops (a stopped process):
// the first save waits out the time-out and fails, the saves after it fail
// at once instead of each waiting again, and once the lock is free the next
// save works and the wait starts afresh.
TEST(DataFolderLockTest, AStuckLockCostsOneTimeOutNotOnePerSave) {
    TempDir dir;
    const fs::path settings_file = dir / "settings.json";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
        const char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        [[maybe_unused]] const auto n = ::write(ready[1], &byte, 1);
        ::alarm(60);
        ::pause();
        std::_Exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    constexpr auto kTimeOut = std::chrono::milliseconds(1500);
    dorvane::core::persistence::DataFolderLock::SetTimeout(kTimeOut);

    dorvane::core::settings::AppSettings settings;
    const auto timed_save = [&] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(settings.Save(settings_file), util::IoError);
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_GE(timed_save(), kTimeOut);
    EXPECT_LT(timed_save(), kTimeOut / 2) << "the second save waited again";
    EXPECT_LT(timed_save(), kTimeOut / 2);
    EXPECT_FALSE(fs::exists(settings_file));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    settings.Save(settings_file);
    EXPECT_TRUE(fs::exists(settings_file));
    dorvane::core::persistence::DataFolderLock::SetTimeout(std::chrono::seconds(30));
}
