// The data folder on a full and on a read-only file system: saving the
// settings, the connections, the secrets, the history and the known hosts
// fails with a message, and every file written before stays as it was.
// A 64 KiB tmpfs gives the real errors (ENOSPC, EROFS) where this process
// may mount one (root in a container); elsewhere a file-size limit in a
// child stands in for the full disk and a folder without write permission
// for the read-only one.
#include "core/connections/connection_store.hpp"
#include "core/query/query_history_store.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/settings/app_settings.hpp"
#include "core/ssh/known_hosts_store.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace util = dorvane::core::util;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;

namespace {

// The stores over one data folder, each having written its file once.
struct Stores {
    explicit Stores(const fs::path& data, const fs::path& keys)
        : secrets(std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(data / "secrets.json",
                                                                               keys / "master.key")),
          connections(data / "connections.json", secrets), history(data / "query_history_v2.json"),
          known_hosts(data / "known_hosts.json"), settings_file(data / "settings.json") {
        settings.Theme = "Dark";
        settings.Save(settings_file);
        auto p = std::make_shared<dorvane::core::connections::ConnectionProfile>();
        p->Name = "first";
        p->SavePassword = true;
        dorvane::core::connections::ConnectionSecrets s;
        s.Password = "first password";
        connections.Upsert(p, s);
        history.Add({util::DateTime::UtcNow(), std::string("first"), std::string("SELECT 1"), true, 1});
        known_hosts.Trust("first.example", 22, "ssh-ed25519", "SHA256:first");
        known_hosts.Save();
    }

    std::shared_ptr<dorvane::core::secrets::KeyFileSecretStore> secrets;
    dorvane::core::connections::ConnectionStore connections;
    dorvane::core::query::QueryHistoryStore history;
    dorvane::core::ssh::KnownHostsStore known_hosts;
    fs::path settings_file;
    dorvane::core::settings::AppSettings settings;
};

// Each save with more than a full disk's worth of new text.
const std::string kBig(200 * 1024, 'x');

struct Save {
    const char* name;
    void (*run)(Stores&);
};

const Save kSaves[] = {
    {"settings",
     [](Stores& s) {
         s.settings.LastExportFolder = kBig;
         s.settings.Save(s.settings_file);
     }},
    {"connections",
     [](Stores& s) {
         auto p = std::make_shared<dorvane::core::connections::ConnectionProfile>();
         p->Name = kBig;
         s.connections.Upsert(p);
     }},
    {"secrets", [](Stores& s) { s.secrets->Set("Big:Password", kBig); }},
    {"history",
     [](Stores& s) {
         s.history.Add({util::DateTime::UtcNow(), std::string("second"), kBig, true, 2});
     }},
    {"known hosts",
     [](Stores& s) {
         s.known_hosts.Trust(kBig, 22, "ssh-ed25519", "SHA256:second");
         s.known_hosts.Save();
     }},
};

// 0: the save threw one of our errors with a message; 1: it did not throw;
// 2: something else was thrown.
int Outcome(const Save& save, Stores& stores, std::string& message) {
    try {
        save.run(stores);
        return 1;
    } catch (const util::Error& e) {
        message = util::CompleteText(e);
        return message.empty() ? 2 : 0;
    } catch (...) {
        return 2;
    }
}

std::map<std::string, std::string> DataFiles(const fs::path& data) {
    std::map<std::string, std::string> files;
    for (const char* name :
         {"settings.json", "connections.json", "secrets.json", "query_history_v2.json", "known_hosts.json"}) {
        files[name] = ReadFile(data / name);
    }
    return files;
}

// A 64 KiB tmpfs on a fresh folder, or nothing where mounting is not allowed.
class SmallFileSystem {
public:
    SmallFileSystem() {
        mounted_ =
            ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(dir_.Path().c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    fs::path Path() const { return dir_.Path(); }

    // Fills what is left, to the last byte.
    void Fill() const {
        const int fd = ::open((dir_.Path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void MakeReadOnly() const {
        ASSERT_EQ(::mount("tmpfs", dir_.Path().c_str(), "tmpfs",
                          MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k"),
                  0)
            << std::strerror(errno);
    }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// Runs every save against the folder after break_it() and checks the files.
void ExpectEverySaveFailsCleanly(const fs::path& data, const std::function<void()>& break_it, bool in_child,
                                 const char* expected_text) {
    TempDir keys;
    Stores stores(data, keys.Path());
    const auto before = DataFiles(data);
    break_it();
    for (const Save& save : kSaves) {
        SCOPED_TRACE(save.name);
        std::string message;
        int outcome = 0;
        if (in_child) {
            // The file-size limit: a write past it fails with EFBIG.
            outcome = dorvane::tests::RunInUnprivilegedChild([&] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{16 * 1024, 16 * 1024};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                return Outcome(save, stores, message);
            });
            if (outcome == dorvane::tests::kCannotDropRoot) {
                GTEST_SKIP() << "cannot drop root for the file-size limit";
            }
        } else {
            outcome = Outcome(save, stores, message);
        }
        EXPECT_EQ(outcome, 0) << (outcome == 1 ? "the save reported success" : "not one of our errors");
        if (!in_child) {
            EXPECT_NE(message.find(expected_text), std::string::npos) << message;
        }
        EXPECT_EQ(DataFiles(data), before);
    }
    // What the stores still hold reads back from the files as before.
    dorvane::core::connections::ConnectionStore reread(data / "connections.json", stores.secrets);
    reread.Load();
    ASSERT_EQ(reread.Items().size(), 1u);
    EXPECT_EQ(reread.Items()[0]->Name, "first");
}

} // namespace

TEST(DataFolderFaultsTest, AFullFileSystemFailsEverySaveAndKeepsThePreviousFiles) {
    SmallFileSystem small;
    if (small.Mounted()) {
        ExpectEverySaveFailsCleanly(
            small.Path(), [&] { small.Fill(); }, false, "No space left on device");
        return;
    }
    TempDir data;
    ::chmod(data.Path().c_str(), 0777);
    ExpectEverySaveFailsCleanly(
        data.Path(), [] {}, true, "");
}

TEST(DataFolderFaultsTest, AReadOnlyFileSystemFailsEverySaveAndKeepsThePreviousFiles) {
    SmallFileSystem small;
    if (small.Mounted()) {
        ExpectEverySaveFailsCleanly(
            small.Path(), [&] { small.MakeReadOnly(); }, false, "Read-only file system");
        return;
    }
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root without the right to mount: no folder is read-only to this process";
    }
    TempDir data;
    ExpectEverySaveFailsCleanly(
        data.Path(), [&] { ::chmod(data.Path().c_str(), 0500); }, false, "Permission denied");
    ::chmod(data.Path().c_str(), 0700);
}
