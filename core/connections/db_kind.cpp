#include "core/connections/db_kind.hpp"

#include "core/util/text.hpp"

#include <array>
#include <utility>

namespace dorvane::core::connections {

namespace {
constexpr std::array<std::pair<DbKind, std::string_view>, 12> kNames{{
    {DbKind::Sqlite, "Sqlite"},
    {DbKind::MySql, "MySql"},
    {DbKind::PostgreSql, "PostgreSql"},
    {DbKind::SqlServer, "SqlServer"},
    {DbKind::Firebird, "Firebird"},
    {DbKind::Oracle, "Oracle"},
    {DbKind::Dameng, "Dameng"},
    {DbKind::Redis, "Redis"},
    {DbKind::FileTables, "FileTables"},
    {DbKind::SqlCe, "SqlCe"},
    {DbKind::Access, "Access"},
    {DbKind::EffiProz, "EffiProz"},
}};
} // namespace

std::string ToText(DbKind kind) {
    for (const auto& [k, name] : kNames) {
        if (k == kind) {
            return std::string(name);
        }
    }
    return std::to_string(static_cast<std::int32_t>(kind));
}

std::optional<DbKind> DbKindFromName(std::string_view name, bool ignore_case) noexcept {
    for (const auto& [k, n] : kNames) {
        if (ignore_case ? util::EqualsOrdinalIgnoreCase(n, name) : n == name) {
            return k;
        }
    }
    return std::nullopt;
}

bool IsDefined(DbKind kind) noexcept {
    for (const auto& entry : kNames) {
        if (entry.first == kind) {
            return true;
        }
    }
    return false;
}

} // namespace dorvane::core::connections
