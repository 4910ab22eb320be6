#pragma once

#include "core/util/errors.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvane::core::secrets {

// A stored value that cannot be opened now because the key that opens it is
// locked away: the desktop keyring is locked and its unlock was refused or
// could not be asked for. It opens once the keyring is unlocked.
class SecretLockedError : public util::InvalidOperationError {
public:
    using util::InvalidOperationError::InvalidOperationError;
};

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
    // Several keys at once, in order (nullopt removes the key). The file
    // stores make this all or nothing: every value is protected before
    // anything changes, so a refused protection (a locked keyring) or a
    // failed write leaves every key as it was. This fallback applies the
    // changes one by one.
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    virtual void SetAll(const Changes& changes) {
        for (const auto& [key, value] : changes) {
            if (value) {
                Set(key, value);
            } else {
                Remove(key);
            }
        }
    }
    // Like Get, except that a stored value that cannot be opened here is an
    // error saying why (SecretLockedError for a locked keyring), not absent:
    // for callers that must not pass a missing password off as none (an
    // export with passwords, a connect).
    virtual std::optional<std::string> GetStrict(const std::string& key) { return Get(key); }
    // Names the protection backend ("Linux Secret Service", "Local key file").
    virtual std::string BackendName() const = 0;
};

} // namespace dorvane::core::secrets
