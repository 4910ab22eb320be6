#pragma once

#include <optional>
#include <string>

namespace dorvane::core::connections {

// The passwords of one profile, held in memory as plain text and never stored
// inside a profile. The secret store builds a fresh one on every read.
struct ConnectionSecrets {
    std::optional<std::string> Password;
    std::optional<std::string> SshPassword;
    std::optional<std::string> SshPassphrase;

    friend bool operator==(const ConnectionSecrets&, const ConnectionSecrets&) = default;
};

} // namespace dorvane::core::connections
