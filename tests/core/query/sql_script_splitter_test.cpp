/*
 * Drives SqlScriptSplitter::Split through tables of scripts and the statements each must yield.
 * Every case passes an optional batch separator word and a flag for backslash escapes inside
 * quoted literals. The expected lists show that statements come back trimmed, without their ending
 * semicolon and with empty pieces dropped, and that quotes, names and comments hide any semicolon
 * or separator line inside them. An unclosed quote or comment runs to the end of the script as one
 * statement.
 */
#include "core/query/sql_script_splitter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using dorvane::core::query::SqlScriptSplitter;
using Statements = std::vector<std::string>;

namespace {

// One table row holds a name printed on failure, the script and the statements expected. The two
// Split options default to no separator and standard-SQL quoting, so most rows give only three
// fields.
struct SplitCase {
    const char* name;
    std::string sql;
    Statements expected;
    std::optional<std::string_view> separator = std::nullopt;
    bool backslash_escapes = false;
};

// Each case is compared as a whole vector, so order, count and the exact trimmed text of every
// statement all count; the name streamed after the check tells which row failed.
void RunCases(const std::vector<SplitCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(SqlScriptSplitter::Split(c.sql, c.separator, c.backslash_escapes), c.expected) << c.name;
    }
}

} // namespace

TEST(SqlScriptSplitterTest, SplitsAtSemicolonsOutsideQuotesAndComments) {
    // Only a semicolon outside every quote, bracketed name and comment ends a statement. A line
    // comment runs to its line feed, so in the line comment row the semicolon after b stays in the
    // first statement and the one on the next line ends it.
    RunCases({
        {"two statements", "  SELECT 1;\n\tSELECT 2;  ", {"SELECT 1", "SELECT 2"}},
        {"no final semicolon", "SELECT 1;SELECT 2", {"SELECT 1", "SELECT 2"}},
        {"quoted semicolon only", "SELECT ';'", {"SELECT ';'"}},
        {"line comment", "SELECT 1 -- a;b\n;SELECT 2", {"SELECT 1 -- a;b", "SELECT 2"}},
        {"block comment", "SELECT /* ; */ 1; SELECT 2", {"SELECT /* ; */ 1", "SELECT 2"}},
        {"block comment opener is not its closer", "SELECT /*/ ; */ 1", {"SELECT /*/ ; */ 1"}},
        {"block comments do not nest", "/* /* */ SELECT 1; */", {"/* /* */ SELECT 1", "*/"}},
        {"double quotes", "SELECT \"a;b\"; SELECT 2", {"SELECT \"a;b\"", "SELECT 2"}},
        {"back-quotes", "SELECT `a;b`; SELECT 2", {"SELECT `a;b`", "SELECT 2"}},
        {"brackets", "SELECT [a;b]; SELECT 2", {"SELECT [a;b]", "SELECT 2"}},
        {"doubled single quote", "SELECT 'it''s; ok'; SELECT 2", {"SELECT 'it''s; ok'", "SELECT 2"}},
        {"doubled double quote", "SELECT \"a\"\";b\"; SELECT 2", {"SELECT \"a\"\";b\"", "SELECT 2"}},
        {"doubled back-quote", "SELECT `a``;b`; SELECT 2", {"SELECT `a``;b`", "SELECT 2"}},
        // "]]" is no escape: the first "]" ends the name.
        {"doubled bracket", "SELECT [a]];b]", {"SELECT [a]]", "b]"}},
        {"minus and slash are operators", "SELECT 1-2; SELECT 4/2", {"SELECT 1-2", "SELECT 4/2"}},
        {"empty statements vanish", ";; SELECT 1;;\n;", {"SELECT 1"}},
    });
}

TEST(SqlScriptSplitterTest, BackslashEscapesOnlyWhenTheEngineUsesThem) {
    // With the flag off, a backslash is plain text and the quote after it closes the literal, so
    // 'don\'t;' splits at the semicolon after t. With it on, a backslash keeps the quote after it
    // inside the literal, so 'C:\' does not close and swallows the rest of the script.
    RunCases({
        // Standard SQL: a backslash is an ordinary character.
        {"path literal", "SELECT 'C:\\'; SELECT 2", {"SELECT 'C:\\'", "SELECT 2"}},
        {"trailing backslash", "SELECT 'C:\\backup\\'; SELECT 2;", {"SELECT 'C:\\backup\\'", "SELECT 2"}},
        {"backslash quote ends the literal",
         "SELECT 'don\\'t;'; SELECT 2",
         {"SELECT 'don\\'t", "'; SELECT 2"}},
        {"double-quoted backslash", "SELECT \"a\\\"b; c\"; SELECT 2", {"SELECT \"a\\\"b", "c\"; SELECT 2"}},
        // MySQL and MariaDB: a backslash keeps the next character inside the literal.
        {"escaped quote", "SELECT 'don\\'t;'; SELECT 2", {"SELECT 'don\\'t;'", "SELECT 2"}, {}, true},
        {"escaped double quote",
         "SELECT \"a\\\"b; c\"; SELECT 2",
         {"SELECT \"a\\\"b; c\"", "SELECT 2"},
         {},
         true},
        {"escaped backslash", "SELECT 'C:\\\\'; SELECT 2", {"SELECT 'C:\\\\'", "SELECT 2"}, {}, true},
        {"escaped multi-byte character",
         "SELECT '\\\xE8\xA1\xA8'; SELECT 2",
         {"SELECT '\\\xE8\xA1\xA8'", "SELECT 2"},
         {},
         true},
        {"path literal stays open", "SELECT 'C:\\'; SELECT 2", {"SELECT 'C:\\'; SELECT 2"}, {}, true},
        {"backslash at the very end", "SELECT 'a\\", {"SELECT 'a\\"}, {}, true},
        // Names never take escapes, not even in MySQL.
        {"back-quoted name", "SELECT `a\\`; SELECT 2", {"SELECT `a\\`", "SELECT 2"}, {}, true},
        {"bracketed name", "SELECT [a\\]; SELECT 2", {"SELECT [a\\]", "SELECT 2"}, {}, true},
    });
}

TEST(SqlScriptSplitterTest, BatchSeparatorLines) {
    // A line counts as a separator only when, after trimming blanks, tabs and a CR, it holds
    // nothing but that word in any case; that line is then dropped. A count after the word, other
    // text before it, a longer word, or a line inside a comment or literal stays statement text.
    // GO; is no such line, so its semicolon ends a statement that still holds GO.
    constexpr std::string_view go = "GO";
    RunCases({
        {"plain", "SELECT 1\nGO\nSELECT 2", {"SELECT 1", "SELECT 2"}, go},
        {"any case, blanks, tabs, CR", "SELECT 1\n  go \t\r\nSELECT 2", {"SELECT 1", "SELECT 2"}, go},
        {"CR LF script", "SELECT 1\r\nGo\r\nSELECT 2\r\n", {"SELECT 1", "SELECT 2"}, go},
        {"first line", "GO\nSELECT 1", {"SELECT 1"}, go},
        {"last line without line feed", "SELECT 1\ngo", {"SELECT 1"}, go},
        {"consecutive lines", "SELECT 1\nGO\nGO\n\tGO\nSELECT 2", {"SELECT 1", "SELECT 2"}, go},
        {"after a line comment", "SELECT 1 -- x\nGO\nSELECT 2", {"SELECT 1 -- x", "SELECT 2"}, go},
        {"after a semicolon line", "SELECT 1;\nGO\nSELECT 2", {"SELECT 1", "SELECT 2"}, go},
        {"with a count", "SELECT 1\nGO 2\nSELECT 3", {"SELECT 1\nGO 2\nSELECT 3"}, go},
        {"with a semicolon", "SELECT 1\nGO;\nSELECT 2", {"SELECT 1\nGO", "SELECT 2"}, go},
        {"after other text", "SELECT 1 GO\nSELECT 2", {"SELECT 1 GO\nSELECT 2"}, go},
        {"a longer word", "SELECT 1\nGOTO\nSELECT 2", {"SELECT 1\nGOTO\nSELECT 2"}, go},
        {"inside a block comment", "/*\nGO\n*/ SELECT 1", {"/*\nGO\n*/ SELECT 1"}, go},
        {"inside a literal", "SELECT 'a\nGO\nb'", {"SELECT 'a\nGO\nb'"}, go},
        {"no separator for the engine", "SELECT 1\nGO\nSELECT 2", {"SELECT 1\nGO\nSELECT 2"}},
        // An empty separator must not turn blank lines into separators.
        {"empty separator", "SELECT 1\n\nFROM t", {"SELECT 1\n\nFROM t"}, ""},
    });
}

TEST(SqlScriptSplitterTest, CommentOnlyAndUnclosedPieces) {
    // A piece holding only line comments and white space is dropped, while a block comment alone
    // is kept as a statement; a comment before a statement stays part of it.
    RunCases({
        {"trailing line comment", "SELECT 1; -- done\n", {"SELECT 1"}},
        {"trailing comment lines and blanks", "SELECT 1;\n-- a\n\n   -- b", {"SELECT 1"}},
        {"trailing block comment", "SELECT 1; /* done */", {"SELECT 1", "/* done */"}},
        {"comment before a statement", "-- a\nSELECT 1", {"-- a\nSELECT 1"}},
        {"comments only", "-- a\n\t-- b\r\n", {}},
        {"unclosed quote", "SELECT 'abc; SELECT 2", {"SELECT 'abc; SELECT 2"}},
        {"unclosed bracket", "SELECT [abc; SELECT 2", {"SELECT [abc; SELECT 2"}},
        {"unclosed block comment", "SELECT 1 /* abc; SELECT 2", {"SELECT 1 /* abc; SELECT 2"}},
        {"stray closers", "SELECT ]; */ SELECT 2", {"SELECT ]", "*/ SELECT 2"}},
        {"empty", "", {}},
        {"white space", " \n\t\r\n\xE3\x80\x80", {}},
    });
}

TEST(SqlScriptSplitterTest, KeepsUtf8AndArbitraryBytes) {
    // Bytes pass through untouched: invalid or truncated UTF-8 and NUL bytes stay in the statement
    // text, and trimming removes non-ASCII white space as well as ASCII.
    RunCases({
        {"non-ASCII text",
         "SELECT '\xE8\xA1\xA8';SELECT '\xC3\xA9'",
         {"SELECT '\xE8\xA1\xA8'", "SELECT '\xC3\xA9'"}},
        {"Unicode white space trimmed", "\xC2\xA0SELECT 1\xE3\x80\x80;", {"SELECT 1"}},
        {"invalid bytes kept", "SELECT '\xFF';\xC3", {"SELECT '\xFF'", "\xC3"}},
        {"truncated sequence at the end", "SELECT 1\xE3\x80", {"SELECT 1\xE3\x80"}},
        {"NUL bytes", std::string("SELECT 1\0;\0", 11), {std::string("SELECT 1\0", 9), std::string("\0", 1)}},
    });
    // A non-ASCII separator is matched by code point, ignoring case.
    EXPECT_EQ(SqlScriptSplitter::Split("SELECT 1\n\xC3\xA9nde\nSELECT 2", "\xC3\x89NDE"),
              (Statements{"SELECT 1", "SELECT 2"}));
}
