#pragma once
// Lexical pieces the splitter and the formatter share. Every delimiter they
// look for is ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII, so
// scanning bytes never cuts a sequence, whatever the input.

#include <cstddef>
#include <string_view>

namespace dorvane::core::query::detail {

inline bool IsQuoteOpener(char c) noexcept {
    return c == '\'' || c == '"' || c == '`' || c == '[';
}

// Where the comment that starts at pos ("--" or "/*") ends. A line comment
// ends before its line feed; include_line_feed takes that too. An unclosed
// comment runs to the end of the text.
std::size_t LineCommentEnd(std::string_view text, std::size_t pos, bool include_line_feed) noexcept;
std::size_t BlockCommentEnd(std::string_view text, std::size_t pos) noexcept;

// Where the quoted run whose opener is at pos ends (just after its closer, or
// the end of the text when unclosed). The closer is the opener, or "]" for
// "[". With doubling, a doubled closer other than "]]" stays inside the run.
// With backslash_escapes a backslash inside '...' or "..." keeps the next
// character inside; backquoted and bracketed names never take escapes.
std::size_t QuotedRunEnd(std::string_view text, std::size_t pos, bool doubling,
                         bool backslash_escapes) noexcept;

// The text without Unicode white space at either end.
std::string_view TrimWhiteSpace(std::string_view text) noexcept;

} // namespace dorvane::core::query::detail
