#include "core/query/sql_formatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dorvane::core::query::SqlFormatter;

namespace {

struct FormatCase {
    const char* name;
    std::string sql;
    std::string expected;
    bool backslash_escapes = false;
};

void RunCases(const std::vector<FormatCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(SqlFormatter::Format(c.sql, c.backslash_escapes), c.expected) << c.name;
    }
}

} // namespace

TEST(SqlFormatterTest, ClausesAndTopLevelCommasStartLines) {
    RunCases({
        {"select with two columns", "select a, b from t where x = 1 order by a",
         "SELECT a,\r\n    b\r\nFROM t\r\nWHERE x = 1\r\nORDER BY a"},
        {"white space collapsed", "  SELECT   MyCol\t\n  FROM\n\nMyTable  \n",
         "SELECT MyCol\r\nFROM MyTable"},
        {"update", "update t set a = 1, b = 2 where id = 3",
         "UPDATE t\r\nSET a = 1,\r\n    b = 2\r\nWHERE id = 3"},
        {"insert", "insert into t (a, b) values (1, 2), (3, 4)",
         "INSERT INTO t (a, b)\r\nVALUES (1, 2),\r\n    (3, 4)"},
        {"group, having, limit, offset",
         "select k, count(*) from t group by k having count(*) > 1 limit 5 offset 10",
         "SELECT k,\r\n    COUNT(*)\r\nFROM t\r\nGROUP BY k\r\nHAVING COUNT(*) > 1\r\nLIMIT 5\r\nOFFSET 10"},
        {"union", "select 1 union all select 2", "SELECT 1\r\nUNION ALL\r\nSELECT 2"},
        {"comma before a clause", "select a, from t", "SELECT a,\r\nFROM t"},
        {"statements", "select 1; select 2;", "SELECT 1;\r\nSELECT 2;"},
    });
}

TEST(SqlFormatterTest, JoinsStayWithTheirQualifier) {
    RunCases({
        {"left, left outer, inner",
         "select * from a left join b on a.id = b.id left outer join c on c.id = a.id inner join d on d.id = "
         "a.id",
         "SELECT *\r\nFROM a\r\nLEFT JOIN b ON a.id = b.id\r\nLEFT OUTER JOIN c ON c.id = a.id\r\n"
         "INNER JOIN d ON d.id = a.id"},
        {"right, full, cross",
         "select * from a right join b on 1 = 1 full outer join c on 1 = 1 cross join d",
         "SELECT *\r\nFROM a\r\nRIGHT JOIN b ON 1 = 1\r\nFULL OUTER JOIN c ON 1 = 1\r\nCROSS JOIN d"},
        {"join after a name", "select * from a join b on a.x = b.x",
         "SELECT *\r\nFROM a\r\nJOIN b ON a.x = b.x"},
        {"join after another keyword", "select * from a inner join b on true join c on true",
         "SELECT *\r\nFROM a\r\nINNER JOIN b ON TRUE\r\nJOIN c ON TRUE"},
        {"comment between qualifier and join", "select * from a left /* c */ join b",
         "SELECT *\r\nFROM a\r\nLEFT /* c */ JOIN b"},
    });
}

TEST(SqlFormatterTest, NoBreaksInsideParentheses) {
    RunCases({
        {"sub-query and calls", "select count(*), (select max(x) from u where y in (1, 2)) from t",
         "SELECT COUNT(*),\r\n    (SELECT MAX(x) FROM u WHERE y IN (1, 2))\r\nFROM t"},
        {"column list", "create table t (id int primary key, name varchar(20) not null)",
         "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL)"},
        {"stray closer keeps depth at zero", "select a), b from t", "SELECT a),\r\n    b\r\nFROM t"},
        {"unclosed opener", "select (a, b from t", "SELECT (a, b FROM t"},
        {"parentheses in quotes and comments do not count", "select '(', /* ( */ a, b from t",
         "SELECT '(',\r\n    /* ( */ a,\r\n    b\r\nFROM t"},
    });
}

TEST(SqlFormatterTest, QuotesCommentsAndNamesKeptAsWritten) {
    RunCases({
        {"quoted and commented text",
         "select 'from  x', \"Where\", `order`, [group] from t -- from  here\nwhere /* select  a, b */ x",
         "SELECT 'from  x',\r\n    \"Where\",\r\n    `order`,\r\n    [group]\r\nFROM t -- from  here\n"
         "WHERE /* select  a, b */ x"},
        {"leading line comment", "-- note\r\nselect 1", "-- note\r\nSELECT 1"},
        {"doubled quote", "select 'it''s' from t", "SELECT 'it''s'\r\nFROM t"},
        {"names keep their case", "select Select_Count, fromage, x$from from MyTable",
         "SELECT Select_Count,\r\n    fromage,\r\n    x$from\r\nFROM MyTable"},
        {"unclosed quote", "select 'abc from t", "SELECT 'abc from t"},
        {"unclosed comment", "select /* from t", "SELECT /* from t"},
        {"empty", "", ""},
        {"white space only", " \t\r\n", ""},
    });
}

TEST(SqlFormatterTest, BackslashEscapesOnlyWhenTheEngineUsesThem) {
    RunCases({
        // Standard SQL: the literal ends at 'don\', the rest is ordinary text.
        {"standard", "select 'don\\'t  select me' from t", "SELECT 'don\\'t\r\nSELECT me' from t"},
        {"MySQL single quotes", "select 'don\\'t  select me' from t", "SELECT 'don\\'t  select me'\r\nFROM t",
         true},
        {"MySQL double quotes", "select \"a\\\"  from\" from t", "SELECT \"a\\\"  from\"\r\nFROM t", true},
        {"MySQL back-quoted name", "select `a\\` from t", "SELECT `a\\`\r\nFROM t", true},
    });
}

TEST(SqlFormatterTest, WordsAndWhiteSpaceAreUnicode) {
    RunCases({
        {"non-ASCII letters",
         "select \xC3\xB1"
         "ame, stra\xC3\x9F"
         "e from t\xC3\xA0"
         "ble",
         "SELECT \xC3\xB1"
         "ame,\r\n    stra\xC3\x9F"
         "e\r\nFROM t\xC3\xA0"
         "ble"},
        // The é is a letter, so "from" is part of the name, not a keyword.
        {"letter before a keyword",
         "select \xC3\xA9"
         "from from t",
         "SELECT \xC3\xA9"
         "from\r\nFROM t"},
        {"Unicode digit inside a word",
         "select a\xD9\xA1"
         "from from t",
         "SELECT a\xD9\xA1"
         "from\r\nFROM t"},
        {"Unicode white space",
         "select\xE3\x80\x80"
         "a\xC2\xA0"
         "from t",
         "SELECT a\r\nFROM t"},
        {"invalid bytes copied", "select '\xFF', \xFE from t", "SELECT '\xFF',\r\n    \xFE\r\nFROM t"},
        {"truncated sequence", "select a\xE3\x80", "SELECT a\xE3\x80"},
    });
}
