#include "core/query/sql_script_splitter.hpp"

#include "core/query/sql_text_scan.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

namespace dorvane::core::query {

namespace {

// Bytes that can start something other than plain statement text.
constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    for (const unsigned char c : std::string_view("-/'\"`[;\n")) {
        stops[c] = true;
    }
    return stops;
}();

char32_t UpperAt(std::string_view text, std::size_t& pos) noexcept {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b >= 'a' && b <= 'z' ? b - 32 : b;
    }
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(util::DecodeUtf8(text, pos))));
}

// A line that holds only the separator: blanks and tabs, the separator in any
// case, then blanks, tabs and carriage returns up to the line feed or the end.
// On a match, after is where the next line starts.
bool IsSeparatorLine(std::string_view text, std::size_t pos, std::string_view separator,
                     std::size_t& after) noexcept {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    std::size_t s = 0;
    while (s < separator.size()) {
        if (pos >= text.size() || UpperAt(text, pos) != UpperAt(separator, s)) {
            return false;
        }
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) {
        ++pos;
    }
    if (pos == text.size()) {
        after = pos;
        return true;
    }
    if (text[pos] == '\n') {
        after = pos + 1;
        return true;
    }
    return false;
}

// True when every line, trimmed, is empty or a "--" comment.
bool OnlyLineComments(std::string_view statement) noexcept {
    std::size_t pos = 0;
    while (pos < statement.size()) {
        std::size_t lf = statement.find('\n', pos);
        if (lf == std::string_view::npos) {
            lf = statement.size();
        }
        const std::string_view line = detail::TrimWhiteSpace(statement.substr(pos, lf - pos));
        if (!line.empty() && !line.starts_with("--")) {
            return false;
        }
        pos = lf + 1;
    }
    return true;
}

void Flush(std::string_view text, std::vector<std::string>& out) {
    const std::string_view statement = detail::TrimWhiteSpace(text);
    if (!statement.empty() && !OnlyLineComments(statement)) {
        out.emplace_back(statement);
    }
}

} // namespace

std::vector<std::string> SqlScriptSplitter::Split(std::string_view sql,
                                                  std::optional<std::string_view> batch_separator,
                                                  bool backslash_escapes) {
    std::vector<std::string> statements;
    // Room for one statement per ";" up front: on a long script, growing the
    // list step by step costs more than the scan itself. The cap keeps a text
    // of nothing but semicolons from reserving many times its own size.
    const auto semicolons = static_cast<std::size_t>(std::count(sql.begin(), sql.end(), ';'));
    statements.reserve(std::min(semicolons, sql.size() / 16) + 1);
    // An empty separator would make every blank line a separator line.
    const bool separated = batch_separator.has_value() && !batch_separator->empty();
    const std::string_view separator = separated ? *batch_separator : std::string_view{};
    const std::size_t n = sql.size();
    // Everything but a separator line and a ";" is copied into the statement,
    // so the statement is always the slice [start, pos).
    std::size_t start = 0;
    std::size_t pos = 0;
    std::size_t after = 0;
    const auto separator_lines = [&] {
        while (pos < n && IsSeparatorLine(sql, pos, separator, after)) {
            Flush(sql.substr(start, pos - start), statements);
            start = pos = after;
        }
    };
    if (separated) {
        separator_lines();
    }
    while (pos < n) {
        const char c = sql[pos];
        if (!kStops[static_cast<unsigned char>(c)]) {
            ++pos;
            continue;
        }
        switch (c) {
        case '\n':
            ++pos;
            if (separated) {
                separator_lines();
            }
            break;
        case '-':
            pos = pos + 1 < n && sql[pos + 1] == '-' ? detail::LineCommentEnd(sql, pos, false) : pos + 1;
            break;
        case '/':
            pos = pos + 1 < n && sql[pos + 1] == '*' ? detail::BlockCommentEnd(sql, pos) : pos + 1;
            break;
        case ';':
            Flush(sql.substr(start, pos - start), statements);
            start = ++pos;
            break;
        default: // a quote or "["
            pos = detail::QuotedRunEnd(sql, pos, true, backslash_escapes);
            break;
        }
    }
    Flush(sql.substr(start), statements);
    return statements;
}

} // namespace dorvane::core::query
