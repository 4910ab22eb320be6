// The tunnel's loopback forward against the private sshd, PostgreSQL and
// MariaDB servers: ports, traffic, failures and disposal.

#include "tests/core/ssh/ssh_live_support.hpp"

#include "core/util/errors.hpp"

#include <fstream>
#include <sys/resource.h>

namespace util = dorvane::core::util;
using dorvane::core::ssh::SshException;
using dorvane::tests::RequireEnv;
using namespace dorvane::tests::ssh;

namespace {

// Sets an environment variable for the client programs the test starts, so
// that no password shows on a command line.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

bool Refused(int port) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return true;
}

// True when the peer closed the connection (read gives 0 or an error).
bool ClosedByPeer(int fd) {
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

} // namespace

// Forwards that lead back to the second test sshd, whose banner shows that
// bytes cross; it then waits for a client that says nothing.
class SshForwardLiveTest : public SshLiveTest {
protected:
    void SetUp() override {
        SshLiveTest::SetUp();
        if (!HasFatalFailure()) {
            TrustTestServers();
        }
    }
};

// Real database clients through the tunnel.
class SshDatabaseForwardLiveTest : public SshLiveTest {
protected:
    void SetUp() override {
        SshLiveTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        pg_port_ = std::atoi(RequireEnv("DORVANE_TEST_PG_PORT").c_str());
        pg_user_ = RequireEnv("DORVANE_TEST_PG_USER");
        pg_password_ = RequireEnv("DORVANE_TEST_PG_PASSWORD");
        maria_port_ = std::atoi(RequireEnv("DORVANE_TEST_MARIADB_PORT").c_str());
        maria_user_ = RequireEnv("DORVANE_TEST_MARIADB_USER");
        maria_password_ = RequireEnv("DORVANE_TEST_MARIADB_PASSWORD");
        if (HasFailure()) {
            FAIL() << "the database test servers are not running";
        }
        TrustTestServers();
    }

    // psql through 127.0.0.1:local_port; its trimmed output.
    CommandResult Psql(int local_port, const std::string& args) const {
        ScopedEnv pw("PGPASSWORD", pg_password_);
        return RunCommand("/usr/lib/postgresql/15/bin/psql -h 127.0.0.1 -p " + std::to_string(local_port) +
                          " -U " + pg_user_ + " -d postgres -qAt -v ON_ERROR_STOP=1 " + args);
    }

    int pg_port_ = 0;
    std::string pg_user_;
    std::string pg_password_;
    int maria_port_ = 0;
    std::string maria_user_;
    std::string maria_password_;
};

TEST_F(SshForwardLiveTest, FreeAndFixedLocalPortsForward) {
    // Port 0: the system picks one; a blank remote host is 127.0.0.1 as
    // the SSH server sees it.
    auto any = SshTunnel::Open(KeySettings(port_), "  ", port2_, 15);
    EXPECT_GT(any->LocalPort(), 0);
    EXPECT_EQ(any->RemoteHost(), "127.0.0.1");
    EXPECT_EQ(any->RemotePort(), port2_);
    EXPECT_EQ(SshBannerOn(any->LocalPort()).rfind("SSH-2.0-", 0), 0u);

    // A fixed port is listened on as given.
    SshTunnelSettings s = KeySettings(port_);
    s.LocalPort = SshTunnel::GetFreePort();
    auto fixed = SshTunnel::Open(s, "127.0.0.1", port2_, 15);
    EXPECT_EQ(fixed->LocalPort(), s.LocalPort);
    EXPECT_EQ(SshBannerOn(s.LocalPort).rfind("SSH-2.0-", 0), 0u);
}

TEST_F(SshDatabaseForwardLiveTest, DatabaseClientsWorkThroughTheTunnel) {
    auto pg = SshTunnel::Open(KeySettings(port_), "", pg_port_, 15);
    const CommandResult r = Psql(pg->LocalPort(), "-c 'select 6 * 7'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "42\n");

    SshTunnelSettings s = KeySettings(port_);
    s.LocalPort = SshTunnel::GetFreePort();
    auto maria = SshTunnel::Open(s, "127.0.0.1", maria_port_, 15);
    ScopedEnv pw("MYSQL_PWD", maria_password_);
    const CommandResult m =
        RunCommand("mariadb --no-defaults -h 127.0.0.1 -P " + std::to_string(s.LocalPort) + " -u " +
                   maria_user_ + " -N -B -e 'select 6 * 7'");
    EXPECT_EQ(m.status, 0) << m.output;
    EXPECT_EQ(m.output, "42\n");
}

TEST_F(SshDatabaseForwardLiveTest, ManyConnectionsAndLargeTransfersInBothDirections) {
    auto tunnel = SshTunnel::Open(KeySettings(port_), "127.0.0.1", pg_port_, 15);
    // Several megabytes each way, on connections that run at once, are more
    // than any channel window: the forward must wait for the slow side
    // without losing or reordering bytes.
    const fs::path script = data_.Path() / "big.sql";
    {
        std::ofstream out(script);
        out << "select length('" << std::string(3'000'000, 'q') << "') + 0;\n";
    }
    std::vector<CommandResult> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            if (i % 3 == 0) {
                results[i] = Psql(tunnel->LocalPort(), "-c \"select md5(repeat('abc', 1000000))\"");
            } else if (i % 3 == 1) {
                results[i] = Psql(tunnel->LocalPort(), "-c \"select repeat('z', 4000000)\" | wc -c");
            } else {
                results[i] = Psql(tunnel->LocalPort(), "-f '" + script.string() + "'");
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::string md5 =
        RunCommand("head -c 3000000 /dev/zero | tr '\\0' x | sed 's/x/abc/g' | head -c 0; "
                   "printf 'abc%.0s' $(seq 1000000) | md5sum | cut -d' ' -f1")
            .output;
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 3 == 0) {
            EXPECT_EQ(results[i].output, md5);
        } else if (i % 3 == 1) {
            EXPECT_EQ(results[i].output, "4000001\n"); // the text and psql's line feed
        } else {
            EXPECT_EQ(results[i].output, "3000000\n");
        }
    }
}

TEST_F(SshForwardLiveTest, AnIdleForwardDoesNotSpin) {
    auto tunnel = SshTunnel::Open(KeySettings(port_), "127.0.0.1", port2_, 15);
    // The server has sent its banner and waits for the client: nothing
    // moves, and the forwarder must sleep instead of polling in a loop.
    const int fd = ConnectLoopback(tunnel->LocalPort());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadSshBanner(fd).rfind("SSH-2.0-", 0), 0u);
    auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const auto before = cpu();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpu() - before, std::chrono::milliseconds(500));
    ::close(fd);
}

TEST_F(SshForwardLiveTest, ARefusedTargetClosesOnlyThatConnection) {
    // Nothing listens on port 1 of the SSH server's side.
    auto tunnel = SshTunnel::Open(KeySettings(port_), "127.0.0.1", 1, 15);
    const int fd = ConnectLoopback(tunnel->LocalPort());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ClosedByPeer(fd));
    ::close(fd);
    // The tunnel itself is still up and accepts the next connection.
    const int again = ConnectLoopback(tunnel->LocalPort());
    ASSERT_GE(again, 0);
    EXPECT_TRUE(ClosedByPeer(again));
    ::close(again);
    EXPECT_EQ(OwnConnectionsTo(port_).size(), 1u);
}

TEST_F(SshForwardLiveTest, AnOccupiedFixedPortFailsOpenAndClosesTheSshConnection) {
    SilentListener occupant;
    SshTunnelSettings s = KeySettings(port_);
    s.LocalPort = occupant.Port();
    try {
        SshTunnel::Open(s, "127.0.0.1", port2_, 15);
        FAIL() << "opened";
    } catch (const util::IoError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot listen on 127.0.0.1:" + std::to_string(occupant.Port()) +
                                             ": Address already in use");
    }
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
}

TEST_F(SshForwardLiveTest, ASilentServerTimesOut) {
    SilentListener silent;
    SshTunnelSettings s = KeySettings(silent.Port());
    const auto start = std::chrono::steady_clock::now();
    try {
        SshTunnel::Open(s, "127.0.0.1", port2_, 2);
        FAIL() << "opened";
    } catch (const SshException& e) {
        EXPECT_NE(std::string(e.what()).find("Timeout"), std::string::npos) << e.what();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(OwnConnectionsTo(silent.Port()).empty());
}

TEST_F(SshForwardLiveTest, DisposeClosesForwardedConnectionsAndTheListener) {
    auto tunnel = SshTunnel::Open(KeySettings(port_), "127.0.0.1", port2_, 15);
    const int port = tunnel->LocalPort();
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadSshBanner(fd).rfind("SSH-2.0-", 0), 0u);
    tunnel->Dispose();
    EXPECT_TRUE(ClosedByPeer(fd));
    ::close(fd);
    EXPECT_TRUE(Refused(port));
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
    tunnel->Dispose(); // a second time does nothing
}

TEST_F(SshForwardLiveTest, DisposeAfterTheSshConnectionDropped) {
    auto tunnel = SshTunnel::Open(KeySettings(port_), "127.0.0.1", port2_, 15);
    const int port = tunnel->LocalPort();
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadSshBanner(fd).rfind("SSH-2.0-", 0), 0u);

    const auto ssh = OwnConnectionsTo(port_);
    ASSERT_EQ(ssh.size(), 1u);
    ASSERT_GT(KillServerSide(port_, ssh.front()), 0) << "no sshd process holds the connection";

    // The forwarded connection ends and new ones are refused at once,
    // instead of hanging on a forward that can no longer work.
    EXPECT_TRUE(ClosedByPeer(fd));
    ::close(fd);
    EXPECT_TRUE(Eventually([&] { return Refused(port); }));

    const auto start = std::chrono::steady_clock::now();
    tunnel->Dispose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(OwnConnectionsTo(port_).empty());
}
