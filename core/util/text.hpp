#pragma once
// UTF-8 text helpers. Texts are UTF-8 std::string throughout the core; a
// "character" is a Unicode code point and a UTF-8 sequence is never split.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at text[pos] and advances pos. Invalid or truncated
// sequences (overlong forms and surrogates included) give U+FFFD and advance
// by one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// True when the text is valid UTF-8.
bool IsValidUtf8(std::string_view text) noexcept;

// The length of the text's longest prefix that is valid UTF-8 (the whole
// size when all of it is).
std::size_t ValidUtf8Prefix(std::string_view text) noexcept;

// The text with every invalid sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// The number of code points.
std::size_t CodePointCount(std::string_view text) noexcept;

// Unicode white space (u_isUWhiteSpace).
bool IsWhiteSpace(char32_t cp) noexcept;

// True when the text is absent, empty or only white space.
bool IsBlank(std::optional<std::string_view> text) noexcept;

// Removes leading and trailing Unicode white space.
std::string Trim(std::string_view text);
std::string TrimStart(std::string_view text);
std::string TrimEnd(std::string_view text);

// Per code point simple case mapping, as .NET's invariant culture does.
std::string ToUpperInvariant(std::string_view text);
std::string ToLowerInvariant(std::string_view text);

// Ordinal comparison ignoring case: each code point mapped to its simple upper
// case (u_toupper), then compared by value. Returns <0, 0, >0.
int CompareOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept;
bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept;

bool StartsWith(std::string_view text, std::string_view prefix) noexcept;
bool EndsWith(std::string_view text, std::string_view suffix) noexcept;
bool StartsWithOrdinalIgnoreCase(std::string_view text, std::string_view prefix) noexcept;

} // namespace dorvane::core::util
