#pragma once
// Turns the named markers of a statement ("@name", and ":name" in the Oracle
// dialect) into what a native client binds: "$n" for libpq, "?" for ODBC and
// Firebird, or an escaped literal for MariaDB. Quotes, quoted identifiers and
// comments are skipped by a lexer of the statement's dialect, so "@x" inside
// them is never touched. A marker without a parameter of that name is left
// alone (a MySQL user variable, a T-SQL local variable).

#include "core/data/db_command.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::data {

enum class SqlDialect : std::uint8_t {
    PostgreSql, // dollar quotes, E'' strings, nested comments
    MySql,      // backslash escapes, `names`, "#" comments, "-- " comments
    SqlServer,  // [names], nested comments
    Oracle,     // q'[...]' strings, ":name" markers (also Dameng)
    Firebird,   // q'[...]' strings
};

enum class MarkerStyle : std::uint8_t {
    Numbered,   // $1, $2, ...: one number per distinct parameter
    Positional, // ? per marker, in text order
    Literal,    // each marker replaced by the literal of its value
};

struct RewrittenSql {
    std::string Sql;
    // Numbered: the parameter (index into the list given) of $1, $2, ...
    // Positional and Literal: the parameter of each marker in text order.
    std::vector<std::size_t> Bindings;
    // Markers left alone because no parameter has their name, as written
    // ("@x"), in text order.
    std::vector<std::string> Unmatched;
};

class NamedParameterRewriter {
public:
    using LiteralWriter = std::function<std::string(const DbValue&)>;

    // Parameter names match markers without their prefix ("@p0", ":p0" and
    // "p0" all name the marker "@p0"), ignoring ASCII case. The Literal style
    // needs a literal writer (ArgumentError otherwise).
    static RewrittenSql Rewrite(std::string_view sql, SqlDialect dialect, MarkerStyle style,
                                const std::vector<DbParameter>& parameters,
                                const LiteralWriter& literal = {});
};

} // namespace dorvane::core::data
