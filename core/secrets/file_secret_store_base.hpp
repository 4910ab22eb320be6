#pragma once

#include "core/persistence/data_file.hpp"
#include "core/secrets/i_secret_store.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorvane::core::secrets {

// A secret store over one JSON file ("secrets.json"): key to the base64 text
// of the protected UTF-8 bytes of the value. Get reads the file once, on the
// first call. Every change reads it again under the data folder's lock and
// rewrites it whole (DataFile), so entries that another instance of the
// program saved are kept; a damaged file holds nothing new (the entries in
// memory stand) and is moved aside before it is written over. Subclasses
// supply the protection.
//
// One lock per store, held for the whole of each call (file read, the
// protection and the file write included).
class FileSecretStoreBase : public ISecretStore {
public:
    explicit FileSecretStoreBase(std::filesystem::path path);
    ~FileSecretStoreBase() override = default;
    FileSecretStoreBase(const FileSecretStoreBase&) = delete;
    FileSecretStoreBase& operator=(const FileSecretStoreBase&) = delete;

    // Absent for a missing key and for a value that does not decode or open;
    // such an entry stays in the map and the file. An I/O error reading the
    // file propagates (the file is read again by the next call).
    std::optional<std::string> Get(const std::string& key) final;
    // Protects and stores the value and rewrites the file; nullopt means
    // Remove. A protection failure leaves the map unchanged; a write failure
    // propagates with the map already changed.
    void Set(const std::string& key, const std::optional<std::string>& value) final;
    // Removes the key and rewrites the file, only when the key was there.
    void Remove(const std::string& key) final;
    // All or nothing: every value is protected first, then the map and the
    // file change together; on any failure the map stays as it was.
    void SetAll(const Changes& changes) final;
    // An entry that does not decode or open raises InvalidDataError or the
    // protection's error (never with key or value bytes in the message).
    std::optional<std::string> GetStrict(const std::string& key) final;

    const std::filesystem::path& Path() const noexcept { return path_; }

    // The protection itself. Both throw on failure and never put key or
    // value bytes into the message. Public because the 1.x import opens its
    // stored values with the running store's protection.
    virtual std::vector<std::uint8_t> ProtectBytes(std::span<const std::uint8_t> plain) = 0;
    virtual std::vector<std::uint8_t> UnprotectBytes(std::span<const std::uint8_t> protected_bytes) = 0;

private:
    // Key to stored text; a null in the file is an entry without a value.
    using SecretMap = std::map<std::string, std::optional<std::string>>;

    static SecretMap Parse(const std::string& text);
    // Loads the file on first use; caller holds mutex_.
    SecretMap& Map();
    // The stored text of a present entry, or nullptr; caller holds mutex_.
    const std::string* StoredText(const std::string& key);
    // The value of a present entry; throws when it cannot be opened.
    std::string Open(const std::string& stored);

    std::mutex mutex_;
    const std::filesystem::path path_;
    const persistence::DataFile file_;
    std::optional<SecretMap> map_; // nullopt until loaded
};

} // namespace dorvane::core::secrets
