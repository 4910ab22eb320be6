#include "core/util/guid.hpp"

#include <sodium.h>

namespace dorvane::core::util {

namespace {
constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
} // namespace

Guid Guid::NewGuid() {
    static const int init = sodium_init(); // once; randombytes is usable either way
    (void)init;
    Guid g;
    randombytes_buf(g.Bytes.data(), g.Bytes.size());
    g.Bytes[6] = static_cast<std::uint8_t>((g.Bytes[6] & 0x0F) | 0x40); // version 4
    g.Bytes[8] = static_cast<std::uint8_t>((g.Bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return g;
}

std::optional<Guid> Guid::Parse(std::string_view text) noexcept {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    std::string_view digits = text;
    std::string compact;
    if (text.size() == 36) {
        if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
            return std::nullopt;
        }
        for (char c : text) {
            if (c != '-') {
                compact.push_back(c);
            }
        }
        digits = compact;
    }
    if (digits.size() != 32) {
        return std::nullopt;
    }
    Guid g;
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = HexValue(digits[2 * i]);
        const int lo = HexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        g.Bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return g;
}

std::string Guid::ToStringN() const {
    std::string s;
    s.reserve(32);
    for (std::uint8_t b : Bytes) {
        s.push_back(kHex[b >> 4]);
        s.push_back(kHex[b & 0x0F]);
    }
    return s;
}

std::string Guid::ToString() const {
    const std::string n = ToStringN();
    return n.substr(0, 8) + "-" + n.substr(8, 4) + "-" + n.substr(12, 4) + "-" + n.substr(16, 4) + "-" +
           n.substr(20);
}

bool Guid::IsEmpty() const noexcept {
    for (std::uint8_t b : Bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

} // namespace dorvane::core::util
