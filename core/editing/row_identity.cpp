#include "core/editing/row_identity.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace dorvane::core::editing {

namespace {

using connections::DbKind;
using data::ValueKind;

// PostgreSQL types with no "=" at all, or one that compares something else
// than the value (box and circle compare areas), and "", a type outside the
// client's built-in list (an enum, a domain, an extension's type). The
// client reads all of them as their text, so that text finds them.
bool PostgresComparesByText(std::string_view type_name) {
    static constexpr std::array<std::string_view, 14> kByText = {
        "",    "json", "json[]", "xml",     "point",    "lseg",         "path",
        "box", "line", "circle", "polygon", "jsonpath", "pg_node_tree", "unknown"};
    return std::find(kByText.begin(), kByText.end(), type_name) != kByText.end();
}

// SQL Server refuses "=" on its legacy long texts and on xml ("The data
// types text and nvarchar are incompatible", "The XML data type cannot be
// compared"); their text is compared instead.
bool SqlServerComparesByText(std::string_view type_name) {
    return util::EqualsOrdinalIgnoreCase(type_name, "text") || util::EqualsOrdinalIgnoreCase(type_name, "ntext") ||
           util::EqualsOrdinalIgnoreCase(type_name, "xml");
}

} // namespace

IdentityTerm IdentifyingTerm(DbKind kind, const std::string& column,
                             std::optional<std::string_view> type_name, const data::DbValue& value,
                             const std::string& marker) {
    if (value.IsNull())
        return {column + " IS NULL", std::nullopt};
    if (kind == DbKind::MySql) {
        if (const bool* b = value.TryGet<bool>()) {
            // TINYINT(1) and BIT(1) read as booleans: any non-zero is true.
            return {column + (*b ? " <> 0" : " = 0"), std::nullopt};
        }
        if (value.Kind() == ValueKind::Single) {
            // The server sends a FLOAT as its text: six digits, or D
            // decimals zero-padded for FLOAT(M,D) ("1.5000"). So the value
            // read need not be the stored one, nor the value's text the
            // column's. The column's own text read as a FLOAT is what the
            // client read; both sides go on to DOUBLE, where no display
            // width takes part in the comparison.
            return {"CAST(CAST(CAST(" + column + " AS CHAR) AS FLOAT) AS DOUBLE) = CAST(CAST(" + marker +
                        " AS FLOAT) AS DOUBLE)",
                    value};
        }
    }
    if (kind == DbKind::PostgreSql && value.Kind() == ValueKind::String && type_name &&
        PostgresComparesByText(*type_name))
        return {column + "::text = " + marker, value};
    if (kind == DbKind::SqlServer && value.Kind() == ValueKind::String && type_name &&
        SqlServerComparesByText(*type_name))
        return {"CAST(" + column + " AS NVARCHAR(MAX)) = " + marker, value};
    return {column + " = " + marker, value};
}

} // namespace dorvane::core::editing
