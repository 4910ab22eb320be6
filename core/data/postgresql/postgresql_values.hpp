#pragma once
// PostgreSQL values in the text format, by type OID: the kind and name of a
// column, a cell's DbValue, and the text (or bytes) a parameter is sent as.
// The connection sets DateStyle=ISO and IntervalStyle=postgres, so the forms
// parsed here are fixed. Internal to the PostgreSQL client.

#include "core/data/db_value.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvane::core::data::postgresql_detail {

using Oid = unsigned int;

// The value kind of a column; String for types this client does not know.
ValueKind FieldKind(Oid type) noexcept;
// The built-in type's SQL name ("integer", "timestamp with time zone"); ""
// for any other OID (enums, domains, composite types).
std::string TypeName(Oid type);

// The kind under which a cell's text may be kept as it came (when it is that
// kind's invariant text, see number_text_form.hpp): the integers, float8 and
// numeric; Null for every other type.
ValueKind KeptTextKind(Oid type) noexcept;

// A cell's value from its text. Throws InvalidDataError or OverflowError
// with a clear message when the text does not fit the kind (a date before
// year 1, an interval beyond the time-span range). numeric NaN and
// +/-Infinity come back as doubles: no decimal can hold them.
DbValue ParseValue(Oid type, std::string_view text);
// A float8 cell's value, as ParseValue gives it.
double ParseFloat8(std::string_view text);

// What one parameter is sent as.
struct WireParameter {
    bool IsNull = false;
    std::string Data;
    Oid Type = 0;   // 0: the server infers the type from the statement
    int Format = 0; // 0 text, 1 binary (bytea)
};
// Throws ArgumentError for text that PostgreSQL cannot hold (U+0000).
WireParameter ToWire(const DbValue& value);

} // namespace dorvane::core::data::postgresql_detail
