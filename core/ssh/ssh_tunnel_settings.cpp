#include "core/ssh/ssh_tunnel_settings.hpp"

#include "core/util/text.hpp"

#include <filesystem>
#include <system_error>

namespace dorvane::core::ssh {

namespace util = dorvane::core::util;

std::optional<std::string> SshTunnelSettings::Validate() const {
    if (util::IsBlank(SshHost)) {
        return "SSH host is required";
    }
    if (SshPort < 1 || SshPort > 65535) {
        return "SSH port is invalid";
    }
    if (util::IsBlank(User)) {
        return "SSH user is required";
    }
    // A password of blanks is still a password; a key path of blanks is no key.
    const bool has_password = Password && !Password->empty();
    const bool has_key = !util::IsBlank(PrivateKeyPath);
    if (!has_password && !has_key) {
        return "SSH password or private key is required";
    }
    if (has_key) {
        std::error_code ec;
        const std::filesystem::path key(*PrivateKeyPath);
        if (!std::filesystem::exists(key, ec) || std::filesystem::is_directory(key, ec)) {
            return "Private key file not found: " + *PrivateKeyPath;
        }
    }
    return std::nullopt;
}

} // namespace dorvane::core::ssh
