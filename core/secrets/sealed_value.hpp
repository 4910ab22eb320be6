#pragma once
// The protected form of one secret: a version byte naming the master key it
// was sealed with, a random 24-byte nonce, then XChaCha20-Poly1305 output
// (ciphertext and 16-byte tag). The build text is the associated data, so a
// value opens only with the same key and the same build text.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dorvane::core::secrets {

// 32 key bytes, wiped when dropped.
struct MasterKey {
    static constexpr std::size_t kSize = 32;
    std::array<std::uint8_t, kSize> Bytes{};

    MasterKey() = default;
    MasterKey(const MasterKey&) = default;
    MasterKey& operator=(const MasterKey&) = default;
    ~MasterKey();

    static MasterKey Random();
};

namespace sealed_value {

inline constexpr std::uint8_t kKeyringVersion = 0x01; // key held by the desktop keyring
inline constexpr std::uint8_t kKeyFileVersion = 0x02; // key held in the local key file

std::vector<std::uint8_t> Seal(std::uint8_t version, const MasterKey& key,
                               std::span<const std::uint8_t> plain, std::string_view associated_data);

// The version byte; InvalidDataError when the bytes are too short to be a
// sealed value.
std::uint8_t VersionOf(std::span<const std::uint8_t> sealed);

// The plain bytes; InvalidDataError when the value does not open (wrong key,
// other associated data, damaged bytes).
std::vector<std::uint8_t> Open(const MasterKey& key, std::span<const std::uint8_t> sealed,
                               std::string_view associated_data);

} // namespace sealed_value
} // namespace dorvane::core::secrets
