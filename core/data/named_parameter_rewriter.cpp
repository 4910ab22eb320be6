#include "core/data/named_parameter_rewriter.hpp"

#include "core/util/errors.hpp"

#include <optional>

namespace dorvane::core::data {

namespace {

bool IsIdentStart(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

bool IsIdentPart(char c) noexcept {
    return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '#';
}

char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view BareName(std::string_view name) noexcept {
    if (!name.empty() && (name.front() == '@' || name.front() == ':' || name.front() == '$')) {
        name.remove_prefix(1);
    }
    return name;
}

// Scans one statement text; each Skip* returns the index just past the
// region that starts at i.
class Lexer {
public:
    Lexer(std::string_view sql, SqlDialect dialect) : s_(sql), d_(dialect) {}

    // The end of a quoted region or comment starting at i, or nullopt when
    // none starts there.
    std::optional<std::size_t> SkipRegion(std::size_t i) const {
        const char c = s_[i];
        const char next = i + 1 < s_.size() ? s_[i + 1] : '\0';
        if (c == '\'') {
            return SkipQuoted(i, '\'', Mysql());
        }
        if (c == '"') {
            return SkipQuoted(i, '"', Mysql());
        }
        if (c == '`' && d_ == SqlDialect::MySql) {
            return SkipQuoted(i, '`', false);
        }
        if (c == '[' && d_ == SqlDialect::SqlServer) {
            return SkipQuoted(i, ']', false);
        }
        if (c == '-' && next == '-' && LineCommentAt(i)) {
            return SkipLine(i);
        }
        if (c == '#' && d_ == SqlDialect::MySql) {
            return SkipLine(i);
        }
        if (c == '/' && next == '*') {
            return SkipBlock(i);
        }
        if (PrecededByIdent(i)) {
            return std::nullopt;
        }
        if (d_ == SqlDialect::PostgreSql) {
            if ((c == 'e' || c == 'E') && next == '\'') {
                return SkipQuoted(i + 1, '\'', true);
            }
            if (c == '$') {
                return SkipDollar(i);
            }
        }
        if ((d_ == SqlDialect::Oracle || d_ == SqlDialect::Firebird)) {
            std::size_t j = i;
            if ((s_[j] == 'n' || s_[j] == 'N') && j + 1 < s_.size()) {
                ++j;
            }
            if ((s_[j] == 'q' || s_[j] == 'Q') && j + 2 < s_.size() && s_[j + 1] == '\'') {
                return SkipAlternativeQuote(j + 2);
            }
        }
        return std::nullopt;
    }

    bool PrecededByIdent(std::size_t i) const noexcept { return i > 0 && IsIdentPart(s_[i - 1]); }

private:
    bool Mysql() const noexcept { return d_ == SqlDialect::MySql; }

    bool LineCommentAt(std::size_t i) const noexcept {
        if (d_ != SqlDialect::MySql) {
            return true;
        }
        // MySQL wants a blank or control character after "--".
        return i + 2 >= s_.size() || static_cast<unsigned char>(s_[i + 2]) <= ' ';
    }

    std::size_t SkipQuoted(std::size_t i, char close, bool backslash) const noexcept {
        std::size_t j = i + 1;
        while (j < s_.size()) {
            const char c = s_[j];
            if (backslash && c == '\\') {
                j += 2;
                continue;
            }
            if (c == close) {
                if (j + 1 < s_.size() && s_[j + 1] == close) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return s_.size();
    }

    std::size_t SkipLine(std::size_t i) const noexcept {
        const std::size_t end = s_.find('\n', i);
        return end == std::string_view::npos ? s_.size() : end + 1;
    }

    std::size_t SkipBlock(std::size_t i) const noexcept {
        // PostgreSQL and T-SQL nest block comments; the others end at the
        // first "*/".
        const bool nests = d_ == SqlDialect::PostgreSql || d_ == SqlDialect::SqlServer;
        int depth = 0;
        std::size_t j = i;
        while (j + 1 < s_.size()) {
            if (s_[j] == '/' && s_[j + 1] == '*' && (nests || depth == 0)) {
                ++depth;
                j += 2;
            } else if (s_[j] == '*' && s_[j + 1] == '/') {
                j += 2;
                if (--depth == 0) {
                    return j;
                }
            } else {
                ++j;
            }
        }
        return s_.size();
    }

    std::optional<std::size_t> SkipDollar(std::size_t i) const {
        // $tag$ ... $tag$, the tag empty or an identifier that does not start
        // with a digit ($1 is a positional parameter).
        std::size_t j = i + 1;
        if (j < s_.size() && s_[j] != '$') {
            if (!IsIdentStart(s_[j])) {
                return std::nullopt;
            }
            while (j < s_.size() && IsIdentPart(s_[j]) && s_[j] != '$') {
                ++j;
            }
        }
        if (j >= s_.size() || s_[j] != '$') {
            return std::nullopt;
        }
        const std::string_view tag = s_.substr(i, j + 1 - i);
        const std::size_t end = s_.find(tag, j + 1);
        return end == std::string_view::npos ? s_.size() : end + tag.size();
    }

    std::size_t SkipAlternativeQuote(std::size_t i) const noexcept {
        // q'<delim>...<delim>'; brackets close with their partner.
        const char open = s_[i];
        char close = open;
        switch (open) {
        case '[':
            close = ']';
            break;
        case '{':
            close = '}';
            break;
        case '(':
            close = ')';
            break;
        case '<':
            close = '>';
            break;
        default:
            break;
        }
        for (std::size_t j = i + 1; j + 1 < s_.size(); ++j) {
            if (s_[j] == close && s_[j + 1] == '\'') {
                return j + 2;
            }
        }
        return s_.size();
    }

    std::string_view s_;
    SqlDialect d_;
};

} // namespace

RewrittenSql NamedParameterRewriter::Rewrite(std::string_view sql, SqlDialect dialect, MarkerStyle style,
                                             const std::vector<DbParameter>& parameters,
                                             const LiteralWriter& literal) {
    if (style == MarkerStyle::Literal && !literal) {
        throw util::ArgumentNullError("literal");
    }
    RewrittenSql out;
    out.Sql.reserve(sql.size());
    std::vector<std::size_t> numbers(parameters.size(), 0); // Numbered: 1-based, 0 = not yet used
    const Lexer lexer(sql, dialect);
    std::size_t i = 0;
    while (i < sql.size()) {
        if (const auto end = lexer.SkipRegion(i)) {
            out.Sql.append(sql, i, *end - i);
            i = *end;
            continue;
        }
        const char c = sql[i];
        if (IsIdentPart(c)) {
            // A whole word, so "a$b" or "x@" inside a name stays as it is.
            std::size_t j = i;
            while (j < sql.size() && IsIdentPart(sql[j])) {
                ++j;
            }
            out.Sql.append(sql, i, j - i);
            i = j;
            continue;
        }
        const bool marker_char = c == '@' || (c == ':' && dialect == SqlDialect::Oracle);
        if (c == '@' && i + 1 < sql.size() && sql[i + 1] == '@') {
            // @@ROWCOUNT, @@global.x: system variables.
            std::size_t j = i + 2;
            while (j < sql.size() && IsIdentPart(sql[j])) {
                ++j;
            }
            out.Sql.append(sql, i, j - i);
            i = j;
            continue;
        }
        if (!marker_char || i + 1 >= sql.size() || !IsIdentStart(sql[i + 1]) ||
            (c == ':' && i > 0 && sql[i - 1] == ':')) {
            out.Sql.push_back(c);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < sql.size() && IsIdentPart(sql[j])) {
            ++j;
        }
        const std::string_view name = sql.substr(i + 1, j - i - 1);
        std::optional<std::size_t> match;
        for (std::size_t k = 0; k < parameters.size(); ++k) {
            if (EqualsAsciiIgnoreCase(BareName(parameters[k].Name), name)) {
                match = k;
                break;
            }
        }
        if (!match) {
            out.Unmatched.emplace_back(sql.substr(i, j - i));
            out.Sql.append(sql, i, j - i);
            i = j;
            continue;
        }
        switch (style) {
        case MarkerStyle::Numbered:
            if (numbers[*match] == 0) {
                out.Bindings.push_back(*match);
                numbers[*match] = out.Bindings.size();
            }
            out.Sql += "$" + std::to_string(numbers[*match]);
            break;
        case MarkerStyle::Positional:
            out.Bindings.push_back(*match);
            out.Sql.push_back('?');
            break;
        case MarkerStyle::Literal:
            out.Bindings.push_back(*match);
            out.Sql += literal(parameters[*match].Value);
            break;
        }
        i = j;
    }
    return out;
}

} // namespace dorvane::core::data
