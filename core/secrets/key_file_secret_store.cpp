/*
 * Gives the file store its protection with a master key from KeyFile, cached after the first
 * successful load under key_mutex_. ProtectBytes loads it with ReadOrCreate, so the first seal
 * makes the key file; UnprotectBytes only reads it, so opening a value never creates a key.
 */
#include "core/secrets/key_file_secret_store.hpp"

#include "core/secrets/key_file.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::secrets {

KeyFileSecretStore::KeyFileSecretStore(std::filesystem::path path, std::filesystem::path key_file_path,
                                       std::string associated_data)
    : FileSecretStoreBase(std::move(path)), key_file_path_(std::move(key_file_path)),
      associated_data_(std::move(associated_data)) {}

std::vector<std::uint8_t> KeyFileSecretStore::ProtectBytes(std::span<const std::uint8_t> plain) {
    std::lock_guard lock(key_mutex_);
    if (!key_) {
        key_ = KeyFile::ReadOrCreate(key_file_path_);
    }
    return sealed_value::Seal(sealed_value::kKeyFileVersion, *key_, plain, associated_data_);
}

std::vector<std::uint8_t> KeyFileSecretStore::UnprotectBytes(std::span<const std::uint8_t> protected_bytes) {
    // The version is checked before the key is read, so a value sealed with the keyring fails
    // without touching the key file.
    if (sealed_value::VersionOf(protected_bytes) != sealed_value::kKeyFileVersion) {
        throw util::InvalidOperationError(
            "The value was protected with the desktop keyring, which is not here.");
    }
    std::lock_guard lock(key_mutex_);
    if (!key_) {
        // Read, not ReadOrCreate: with no file, key_ stays empty and the open fails, and a later
        // Set still creates the key.
        key_ = KeyFile::Read(key_file_path_);
        if (!key_) {
            throw util::InvalidOperationError("The value was protected with a key file that is not here.");
        }
    }
    return sealed_value::Open(*key_, protected_bytes, associated_data_);
}

} // namespace dorvane::core::secrets
