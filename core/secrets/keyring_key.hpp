#pragma once

#include "core/secrets/sealed_value.hpp"

#include <optional>

namespace dorvane::core::secrets {

// The secret store's master key as the desktop keyring keeps it (Secret
// Service over the session bus): one item of the schema
// "org.dorvane.SecretStore" with purpose "secrets-master-key" in the default
// collection, holding the key as base64 text. Calls may block while the
// keyring asks the user to unlock it.
struct KeyringKey {
    // True when a Secret Service answers on the session bus.
    static bool ServiceAnswers();

    // The stored key; nullopt when the keyring holds none that can be read
    // now (none stored yet, or the keyring is locked). A failing service is
    // an IoError, a stored text that is no key an InvalidDataError.
    static std::optional<MasterKey> Lookup();

    // True when the default collection exists and is locked. Asks the user
    // nothing.
    static bool DefaultCollectionLocked();

    // The stored key, or a new one when the default collection holds none.
    // A missing default collection is created and a locked one unlocked
    // through the keyring's own prompt, as its other clients do; when that is
    // refused or cannot be shown (no display) it is an error and no key is
    // made: a second key would leave every value sealed with the first one
    // unopenable.
    static MasterKey LookupOrCreate();
};

} // namespace dorvane::core::secrets
