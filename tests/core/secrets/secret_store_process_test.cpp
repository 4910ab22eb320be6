// A password saved through the connection store comes back in a second
// process, and no file of the data folder holds it in the clear. The keyring
// case of the same test is in secret_service_keyring_test.cpp.
#include "core/connections/connection_store.hpp"
#include "core/json/core_json_context.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "tests/core/secrets/probe_process.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::ConnectionStore;
using dorvane::core::secrets::KeyFileSecretStore;
using dorvane::tests::Lines;
using dorvane::tests::ReadFile;
using dorvane::tests::RunProcess;
using dorvane::tests::TempDir;
namespace json = dorvane::core::json;

TEST(SecretStoreProcessTest, KeyFileCaseSecondProcessReadsThePasswordBack) {
    TempDir dir;
    const auto config = dir / "config";
    const auto data = dir / "data";
    const auto root = config / "Dorvane";
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "run"); // a runtime folder without a bus socket
    // No session bus and no display: the default store is the key file's.
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + (dir / "home").string(),
        "XDG_CONFIG_HOME=" + config.string(),
        "XDG_DATA_HOME=" + data.string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
    };

    const std::string password = "Pw-7f3a-db-password";
    const std::string ssh_password = "Pw-91c2-ssh-password";
    const std::string passphrase = "Pw-04be-key-passphrase";
    {
        auto secrets =
            std::make_shared<KeyFileSecretStore>(root / "secrets.json", data / "dorvane-keys/master.key");
        ConnectionStore store(root / "connections.json", secrets);
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Id = "0123456789abcdef0123456789abcdef";
        profile->Host = "db.example";
        profile->User = "admin";
        store.Upsert(profile, ConnectionSecrets{password, ssh_password, passphrase});
    }

    const auto map = json::CoreJsonContext::Default()
                         .DictionaryStringString.Deserialize(ReadFile(root / "secrets.json"))
                         .value();
    ASSERT_EQ(map.size(), 3u);
    const std::regex base64("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$");
    for (const auto& [key, value] : map) {
        ASSERT_TRUE(value) << key;
        EXPECT_TRUE(std::regex_match(*value, base64)) << key << ": " << *value;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            const std::string bytes = ReadFile(entry.path());
            for (const auto& secret : {password, ssh_password, passphrase}) {
                EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds " << secret;
            }
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat((data / "dorvane-keys/master.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto read = RunProcess({DORVANE_SECRET_PROBE, "read", "0123456789abcdef0123456789abcdef"}, env);
    EXPECT_EQ(read.ExitCode, 0) << read.Out;
    EXPECT_EQ(Lines(read.Out), (std::vector<std::string>{"Local key file", "password=" + password}));

    // And back: what the second process saves opens here with the same key.
    const auto save = RunProcess({DORVANE_SECRET_PROBE, "save", "fedcba9876543210fedcba9876543210"}, env,
                                 "Pw-from-the-probe");
    EXPECT_EQ(save.ExitCode, 0) << save.Out;
    auto secrets =
        std::make_shared<KeyFileSecretStore>(root / "secrets.json", data / "dorvane-keys/master.key");
    ConnectionStore store(root / "connections.json", secrets);
    store.Load();
    EXPECT_EQ(store.Items().size(), 2u);
    EXPECT_EQ(store.GetSecrets("fedcba9876543210fedcba9876543210").Password, "Pw-from-the-probe");
    EXPECT_EQ(store.GetSecrets("0123456789abcdef0123456789abcdef").SshPassphrase, passphrase);
}
