#include "core/secrets/file_secret_store_base.hpp"

#include "core/json/core_json_context.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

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

FileSecretStoreBase::FileSecretStoreBase(std::filesystem::path path) : path_(std::move(path)), file_(path_) {}

FileSecretStoreBase::SecretMap FileSecretStoreBase::Parse(const std::string& text) {
    static_assert(std::is_same_v<SecretMap, json::CoreJsonContext::SecretMap>);
    auto loaded = json::CoreJsonContext::Default().DictionaryStringString.Deserialize(text);
    return loaded ? std::move(*loaded) : SecretMap{};
}

FileSecretStoreBase::SecretMap& FileSecretStoreBase::Map() {
    if (!map_) {
        // A damaged file starts the store empty; it is moved aside before the
        // next write. A read error leaves the store unloaded: a later write
        // must not drop what the file holds.
        auto found = file_.Read<SecretMap>(Parse);
        map_ = found.Value ? std::move(*found.Value) : SecretMap{};
    }
    return *map_;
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
    // Every value is protected before anything changes, and before the data
    // folder is locked: fetching the key may wait for the user (an unlock
    // prompt of the keyring), and a refusal must leave everything as it was.
    std::vector<std::pair<std::string, std::optional<std::string>>> stored;
    stored.reserve(changes.size());
    for (const auto& [key, value] : changes) {
        stored.emplace_back(key, value ? std::optional<std::string>(EncodeBase64(ProtectBytes(AsBytes(*value))))
                                       : std::nullopt);
    }
    // The file as it is now, so that entries another instance of the program
    // saved meanwhile are kept; a damaged file holds nothing new, and the
    // entries this store holds stand.
    std::optional<SecretMap> next;
    file_.Update<SecretMap>(Parse, [&](std::optional<SecretMap> on_disk) -> std::optional<std::string> {
        next = on_disk ? std::move(*on_disk) : map_.value_or(SecretMap{});
        bool changed = false;
        for (auto& [key, value] : stored) {
            if (value) {
                (*next)[key] = std::move(*value);
                changed = true;
            } else if (next->erase(key) != 0) {
                changed = true;
            }
        }
        if (!changed) {
            return std::nullopt;
        }
        return json::CoreJsonContext::Default().DictionaryStringString.Serialize(*next);
    });
    map_ = std::move(next); // only once written: a failed write leaves the map as it was
}

void FileSecretStoreBase::Set(const std::string& key, const std::optional<std::string>& value) {
    SetAll({{key, value}});
}

void FileSecretStoreBase::Remove(const std::string& key) { SetAll({{key, std::nullopt}}); }

} // namespace dorvane::core::secrets
