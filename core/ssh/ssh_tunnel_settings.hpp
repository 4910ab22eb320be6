#pragma once

#include <optional>
#include <string>

namespace dorvane::core::ssh {

// What a tunnel needs to reach its SSH server. LocalPort below 1 lets the
// tunnel choose a free loopback port.
struct SshTunnelSettings {
    std::optional<std::string> SshHost;
    int SshPort = 22;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::optional<std::string> PrivateKeyPath;
    std::optional<std::string> Passphrase;
    int LocalPort = 0;

    // The first problem as a message for the user, or nullopt when the
    // settings can be tried: host, port, user, a password or key, and the
    // key file, in that order.
    std::optional<std::string> Validate() const;
};

} // namespace dorvane::core::ssh
