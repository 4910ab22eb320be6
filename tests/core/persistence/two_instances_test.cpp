// Two to four instances of the program on one data folder, each with its own
// stores (as separate processes have), saving at the same time: every
// profile, every password and every history item that any of them saved is
// in the files afterwards, and no save fails.
#include "core/connections/connection_store.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/query/query_history_store.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/util/date_time.hpp"
#include "tests/support/test_support.hpp"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using dorvane::tests::TempDir;
namespace connections = dorvane::core::connections;

namespace {

constexpr int kSaves = 20;

// One instance: its own stores over the shared folder, kSaves profiles with
// a password each and kSaves history items. Returns the number of failures.
int RunInstance(const fs::path& data, const fs::path& keys, int instance) {
    auto secrets = std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(data / "secrets.json", keys);
    connections::ConnectionStore store(data / "connections.json", secrets);
    dorvane::core::query::QueryHistoryStore history(data / "query_history_v2.json");
    int failures = 0;
    try {
        store.Load();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "instance %d: load: %s\n", instance, e.what());
        ++failures;
    }
    for (int i = 0; i < kSaves; ++i) {
        const std::string name = "p" + std::to_string(instance) + "-" + std::to_string(i);
        try {
            auto p = std::make_shared<connections::ConnectionProfile>();
            p->Name = name;
            connections::ConnectionSecrets s;
            s.Password = "pw " + name;
            store.Upsert(p, s);
            history.Add({dorvane::core::util::DateTime::UtcNow(), std::string("c"), "SELECT '" + name + "'",
                         true, 1});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "instance %d, save %d: %s\n", instance, i, e.what());
            ++failures;
        }
    }
    return failures;
}

void RunInstances(int count) {
    TempDir dir;
    const fs::path data = dir / "Dorvane";
    const fs::path keys = dir / "keys" / "master.key";
    fs::create_directories(data);
    std::vector<pid_t> children;
    for (int n = 0; n < count; ++n) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(120); // a hang ends the child instead of the test run
            std::_Exit(std::min(RunInstance(data, keys, n), 100));
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "an instance failed: status " << status;
    }

    auto secrets = std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(data / "secrets.json", keys);
    connections::ConnectionStore store(data / "connections.json", secrets);
    store.Load();
    std::set<std::string> names;
    int passwords = 0;
    for (const auto& p : store.Items()) {
        names.insert(p->Name.value_or(""));
        passwords += store.GetSecrets(*p->Id).Password == "pw " + p->Name.value_or("") ? 1 : 0;
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count * kSaves));
    EXPECT_EQ(store.Items().size(), static_cast<std::size_t>(count * kSaves));
    EXPECT_EQ(passwords, count * kSaves);
    const auto items = dorvane::core::query::QueryHistoryStore(data / "query_history_v2.json").Items();
    EXPECT_EQ(items.size(), static_cast<std::size_t>(count * kSaves));
    // Nothing but the data files remains (no temporary file, no lock file).
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(data)) {
        files.insert(e.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"connections.json", "query_history_v2.json", "secrets.json"}));
}

} // namespace

TEST(TwoInstancesTest, TwoInstancesSavingAtOnceKeepEverything) { RunInstances(2); }

TEST(TwoInstancesTest, FourInstancesSavingAtOnceKeepEverything) { RunInstances(4); }

// Two writers of one path at once never fail and always leave one whole text.
TEST(TwoInstancesTest, ConcurrentAtomicWritesOfOnePathAllSucceed) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    std::vector<pid_t> children;
    for (int n = 0; n < 4; ++n) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(60);
            int failures = 0;
            for (int i = 0; i < 50; ++i) {
                try {
                    dorvane::core::persistence::AtomicFile::WriteAllText(
                        target, "writer " + std::to_string(n) + std::string(1000, 'x'));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "writer %d: %s\n", n, e.what());
                    ++failures;
                }
            }
            std::_Exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string text = dorvane::tests::ReadFile(target);
    EXPECT_EQ(text.size(), 1008u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// Two stores over one connection list (two windows): adds, deletes and
// changes of each reach the file without undoing the other's.
TEST(TwoInstancesTest, EachConnectionStoreKeepsTheOthersChangesAndItsOwn) {
    TempDir dir;
    auto secrets = std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(dir / "secrets.json",
                                                                                dir / "keys" / "master.key");
    connections::ConnectionStore a(dir / "connections.json", secrets);
    connections::ConnectionStore b(dir / "connections.json", secrets);
    a.Load();
    b.Load();
    const auto names = [&] {
        connections::ConnectionStore fresh(dir / "connections.json", secrets);
        fresh.Load();
        std::vector<std::string> out;
        for (const auto& p : fresh.Items()) {
            out.push_back(p->Name.value_or(""));
        }
        return out;
    };
    auto p1 = std::make_shared<connections::ConnectionProfile>();
    p1->Name = "one";
    a.Upsert(p1);
    auto p2 = std::make_shared<connections::ConnectionProfile>();
    p2->Name = "two";
    b.Upsert(p2);
    EXPECT_EQ(names(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(b.Items().size(), 2u); // b took a's profile in when it saved

    a.Delete(*p1->Id); // a never saw "two": it stays
    EXPECT_EQ(names(), std::vector<std::string>{"two"});
    p2->Name = "two, renamed"; // changed in place, then saved by b: "one" does not come back
    b.Upsert(p2);
    EXPECT_EQ(names(), std::vector<std::string>{"two, renamed"});
    EXPECT_EQ(b.Items().size(), 1u);
}
