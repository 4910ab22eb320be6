#pragma once

#include <optional>
#include <string>

namespace dorvane::core::secrets {

// Protected storage for the passwords of connection profiles, under text
// keys (see connections::SecretKeys). Implementations are safe to call from
// any thread. The calls may wait for the desktop keyring (which can ask the
// user to unlock it), so keep them off the UI thread.
class ISecretStore {
public:
    virtual ~ISecretStore() = default;

    // The stored value, or nullopt when the key is missing or its value
    // cannot be opened here (another user, another build, a missing key).
    virtual std::optional<std::string> Get(const std::string& key) = 0;
    // Stores the value under the key; nullopt removes the key.
    virtual void Set(const std::string& key, const std::optional<std::string>& value) = 0;
    // Removes the key; nothing is written when it was not there.
    virtual void Remove(const std::string& key) = 0;
    // Names the protection backend ("Linux Secret Service", "Local key file").
    virtual std::string BackendName() const = 0;
};

} // namespace dorvane::core::secrets
