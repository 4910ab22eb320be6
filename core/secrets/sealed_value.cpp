#include "core/secrets/sealed_value.hpp"

#include "core/util/errors.hpp"

#include <sodium.h>

namespace dorvane::core::secrets {

namespace {

static_assert(MasterKey::kSize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kHeader = 1 + kNonce;

void EnsureSodium() {
    static const int rc = sodium_init();
    if (rc < 0) {
        throw util::InvalidOperationError("The cryptography library could not be initialised.");
    }
}

const unsigned char* Ad(std::string_view ad) {
    return reinterpret_cast<const unsigned char*>(ad.data());
}

} // namespace

MasterKey::~MasterKey() {
    sodium_memzero(Bytes.data(), Bytes.size());
}

MasterKey MasterKey::Random() {
    EnsureSodium();
    MasterKey key;
    randombytes_buf(key.Bytes.data(), key.Bytes.size());
    return key;
}

namespace sealed_value {

std::vector<std::uint8_t> Seal(std::uint8_t version, const MasterKey& key,
                               std::span<const std::uint8_t> plain, std::string_view associated_data) {
    EnsureSodium();
    std::vector<std::uint8_t> out(kHeader + plain.size() + kTag);
    out[0] = version;
    randombytes_buf(out.data() + 1, kNonce);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeader, &written, plain.data(), plain.size(),
                                               Ad(associated_data), associated_data.size(), nullptr,
                                               out.data() + 1, key.Bytes.data());
    out.resize(kHeader + static_cast<std::size_t>(written));
    return out;
}

std::uint8_t VersionOf(std::span<const std::uint8_t> sealed) {
    if (sealed.size() < kHeader + kTag) {
        throw util::InvalidDataError("The protected value is too short.");
    }
    return sealed[0];
}

std::vector<std::uint8_t> Open(const MasterKey& key, std::span<const std::uint8_t> sealed,
                               std::string_view associated_data) {
    EnsureSodium();
    VersionOf(sealed);
    std::vector<std::uint8_t> plain(sealed.size() - kHeader - kTag);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            plain.data(), &length, nullptr, sealed.data() + kHeader, sealed.size() - kHeader,
            Ad(associated_data), associated_data.size(), sealed.data() + 1, key.Bytes.data()) != 0) {
        throw util::InvalidDataError("The protected value cannot be opened with this key.");
    }
    plain.resize(static_cast<std::size_t>(length));
    return plain;
}

} // namespace sealed_value
} // namespace dorvane::core::secrets
