#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::connections {

// The engine of a profile. Files carry the member name, readers also accept
// the number, so the numbers are fixed. 9 has no member; any Int32 is legal.
enum class DbKind : std::int32_t {
    Sqlite = 0,
    MySql = 1,
    PostgreSql = 2,
    SqlServer = 3,
    Firebird = 4,
    Oracle = 5,
    Dameng = 6,
    Redis = 7,
    FileTables = 8,
    SqlCe = 10,
    Access = 11,
    EffiProz = 12,
};

// The member name ("Sqlite", "PostgreSql"), or the decimal digits for a value
// without a member.
std::string ToText(DbKind kind);

// The member with that exact name (ordinal; ignore_case for readers that match
// case-insensitively), or nullopt.
std::optional<DbKind> DbKindFromName(std::string_view name, bool ignore_case = false) noexcept;

// True when the value has a member.
bool IsDefined(DbKind kind) noexcept;

} // namespace dorvane::core::connections
