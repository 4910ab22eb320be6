/*
 * Tests NamedParameterRewriter::Rewrite, which scans SQL by each dialect's quoting and comment
 * rules and replaces parameter markers found outside strings, quoted names and comments. It writes
 * them as numbered $n, positional ?, or an inline literal made by a callback, and returns the new
 * SQL with Bindings, the indexes of the parameters used. Names match without regard to their @ or
 * : prefix or to case, so @P1 binds "p1". Markers with no matching parameter are left as they are.
 */
#include "core/data/named_parameter_rewriter.hpp"

#include <gtest/gtest.h>

using dorvane::core::data::DbParameter;
using dorvane::core::data::DbValue;
using dorvane::core::data::MarkerStyle;
using dorvane::core::data::NamedParameterRewriter;
using dorvane::core::data::SqlDialect;

namespace {

// Three parameters with different prefixes: the markers @p0, :p0, @p1 and @name resolve by their
// bare names.
const std::vector<DbParameter> kParams = {{"@p0", DbValue(1)}, {"p1", DbValue("it's")}, {":name", DbValue()}};

// A literal callback covering only what the cases need: NULL, strings with each quote written as
// \', so "it's" becomes 'it\'s', and everything else by ToString.
std::string Literal(const DbValue& v) {
    if (v.IsNull()) {
        return "NULL";
    }
    if (v.Kind() == dorvane::core::data::ValueKind::String) {
        std::string out = "'";
        for (const char c : v.ToString()) {
            out += c == '\'' ? std::string("\\'") : std::string(1, c);
        }
        return out + "'";
    }
    return v.ToString();
}

} // namespace

// Numbered style gives each distinct parameter one number and one binding in first-use order, so
// @p0 twice is $1 twice with bindings {0, 1, 2}. Positional and literal styles add one binding per
// marker, e.g. {0, 1, 0}. In MySQL "--@p0" has no space after the dashes, so it is not a comment
// and its marker becomes 1.
TEST(NamedParameterRewriterTest, MarkersOutsideQuotesAndCommentsOnly) {
    const struct {
        SqlDialect dialect;
        MarkerStyle style;
        const char* in;
        const char* out;
        std::vector<std::size_t> bindings;
    } cases[] = {
        // libpq numbering: a repeated name keeps its number.
        {SqlDialect::PostgreSql,
         MarkerStyle::Numbered,
         "SELECT @p0, @P1, @p0 WHERE x = @name",
         "SELECT $1, $2, $1 WHERE x = $3",
         {0, 1, 2}},
        {SqlDialect::PostgreSql,
         MarkerStyle::Numbered,
         "SELECT '@p0', \"@p0\", $$ @p0 $$, $f$ @p1 $f$, @p1",
         "SELECT '@p0', \"@p0\", $$ @p0 $$, $f$ @p1 $f$, $1",
         {1}},
        {SqlDialect::PostgreSql,
         MarkerStyle::Numbered,
         "SELECT E'\\' @p0', @p0 /* /* @p0 */ @p1 */ -- @p0\n, @p1",
         "SELECT E'\\' @p0', $1 /* /* @p0 */ @p1 */ -- @p0\n, $2",
         {0, 1}},
        // $1 is a positional parameter, not a dollar quote.
        {SqlDialect::PostgreSql, MarkerStyle::Numbered, "SELECT $1, @p0 -- $1$", "SELECT $1, $1 -- $1$", {0}},
        // Without E a backslash ends nothing: the second quote closes.
        {SqlDialect::PostgreSql, MarkerStyle::Numbered, "SELECT 'C:\\', @p0", "SELECT 'C:\\', $1", {0}},
        // ODBC and Firebird: one ? per marker.
        {SqlDialect::SqlServer,
         MarkerStyle::Positional,
         "UPDATE [t@p0] SET a=@p0, b=@p1 WHERE c=@p0 AND @@ROWCOUNT=1",
         "UPDATE [t@p0] SET a=?, b=? WHERE c=? AND @@ROWCOUNT=1",
         {0, 1, 0}},
        {SqlDialect::SqlServer,
         MarkerStyle::Positional,
         "DECLARE @x INT; SELECT @x, N'@p0', @p0 /* a /* b */ @p0 */",
         "DECLARE @x INT; SELECT @x, N'@p0', ? /* a /* b */ @p0 */",
         {0}},
        {SqlDialect::Firebird,
         MarkerStyle::Positional,
         "SELECT q'{ @p0 }', '@p1', @p1 FROM rdb$database",
         "SELECT q'{ @p0 }', '@p1', ? FROM rdb$database",
         {1}},
        // Oracle and Dameng also know :name; := and :: are not markers.
        {SqlDialect::Oracle,
         MarkerStyle::Positional,
         "BEGIN x := :p0; y := @p1; z := :new.c; END; -- :p0",
         "BEGIN x := ?; y := ?; z := :new.c; END; -- :p0",
         {0, 1}},
        // MariaDB: escaped literals; backslash escapes, `names`, # and "-- ".
        {SqlDialect::MySql,
         MarkerStyle::Literal,
         "SELECT @p1, 'a\\'@p0', `@p0`, @x, @'p0' # @p0\n-- @p0\n--@p0",
         "SELECT 'it\\'s', 'a\\'@p0', `@p0`, @x, @'p0' # @p0\n-- @p0\n--1",
         {1, 0}},
        // Names glued to words are not markers; unknown names stay.
        {SqlDialect::MySql,
         MarkerStyle::Literal,
         "SELECT a@p0, @p0x, @name",
         "SELECT a1, @p0x, NULL",
         {0, 2}},
    };
    for (const auto& c : cases) {
        // The function pointer supplies the literal text for MarkerStyle::Literal cases; the other
        // styles emit markers instead.
        const auto r = NamedParameterRewriter::Rewrite(c.in, c.dialect, c.style, kParams, &Literal);
        EXPECT_EQ(r.Sql, c.out) << c.in;
        EXPECT_EQ(r.Bindings, c.bindings) << c.in;
    }
}

// An unclosed quote runs to the end of the text, so its @p1 is neither replaced nor bound, and no
// error is raised. No literal callback is passed here, as Numbered style does not need one.
TEST(NamedParameterRewriterTest, UnterminatedRegionsSwallowTheRest) {
    const auto r = NamedParameterRewriter::Rewrite("SELECT @p0, '@p1", SqlDialect::PostgreSql,
                                                   MarkerStyle::Numbered, kParams);
    EXPECT_EQ(r.Sql, "SELECT $1, '@p1");
    EXPECT_EQ(r.Bindings, (std::vector<std::size_t>{0}));
}
