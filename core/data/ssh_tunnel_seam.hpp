#pragma once
// How a session reaches the SSH tunnel: an interface and a replaceable opener,
// so the session neither links the SSH client nor needs a server in tests.

#include "core/ssh/ssh_tunnel_settings.hpp"

#include <functional>
#include <memory>
#include <string>

namespace dorvane::core::data {

// A started tunnel forwarding a loopback port. Destroying it disposes it.
class ISshTunnel {
public:
    virtual ~ISshTunnel() = default;
    // The loopback port actually listening.
    virtual int LocalPort() const = 0;
    // Stops forwarding and closes the SSH connection; idempotent.
    virtual void Dispose() = 0;
};

// Blocks until the tunnel forwards to remote_host:remote_port as seen from the
// SSH server, or throws.
using SshTunnelOpener = std::function<std::unique_ptr<ISshTunnel>(
    const dorvane::core::ssh::SshTunnelSettings& settings, const std::string& remote_host, int remote_port,
    int connect_timeout_seconds)>;

// The opener sessions use. The default one is the program's SSH client;
// tests put their own in (null restores the default).
void SetSshTunnelOpener(SshTunnelOpener opener);
SshTunnelOpener GetSshTunnelOpener();

// The program's own opener.
std::unique_ptr<ISshTunnel> OpenDefaultSshTunnel(const dorvane::core::ssh::SshTunnelSettings& settings,
                                                 const std::string& remote_host, int remote_port,
                                                 int connect_timeout_seconds);

} // namespace dorvane::core::data
