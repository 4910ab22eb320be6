// Sessions that run through the program's SSH tunnel, against the private
// sshd of tests/servers/sshd.sh.

#include "core/data/db_session.hpp"
#include "core/data/ssh_tunnel_seam.hpp"
#include "tests/core/ssh/ssh_live_support.hpp"

#include "core/util/errors.hpp"

namespace util = dorvane::core::util;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::core::data::DbSession;
using dorvane::core::data::ISshTunnel;
using dorvane::core::data::OpenDefaultSshTunnel;
using dorvane::core::data::SetSshTunnelOpener;
using dorvane::core::ssh::HostKeyRejectedException;
using dorvane::tests::ReadFile;
using dorvane::tests::RequireEnv;
using namespace dorvane::tests::ssh;

namespace {

// A PostgreSQL profile whose SSH part logs in with the encrypted key.
std::shared_ptr<ConnectionProfile> TunnelledProfile(int ssh_port, const std::string& user,
                                                    const fs::path& keys) {
    auto p = std::make_shared<ConnectionProfile>();
    p->Kind = DbKind::PostgreSql;
    p->Host = "";
    p->Port = 0;
    p->User = "postgres";
    p->Ssh->Enabled = true;
    p->Ssh->Host = "127.0.0.1";
    p->Ssh->Port = ssh_port;
    p->Ssh->User = user;
    p->Ssh->PrivateKeyPath = (keys / "user_ed25519_enc").string();
    return p;
}

} // namespace

class DbSessionSshLiveTest : public SshLiveTest {
protected:
    // The default opener goes back before the base teardown, because the opener installed by the
    // second test captures that test's locals by reference and must not outlive it.
    void TearDown() override {
        SetSshTunnelOpener(nullptr);
        SshLiveTest::TearDown();
    }

    // The database password is deliberately wrong; a test that needs a real login overwrites it
    // from the environment. The passphrase unlocks the encrypted key that the profile names.
    ConnectionSecrets Secrets() const {
        ConnectionSecrets s;
        s.Password = "not the database password";
        s.SshPassphrase = passphrase_;
        return s;
    }
};

TEST_F(DbSessionSshLiveTest, TheSessionOpensTheProgramsTunnelAndPassesItsErrorsOn) {
    // Nothing trusted and no one to ask: the tunnel's own refusal, unchanged.
    const auto profile = TunnelledProfile(port_, user_, keys_);
    // No trust is set up and no prompt is installed, so the host key must be refused. The check
    // looks for the server key's fingerprint in the message the tunnel layer produced.
    try {
        DbSession::OpenAsync(profile, Secrets(), {});
        FAIL() << "opened";
    } catch (const HostKeyRejectedException& e) {
        EXPECT_NE(std::string(e.what()).find(HostFingerprint("host_ed25519")), std::string::npos) << e.what();
    }
    // An empty list shows that the refused SSH connection was closed rather than left open.
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
}

TEST_F(DbSessionSshLiveTest, AFailedConnectionAfterTheTunnelLeavesNoTunnelRunning) {
    TrustTestServers();
    std::string remote_host;
    int remote_port = 0;
    int timeout = 0;
    int local_port = 0;
    // The opener wraps the default one. It records what the session asked for and opens the real
    // tunnel. It then checks that exactly one connection to sshd exists, so the later empty check
    // proves that the session closed it.
    SetSshTunnelOpener([&](const dorvane::core::ssh::SshTunnelSettings& settings, const std::string& host,
                           int port, int seconds) -> std::unique_ptr<ISshTunnel> {
        remote_host = host;
        remote_port = port;
        timeout = seconds;
        auto tunnel = OpenDefaultSshTunnel(settings, host, port, seconds);
        local_port = tunnel->LocalPort();
        EXPECT_EQ(OwnConnectionsTo(port_).size(), 1u);
        return tunnel;
    });
    // The engine's default port on the SSH server's side has no server (the
    // test PostgreSQL listens elsewhere), so the engine connection fails
    // after the tunnel is up.
    EXPECT_THROW(DbSession::OpenAsync(TunnelledProfile(port_, user_, keys_), Secrets(), {}), util::Error);
    EXPECT_EQ(remote_host, "127.0.0.1");
    // This is PostgreSQL's well-known default port, used because the profile's Port is 0.
    EXPECT_EQ(remote_port, 5432);
    EXPECT_EQ(timeout, 15);
    ASSERT_GT(local_port, 0) << "the tunnel was not opened";
    // Connecting to the tunnel's former local port has to fail. If it does connect, the descriptor
    // is closed so that it does not leak into later tests.
    const int fd = ConnectLoopback(local_port);
    EXPECT_LT(fd, 0) << "the tunnel still listens";
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
}

TEST_F(DbSessionSshLiveTest, AChangedHostKeyOpensNothingWithoutTheUsersYes) {
    // Another key recorded for the server, as if its key had been replaced.
    TrustInFile({{port_, "ssh-ed25519", KeygenFingerprint(keys_ / "user_rsa_pem.pub")}});
    // This snapshot lets each case prove that a refusal writes nothing to the known-hosts file.
    const std::string before = ReadFile(KnownHostsFile());
    const struct {
        const char* name;
        std::function<bool(const dorvane::core::ssh::HostKeyPrompt&)> prompt;
    } cases[] = {
        {"no one to ask", nullptr},
        {"the user says no", [](const auto&) { return false; }},
        {"the question fails",
         [](const auto&) -> bool { throw util::InvalidOperationError("no window to ask in"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset store rather than whatever the previous case left in it.
        dorvane::core::ssh::testing::ResetKnownHostsStore();
        SshTunnel::PromptHostKey = c.prompt;
        auto profile = TunnelledProfile(port_, user_, keys_);
        // The real test PostgreSQL port and password are used, so the only thing that can stop the
        // open is the host key.
        profile->Port = std::atoi(RequireEnv("DORVANE_TEST_PG_PORT").c_str());
        ConnectionSecrets secrets = Secrets();
        secrets.Password = RequireEnv("DORVANE_TEST_PG_PASSWORD");
        EXPECT_THROW(DbSession::OpenAsync(profile, secrets, {}), util::Error);
        EXPECT_EQ(ReadFile(KnownHostsFile()), before);
        EXPECT_TRUE(OwnConnectionsTo(port_).empty());
    }
    // The same profile opens once the user says yes, and the new key is kept.
    dorvane::core::ssh::testing::ResetKnownHostsStore();
    SshTunnel::PromptHostKey = [](const auto&) { return true; };
    auto profile = TunnelledProfile(port_, user_, keys_);
    profile->Port = std::atoi(RequireEnv("DORVANE_TEST_PG_PORT").c_str());
    ConnectionSecrets secrets = Secrets();
    secrets.Password = RequireEnv("DORVANE_TEST_PG_PASSWORD");
    auto session = DbSession::OpenAsync(profile, secrets, {});
    EXPECT_TRUE(session->ServerVersion().has_value());
    session->Dispose();
    // The first seven characters of the fingerprint text are dropped, and the rest is looked for
    // in the file, which shows the accepted key was written.
    EXPECT_NE(ReadFile(KnownHostsFile()).find(HostFingerprint("host_ed25519").substr(7)), std::string::npos);
}
