#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorvane::core::connections {

// The tunnel part of a profile.
struct SshProfile {
    bool Enabled = false;
    std::optional<std::string> Host;
    std::int32_t Port = 22;
    std::optional<std::string> User;
    std::optional<std::string> PrivateKeyPath;

    friend bool operator==(const SshProfile&, const SshProfile&) = default;
};

} // namespace dorvane::core::connections
