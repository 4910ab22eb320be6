#pragma once
// The question the SSH layer puts to the user about a server key that is not
// trusted yet or has changed. Defined here so that the desktop can answer it
// before the tunnel itself exists; the known-hosts check fills it.

#include <optional>
#include <string>

namespace dorvane::core::ssh {

enum class HostKeyStatus {
    Unknown = 0, // no key recorded for this host and port
    Trusted = 1, // the recorded key of this type has this fingerprint
    Changed = 2, // another fingerprint of the same type, or only keys of other types, are recorded
};

struct HostKeyPrompt {
    std::string Host; // as given by the caller
    int Port = 22;
    std::string KeyType;     // as the server reported it ("ssh-ed25519")
    std::string Fingerprint; // SHA-256, unpadded base64, normalized
    HostKeyStatus Status = HostKeyStatus::Unknown;
    // The key trusted before: its fingerprint when of the same type, else its
    // type, a blank and its fingerprint; absent for an unknown host.
    std::optional<std::string> Existing;
};

} // namespace dorvane::core::ssh
