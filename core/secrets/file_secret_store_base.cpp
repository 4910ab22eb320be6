#include "core/secrets/file_secret_store_base.hpp"

#include "core/json/core_json_context.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <sodium.h>
#include <type_traits>

namespace dorvane::core::secrets {

namespace {

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

// Standard alphabet with padding, nothing else allowed.
std::optional<std::vector<std::uint8_t>> DecodeBase64(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

FileSecretStoreBase::FileSecretStoreBase(std::filesystem::path path) : path_(std::move(path)) {}

FileSecretStoreBase::SecretMap& FileSecretStoreBase::Map() {
    static_assert(std::is_same_v<SecretMap, json::CoreJsonContext::SecretMap>);
    if (map_) {
        return *map_;
    }
    std::string text;
    try {
        text = util::ReadAllText(path_);
    } catch (const util::IoError& e) {
        if (e.ErrorNumber() != ENOENT && e.ErrorNumber() != ENOTDIR) {
            throw; // stays unloaded: a later write must not drop what the file holds
        }
        return map_.emplace();
    }
    try {
        auto loaded = json::CoreJsonContext::Default().DictionaryStringString.Deserialize(text);
        return map_.emplace(loaded ? std::move(*loaded) : SecretMap{});
    } catch (const util::JsonError&) {
        // A damaged file starts the store empty; the next write replaces it.
        return map_.emplace();
    }
}

void FileSecretStoreBase::Flush() {
    persistence::AtomicFile::WriteAllText(
        path_, json::CoreJsonContext::Default().DictionaryStringString.Serialize(*map_));
}

std::string FileSecretStoreBase::Open(const std::string& stored_text) {
    const auto stored = DecodeBase64(stored_text);
    if (!stored) {
        throw util::InvalidDataError("A stored secret is damaged (not base64 text).");
    }
    std::vector<std::uint8_t> plain = UnprotectBytes(*stored);
    std::string value =
        util::SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    sodium_memzero(plain.data(), plain.size());
    return value;
}

const std::string* FileSecretStoreBase::StoredText(const std::string& key) {
    const SecretMap& map = Map();
    const auto it = map.find(key);
    return it == map.end() || !it->second ? nullptr : &*it->second;
}

std::optional<std::string> FileSecretStoreBase::Get(const std::string& key) {
    std::lock_guard lock(mutex_);
    const std::string* stored = StoredText(key);
    if (stored == nullptr) {
        return std::nullopt;
    }
    try {
        return Open(*stored);
    } catch (const std::exception&) {
        return std::nullopt; // another user's, another build's, or a key that is not here
    }
}

std::optional<std::string> FileSecretStoreBase::GetStrict(const std::string& key) {
    std::lock_guard lock(mutex_);
    const std::string* stored = StoredText(key);
    return stored == nullptr ? std::nullopt : std::optional<std::string>(Open(*stored));
}

void FileSecretStoreBase::SetAll(const Changes& changes) {
    std::lock_guard lock(mutex_);
    SecretMap next = Map();
    bool changed = false;
    for (const auto& [key, value] : changes) {
        if (value) {
            next[key] = EncodeBase64(ProtectBytes(AsBytes(*value)));
            changed = true;
        } else if (next.erase(key) != 0) {
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    std::swap(*map_, next);
    try {
        Flush();
    } catch (...) {
        std::swap(*map_, next); // the file still holds the old map
        throw;
    }
}

void FileSecretStoreBase::Set(const std::string& key, const std::optional<std::string>& value) {
    if (!value) {
        Remove(key);
        return;
    }
    std::lock_guard lock(mutex_);
    SecretMap& map = Map();
    const std::string stored = EncodeBase64(ProtectBytes(AsBytes(*value)));
    map[key] = stored;
    Flush();
}

void FileSecretStoreBase::Remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (Map().erase(key) != 0) {
        Flush();
    }
}

} // namespace dorvane::core::secrets
