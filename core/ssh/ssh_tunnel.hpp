#pragma once
// An SSH connection that forwards a loopback port to a host and port as seen
// from the SSH server. The server's key is checked against the known-hosts
// store before any credential is sent; an unknown or changed key is put to
// PromptHostKey.

#include "core/data/ssh_tunnel_seam.hpp"
#include "core/ssh/host_key_callback_slot.hpp"
#include "core/ssh/host_key_prompt.hpp"
#include "core/ssh/ssh_errors.hpp"
#include "core/ssh/ssh_tunnel_settings.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct ssh_session_struct;

namespace dorvane::core::ssh {

class LocalForward;

class SshTunnel final : public dorvane::core::data::ISshTunnel {
public:
    using HostKeyCallback = HostKeyCallbackSlot::Callback;

    // Asked about a server key that is not trusted yet or has changed;
    // true trusts it from now on. While it is empty every such key is
    // refused. The desktop fills it when its main window starts and empties
    // it at shutdown, on the UI thread, while tunnels may be connecting; it
    // is called on the connecting thread (on a copy taken under the slot's
    // lock) and may block there while the user decides.
    static inline HostKeyCallbackSlot PromptHostKey;

    static constexpr std::chrono::seconds kKeepAliveInterval{30};

    // Blocks until the tunnel forwards, or throws:
    // - ArgumentError with the Validate message, before any network use;
    // - SshException: key file unreadable or not decryptable, server
    //   unreachable or silent past the time-out, login refused;
    // - HostKeyRejectedException: the server's key was not trusted;
    // - the known-hosts store's errors (a corrupt file refuses every
    //   connect; a failed save after "yes" fails this one);
    // - IoError: the local port cannot be bound.
    // Nothing stays open after a failure. A blank remote host means
    // "127.0.0.1" on the server's side.
    static std::unique_ptr<SshTunnel> Open(const SshTunnelSettings& settings, const std::string& remote_host,
                                           int remote_port, int connect_timeout_seconds);

    // A loopback port that was free a moment ago. Open does not use it: it
    // binds port 0 and reads the port back, which leaves no gap for another
    // process to take it.
    static int GetFreePort();

    SshTunnel(const SshTunnel&) = delete;
    SshTunnel& operator=(const SshTunnel&) = delete;
    ~SshTunnel() override;

    int LocalPort() const override { return local_port_; }
    const std::string& RemoteHost() const noexcept { return remote_host_; }
    int RemotePort() const noexcept { return remote_port_; }

    // Stops forwarding (closing the forwarded connections), then closes the
    // SSH connection. Idempotent; never throws, also after the connection
    // dropped.
    void Dispose() noexcept override;

private:
    SshTunnel(std::string remote_host, int remote_port);

    ssh_session_struct* client_ = nullptr;
    std::unique_ptr<LocalForward> forward_;
    std::string remote_host_;
    int remote_port_ = 0;
    int local_port_ = 0;
};

} // namespace dorvane::core::ssh
