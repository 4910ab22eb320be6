#include "core/connections/secret_keys.hpp"

namespace dorvane::core::connections {

std::string SecretKeys::Password(const std::optional<std::string>& id) {
    return "conn/" + id.value_or("") + "/password";
}

std::string SecretKeys::SshPassword(const std::optional<std::string>& id) {
    return "conn/" + id.value_or("") + "/ssh-password";
}

std::string SecretKeys::SshPassphrase(const std::optional<std::string>& id) {
    return "conn/" + id.value_or("") + "/ssh-passphrase";
}

std::array<std::string, 3> SecretKeys::All(const std::optional<std::string>& id) {
    return {Password(id), SshPassword(id), SshPassphrase(id)};
}

} // namespace dorvane::core::connections
