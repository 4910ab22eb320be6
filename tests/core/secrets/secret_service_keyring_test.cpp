// The desktop keyring's store against a real gnome-keyring. Every test runs
// inside tests/servers/keyring.sh (a private session bus and an unlocked
// keyring in a fresh HOME); CTest starts them that way.
#include "core/connections/connection_store.hpp"
#include "core/json/core_json_context.hpp"
#include "core/secrets/key_file.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/secrets/secret_service_secret_store.hpp"
#include "core/secrets/secret_store_factory.hpp"
#include "tests/core/secrets/probe_process.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sodium.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::ConnectionStore;
using dorvane::core::secrets::KeyFileSecretStore;
using dorvane::core::secrets::SecretServiceSecretStore;
using dorvane::core::secrets::SecretStoreFactory;
using dorvane::tests::Lines;
using dorvane::tests::ReadFile;
using dorvane::tests::RunProcess;
using dorvane::tests::TempDir;
namespace json = dorvane::core::json;

namespace {

const std::string kKeyring = std::string(DORVANE_SOURCE_DIR) + "/tests/servers/keyring.sh";

class SecretServiceKeyringTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            FAIL() << "no session bus: run this binary through tests/servers/keyring.sh (ctest does)";
        }
        // The data folder and the key-file folder of this process and of the probes it starts.
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    std::filesystem::path Root() const { return dir_ / "config" / "Dorvane"; }
    TempDir dir_;
};

// The master-key items in the keyring of the given HOME, counted by
// secret-tool in a session of its own.
int MasterKeyItems(const std::filesystem::path& home) {
    const auto r =
        RunProcess({kKeyring, "/usr/bin/secret-tool", "search", "--all", "purpose", "secrets-master-key"},
                   std::vector<std::string>{"PATH=/usr/bin:/bin", "DORVANE_KEYRING_HOME=" + home.string()});
    const auto lines = Lines(r.Out);
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[/"); }));
}

std::uint8_t VersionByte(const std::string& base64) {
    std::vector<std::uint8_t> bytes(base64.size());
    std::size_t length = 0;
    sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    return length > 0 ? bytes[0] : 0;
}

} // namespace

TEST_F(SecretServiceKeyringTest, SecondProcessReadsThePasswordBack) {
    const std::string password = "Pw-5d1e-keyring-password";
    const std::string id = "00112233445566778899aabbccddeeff";
    {
        const auto secrets = SecretStoreFactory::CreateDefault();
        EXPECT_EQ(secrets->BackendName(), "Linux Secret Service");
        const auto store = ConnectionStore::OpenDefault(secrets);
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Id = id;
        store->Upsert(profile, ConnectionSecrets{password, std::nullopt, std::nullopt});
    }
    const auto map = json::CoreJsonContext::Default()
                         .DictionaryStringString.Deserialize(ReadFile(Root() / "secrets.json"))
                         .value();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(VersionByte(map.begin()->second.value()), 0x01) << "sealed with the keyring's key";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "dorvane-keys"))
        << "no key file next to the keyring";

    const auto read = RunProcess({DORVANE_SECRET_PROBE, "read", id});
    EXPECT_EQ(read.ExitCode, 0) << read.Out;
    EXPECT_EQ(Lines(read.Out), (std::vector<std::string>{"Linux Secret Service", "password=" + password}));

    // Another build text opens nothing, with the very same keyring key.
    SecretServiceSecretStore other_build(Root() / "secrets.json",
                                         dorvane::core::secrets::KeyFile::DefaultPath(),
                                         "Another/build/text/000000001");
    EXPECT_FALSE(other_build.Get("conn/" + id + "/password"));
}

TEST_F(SecretServiceKeyringTest, ValuesSealedWithTheKeyFileStillOpen) {
    // Written while no keyring answered; read once it does.
    const auto key_file = dir_ / "data" / "dorvane-keys" / "master.key";
    KeyFileSecretStore(Root() / "secrets.json", key_file).Set("from-key-file", "v1");
    SecretServiceSecretStore keyring(Root() / "secrets.json", key_file);
    EXPECT_EQ(keyring.Get("from-key-file"), "v1");
    keyring.Set("from-keyring", "v2");
    // Without the keyring its values stay closed, and the key file's still open.
    KeyFileSecretStore without(Root() / "secrets.json", key_file);
    EXPECT_FALSE(without.Get("from-keyring"));
    EXPECT_EQ(without.Get("from-key-file"), "v1");
}

TEST_F(SecretServiceKeyringTest, ALockedKeyringGetsNoSecondKey) {
    // Three sessions over one HOME: unlocked, locked, unlocked again.
    const auto home = dir_ / "home";
    std::filesystem::create_directories(home);
    const auto run = [&](bool locked, const std::string& command, const std::string& id,
                         const std::string& input = {}) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DORVANE_KEYRING_HOME=" + home.string()};
        if (locked) {
            env.emplace_back("DORVANE_KEYRING_LOCKED=1");
        }
        return RunProcess({kKeyring, DORVANE_SECRET_PROBE, command, id}, env, input);
    };

    const auto first = run(false, "save", "a1", "Pw-first");
    ASSERT_EQ(first.ExitCode, 0) << first.Out;
    EXPECT_EQ(Lines(first.Out), std::vector<std::string>{"Linux Secret Service"});

    const auto locked_read = run(true, "read", "a1");
    EXPECT_EQ(locked_read.ExitCode, 0) << locked_read.Out;
    EXPECT_EQ(Lines(locked_read.Out), (std::vector<std::string>{"Linux Secret Service", "absent"}));

    const auto locked_save = run(true, "save", "a2", "Pw-second");
    EXPECT_EQ(locked_save.ExitCode, 1) << locked_save.Out;
    EXPECT_NE(locked_save.Out.find("keyring is locked"), std::string::npos) << locked_save.Out;
    EXPECT_EQ(locked_save.Out.find("Pw-second"), std::string::npos) << "a secret in an error text";

    const auto again = run(false, "read", "a1");
    EXPECT_EQ(Lines(again.Out), (std::vector<std::string>{"Linux Secret Service", "password=Pw-first"}));
    EXPECT_EQ(MasterKeyItems(home), 1);

    // A keyring without a default collection makes no key either.
    const auto fresh = dir_ / "fresh-home";
    std::filesystem::create_directories(fresh);
    const auto none =
        RunProcess({kKeyring, DORVANE_SECRET_PROBE, "save", "b1"},
                   std::vector<std::string>{"PATH=/usr/bin:/bin", "DORVANE_KEYRING_HOME=" + fresh.string(),
                                            "DORVANE_KEYRING_LOCKED=1"},
                   "Pw-third");
    EXPECT_EQ(none.ExitCode, 1) << none.Out;
    EXPECT_NE(none.Out.find("no default keyring"), std::string::npos) << none.Out;
}
