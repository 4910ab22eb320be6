// Passwords never leave the secret store in the clear: not in an error of a
// failed login (PostgreSQL, MariaDB, SSH password and key passphrase), not
// in a log line, and not in any file of the data folder (the secrets file
// holds them sealed). The passwords carry the characters that connection
// strings and messages quote, so that a quoted copy would show too.
#include "core/connections/connection_store.hpp"
#include "core/data/db_session.hpp"
#include "core/logging/app_log.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/core/ssh/ssh_live_support.hpp"

#include <fstream>

namespace fs = std::filesystem;
namespace live = dorvane::tests::live;
namespace util = dorvane::core::util;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::ProfilePtr;
using dorvane::core::data::DbSession;

namespace {

const std::string kWrong = "Wr0ng;pw='x\"{}=%s";
const std::string kWrongSsh = "SshWr0ng;pw='y\"";
const std::string kWrongPhrase = "PhraseWr0ng'z\"";

// Every file under the folder whose bytes hold the text.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() &&
            dorvane::tests::ReadFile(entry.path()).find(text) != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

} // namespace

class PasswordExposureLiveTest : public dorvane::tests::ssh::SshLiveTest {
protected:
    void SetUp() override {
        SshLiveTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        TrustTestServers();
        dorvane::core::logging::AppLog::Initialize(Root(), dorvane::core::logging::LogLevel::Trace);
    }
    void TearDown() override {
        // Later tests of the binary log nowhere again.
        dorvane::core::logging::AppLog::Initialize(scratch_.Path(),
                                                   dorvane::core::logging::LogLevel::Critical);
        SshLiveTest::TearDown();
    }
    static fs::path Root() { return dorvane::core::persistence::AppDataPaths::Root(); }

    ProfilePtr Tunnelled(ProfilePtr p, bool with_key) const {
        p->Host = "127.0.0.1";
        p->Ssh->Enabled = true;
        p->Ssh->Host = "127.0.0.1";
        p->Ssh->Port = port_;
        p->Ssh->User = user_;
        if (with_key) {
            p->Ssh->PrivateKeyPath = (keys_ / "user_ed25519_enc").string();
        }
        return p;
    }

    dorvane::tests::TempDir scratch_;
};

TEST_F(PasswordExposureLiveTest, FailedLoginsNameNoPasswordInTheirErrorsOrTheLog) {
    const auto secrets = [](std::optional<std::string> db, std::optional<std::string> ssh,
                            std::optional<std::string> phrase) {
        ConnectionSecrets s;
        s.Password = std::move(db);
        s.SshPassword = std::move(ssh);
        s.SshPassphrase = std::move(phrase);
        return s;
    };
    const struct {
        const char* name;
        ProfilePtr profile;
        ConnectionSecrets secrets;
        // What the error must say instead.
        const char* says;
    } cases[] = {
        {"PostgreSQL", live::PostgresProfile(), secrets(kWrong, {}, {}), "password authentication failed"},
        {"MariaDB", live::MariaDbProfile(), secrets(kWrong, {}, {}), "Access denied"},
        {"PostgreSQL through SSH", Tunnelled(live::PostgresProfile(), false), secrets(kWrong, password_, {}),
         "password authentication failed"},
        {"SSH password", Tunnelled(live::PostgresProfile(), false), secrets(kWrong, kWrongSsh, {}),
         "SSH authentication failed"},
        {"SSH key passphrase", Tunnelled(live::PostgresProfile(), true), secrets(kWrong, {}, kWrongPhrase),
         "wrong passphrase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        try {
            DbSession::OpenAsync(c.profile, c.secrets, {});
            ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {
            text = util::CompleteText(e);
        }
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        for (const std::string* secret : {&kWrong, &kWrongSsh, &kWrongPhrase}) {
            EXPECT_EQ(text.find(*secret), std::string::npos) << text;
            EXPECT_EQ(text.find(secret->substr(0, 8)), std::string::npos) << text;
        }
        EXPECT_TRUE(dorvane::tests::ssh::OwnConnectionsTo(port_).empty());
    }
    // A session that did log in through the tunnel, with the real passwords.
    const std::string real = *live::PostgresSecrets().Password;
    auto session =
        DbSession::OpenAsync(Tunnelled(live::PostgresProfile(), false), secrets(real, password_, {}), {});
    EXPECT_EQ(live::Scalar(*session->Connection(), "SELECT 1").ToString(), "1");
    session->Dispose();

    EXPECT_FALSE(FilesHolding(Root() / "logs", "SSH tunnel").empty()) << "the tunnel logged nothing";
    for (const std::string& secret : {kWrong, kWrongSsh, kWrongPhrase, real, password_, passphrase_}) {
        EXPECT_EQ(FilesHolding(Root(), secret), std::vector<std::string>{}) << secret;
    }
}

TEST_F(PasswordExposureLiveTest, SavedPasswordsReachOnlyTheSecretsFileAndOnlySealed) {
    auto store_secrets = std::make_shared<dorvane::core::secrets::KeyFileSecretStore>(
        Root() / "secrets.json", scratch_.Path() / "keys" / "master.key");
    dorvane::core::connections::ConnectionStore store(Root() / "connections.json", store_secrets);
    auto profile = Tunnelled(live::PostgresProfile(), true);
    profile->Name = "saved";
    profile->SavePassword = true;
    ConnectionSecrets s;
    s.Password = live::PostgresSecrets().Password;
    s.SshPassword = password_;
    s.SshPassphrase = passphrase_;
    store.Upsert(profile, s);
    EXPECT_EQ(store.GetSecrets(*profile->Id), s);
    // The connection test of the saved profile, as the editor runs it.
    EXPECT_TRUE(DbSession::TestAsync(profile, store.GetSecrets(*profile->Id), {}).has_value());
    store.Save();

    ASSERT_TRUE(fs::exists(Root() / "secrets.json"));
    for (const std::string& secret : {*s.Password, *s.SshPassword, *s.SshPassphrase}) {
        EXPECT_EQ(FilesHolding(Root(), secret), std::vector<std::string>{}) << secret;
    }
}
