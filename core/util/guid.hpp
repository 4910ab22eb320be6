#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::util {

// A 128-bit identifier. Bytes are kept in the order its text shows them.
struct Guid {
    std::array<std::uint8_t, 16> Bytes{};

    // A random (version 4) GUID.
    static Guid NewGuid();
    // 32 hex digits, or the 8-4-4-4-12 form, optionally in braces; any case.
    static std::optional<Guid> Parse(std::string_view text) noexcept;

    // 32 lower-case hex digits without separators ("N" form).
    std::string ToStringN() const;
    // 8-4-4-4-12 lower-case ("D" form).
    std::string ToString() const;

    bool IsEmpty() const noexcept;
    auto operator<=>(const Guid&) const = default;
};

} // namespace dorvane::core::util
