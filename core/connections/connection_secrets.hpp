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

// A choice among a profile's three secrets.
struct SecretFields {
    bool Password = false;
    bool SshPassword = false;
    bool SshPassphrase = false;

    friend bool operator==(const SecretFields&, const SecretFields&) = default;
};

// Why a stored secret was not read.
struct UnreadSecret {
    bool Locked = false; // behind a locked desktop keyring
    std::string Why;     // the read's error message
};

// A profile's secrets read strictly, for a caller that shows them to be
// edited and must not pass one it could not read off as none (and so save
// it away). A secret that is not read stays absent in Secrets and has its
// reason here.
struct StoredSecrets {
    ConnectionSecrets Secrets;
    std::optional<UnreadSecret> Password;
    std::optional<UnreadSecret> SshPassword;
    std::optional<UnreadSecret> SshPassphrase;

    SecretFields Unread() const noexcept {
        return {Password.has_value(), SshPassword.has_value(), SshPassphrase.has_value()};
    }
};

} // namespace dorvane::core::connections
