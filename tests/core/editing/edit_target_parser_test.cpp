/*
 * Tests EditTargetParser, which accepts a single star SELECT from one table with an optional TOP,
 * an optional alias and a free tail. From it the parser fills an EditTarget with the catalog,
 * schema, table name and a quoted flag for each part. Expected describes the result a case should
 * give, Target turns it into an EditTarget, and Describe renders what the parser returned for
 * failure messages. A refused statement must return false and leave the output object as it was,
 * and invalid UTF-8 or very long input must still get a prompt answer. A second overload fills
 * only a DbObjectInfo, and Unquote strips one matching pair of quote characters.
 */
#include "core/editing/edit_target_parser.hpp"

#include <gtest/gtest.h>

using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbObjectType;
using dorvane::core::editing::EditTarget;
using dorvane::core::editing::EditTargetParser;

namespace {

// The fields run catalog, schema, name, then the three quoted flags. So {{}, "dbo", "My Table",
// false, true, true} reads as no catalog, schema dbo, and both schema and name quoted.
struct Expected {
    std::optional<std::string> catalog;
    std::optional<std::string> schema;
    std::string name;
    // Quoted flags of catalog, schema, name.
    bool catalog_quoted = false;
    bool schema_quoted = false;
    bool name_quoted = false;
};

// Sets Type to Table and leaves Detail empty, which is what a successful parse is expected to
// produce.
EditTarget Target(const Expected& e) {
    EditTarget t;
    t.Table.Schema = e.schema;
    t.Table.Name = e.name;
    t.Table.Type = DbObjectType::Table;
    t.Catalog = e.catalog;
    t.CatalogQuoted = e.catalog_quoted;
    t.SchemaQuoted = e.schema_quoted;
    t.NameQuoted = e.name_quoted;
    return t;
}

// Prints only the parts that are present, each followed by "(q)" when it was quoted.
std::string Describe(const EditTarget& t) {
    return (t.Catalog ? "catalog=" + *t.Catalog + (t.CatalogQuoted ? "(q) " : " ") : std::string()) +
           (t.Table.Schema ? "schema=" + *t.Table.Schema + (t.SchemaQuoted ? "(q) " : " ") : std::string()) +
           "name=" + t.Table.Name + (t.NameQuoted ? "(q)" : "");
}

} // namespace

TEST(EditTargetParserTest, AcceptedStatements) {
    const struct {
        std::string sql;
        Expected target;
    } cases[] = {
        {"SELECT TOP (10) * FROM [dbo].[My Table] AS x WHERE a = 1;",
         {{}, "dbo", "My Table", false, true, true}},
        {"select * from db.sch.tbl", {"db", "sch", "tbl"}},
        {"select * from [archive].[dbo].[orders]", {"archive", "dbo", "orders", true, true, true}},
        {"select * from \"public\".\"Users\"", {{}, "public", "Users", false, true, true}},
        {"select * from public.Users", {{}, "public", "Users"}},
        {"select * from `shop`.`order items` limit 5", {{}, "shop", "order items", false, true, true}},
        {"select * from [my db].\"s\".`t`", {"my db", "s", "t", true, true, true}},
        // A quoted part may hold dots and the other quote characters.
        {"select * from \"a.b\"", {{}, {}, "a.b", false, false, true}},
        {"select * from [a\"b`c]", {{}, {}, "a\"b`c", false, false, true}},
        {"select * from dbo . t", {{}, "dbo", "t"}},
        {"select * from #temp", {{}, {}, "#temp"}},
        {"select * from t$1", {{}, {}, "t$1"}},
        {"select * from 订单 where 金额 > 5", {{}, {}, "订单"}},
        {"select * from Ärger_1", {{}, {}, "Ärger_1"}},
        // TOP in its forms; keywords in any letter case.
        {"select top 5 * from t", {{}, {}, "t"}},
        {"select top(5) * from t", {{}, {}, "t"}},
        {"SeLeCt ToP ( 5 ) * FrOm T", {{}, {}, "T"}},
        // Aliases, with and without AS.
        {"select * from orders o order by id desc", {{}, {}, "orders"}},
        {"select * from orders as o", {{}, {}, "orders"}},
        // The tails: a bare WHERE, one on the next line, a subquery, a comment.
        {"select * from t where", {{}, {}, "t"}},
        {"select * from t\nwhere a = 1\n  and b = 2", {{}, {}, "t"}},
        {"select * from t where a in (select b from u)", {{}, {}, "t"}},
        {"select * from t where a = 1 -- the first", {{}, {}, "t"}},
        {"select * from t offset 10 rows fetch next 5 rows only", {{}, {}, "t"}},
        {"select * from t rows 5", {{}, {}, "t"}},
        // One trailing ";" and white space of any kind around everything.
        {"select * from t;", {{}, {}, "t"}},
        {"  select\t*\r\nfrom\u00a0t \u3000;\n\n", {{}, {}, "t"}},
        // The alias is a word run and may run into a keyword: alias x, tail "where a=1".
        {"select * from t xwhere a=1", {{}, {}, "t"}},
        // The tail is free text up to a ";": what follows a WHERE is not looked at.
        {"select * from t where a = 1 union select * from u", {{}, {}, "t"}},
        {"select * from t where a = 1 group by b", {{}, {}, "t"}},
    };
    for (const auto& c : cases) {
        EditTarget got;
        ASSERT_TRUE(EditTargetParser::TryParse(c.sql, got)) << c.sql;
        EXPECT_EQ(got, Target(c.target)) << c.sql << " gave " << Describe(got);
        // None of these statements gives the table a Detail.
        EXPECT_FALSE(got.Table.Detail.has_value());
    }
}

TEST(EditTargetParserTest, RefusedStatements) {
    // Covers column lists, DISTINCT, joins, grouping, set operators, subqueries, CTEs, a second
    // statement, a ";" inside a literal, comments around or before the statement, four-part names,
    // two aliases, empty or doubled-quote identifiers, TOP PERCENT, missing spaces and other
    // statement kinds. A trailing comment right after the name is refused, although one after a
    // WHERE is accepted, because only the text after WHERE is free.
    const std::string refused[] = {
        "",
        " \n\t",
        "select a, b from t",
        "select t.* from t",
        "select *, 1 from t",
        "select distinct * from t",
        "select * from t join u on t.id = u.id",
        "select * from t inner join u on t.id = u.id",
        "select * from t, u",
        "select * from t group by a",
        "select * from t union select * from u",
        "select * from (select * from t) x",
        "with c as (select 1) select * from c",
        "select * from t; select * from u",
        "select * from t where a = 1; delete from t",
        "select * from t where a = ';'",
        "select * from t;;",
        "select * from t; -- done",
        "select * from t -- all of it",
        "/* all */ select * from t",
        "select * from a.b.c.d",
        "select * from t x y",
        "select * from \"\"",
        "select * from []",
        "select * from \"a\"\"b\"",
        "select top 10 percent * from t",
        "select*from t",
        "select * fromt",
        "update t set a = 1",
        std::string("select * from t\0", 16),
    };
    for (const auto& sql : refused) {
        EditTarget got;
        // Presetting the name shows that a refusal writes nothing into the output.
        got.Table.Name = "untouched";
        EXPECT_FALSE(EditTargetParser::TryParse(sql, got)) << sql;
        EXPECT_EQ(got.Table.Name, "untouched") << sql;
    }
}

TEST(EditTargetParserTest, MatcherFailuresAreNoMatch) {
    EditTarget got;
    // Not UTF-8: the matcher refuses the subject.
    EXPECT_FALSE(EditTargetParser::TryParse("select * from t\xff", got));
    EXPECT_FALSE(EditTargetParser::TryParse("select * from \xc3\x28", got));
    EXPECT_FALSE(EditTargetParser::TryParse("select * from t where a = '\xed\xa0\x80'", got));
}

TEST(EditTargetParserTest, LongStatementsGetAnAnswer) {
    // Both would exhaust a backtracking matcher (its stack, or its step
    // limit after many seconds) and so be refused wrongly or very late.
    EditTarget got;
    // Two million characters inside a literal after WHERE are still taken as tail.
    EXPECT_TRUE(
        EditTargetParser::TryParse("select * from t where a = '" + std::string(2'000'000, 'x') + "'", got));
    EXPECT_EQ(got.Table.Name, "t");
    EXPECT_TRUE(
        EditTargetParser::TryParse("select * from t" + std::string(200'000, ' ') + "where a = 1", got));
    // The long refusals must be answered as promptly as the long acceptances: a long run of spaces
    // before a second alias, and a long name followed by a stray character.
    EXPECT_FALSE(EditTargetParser::TryParse("select * from t" + std::string(200'000, ' ') + "x y", got));
    EXPECT_FALSE(EditTargetParser::TryParse("select * from " + std::string(200'000, 'a') + "!", got));
    // Two 100,000-character words are read as name and alias; Name holds only the first word.
    EXPECT_TRUE(EditTargetParser::TryParse(
        "select * from " + std::string(100'000, 'a') + " " + std::string(100'000, 'b') + " where", got));
    EXPECT_EQ(got.Table.Name.size(), 100'000u);
}

TEST(EditTargetParserTest, TableOnlyForm) {
    DbObjectInfo table;
    // This overload drops the catalog, so db.sch.tbl gives schema sch and the qualified name
    // sch.tbl.
    ASSERT_TRUE(EditTargetParser::TryParse("select * from db.sch.tbl where id = 3", table));
    EXPECT_EQ(table.Schema, "sch");
    EXPECT_EQ(table.Name, "tbl");
    EXPECT_EQ(table.Type, DbObjectType::Table);
    EXPECT_EQ(table.QualifiedName(), "sch.tbl");
    ASSERT_TRUE(EditTargetParser::TryParse("select * from [Order Details]", table));
    EXPECT_EQ(table.Schema, std::nullopt);
    EXPECT_EQ(table.Name, "Order Details");
    EXPECT_FALSE(EditTargetParser::TryParse("select a from t", table));
    // A failed parse leaves the earlier result in the object.
    EXPECT_EQ(table.Name, "Order Details");
}

TEST(EditTargetParserTest, Unquote) {
    // Only a matching pair of quote characters is removed, so "[]]" gives "]". A lone quote, a
    // mismatched pair or unquoted text comes back as given, and doubled quotes inside are not
    // collapsed.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"\"", "\""}, {"\"\"", ""},   {"\"a\"", "a"},
        {"[a b]", "a b"}, {"`a`", "a"}, {"\"a", "\"a"}, {"[a\"", "[a\""},
        {"`a]", "`a]"},   {"a", "a"},   {"[]]", "]"},   {"\"a\"\"b\"", "a\"\"b"}, // inner doubled quotes stay
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(EditTargetParser::Unquote(in), out) << in;
    }
}
