#pragma once
// How the WHERE of an edit statement finds a loaded cell value again. The
// plain "column = value" misses, or fails, even though the value came
// from that very row: a type without an equality operator (PostgreSQL json,
// xml, point), a value the client reads rounded (MariaDB sends FLOAT with
// six digits, FLOAT(M,D) with D decimals) or widened to another kind (a
// TINYINT(1) holding 2 reads as true), SQL Server's text, ntext and xml.

#include "core/connections/db_kind.hpp"
#include "core/data/db_value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::editing {

struct IdentityTerm {
    std::string Sql;
    // The value bound to the marker; none when the text holds no marker.
    std::optional<data::DbValue> Parameter;
};

// column: the quoted column name; type_name: the engine's type name of the
// column as the result gives it (none when the result has no type names);
// marker: the provider's parameter marker the
// value would take.
IdentityTerm IdentifyingTerm(connections::DbKind kind, const std::string& column,
                             std::optional<std::string_view> type_name, const data::DbValue& value,
                             const std::string& marker);

} // namespace dorvane::core::editing
