#include "core/secrets/secret_service_secret_store.hpp"

#include "core/secrets/key_file.hpp"
#include "core/secrets/keyring_key.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::secrets {

SecretServiceSecretStore::SecretServiceSecretStore(std::filesystem::path path,
                                                   std::filesystem::path key_file_path,
                                                   std::string associated_data)
    : FileSecretStoreBase(std::move(path)), key_file_path_(std::move(key_file_path)),
      associated_data_(std::move(associated_data)) {}

std::vector<std::uint8_t> SecretServiceSecretStore::ProtectBytes(std::span<const std::uint8_t> plain) {
    std::lock_guard lock(key_mutex_);
    if (!keyring_key_) {
        keyring_key_ = KeyringKey::LookupOrCreate();
    }
    return sealed_value::Seal(sealed_value::kKeyringVersion, *keyring_key_, plain, associated_data_);
}

std::vector<std::uint8_t>
SecretServiceSecretStore::UnprotectBytes(std::span<const std::uint8_t> protected_bytes) {
    std::lock_guard lock(key_mutex_);
    switch (sealed_value::VersionOf(protected_bytes)) {
    case sealed_value::kKeyringVersion:
        if (!keyring_key_) {
            keyring_key_ = KeyringKey::Lookup();
            if (!keyring_key_) {
                // A lookup in a locked keyring finds nothing once its unlock
                // prompt is dismissed (or cannot be shown): the value is
                // there, only out of reach for now.
                if (KeyringKey::DefaultCollectionLocked()) {
                    throw SecretLockedError(
                        "The desktop keyring is locked, so the saved secret cannot be opened.");
                }
                throw util::InvalidOperationError("The desktop keyring holds no readable master key.");
            }
        }
        return sealed_value::Open(*keyring_key_, protected_bytes, associated_data_);
    case sealed_value::kKeyFileVersion:
        if (!file_key_) {
            file_key_ = KeyFile::Read(key_file_path_);
            if (!file_key_) {
                throw util::InvalidOperationError(
                    "The value was protected with a key file that is not here.");
            }
        }
        return sealed_value::Open(*file_key_, protected_bytes, associated_data_);
    default:
        throw util::InvalidDataError("The protected value has an unknown format.");
    }
}

} // namespace dorvane::core::secrets
