// Host keys, logins and isolation of the SSH tunnel against the private sshd
// servers of tests/servers/sshd.sh.

#include "tests/core/ssh/ssh_live_support.hpp"

#include "core/util/errors.hpp"

#include <csignal>
#include <sys/resource.h>

namespace util = dorvane::core::util;
using dorvane::core::ssh::HostKeyRejectedException;
using dorvane::core::ssh::HostKeyStatus;
using dorvane::core::ssh::SshException;
using dorvane::tests::ReadFile;
using dorvane::tests::WriteFile;
using namespace dorvane::tests::ssh;

namespace {

// Makes every file write of this process past a few bytes fail (EFBIG), as a
// full disk would; the tests run as root, so permissions cannot do it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

// Records every question and answers as told.
struct Asker {
    bool answer = false;
    std::vector<HostKeyPrompt> asked;
    std::function<void()> while_asked;
    void Install() {
        SshTunnel::PromptHostKey = [this](const HostKeyPrompt& p) {
            asked.push_back(p);
            if (while_asked) {
                while_asked();
            }
            return answer;
        };
    }
};

} // namespace

class SshHostKeyLiveTest : public SshLiveTest {};

TEST_F(SshHostKeyLiveTest, WithoutPromptAnUnknownKeyIsRefusedNamingItsFingerprint) {
    const std::string expected = HostFingerprint("host_ed25519");
    ASSERT_EQ(expected.rfind("SHA256:", 0), 0u) << expected;
    try {
        SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15);
        FAIL() << "opened";
    } catch (const HostKeyRejectedException& e) {
        EXPECT_EQ(std::string(e.what()), "SSH host key for 127.0.0.1:" + std::to_string(port_) +
                                             " was not trusted (" + expected + "). Connection aborted.");
    }
    EXPECT_FALSE(fs::exists(KnownHostsFile()));
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
}

TEST_F(SshHostKeyLiveTest, NoCredentialLeavesBeforeTheKeyIsTrusted) {
    // A key and a password, which sshd would log as tried: the answer "no"
    // must end the connect before either goes out.
    SshTunnelSettings s = KeySettings(port_);
    s.Password = "wrong";
    int client_port = 0;
    Asker no;
    no.while_asked = [&] {
        const auto ports = OwnConnectionsTo(port_);
        client_port = ports.empty() ? 0 : ports.front();
    };
    no.Install();
    EXPECT_THROW(SshTunnel::Open(s, "127.0.0.1", 1, 15), HostKeyRejectedException);
    ASSERT_EQ(no.asked.size(), 1u);
    ASSERT_NE(client_port, 0) << "no SSH connection while asking";
    EXPECT_FALSE(fs::exists(KnownHostsFile()));

    const fs::path log = server_dir_ / "sshd.log";
    const std::string from = "127.0.0.1 port " + std::to_string(client_port);
    ASSERT_TRUE(Eventually([&] {
        return ReadFile(log).find("Connection closed by " + from) != std::string::npos;
    })) << "sshd did not log the end of the connection from "
        << from;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(from + " ") != std::string::npos || line.ends_with(from)) {
            EXPECT_EQ(line.find("password"), std::string::npos) << line;
            EXPECT_EQ(line.find("publickey"), std::string::npos) << line;
        }
    }
}

TEST_F(SshHostKeyLiveTest, YesIsSavedAndTheNextConnectAsksNothing) {
    Asker yes{true, {}, {}};
    yes.Install();
    auto tunnel = SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15);
    ASSERT_EQ(yes.asked.size(), 1u);
    const HostKeyPrompt& p = yes.asked[0];
    EXPECT_EQ(p.Host, "127.0.0.1");
    EXPECT_EQ(p.Port, port_);
    EXPECT_EQ(p.KeyType, "ssh-ed25519");
    EXPECT_EQ(p.Fingerprint, HostFingerprint("host_ed25519"));
    EXPECT_EQ(p.Status, HostKeyStatus::Unknown);
    EXPECT_EQ(p.Existing, std::nullopt);
    tunnel->Dispose();

    const std::string saved = ReadFile(KnownHostsFile());
    EXPECT_NE(saved.find("\"Fingerprint\": \"" + HostFingerprint("host_ed25519") + "\""), std::string::npos)
        << saved;

    // In this process, and after a restart that reads the file again.
    SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15)->Dispose();
    dorvane::core::ssh::testing::ResetKnownHostsStore();
    SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15)->Dispose();
    EXPECT_EQ(yes.asked.size(), 1u);
    EXPECT_EQ(ReadFile(KnownHostsFile()), saved);
}

TEST_F(SshHostKeyLiveTest, AChangedKeyIsAskedAboutAndNoLeavesTheFileAsItWas) {
    const std::string ed = HostFingerprint("host_ed25519");
    const std::string rsa = HostFingerprint("host_rsa");
    // Another ed25519 key as if the server had been given a new one.
    const std::string old_ed = KeygenFingerprint(keys_ / "user_ed25519_enc.pub");
    const struct {
        const char* name;
        std::string recorded_type;
        std::string recorded_fingerprint;
        std::string existing;
    } cases[] = {
        {"same type, other key", "ssh-ed25519", old_ed, old_ed},
        // An RSA key is offered first, but the ed25519-only server still
        // shows its key: a question, not a failed key exchange.
        {"other type", "ssh-rsa", rsa, "ssh-rsa " + rsa},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorvane::core::ssh::testing::ResetKnownHostsStore();
        fs::remove(KnownHostsFile());
        TrustInFile({{port_, c.recorded_type, c.recorded_fingerprint}});
        const std::string before = ReadFile(KnownHostsFile());

        Asker no;
        no.Install();
        EXPECT_THROW(SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15), HostKeyRejectedException);
        ASSERT_EQ(no.asked.size(), 1u);
        EXPECT_EQ(no.asked[0].Status, HostKeyStatus::Changed);
        EXPECT_EQ(no.asked[0].KeyType, "ssh-ed25519");
        EXPECT_EQ(no.asked[0].Fingerprint, ed);
        EXPECT_EQ(no.asked[0].Existing, c.existing);
        EXPECT_EQ(ReadFile(KnownHostsFile()), before);

        // Accepting replaces the old record: one entry, the new key.
        Asker yes{true, {}, {}};
        yes.Install();
        SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15)->Dispose();
        dorvane::core::ssh::KnownHostsStore reread(KnownHostsFile());
        reread.Load();
        ASSERT_EQ(reread.Entries().size(), 1u);
        EXPECT_EQ(reread.Entries()[0].KeyType, "ssh-ed25519");
        EXPECT_EQ(reread.Entries()[0].Fingerprint, ed);
    }
}

TEST_F(SshHostKeyLiveTest, ATrustedRsaKeyOfATwoKeyServerIsNotQuestioned) {
    TrustInFile({{port2_, "ssh-rsa", HostFingerprint("host_rsa")}});
    Asker no;
    no.Install();
    SshTunnel::Open(KeySettings(port2_), "127.0.0.1", 1, 15)->Dispose();
    EXPECT_TRUE(no.asked.empty());
}

TEST_F(SshHostKeyLiveTest, ACorruptKnownHostsFileRefusesEveryConnect) {
    WriteFile(KnownHostsFile(), "[{\"Host\": \"127.0.0.1\", ");
    Asker yes{true, {}, {}};
    yes.Install();
    EXPECT_THROW(SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15), util::JsonError);
    EXPECT_TRUE(yes.asked.empty());
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
    // Repaired, it is read by the next connect.
    fs::remove(KnownHostsFile());
    SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15)->Dispose();
    EXPECT_EQ(yes.asked.size(), 1u);
}

TEST_F(SshHostKeyLiveTest, AFailedSaveAfterYesFailsTheConnect) {
    Asker yes{true, {}, {}};
    yes.Install();
    {
        const FileSizeLimit full_disk(8);
        EXPECT_THROW(SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15), util::Error);
    }
    EXPECT_EQ(yes.asked.size(), 1u);
    EXPECT_FALSE(fs::exists(KnownHostsFile()));
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
}

TEST_F(SshHostKeyLiveTest, TheUsersSshFilesAreNotRead) {
    // A config that would break every connect and a known_hosts file that
    // would make the two-key server show its ed25519 key instead of the
    // trusted RSA one.
    const fs::path dot_ssh = data_.Path() / "dot-ssh";
    WriteFile(dot_ssh / "config", "Host *\n  ProxyCommand /bin/false\n  Port 1\n  User nobody\n");
    WriteFile(dot_ssh / "known_hosts",
              "[127.0.0.1]:" + std::to_string(port2_) + " " + ReadFile(keys_ / "host_ed25519.pub"));
    dorvane::core::ssh::testing::SetSshDir(dot_ssh);
    TrustInFile({{port2_, "ssh-rsa", HostFingerprint("host_rsa")}});
    Asker no;
    no.Install();
    SshTunnel::Open(KeySettings(port2_), "127.0.0.1", 1, 15)->Dispose();
    EXPECT_TRUE(no.asked.empty());
}

class SshLoginLiveTest : public SshLiveTest {};

TEST_F(SshLoginLiveTest, PasswordAndKeysLogIn) {
    TrustTestServers();
    const struct {
        const char* name;
        std::optional<std::string> key;
        std::optional<std::string> passphrase;
        std::optional<std::string> password;
    } cases[] = {
        {"password", std::nullopt, std::nullopt, password_},
        {"encrypted ed25519 key", "user_ed25519_enc", passphrase_, std::nullopt},
        {"RSA PEM key", "user_rsa_pem", std::nullopt, std::nullopt},
        {"RSA PEM key, passphrase not needed", "user_rsa_pem", "unused", std::nullopt},
        {"key first, then password", "user_rsa_pem", std::nullopt, "wrong password is never tried"},
        {"unauthorised key, then password", "user_ecdsa", std::nullopt, password_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SshTunnelSettings s = PasswordSettings(port_);
        s.Password = c.password;
        if (c.key) {
            s.PrivateKeyPath = (keys_ / *c.key).string();
        }
        s.Passphrase = c.passphrase;
        auto tunnel = SshTunnel::Open(s, "127.0.0.1", port_, 15);
        EXPECT_EQ(SshBannerOn(tunnel->LocalPort()).rfind("SSH-2.0-", 0), 0u);
        tunnel->Dispose();
    }
}

TEST_F(SshLoginLiveTest, RefusedLoginsAndUnusableKeys) {
    TrustTestServers();
    const std::string key_message =
        "Could not load private key file (wrong passphrase or unsupported format): ";
    const std::string enc = (keys_ / "user_ed25519_enc").string();
    const struct {
        const char* name;
        std::optional<std::string> key;
        std::optional<std::string> passphrase;
        std::optional<std::string> password;
        std::string message; // the whole text, or its start for a refused login
        bool connects;
    } cases[] = {
        {"wrong passphrase", enc, "wrong", password_, key_message + enc, false},
        // libssh must not ask on the terminal for the missing passphrase.
        {"encrypted key without passphrase", enc, std::nullopt, std::nullopt, key_message + enc, false},
        {"a public key is no private key", enc + ".pub", std::nullopt, std::nullopt,
         key_message + enc + ".pub", false},
        {"wrong password", std::nullopt, std::nullopt, "wrong",
         "SSH authentication failed for " + user_ + "@127.0.0.1:" + std::to_string(port_) + " (", true},
        {"unauthorised key alone", (keys_ / "user_ecdsa").string(), std::nullopt, std::nullopt,
         "SSH authentication failed for " + user_ + "@127.0.0.1:" + std::to_string(port_) + " (", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorvane::core::ssh::testing::ResetKnownHostsStore();
        // A key that cannot be loaded fails before the server is even
        // reached, so the host key is never looked at.
        fs::remove(KnownHostsFile());
        if (c.connects) {
            TrustTestServers();
        }
        Asker no;
        no.Install();
        SshTunnelSettings s = PasswordSettings(port_);
        s.PrivateKeyPath = c.key;
        s.Passphrase = c.passphrase;
        s.Password = c.password;
        try {
            SshTunnel::Open(s, "127.0.0.1", 1, 15);
            ADD_FAILURE() << "opened";
        } catch (const SshException& e) {
            if (c.connects) {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            } else {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        EXPECT_TRUE(no.asked.empty());
        EXPECT_TRUE(OwnConnectionsTo(port_).empty());
    }
}
