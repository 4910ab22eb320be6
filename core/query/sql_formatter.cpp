#include "core/query/sql_formatter.hpp"

#include "core/query/sql_keywords.hpp"
#include "core/query/sql_text_scan.hpp"
#include "core/util/text.hpp"

#include <algorithm>

#include <unicode/uchar.h>

namespace dorvane::core::query {

namespace {

constexpr bool AllClauseWordsAreKeywords() {
    for (const std::string_view word : SqlFormatter::ClauseWords) {
        if (std::find(SqlKeywords::All.begin(), SqlKeywords::All.end(), word) == SqlKeywords::All.end()) {
            return false;
        }
    }
    return true;
}
static_assert(AllClauseWordsAreKeywords());

bool IsClauseWord(std::string_view keyword) noexcept {
    return std::find(SqlFormatter::ClauseWords.begin(), SqlFormatter::ClauseWords.end(), keyword) !=
           SqlFormatter::ClauseWords.end();
}

// A JOIN after one of these belongs to that word's line.
bool KeepsJoinOnLine(std::string_view keyword) noexcept {
    return keyword == "LEFT" || keyword == "RIGHT" || keyword == "INNER" || keyword == "CROSS" ||
           keyword == "FULL" || keyword == "OUTER";
}

char32_t CodePointAt(std::string_view text, std::size_t& pos) noexcept {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return util::DecodeUtf8(text, pos);
}

bool StartsWord(char32_t cp) noexcept {
    return cp == '_' || u_isalpha(static_cast<UChar32>(cp));
}

bool ContinuesWord(char32_t cp) noexcept {
    return cp == '_' || cp == '$' || u_isalpha(static_cast<UChar32>(cp)) ||
           u_isdigit(static_cast<UChar32>(cp));
}

void StartLine(std::string& out) {
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    if (!out.empty() && out.back() != '\n') {
        out.append("\r\n");
    }
}

// The end of the white-space run that starts at pos.
std::size_t SkipWhiteSpace(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!util::IsWhiteSpace(CodePointAt(text, next))) {
            break;
        }
        pos = next;
    }
    return pos;
}

} // namespace

std::string SqlFormatter::Format(std::string_view sql, bool backslash_escapes) {
    if (sql.empty()) {
        return std::string(sql);
    }
    std::string out;
    out.reserve(sql.size() + 32);
    std::size_t depth = 0;             // of parentheses; a stray ")" leaves it at 0
    std::string_view previous_keyword; // empty when the last word was not a keyword
    const std::size_t n = sql.size();
    std::size_t pos = 0;
    while (pos < n) {
        const char c = sql[pos];
        const char following = pos + 1 < n ? sql[pos + 1] : '\0';
        std::size_t end = 0;
        if (c == '-' && following == '-') {
            end = detail::LineCommentEnd(sql, pos, true);
        } else if (c == '/' && following == '*') {
            end = detail::BlockCommentEnd(sql, pos);
        } else if (detail::IsQuoteOpener(c)) {
            end = detail::QuotedRunEnd(sql, pos, false, backslash_escapes);
        }
        if (end != 0) {
            out.append(sql.substr(pos, end - pos));
            pos = end;
            continue;
        }

        std::size_t next = pos;
        const char32_t cp = CodePointAt(sql, next);
        if (StartsWord(cp)) {
            end = next;
            while (end < n) {
                std::size_t after = end;
                if (!ContinuesWord(CodePointAt(sql, after))) {
                    break;
                }
                end = after;
            }
            const std::string_view word = sql.substr(pos, end - pos);
            const std::string_view keyword = SqlKeywords::Set.Find(word);
            if (!keyword.empty()) {
                const bool joined = keyword == "JOIN" && KeepsJoinOnLine(previous_keyword);
                if (depth == 0 && IsClauseWord(keyword) && !joined) {
                    StartLine(out);
                }
                out.append(keyword);
            } else {
                out.append(word);
            }
            previous_keyword = keyword;
            pos = end;
            continue;
        }
        if (util::IsWhiteSpace(cp)) {
            pos = SkipWhiteSpace(sql, next);
            if (!out.empty() && out.back() != '\n') {
                out.push_back(' ');
            }
            continue;
        }

        // Anything else, invalid bytes included, is copied as it stands.
        out.append(sql.substr(pos, next - pos));
        pos = next;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            depth -= depth > 0 ? 1 : 0;
        } else if (c == ',' && depth == 0) {
            out.append("\r\n    ");
            pos = SkipWhiteSpace(sql, pos);
        }
    }
    return std::string(detail::TrimWhiteSpace(out));
}

} // namespace dorvane::core::query
