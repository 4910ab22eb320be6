// Stands in for the SSH client until it is built: sessions that ask for a
// tunnel fail with a clear message instead of connecting directly.

#include "core/data/ssh_tunnel_seam.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

std::unique_ptr<ISshTunnel> OpenDefaultSshTunnel(const corvalis::ssh::SshTunnelSettings& settings,
                                                 const std::string& remote_host, int remote_port,
                                                 int connect_timeout_seconds) {
    (void)settings;
    (void)remote_host;
    (void)remote_port;
    (void)connect_timeout_seconds;
    throw util::NotSupportedError("SSH tunnels are not built into this version yet.");
}

} // namespace dorvane::core::data
