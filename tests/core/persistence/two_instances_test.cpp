// Two to eight instances of the program on one data folder, each with its
// own stores (as separate processes have), saving at the same time: every
// profile, every password, every history item and every trusted host key
// that any of them saved is in the files afterwards, and no save fails.
// They also start together on a folder that the 1.x versions left (one
// import between them) and open one new database file (one profile for it).
#include "core/connections/connection_store.hpp"
#include "core/migration/first_start_import.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/query/query_history_store.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/settings/app_settings.hpp"
#include "core/ssh/known_hosts_store.hpp"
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

constexpr const char* kSharedFile = "/data/shared.db";

// A 1.x connection cache of three SQLite files.
std::string LegacyCache() {
    std::string text = "[";
    for (const char* file : {"/old/a.db", "/old/b.db", "/old/c.db"}) {
        text += std::string(text.size() > 1 ? "," : "") +
                R"({"MyLoginInfo":{"$type":"Old.LoginInfo_SQLite, Old","DbFile":")" + file + R"("}})";
    }
    return text + "]";
}

// One instance: its own stores over the shared folder; the first start's
// import, the profile of the shared file, then `saves` profiles with a
// password each, as many history items and trusted host keys.
// Returns the number of failures.
int RunInstance(const fs::path& data, const fs::path& keys, int instance, int saves) {
    auto secrets = std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(data / "secrets.json", keys);
    connections::ConnectionStore store(data / "connections.json", secrets);
    dorvane::core::query::QueryHistoryStore history(data / "query_history_v2.json");
    dorvane::core::ssh::KnownHostsStore hosts(data / "known_hosts.json");
    int failures = 0;
    try {
        store.Load();
        hosts.Load();
        auto settings = dorvane::core::settings::AppSettings::Load(data / "settings.json");
        dorvane::core::migration::FirstStartImport::Run(settings, data / "settings.json", store,
                                                        data / "conn_cache.json", {},
                                                        [&](const std::exception& e) {
                                                            std::fprintf(stderr, "import: %s\n", e.what());
                                                            ++failures;
                                                        });
        auto file = std::make_shared<connections::ConnectionProfile>();
        file->FilePath = kSharedFile;
        file->Group = "Files";
        store.AddUnlessFound(
            file, [](const connections::ConnectionProfile& p) { return p.FilePath == kSharedFile; });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "instance %d: start: %s\n", instance, e.what());
        ++failures;
    }
    for (int i = 0; i < saves; ++i) {
        const std::string name = "p" + std::to_string(instance) + "-" + std::to_string(i);
        try {
            auto p = std::make_shared<connections::ConnectionProfile>();
            p->Name = name;
            connections::ConnectionSecrets s;
            s.Password = "pw " + name;
            store.Upsert(p, s);
            history.Add({dorvane::core::util::DateTime::UtcNow(), std::string("c"), "SELECT '" + name + "'",
                         true, 1});
            if (!hosts.Verify(name, 22, "ssh-ed25519", "SHA256:" + name,
                              [](const dorvane::core::ssh::HostKeyPrompt&) { return true; })) {
                ++failures;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "instance %d, save %d: %s\n", instance, i, e.what());
            ++failures;
        }
    }
    return failures;
}

void RunInstances(int count, int saves = 20) {
    TempDir dir;
    const fs::path data = dir / "Dorvane";
    const fs::path keys = dir / "keys" / "master.key";
    fs::create_directories(data);
    dorvane::tests::WriteFile(data / "conn_cache.json", LegacyCache());
    std::vector<pid_t> children;
    for (int n = 0; n < count; ++n) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(120); // a hang ends the child instead of the test run
            std::_Exit(std::min(RunInstance(data, keys, n, saves), 100));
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
    std::multiset<std::string> files_opened;
    int passwords = 0;
    for (const auto& p : store.Items()) {
        if (p->FilePath) {
            files_opened.insert(*p->FilePath);
        } else {
            names.insert(p->Name.value_or(""));
            passwords += store.GetSecrets(*p->Id).Password == "pw " + p->Name.value_or("") ? 1 : 0;
        }
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count * saves));
    EXPECT_EQ(passwords, count * saves);
    EXPECT_EQ(files_opened,
              (std::multiset<std::string>{"/data/shared.db", "/old/a.db", "/old/b.db", "/old/c.db"}))
        << "one import of the 1.x cache and one profile for the shared file";
    EXPECT_EQ(store.Items().size(), static_cast<std::size_t>(count * saves + 4));
    EXPECT_TRUE(dorvane::core::settings::AppSettings::Load(data / "settings.json").LegacyImportDone);
    const auto items = dorvane::core::query::QueryHistoryStore(data / "query_history_v2.json").Items();
    EXPECT_EQ(items.size(), static_cast<std::size_t>(count * saves));
    dorvane::core::ssh::KnownHostsStore hosts(data / "known_hosts.json");
    hosts.Load();
    EXPECT_EQ(hosts.Entries().size(), static_cast<std::size_t>(count * saves)) << "trusted host keys";
    // Nothing but the data files remains (no temporary file, no lock file).
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(data)) {
        files.insert(e.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"conn_cache.json", "connections.json", "known_hosts.json",
                                            "query_history_v2.json", "secrets.json", "settings.json"}));
}

} // namespace

TEST(TwoInstancesTest, TwoInstancesSavingAtOnceKeepEverything) { RunInstances(2); }

TEST(TwoInstancesTest, FourInstancesSavingAtOnceKeepEverything) { RunInstances(4); }

TEST(TwoInstancesTest, EightInstancesSavingAtOnceKeepEverything) {
    RunInstances(8);
}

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

namespace {

// Two instances over one data folder: each its own stores over the same files.
struct Instance {
    explicit Instance(const fs::path& dir)
        : secrets(std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(dir / "secrets.json",
                                                                               dir / "keys" / "master.key")),
          store(dir / "connections.json", secrets) {
        store.Load();
    }
    std::shared_ptr<dorvane::core::secrets::KeyFileSecretStore> secrets;
    connections::ConnectionStore store;
};

std::vector<std::string> NamesOnDisk(const fs::path& dir) {
    Instance fresh(dir);
    std::vector<std::string> out;
    for (const auto& p : fresh.store.Items()) {
        out.push_back(p->Name.value_or(""));
    }
    return out;
}

} // namespace

// B only connects to a profile (which stamps LastUsedUtc on it), A edits or
// deletes it, then B saves an unrelated profile: A's change stands, and the
// later of the two stamps is kept.
TEST(TwoInstancesTest, AConnectIsNoEditOfTheProfile) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted by A" : "edited by A");
        TempDir dir;
        Instance a(dir.Path());
        auto p = std::make_shared<connections::ConnectionProfile>();
        p->Name = "P";
        p->Host = "old.example";
        p->LastUsedUtc = dorvane::core::util::DateTime::FromCivil({2024, 1, 1, 0, 0, 0, 0},
                                                                  dorvane::core::util::DateTimeKind::Utc);
        a.store.Upsert(p, connections::ConnectionSecrets{"old password", std::nullopt, std::nullopt});
        const std::string id = *p->Id;
        Instance b(dir.Path());
        const auto connected = dorvane::core::util::DateTime::FromCivil(
            {2024, 6, 1, 12, 0, 0, 0}, dorvane::core::util::DateTimeKind::Utc);
        b.store.Find(id)->LastUsedUtc = connected; // what a connect in B does

        if (deleted) {
            EXPECT_TRUE(a.store.Delete(id));
        } else {
            auto edit = p->Clone();
            edit->Host = "new.example";
            a.store.Upsert(edit, connections::ConnectionSecrets{"new password", std::nullopt, std::nullopt});
        }
        auto unrelated = std::make_shared<connections::ConnectionProfile>();
        unrelated->Name = "unrelated";
        b.store.Upsert(unrelated);

        Instance fresh(dir.Path());
        if (deleted) {
            EXPECT_EQ(NamesOnDisk(dir.Path()), std::vector<std::string>{"unrelated"});
            EXPECT_FALSE(b.store.Find(id));
            EXPECT_EQ(fresh.store.GetSecrets(id), connections::ConnectionSecrets{});
        } else {
            EXPECT_EQ(NamesOnDisk(dir.Path()), (std::vector<std::string>{"P", "unrelated"}));
            const auto saved = fresh.store.Find(id);
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->Host, "new.example");
            EXPECT_EQ(saved->LastUsedUtc, connected);
            EXPECT_EQ(b.store.Find(id)->Host, "new.example");
            EXPECT_EQ(fresh.store.GetSecrets(id).Password, "new password");
        }
    }
}

// A profile written without "Id" gets the same Id in every instance and at
// every read, so renaming or deleting it changes that one profile.
TEST(TwoInstancesTest, AProfileWithoutIdKeepsOneIdAcrossReadsAndInstances) {
    const std::string file = R"([{"Name": "no id", "Kind": "Sqlite", "FilePath": "/data/a.db"},
                                 {"Name": "no id", "Kind": "Sqlite", "FilePath": "/data/a.db"},
                                 {"Id": "0123456789abcdef0123456789abcdef", "Name": "other"}])";
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        TempDir dir;
        dorvane::tests::WriteFile(dir / "connections.json", file);
        Instance a(dir.Path());
        Instance b(dir.Path());
        const auto items = a.store.Items();
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0]->Id, b.store.Items()[0]->Id);
        EXPECT_NE(items[0]->Id, items[1]->Id) << "two equal entries stay two profiles";
        const std::string id = *items[0]->Id;
        if (rename) {
            auto edit = items[0]->Clone();
            edit->Name = "renamed";
            a.store.Upsert(edit);
            EXPECT_EQ(NamesOnDisk(dir.Path()), (std::vector<std::string>{"renamed", "no id", "other"}));
        } else {
            EXPECT_TRUE(a.store.Delete(id));
            EXPECT_EQ(NamesOnDisk(dir.Path()), (std::vector<std::string>{"no id", "other"}));
        }
        auto unrelated = std::make_shared<connections::ConnectionProfile>();
        unrelated->Name = "unrelated";
        b.store.Upsert(unrelated);
        const std::vector<std::string> expected =
            rename ? std::vector<std::string>{"renamed", "no id", "other", "unrelated"}
                   : std::vector<std::string>{"no id", "other", "unrelated"};
        EXPECT_EQ(NamesOnDisk(dir.Path()), expected);
        std::vector<std::string> in_b;
        for (const auto& p : b.store.Items()) {
            in_b.push_back(p->Name.value_or(""));
        }
        EXPECT_EQ(in_b, expected);
    }
}
