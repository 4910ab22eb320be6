#pragma once

#include "core/secrets/i_secret_store.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace dorvane::core::secrets {

struct SecretStoreFactory {
    // A store over "secrets.json" in root (the data folder when absent): the
    // desktop keyring's ("Linux Secret Service") when a Secret Service
    // answers on the session bus, else the local key file's ("Local key
    // file"). Reads no secrets and makes no key yet.
    static std::shared_ptr<ISecretStore>
    CreateDefault(const std::optional<std::filesystem::path>& root = std::nullopt);
};

} // namespace dorvane::core::secrets
