// Sessions reach their SSH server through the program's own tunnel.

#include "core/data/ssh_tunnel_seam.hpp"
#include "core/ssh/ssh_tunnel.hpp"

namespace dorvane::core::data {

std::unique_ptr<ISshTunnel> OpenDefaultSshTunnel(const dorvane::core::ssh::SshTunnelSettings& settings,
                                                 const std::string& remote_host, int remote_port,
                                                 int connect_timeout_seconds) {
    return dorvane::core::ssh::SshTunnel::Open(settings, remote_host, remote_port, connect_timeout_seconds);
}

} // namespace dorvane::core::data
