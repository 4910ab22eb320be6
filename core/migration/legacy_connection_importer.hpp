#pragma once
// Import of the connection caches that the 1.x versions left behind
// ("conn_cache.json", or the binary "conn_cache.bin").

#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::connections {
class ConnectionStore;
} // namespace dorvane::core::connections

namespace dorvane::core::migration {

class LegacyConnectionImporter {
public:
    LegacyConnectionImporter() = delete;

    // One imported connection.
    struct Item {
        std::shared_ptr<connections::ConnectionProfile> Profile;
        connections::ConnectionSecrets Secrets;
    };

    // Opens the bytes behind a "dpapi:" password (the secret store's
    // UnprotectBytes). nullopt or an exception means "cannot be opened": the
    // connection is then imported without that password. May be empty.
    using Unprotect = std::function<std::optional<std::string>(std::span<const std::uint8_t>)>;
    // Receives each imported connection (the connection store's Upsert).
    using Upsert =
        std::function<void(std::shared_ptr<connections::ConnectionProfile>, connections::ConnectionSecrets)>;

    // The connections of a cache text, in document order: the root array, or
    // the array in the root object's "$values". Anything else gives an empty
    // list; elements that are not connections of a known 1.x class are
    // skipped. Comments and trailing commas are allowed; other invalid JSON
    // raises JsonError. Every item gets a fresh id.
    static std::vector<Item> Parse(std::string_view text, const Unprotect& unprotect);

    // Hands every connection of the cache at path to upsert and returns how
    // many there were. A missing file imports nothing (0). A name ending in
    // ".bin" (any case) is read as a binary cache, anything else as UTF-8
    // JSON text. Read and format errors propagate before anything is handed
    // over; an error of upsert propagates and the items before it stay.
    static int ImportInto(const Upsert& upsert, const std::filesystem::path& path,
                          const Unprotect& unprotect);

    struct StoreResult {
        int Count = 0;
        // Set when the passwords could not be stored (a keyring that refuses):
        // the reason. The connections were then added without them.
        std::optional<std::string> PasswordsNotStored;
    };
    // ImportInto the store, never losing a connection to its passwords: when
    // the secret store refuses them, that connection and every later one are
    // added without passwords (one refusal is enough; each attempt may put a
    // keyring prompt in front of the user). A failure to write the list
    // itself propagates as in ImportInto.
    static StoreResult ImportIntoStore(connections::ConnectionStore& store, const std::filesystem::path& path,
                                       const Unprotect& unprotect);
};

} // namespace dorvane::core::migration
