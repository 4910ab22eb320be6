#include "core/ssh/host_key_algorithms.hpp"
#include "core/ssh/local_forward.hpp"
#include "core/ssh/ssh_tunnel.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace util = dorvane::core::util;
using dorvane::core::ssh::HostKeyAlgorithms;
using dorvane::core::ssh::LocalForward;
using dorvane::core::ssh::SshTunnel;
using dorvane::core::ssh::SshTunnelSettings;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;

namespace {

SshTunnelSettings Usable() {
    SshTunnelSettings s;
    s.SshHost = "127.0.0.1";
    s.SshPort = 22;
    s.User = "u";
    s.Password = "p";
    return s;
}

// A loopback socket listening on port (0: any); closed with the object.
class Listener {
public:
    explicit Listener(int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            ADD_FAILURE() << "cannot listen";
        }
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace

TEST(SshTunnelSettingsTest, ValidateReportsTheFirstProblem) {
    TempDir dir;
    const std::string key = (dir / "id_ed25519").string();
    WriteFile(key, "not checked here");
    const std::string missing = (dir / "nope").string();

    const struct {
        const char* name;
        void (*change)(SshTunnelSettings&, const std::string& key, const std::string& missing);
        std::optional<std::string> message; // nullopt: usable
    } cases[] = {
        {"usable", [](auto&, auto&, auto&) {}, std::nullopt},
        {"no host", [](auto& s, auto&, auto&) { s.SshHost.reset(); }, "SSH host is required"},
        {"blank host", [](auto& s, auto&, auto&) { s.SshHost = " \t"; }, "SSH host is required"},
        {"host before port",
         [](auto& s, auto&, auto&) {
             s.SshHost = "";
             s.SshPort = 0;
         },
         "SSH host is required"},
        {"port 0", [](auto& s, auto&, auto&) { s.SshPort = 0; }, "SSH port is invalid"},
        {"port 65536", [](auto& s, auto&, auto&) { s.SshPort = 65536; }, "SSH port is invalid"},
        {"port 65535", [](auto& s, auto&, auto&) { s.SshPort = 65535; }, std::nullopt},
        {"blank user", [](auto& s, auto&, auto&) { s.User = "  "; }, "SSH user is required"},
        {"no secret", [](auto& s, auto&, auto&) { s.Password.reset(); },
         "SSH password or private key is required"},
        {"empty password", [](auto& s, auto&, auto&) { s.Password = ""; },
         "SSH password or private key is required"},
        {"password of one blank", [](auto& s, auto&, auto&) { s.Password = " "; }, std::nullopt},
        {"key path of blanks is no key",
         [](auto& s, auto&, auto&) {
             s.Password.reset();
             s.PrivateKeyPath = "   ";
         },
         "SSH password or private key is required"},
        {"key alone",
         [](auto& s, auto& k, auto&) {
             s.Password.reset();
             s.PrivateKeyPath = k;
         },
         std::nullopt},
        {"missing key despite a password", [](auto& s, auto&, auto& m) { s.PrivateKeyPath = m; },
         "Private key file not found: " + missing},
        {"a folder is no key file",
         [](auto& s, auto& k, auto&) { s.PrivateKeyPath = fs::path(k).parent_path().string(); },
         "Private key file not found: " + dir.Path().string()},
    };
    for (const auto& c : cases) {
        SshTunnelSettings s = Usable();
        c.change(s, key, missing);
        EXPECT_EQ(s.Validate(), c.message) << c.name;
    }
}

TEST(SshTunnelTest, InvalidSettingsFailBeforeAnyConnect) {
    // Nothing listens on the listener's port that accepts; a connect would hang
    // until the time-out rather than fail at once.
    Listener silent;
    SshTunnelSettings s = Usable();
    s.SshPort = silent.Port();
    s.User = "";
    try {
        SshTunnel::Open(s, "db", 5432, 30);
        FAIL() << "opened";
    } catch (const util::ArgumentError& e) {
        EXPECT_STREQ(e.what(), "SSH user is required");
    }
}

TEST(SshTunnelTest, UnreadableKeyFailsBeforeAnyConnect) {
    TempDir dir;
    Listener silent;
    WriteFile(dir / "garbage",
              "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----\n");
    SshTunnelSettings s = Usable();
    s.SshPort = silent.Port();
    s.PrivateKeyPath = (dir / "garbage").string();
    try {
        SshTunnel::Open(s, "db", 5432, 30);
        FAIL() << "opened";
    } catch (const dorvane::core::ssh::SshException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not load private key file (wrong passphrase or unsupported format): " +
                      *s.PrivateKeyPath);
    }
}

TEST(SshTunnelTest, HostKeyAlgorithmsPutTheTrustedTypeFirst) {
    const std::string rest = "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256";
    const struct {
        std::optional<std::string> recorded;
        std::string offered;
    } cases[] = {
        {std::nullopt, "ssh-ed25519," + rest + ",rsa-sha2-512,rsa-sha2-256"},
        {"ssh-ed25519", "ssh-ed25519," + rest + ",rsa-sha2-512,rsa-sha2-256"},
        // The key type "ssh-rsa" is offered as its SHA-2 signatures, never alone.
        {"ssh-rsa", "rsa-sha2-512,rsa-sha2-256,ssh-ed25519," + rest},
        {"SSH-RSA", "rsa-sha2-512,rsa-sha2-256,ssh-ed25519," + rest},
        {"ecdsa-sha2-nistp256",
         "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,rsa-sha2-512,rsa-sha2-256"},
        // A type the client does not offer changes nothing (and is not sent).
        {"ssh-dss", "ssh-ed25519," + rest + ",rsa-sha2-512,rsa-sha2-256"},
        {"ssh-ed25519,ssh-dss", "ssh-ed25519," + rest + ",rsa-sha2-512,rsa-sha2-256"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostKeyAlgorithms(c.recorded), c.offered) << c.recorded.value_or("(none)");
    }
}

TEST(SshTunnelTest, LocalForwardPorts) {
    // Port 0: the system picks one and it is read back.
    LocalForward any(0);
    EXPECT_GT(any.Port(), 0);
    // A port in use cannot be taken twice.
    try {
        LocalForward again(any.Port());
        FAIL() << "bound twice";
    } catch (const util::IoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot listen on 127.0.0.1:" + std::to_string(any.Port()) + ": Address already in use");
    }
    EXPECT_THROW(LocalForward(65536), util::ArgumentError);
    // A free port can be listened on at once.
    const int free = SshTunnel::GetFreePort();
    EXPECT_GT(free, 0);
    LocalForward fixed(free);
    EXPECT_EQ(fixed.Port(), free);
    fixed.Stop();
    fixed.Stop();
}

// The desktop refills and empties the question's slot on its UI thread while
// connecting threads copy it; scripts/test runs this under ThreadSanitizer,
// which reports a use-after-free when the slot takes no lock.
TEST(SshTunnelTest, HostKeyQuestionSlotIsReplacedWhileOtherThreadsAskIt) {
    dorvane::core::ssh::HostKeyPrompt prompt;
    prompt.Host = "example.test";
    std::atomic<bool> stop{false};
    std::atomic<int> yes{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i) {
        askers.emplace_back([&] {
            while (!stop) {
                if (SshTunnel::PromptHostKey(prompt)) {
                    ++yes;
                }
                const auto copy = SshTunnel::PromptHostKey.Get();
                if (copy) {
                    (void)copy(prompt);
                }
            }
        });
    }
    for (int round = 0; round < 20000; ++round) {
        // A capture that a copy must keep alive after the slot moved on.
        auto owner = std::make_shared<std::string>("example.test");
        SshTunnel::PromptHostKey = [owner](const dorvane::core::ssh::HostKeyPrompt& p) {
            return p.Host == *owner;
        };
        SshTunnel::PromptHostKey = nullptr;
    }
    SshTunnel::PromptHostKey = [](const dorvane::core::ssh::HostKeyPrompt&) { return true; };
    const int before = yes;
    while (yes == before) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& t : askers) {
        t.join();
    }
    SshTunnel::PromptHostKey = nullptr;
    EXPECT_FALSE(SshTunnel::PromptHostKey);
    EXPECT_FALSE(SshTunnel::PromptHostKey(prompt));
}
