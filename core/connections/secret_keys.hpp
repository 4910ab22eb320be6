#pragma once

#include <array>
#include <optional>
#include <string>

namespace dorvane::core::connections {

// The names under which the secret store keeps a profile's passwords: the
// profile id between a fixed prefix and suffix. An absent id counts as empty.
struct SecretKeys {
    static std::string Password(const std::optional<std::string>& id);
    static std::string SshPassword(const std::optional<std::string>& id);
    static std::string SshPassphrase(const std::optional<std::string>& id);
    // Password, SSH password, SSH passphrase, in this order.
    static std::array<std::string, 3> All(const std::optional<std::string>& id);
};

} // namespace dorvane::core::connections
