// Data files under damage: a file the stores cannot read is read as empty or
// default, but before it is first written over it is moved aside with its
// bytes kept, and the user is told which file went where. Named pipes in
// place of a data file are refused without blocking; writes through a
// symbolic link replace the linked file and keep the link.
#include "core/connections/connection_store.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/persistence/damaged_file.hpp"
#include "core/query/query_history_store.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/settings/app_settings.hpp"
#include "core/ssh/known_hosts_store.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace util = dorvane::core::util;
using dorvane::core::persistence::AtomicFile;
using dorvane::core::persistence::DamagedFile;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;

namespace {

// The files beside `file` whose names begin with its name and ".damaged-".
std::vector<fs::path> Aside(const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        if (e.path().filename().string().rfind(file.filename().string() + ".damaged-", 0) == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

struct Told {
    std::vector<std::pair<fs::path, fs::path>> moves;
    Told() {
        DamagedFile::SetObserver([this](const fs::path& file, const fs::path& to, const std::string&) {
            moves.emplace_back(file, to);
        });
    }
    ~Told() { DamagedFile::SetObserver({}); }
};

} // namespace

// secrets.json: one value of the wrong type, garbage, a truncated file, an
// empty file. Saving one new password keeps the old bytes aside.
TEST(DamagedDataFilesTest, ADamagedSecretsFileIsMovedAsideBeforeTheFirstSet) {
    const std::string cases[] = {"{\"conn/a/password\": \"AQID\", \"conn/b/password\": 5}", "garbage \x01\xff",
                                 "{\"conn/a/password\": \"AQ", ""};
    for (const std::string& bytes : cases) {
        TempDir dir;
        const fs::path file = dir / "secrets.json";
        WriteFile(file, bytes);
        Told told;
        dorvane::core::secrets::KeyFileSecretStore store(file, dir / "keys" / "master.key");
        EXPECT_FALSE(store.Get("conn/a/password")) << bytes;
        EXPECT_EQ(ReadFile(file), bytes) << "reading changes nothing";
        store.Set("conn/c/password", "new");
        const auto aside = Aside(file);
        ASSERT_EQ(aside.size(), 1u) << bytes;
        EXPECT_EQ(ReadFile(aside[0]), bytes);
        ASSERT_EQ(told.moves.size(), 1u);
        EXPECT_EQ(told.moves[0].first, file);
        EXPECT_EQ(told.moves[0].second, aside[0]);
        EXPECT_EQ(dorvane::core::secrets::KeyFileSecretStore(file, dir / "keys" / "master.key")
                      .Get("conn/c/password"),
                  "new");
        store.Set("conn/d/password", "more"); // told once: the new file is sound
        EXPECT_EQ(told.moves.size(), 1u);
    }
}

TEST(DamagedDataFilesTest, DamagedSettingsAndHistoryAreMovedAsideBeforeTheyAreWrittenOver) {
    TempDir dir;
    Told told;
    const fs::path settings_file = dir / "settings.json";
    const std::string settings_bytes = "{\"Theme\":\"Dark\",\"Language\":\"zh-CN\",\"MaxRows\":\"5\"}";
    WriteFile(settings_file, settings_bytes);
    auto settings = dorvane::core::settings::AppSettings::Load(settings_file);
    EXPECT_EQ(settings.Theme, "System"); // one bad value costs the whole file, as before
    settings.Save(settings_file);
    ASSERT_EQ(Aside(settings_file).size(), 1u);
    EXPECT_EQ(ReadFile(Aside(settings_file)[0]), settings_bytes);
    settings.Save(settings_file); // a sound file is simply replaced
    EXPECT_EQ(Aside(settings_file).size(), 1u);

    const fs::path history_file = dir / "query_history_v2.json";
    const std::string history_bytes = "[{\"Sql\": \"SELECT 1\", \"Succeeded\": \"yes\"}]";
    WriteFile(history_file, history_bytes);
    dorvane::core::query::QueryHistoryStore history(history_file);
    EXPECT_TRUE(history.Items().empty());
    history.Add({util::DateTime::UtcNow(), std::string("c"), std::string("SELECT 2"), true, 1});
    ASSERT_EQ(Aside(history_file).size(), 1u);
    EXPECT_EQ(ReadFile(Aside(history_file)[0]), history_bytes);
    EXPECT_EQ(told.moves.size(), 2u);

    // Two damaged copies of one file in the same second keep both.
    WriteFile(settings_file, "again not json");
    settings.Save(settings_file);
    WriteFile(settings_file, "and again");
    settings.Save(settings_file);
    EXPECT_EQ(Aside(settings_file).size(), 3u);
}

// A named pipe in place of a data file: every reader refuses it at once
// instead of waiting for a writer that never comes.
TEST(DamagedDataFilesTest, ANamedPipeInPlaceOfADataFileIsRefusedWithoutBlocking) {
    TempDir dir;
    const fs::path pipe = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto secrets = std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(pipe, dir / "keys" / "k");
    const struct {
        const char* what;
        std::function<void()> read;
    } readers[] = {
        {"ReadAllText", [&] { util::ReadAllText(pipe); }},
        {"settings", [&] { dorvane::core::settings::AppSettings::Load(pipe); }},
        {"connections", [&] { dorvane::core::connections::ConnectionStore(pipe, secrets).Load(); }},
        {"secrets", [&] { secrets->Get("x"); }},
        {"history", [&] { dorvane::core::query::QueryHistoryStore(pipe).Items(); }},
    };
    for (const auto& r : readers) {
        auto done = std::async(std::launch::async, [&] {
            try {
                r.read();
            } catch (const util::IoError& e) {
                return std::string(e.what());
            }
            return std::string("no error");
        });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << r.what << " blocks on the pipe";
        EXPECT_NE(done.get().find("named pipe"), std::string::npos) << r.what;
    }
}

TEST(DamagedDataFilesTest, WritesThroughASymbolicLinkReplaceTheLinkedFile) {
    TempDir dir;
    fs::create_directories(dir / "dotfiles");
    const fs::path real = dir / "dotfiles" / "settings.json";
    const fs::path link = dir / "settings.json";
    dorvane::core::settings::AppSettings settings;
    settings.Theme = "Dark";
    settings.Save(real);
    fs::create_symlink("dotfiles/settings.json", link); // relative, as users make them

    settings.Theme = "Light";
    settings.Save(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(dorvane::core::settings::AppSettings::Load(real).Theme, "Light");
    EXPECT_EQ(dorvane::core::settings::AppSettings::Load(link).Theme, "Light");
    EXPECT_EQ(fs::directory_iterator(dir / "dotfiles")->path(), real); // no temporary file left

    // A link to a link; a dangling link creates the file it names.
    fs::create_symlink(link, dir / "second");
    AtomicFile::WriteAllText(dir / "second", "via two links");
    EXPECT_EQ(ReadFile(real), "via two links");
    fs::create_symlink(dir / "dotfiles" / "new.json", dir / "dangling");
    AtomicFile::WriteAllText(dir / "dangling", "created");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(ReadFile(dir / "dotfiles" / "new.json"), "created");

    // A loop is an error and changes nothing.
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    EXPECT_THROW(AtomicFile::WriteAllText(dir / "loop-a", "x"), util::IoError);
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
}

namespace {

// The stores of one running instance over a data folder.
struct Running {
    explicit Running(const fs::path& data)
        : secrets(std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(
              data / "secrets.json", data.parent_path() / "keys" / "master.key")),
          connections(data / "connections.json", secrets), history(data / "query_history_v2.json"),
          hosts(data / "known_hosts.json"), settings_file(data / "settings.json") {}

    std::shared_ptr<dorvane::core::secrets::KeyFileSecretStore> secrets;
    dorvane::core::connections::ConnectionStore connections;
    dorvane::core::query::QueryHistoryStore history;
    dorvane::core::ssh::KnownHostsStore hosts;
    fs::path settings_file;
    dorvane::core::settings::AppSettings settings;
};

// One data file: how its store records item n, and the items a store holds
// (in memory, or read afresh from the folder), sorted.
struct DataFileCase {
    const char* file;
    void (*add)(Running&, int);
    std::vector<std::string> (*held)(Running&);
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

const DataFileCase kDataFiles[] = {
    {"connections.json",
     [](Running& r, int n) {
         auto p = std::make_shared<dorvane::core::connections::ConnectionProfile>();
         p->Name = "item-" + std::to_string(n);
         r.connections.Upsert(p);
     },
     [](Running& r) {
         std::vector<std::string> names;
         for (const auto& p : r.connections.Items()) {
             names.push_back(p->Name.value_or(""));
         }
         return Sorted(names);
     }},
    {"secrets.json", [](Running& r, int n) { r.secrets->Set("item-" + std::to_string(n), "value"); },
     [](Running& r) {
         std::vector<std::string> names;
         for (int n = 1; n <= 4; ++n) {
             if (r.secrets->Get("item-" + std::to_string(n)) == "value") {
                 names.push_back("item-" + std::to_string(n));
             }
         }
         return names;
     }},
    {"query_history_v2.json",
     [](Running& r, int n) {
         r.history.Add({util::DateTime::UtcNow(), std::string("c"), "item-" + std::to_string(n), true, 1});
     },
     [](Running& r) {
         std::vector<std::string> names;
         for (const auto& item : r.history.Items()) {
             names.push_back(item.Sql.value_or(""));
         }
         return Sorted(names);
     }},
    {"known_hosts.json",
     [](Running& r, int n) {
         r.hosts.Trust("item-" + std::to_string(n), 22, "ssh-ed25519", "SHA256:k");
         r.hosts.Save();
     },
     [](Running& r) {
         std::vector<std::string> names;
         for (const auto& e : r.hosts.Entries()) {
             names.push_back(e.Host.value_or(""));
         }
         return Sorted(names);
     }},
    // One record: the instance's settings as a whole.
    {"settings.json",
     [](Running& r, int n) {
         r.settings.LastExportFolder = "item-" + std::to_string(n);
         r.settings.Save(r.settings_file);
     },
     [](Running& r) { return std::vector<std::string>{r.settings.LastExportFolder.value_or("")}; }},
};

// What a fresh instance reads from the folder for that file.
std::vector<std::string> ReadAfresh(const DataFileCase& c, const fs::path& data) {
    Running fresh(data);
    fresh.connections.Load();
    fresh.hosts.Load();
    fresh.settings = dorvane::core::settings::AppSettings::Load(fresh.settings_file);
    return c.held(fresh);
}

} // namespace

// Each data file damaged while its store runs (a hand edit, a sync tool's
// half copy): the store keeps what it holds, the file holding nothing new;
// the next change is saved with everything else, and the damaged bytes are
// kept aside. Damage: a cut-off text, and a value that is not UTF-8 (which
// a rewrite would turn into U+FFFD).
TEST(DamagedDataFilesTest, AFileDamagedWhileItsStoreRunsLosesNothingTheStoreHeld) {
    const struct {
        const char* name;
        std::string (*damage)(std::string);
    } damages[] = {
        {"cut off", [](std::string text) { return text.substr(0, text.size() / 2); }},
        {"not UTF-8",
         [](std::string text) {
             const auto at = text.find(": \"");
             return at == std::string::npos ? text : text.insert(at + 3, "\xFF");
         }},
    };
    for (const auto& c : kDataFiles) {
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(c.file) + ", " + d.name);
            TempDir dir;
            const fs::path data = dir / "Dorvane";
            const fs::path file = data / c.file;
            Told told;
            Running r(data);
            for (int n = 1; n <= 3; ++n) {
                c.add(r, n);
            }
            const std::string damaged = d.damage(ReadFile(file));
            WriteFile(file, damaged);
            c.add(r, 4);

            const bool record = std::string_view(c.file) == "settings.json";
            const std::vector<std::string> expected =
                record ? std::vector<std::string>{"item-4"}
                       : std::vector<std::string>{"item-1", "item-2", "item-3", "item-4"};
            EXPECT_EQ(c.held(r), expected) << "in memory";
            EXPECT_EQ(ReadAfresh(c, data), expected) << "on disk";
            const auto aside = Aside(file);
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(ReadFile(aside[0]), damaged);
            EXPECT_EQ(told.moves.size(), 1u);
        }
    }
}

// A data folder reached through a link, and in it a relative link holding
// "..": the write lands where the system resolves the link (the folder
// beside the real data folder), not where the text of the path points.
TEST(DamagedDataFilesTest, ALinkWithDotDotInALinkedDataFolderIsResolvedAsTheSystemDoes) {
    TempDir dir;
    fs::create_directories(dir / "real" / "data");
    fs::create_directories(dir / "real" / "shared");
    fs::create_directories(dir / "home");
    fs::create_directory_symlink("../real/data", dir / "home" / "Dorvane");
    fs::create_symlink("../shared/settings.json", dir / "real" / "data" / "settings.json");
    const fs::path through = dir / "home" / "Dorvane" / "settings.json";

    dorvane::core::settings::AppSettings settings;
    settings.Theme = "Dark";
    settings.Save(through);
    settings.Theme = "Light";
    settings.Save(through); // over the file written before
    EXPECT_EQ(dorvane::core::settings::AppSettings::Load(dir / "real" / "shared" / "settings.json").Theme,
              "Light");
    EXPECT_EQ(dorvane::core::settings::AppSettings::Load(through).Theme, "Light");
    EXPECT_TRUE(fs::is_symlink(dir / "real" / "data" / "settings.json"));
    EXPECT_FALSE(fs::exists(dir / "home" / "shared")) << "a stray folder where the path's text points";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real" / "shared"), fs::directory_iterator()), 1);
}
