#pragma once

#include <array>
#include <string>
#include <string_view>

namespace dorvane::core::query {

// Pretty-prints SQL for the editor's Format command: keywords in upper case,
// the main clauses of the outermost level on lines of their own, one item per
// line after top-level commas, runs of white space collapsed to one blank.
// Quoted text and comments are copied unchanged. Never fails on any text,
// malformed or not valid UTF-8 included.
struct SqlFormatter {
    // Words that start a line at parenthesis depth 0 (JOIN stays on the line
    // of a LEFT, RIGHT, INNER, CROSS, FULL or OUTER just before it).
    static constexpr std::array<std::string_view, 20> ClauseWords{
        "SELECT", "FROM",  "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT",  "UNION",  "VALUES", "SET",
        "LEFT",   "RIGHT", "INNER", "JOIN",  "CROSS",  "FULL",  "UPDATE", "INSERT", "DELETE", "OFFSET",
    };

    // The formatted text, trimmed, with CR LF between lines; an empty text is
    // returned as it is. backslash_escapes as in SqlScriptSplitter::Split: for
    // MySQL and MariaDB, where 'don\'t' is one literal.
    static std::string Format(std::string_view sql, bool backslash_escapes = false);
};

} // namespace dorvane::core::query
