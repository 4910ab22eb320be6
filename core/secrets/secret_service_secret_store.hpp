#pragma once

#include "core/secrets/build_text.hpp"
#include "core/secrets/file_secret_store_base.hpp"
#include "core/secrets/sealed_value.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace dorvane::core::secrets {

// Seals values with a random per-user master key that the desktop keyring
// (Secret Service) keeps. The key is made on the first Set when the keyring
// has none; a missing or locked default collection is first created or
// unlocked through the keyring's prompt, and when that is refused Set fails
// (Get gives absent, GetStrict a SecretLockedError). Values sealed with the
// local key file (written while no keyring answered) still open when that
// file is there.
class SecretServiceSecretStore final : public FileSecretStoreBase {
public:
    SecretServiceSecretStore(std::filesystem::path path, std::filesystem::path key_file_path,
                             std::string associated_data = std::string(kBuildText));

    std::string BackendName() const override { return "Linux Secret Service"; }

    std::vector<std::uint8_t> ProtectBytes(std::span<const std::uint8_t> plain) override;
    std::vector<std::uint8_t> UnprotectBytes(std::span<const std::uint8_t> protected_bytes) override;

private:
    const std::filesystem::path key_file_path_;
    const std::string associated_data_;
    std::mutex key_mutex_; // the cached keys; taken inside the store's lock, never around it
    std::optional<MasterKey> keyring_key_;
    std::optional<MasterKey> file_key_;
};

} // namespace dorvane::core::secrets
