#pragma once
// What the SSH live tests share: the test servers' settings, a clean data
// folder per test, and a look at sockets and processes through /proc.

#include "core/ssh/known_hosts_store.hpp"
#include "core/ssh/ssh_tunnel.hpp"
#include "core/ssh/ssh_tunnel_test_hooks.hpp"
#include "tests/support/test_support.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorvane::tests::ssh {

namespace fs = std::filesystem;
using dorvane::core::ssh::HostKeyPrompt;
using dorvane::core::ssh::SshTunnel;
using dorvane::core::ssh::SshTunnelSettings;

struct CommandResult {
    int status = -1;
    std::string output; // standard output and error
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.output.append(buf, n);
    }
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The fingerprint "ssh-keygen -lf" prints for a public key file, with its "SHA256:".
inline std::string KeygenFingerprint(const fs::path& public_key) {
    std::istringstream in(RunCommand("ssh-keygen -lf '" + public_key.string() + "'").output);
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
}

inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A TCP connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// The first line an SSH server sends ("SSH-2.0-OpenSSH_..."). Read through
// a forward that leads back to an SSH server of the tests, it shows that
// bytes cross the forward without needing any other server.
inline std::string ReadSshBanner(int fd) {
    std::string line;
    char c;
    while (line.size() < 256 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

inline std::string SshBannerOn(int port) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return {};
    }
    std::string line = ReadSshBanner(fd);
    ::close(fd);
    return line;
}

// ---- sockets and processes -------------------------------------------------

struct TcpEntry {
    int local_port = 0;
    int remote_port = 0;
    int state = 0; // 1 established, 10 listen
    unsigned long inode = 0;
};

inline std::vector<TcpEntry> TcpTable() {
    std::vector<TcpEntry> table;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        TcpEntry e;
        e.local_port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        e.remote_port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
        e.state = std::stoi(state, nullptr, 16);
        e.inode = inode;
        table.push_back(e);
    }
    return table;
}

inline std::set<unsigned long> SocketInodes(const std::string& pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
        return inodes;
    }
    while (dirent* e = ::readdir(d)) {
        char target[128];
        const std::string link = folder + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1) {
                inodes.insert(inode);
            }
        }
    }
    ::closedir(d);
    return inodes;
}

// Local ports of this process's established connections to server_port.
inline std::vector<int> OwnConnectionsTo(int server_port) {
    const auto mine = SocketInodes("self");
    std::vector<int> ports;
    for (const auto& e : TcpTable()) {
        if (e.remote_port == server_port && e.state == 1 && mine.count(e.inode) != 0) {
            ports.push_back(e.local_port);
        }
    }
    return ports;
}

// Kills the server processes that hold the far end of this process's
// connection from client_port to server_port; the count killed.
inline int KillServerSide(int server_port, int client_port) {
    unsigned long inode = 0;
    for (const auto& e : TcpTable()) {
        if (e.local_port == server_port && e.remote_port == client_port) {
            inode = e.inode;
        }
    }
    if (inode == 0) {
        return 0;
    }
    int killed = 0;
    DIR* d = ::opendir("/proc");
    while (dirent* e = ::readdir(d)) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(pid) == ::getpid()) {
            continue;
        }
        if (SocketInodes(pid).count(inode) != 0 && ::kill(std::stoi(pid), SIGKILL) == 0) {
            ++killed;
        }
    }
    ::closedir(d);
    return killed;
}

// A loopback socket that listens and never accepts: a server that says nothing.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            ADD_FAILURE() << "cannot listen";
        }
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// ---- the fixture ---------------------------------------------------------

// Every test gets its own data folder, a store read from it on the first
// Open, and no prompt until it installs one.
class SshLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = std::atoi(RequireEnv("DORVANE_TEST_SSH_PORT").c_str());
        port2_ = std::atoi(RequireEnv("DORVANE_TEST_SSH_PORT2").c_str());
        user_ = RequireEnv("DORVANE_TEST_SSH_USER");
        password_ = RequireEnv("DORVANE_TEST_SSH_PASSWORD");
        passphrase_ = RequireEnv("DORVANE_TEST_SSH_PASSPHRASE");
        keys_ = RequireEnv("DORVANE_TEST_SSH_KEY_DIR");
        server_dir_ = RequireEnv("DORVANE_TEST_SSH_DIR");
        if (HasFailure()) {
            FAIL() << "the SSH test servers are not running";
        }
        const char* saved = std::getenv("XDG_CONFIG_HOME");
        if (saved != nullptr) {
            saved_xdg_ = saved;
        }
        ::setenv("XDG_CONFIG_HOME", data_.Path().c_str(), 1);
        dorvane::core::ssh::testing::ResetKnownHostsStore();
        SshTunnel::PromptHostKey = nullptr;
    }

    void TearDown() override {
        SshTunnel::PromptHostKey = nullptr;
        dorvane::core::ssh::testing::ResetKnownHostsStore();
        dorvane::core::ssh::testing::SetSshDir(std::nullopt);
        if (saved_xdg_) {
            ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    fs::path KnownHostsFile() const { return data_.Path() / "Dorvane" / "known_hosts.json"; }

    SshTunnelSettings PasswordSettings(int port) const {
        SshTunnelSettings s;
        s.SshHost = "127.0.0.1";
        s.SshPort = port;
        s.User = user_;
        s.Password = password_;
        return s;
    }

    // The authorised RSA key, so that a test does not depend on the
    // account's password.
    SshTunnelSettings KeySettings(int port) const {
        SshTunnelSettings s = PasswordSettings(port);
        s.Password.reset();
        s.PrivateKeyPath = (keys_ / "user_rsa_pem").string();
        return s;
    }

    // "SHA256:..." of a host key of the test servers.
    std::string HostFingerprint(const std::string& key) const {
        return KeygenFingerprint(keys_ / (key + ".pub"));
    }

    // Records the keys of the test servers as trusted, as an earlier "yes" would have.
    void TrustInFile(const std::vector<std::tuple<int, std::string, std::string>>& entries) const {
        dorvane::core::ssh::KnownHostsStore store(KnownHostsFile());
        for (const auto& [port, type, fingerprint] : entries) {
            store.Trust("127.0.0.1", port, type, fingerprint);
        }
        store.Save();
    }

    void TrustTestServers() const {
        TrustInFile({{port_, "ssh-ed25519", HostFingerprint("host_ed25519")},
                     {port2_, "ssh-ed25519", HostFingerprint("host_ed25519")}});
    }

    TempDir data_;
    std::optional<std::string> saved_xdg_;
    int port_ = 0;
    int port2_ = 0;
    std::string user_;
    std::string password_;
    std::string passphrase_;
    fs::path keys_;
    fs::path server_dir_;
};

} // namespace dorvane::tests::ssh
