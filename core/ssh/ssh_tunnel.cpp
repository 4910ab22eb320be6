#include "core/ssh/ssh_tunnel.hpp"

#include "core/logging/app_log.hpp"
#include "core/ssh/host_key_algorithms.hpp"
#include "core/ssh/known_hosts_store.hpp"
#include "core/ssh/local_forward.hpp"
#include "core/ssh/ssh_tunnel_test_hooks.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <libssh/libssh.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dorvane::core::ssh {

namespace util = dorvane::core::util;

namespace {

constexpr std::string_view kFingerprintPrefix = "SHA256:";

std::shared_ptr<dorvane::core::logging::ILogger> Log() {
    return dorvane::core::logging::AppLog::Factory()->CreateLogger("Corvalis.Ssh.SshTunnel");
}

struct KeyFree {
    void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// Process-wide state. Allocated once and never destroyed, so a tunnel closed
// from a static destructor still finds it.
struct Shared {
    std::mutex lock;
    std::shared_ptr<KnownHostsStore> store;
    std::optional<std::filesystem::path> ssh_dir;
};

Shared& State() {
    static Shared* state = new Shared();
    return *state;
}

// Opened on the first connect and kept. A store that failed to load is not
// kept, so a repaired file is read by the next connect.
std::shared_ptr<KnownHostsStore> KnownHosts() {
    Shared& s = State();
    std::lock_guard guard(s.lock);
    if (!s.store) {
        s.store = KnownHostsStore::OpenDefault();
    }
    return s.store;
}

void EnsureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (ssh_init() != SSH_OK) {
            throw SshException("The SSH library could not be initialised.");
        }
    });
}

// Stops libssh from asking for a passphrase on its own (OpenSSL would read
// the terminal for an encrypted PEM key given none).
int RefusePassphrasePrompt(const char*, char*, std::size_t, int, int, void*) {
    return -1;
}

KeyPtr LoadPrivateKey(const std::string& path, const std::optional<std::string>& passphrase) {
    ssh_key key = nullptr;
    const char* secret = passphrase && !passphrase->empty() ? passphrase->c_str() : nullptr;
    const int rc = ssh_pki_import_privkey_file(path.c_str(), secret, &RefusePassphrasePrompt, nullptr, &key);
    if (rc == SSH_EOF) {
        throw SshException("Could not read private key file: " + path);
    }
    if (rc != SSH_OK || key == nullptr) {
        throw SshException("Could not load private key file (wrong passphrase or unsupported format): " +
                           path);
    }
    return KeyPtr(key);
}

void SetOption(ssh_session session, ssh_options_e option, const void* value, const char* what) {
    if (ssh_options_set(session, option, value) < 0) {
        throw SshException(std::string("Invalid SSH ") + what + ": " + ssh_get_error(session));
    }
}

void Configure(ssh_session session, const SshTunnelSettings& settings, int connect_timeout_seconds,
               const std::string& host_key_algorithms) {
    // The host first: libssh reads "user@host" there, and the user option
    // that follows must win.
    SetOption(session, SSH_OPTIONS_HOST, settings.SshHost->c_str(), "host");
    const unsigned int port = static_cast<unsigned int>(settings.SshPort);
    SetOption(session, SSH_OPTIONS_PORT, &port, "port");
    SetOption(session, SSH_OPTIONS_USER, settings.User->c_str(), "user");
    if (connect_timeout_seconds > 0) {
        const long timeout = connect_timeout_seconds;
        SetOption(session, SSH_OPTIONS_TIMEOUT, &timeout, "time-out");
    }
    {
        std::lock_guard guard(State().lock);
        if (State().ssh_dir) {
            SetOption(session, SSH_OPTIONS_SSH_DIR, State().ssh_dir->c_str(), "folder");
        }
    }
    // Neither ~/.ssh/config nor /etc/ssh/ssh_config (a ProxyCommand there
    // would run), nor any known_hosts file: the only trust is our store.
    const bool process_config = false;
    SetOption(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config, "configuration");
    SetOption(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null", "known-hosts file");
    SetOption(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null", "known-hosts file");
    SetOption(session, SSH_OPTIONS_HOSTKEYS, host_key_algorithms.c_str(), "host-key algorithms");
}

// Runs after the key exchange and before any credential goes out.
void CheckHostKey(ssh_session session, KnownHostsStore& store, const std::string& host, int port) {
    ssh_key server_key = nullptr;
    if (ssh_get_server_publickey(session, &server_key) != SSH_OK || server_key == nullptr) {
        throw SshException(std::string("The SSH server sent no host key: ") + ssh_get_error(session));
    }
    const KeyPtr key(server_key);
    const char* type_name = ssh_key_type_to_char(ssh_key_type(key.get()));
    const std::string key_type = type_name != nullptr ? type_name : "unknown";
    unsigned char* hash = nullptr;
    std::size_t hash_length = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_length) != 0) {
        throw SshException("The SSH server's host key could not be hashed.");
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_length);
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) {
        throw SshException("The SSH server's host key could not be hashed.");
    }
    // libssh writes "SHA256:" and unpadded base64; the base64 is what the
    // store and the messages take.
    std::string fingerprint = text;
    ssh_string_free_char(text);
    if (util::StartsWith(fingerprint, kFingerprintPrefix)) {
        fingerprint.erase(0, kFingerprintPrefix.size());
    }
    const SshTunnel::HostKeyCallback prompt = SshTunnel::PromptHostKey.Get();
    if (!store.Verify(host, port, key_type, fingerprint, prompt)) {
        throw HostKeyRejectedException("SSH host key for " + host + ":" + std::to_string(port) +
                                       " was not trusted (SHA256:" + fingerprint + "). Connection aborted.");
    }
}

void Authenticate(ssh_session session, const SshTunnelSettings& settings, ssh_key key) {
    std::string refused;
    auto outcome = [&](int rc) {
        if (rc == SSH_AUTH_SUCCESS) {
            return true;
        }
        if (rc == SSH_AUTH_ERROR) {
            throw SshException(std::string("SSH authentication failed: ") + ssh_get_error(session));
        }
        refused = rc == SSH_AUTH_PARTIAL ? std::string("the server asks for a further authentication method")
                                         : std::string(ssh_get_error(session));
        return false;
    };
    if (key != nullptr && outcome(ssh_userauth_publickey(session, nullptr, key))) {
        return;
    }
    if (settings.Password && !settings.Password->empty() &&
        outcome(ssh_userauth_password(session, nullptr, settings.Password->c_str()))) {
        return;
    }
    throw SshException("SSH authentication failed for " + *settings.User + "@" + *settings.SshHost + ":" +
                       std::to_string(settings.SshPort) + " (" + refused + ")");
}

} // namespace

SshTunnel::SshTunnel(std::string remote_host, int remote_port)
    : remote_host_(std::move(remote_host)), remote_port_(remote_port) {}

SshTunnel::~SshTunnel() {
    Dispose();
}

std::unique_ptr<SshTunnel> SshTunnel::Open(const SshTunnelSettings& settings, const std::string& remote_host,
                                           int remote_port, int connect_timeout_seconds) {
    if (const auto problem = settings.Validate()) {
        throw util::ArgumentError(*problem);
    }
    EnsureLibrary();
    // Read before any network use: a bad key or passphrase fails at once.
    KeyPtr key;
    if (!util::IsBlank(settings.PrivateKeyPath)) {
        key = LoadPrivateKey(*settings.PrivateKeyPath, settings.Passphrase);
    }
    std::unique_ptr<SshTunnel> tunnel(
        new SshTunnel(util::IsBlank(remote_host) ? std::string("127.0.0.1") : remote_host, remote_port));
    try {
        const std::string& host = *settings.SshHost;
        const std::shared_ptr<KnownHostsStore> store = KnownHosts();
        tunnel->client_ = ssh_new();
        if (tunnel->client_ == nullptr) {
            throw SshException("The SSH session could not be created.");
        }
        Configure(tunnel->client_, settings, connect_timeout_seconds,
                  HostKeyAlgorithms(store->RecordedKeyType(host, settings.SshPort)));
        if (ssh_connect(tunnel->client_) != SSH_OK) {
            throw SshException(ssh_get_error(tunnel->client_));
        }
        CheckHostKey(tunnel->client_, *store, host, settings.SshPort);
        Authenticate(tunnel->client_, settings, key.get());
        key.reset();
        tunnel->forward_ = std::make_unique<LocalForward>(settings.LocalPort);
        tunnel->local_port_ = tunnel->forward_->Port();
        tunnel->forward_->Start(tunnel->client_, tunnel->remote_host_, tunnel->remote_port_,
                                std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveInterval));
        Log()->LogInformation(
            "SSH tunnel 127.0.0.1:{LocalPort} to {RemoteHost}:{RemotePort} through {User}@{Host}:{Port}",
            tunnel->local_port_, tunnel->remote_host_, tunnel->remote_port_, *settings.User, host,
            settings.SshPort);
    } catch (...) {
        tunnel->Dispose();
        throw;
    }
    return tunnel;
}

int SshTunnel::GetFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        util::ThrowErrno("Cannot create a socket", errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int err = errno;
        ::close(fd);
        util::ThrowErrno("Cannot find a free local port", err);
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void SshTunnel::Dispose() noexcept {
    if (forward_) {
        forward_->Stop();
    }
    if (client_ != nullptr) {
        if (ssh_is_connected(client_) != 0) {
            ssh_disconnect(client_);
        }
        ssh_free(client_);
        client_ = nullptr;
    }
    forward_.reset();
}

namespace testing {

void ResetKnownHostsStore() {
    std::lock_guard guard(State().lock);
    State().store.reset();
}

void SetSshDir(std::optional<std::filesystem::path> folder) {
    std::lock_guard guard(State().lock);
    State().ssh_dir = std::move(folder);
}

} // namespace testing

} // namespace dorvane::core::ssh
