#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::query {

// Cuts a script into the statements the executor runs one by one: at ";"
// outside quotes, brackets and comments, and at lines that hold only the
// engine's batch separator ("GO" for SQL Server). Never fails on any text,
// malformed or not valid UTF-8 included.
struct SqlScriptSplitter {
    // The statements in script order, each trimmed of white space; a statement
    // made only of "--" comment lines is dropped. An absent or empty separator
    // means the engine has none. backslash_escapes is for engines whose string
    // literals take backslash escapes (MySQL, MariaDB): a backslash inside
    // '...' or "..." then keeps the next character inside the literal. Elsewhere
    // a backslash is an ordinary character, so 'C:\' ends at its second quote.
    static std::vector<std::string> Split(std::string_view sql,
                                          std::optional<std::string_view> batch_separator = std::nullopt,
                                          bool backslash_escapes = false);
};

} // namespace dorvane::core::query
