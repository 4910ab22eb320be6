#pragma once

#include "core/secrets/build_text.hpp"
#include "core/secrets/file_secret_store_base.hpp"
#include "core/secrets/sealed_value.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace dorvane::core::secrets {

// Seals values with a random master key kept in a 0600 file outside the data
// folder (see KeyFile). Used when no Secret Service answers; weaker than the
// keyring, as the key is not bound to the login password, which is why the
// backend name is shown. The key file is made on the first Set, never by Get.
// Values sealed with the keyring's key read as absent here.
class KeyFileSecretStore final : public FileSecretStoreBase {
public:
    KeyFileSecretStore(std::filesystem::path path, std::filesystem::path key_file_path,
                       std::string associated_data = std::string(kBuildText));

    std::string BackendName() const override { return "Local key file"; }

    std::vector<std::uint8_t> ProtectBytes(std::span<const std::uint8_t> plain) override;
    std::vector<std::uint8_t> UnprotectBytes(std::span<const std::uint8_t> protected_bytes) override;

private:
    const std::filesystem::path key_file_path_;
    const std::string associated_data_;
    std::mutex key_mutex_; // the cached key; taken inside the store's lock, never around it
    std::optional<MasterKey> key_;
};

} // namespace dorvane::core::secrets
