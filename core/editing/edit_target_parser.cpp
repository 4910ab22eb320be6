#include "core/editing/edit_target_parser.hpp"

#include "core/util/text.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <vector>

namespace dorvane::core::editing {

namespace {

// The classes are spelled out: a word character is a letter, a non-spacing
// mark, a decimal digit or a connector; white space is the control blanks,
// NEL and every separator. PCRE2's own \w under UCP also takes other number
// characters and leaves out marks and connectors other than "_".
#define DV_W R"([\p{L}\p{Mn}\p{Nd}\p{Pc}])"
#define DV_S R"([\t\n\x0B\f\r\x{85}\p{Z}])"
#define DV_END_OF_WORD R"((?![\p{L}\p{Mn}\p{Nd}\p{Pc}]))"
#define DV_PART R"((?:"[^"]+"|\[[^\]]+\]|`[^`]+`|[\p{L}\p{Mn}\p{Nd}\p{Pc}$#]+))"

// The tail and the blanks around the alias and the tail are possessive: the
// backtracking forms give the same answers but take quadratic time on long
// runs of blanks, and a long WHERE tail overflows the matcher's stack. The
// statement is checked whenever the selected result changes, so it must
// answer at once whatever the user typed.
constexpr char kStatementPattern[] =
    "^" DV_S "*select" DV_S "+"
    "(?:top" DV_S "*\\(?" DV_S "*\\p{Nd}+" DV_S "*\\)?" DV_S "+)?"
    "\\*" DV_S "+from" DV_S "+"
    "(?<t>" DV_PART "(?:" DV_S "*\\." DV_S "*" DV_PART "){0,2})"
    "(?:" DV_S "++(?:as" DV_S "++)?(?!(?:where|order|limit|fetch|offset|rows)" DV_END_OF_WORD ")" DV_W
    "+)?" DV_S "*+"
    "(?:(?:where|order" DV_S "+by|limit|fetch|offset|rows)" DV_END_OF_WORD "[^;]*+)?"
    ";?" DV_S "*+$";

constexpr char kPartPattern[] = DV_PART;

#undef DV_W
#undef DV_S
#undef DV_END_OF_WORD
#undef DV_PART

struct CodeDeleter {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Null when the pattern does not compile; the matcher then accepts nothing.
Code Compile(const char* pattern, std::uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error,
                            &offset, nullptr));
    if (code) {
        // Without JIT support the interpreter runs the same pattern.
        (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    }
    return code;
}

// Compiled once; the compiled code is only read afterwards, so every thread
// shares it and brings its own match data.
struct Patterns {
    Code statement = Compile(kStatementPattern, PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_DOTALL);
    Code part = Compile(kPartPattern, PCRE2_UTF | PCRE2_UCP);
    std::uint32_t table_group = 0;

    Patterns() {
        if (statement) {
            const int number =
                pcre2_substring_number_from_name(statement.get(), reinterpret_cast<PCRE2_SPTR>("t"));
            table_group = number > 0 ? static_cast<std::uint32_t>(number) : 0;
        }
    }
};

const Patterns& GetPatterns() {
    static const Patterns patterns;
    return patterns;
}

// Enclosed in one of the three quote pairs.
bool IsQuoted(std::string_view part) {
    if (part.size() < 2) {
        return false;
    }
    const char first = part.front();
    const char last = part.back();
    return (first == '"' && last == '"') || (first == '[' && last == ']') || (first == '`' && last == '`');
}

// The name parts of the captured table, in order. The statement already
// matched, so the text is valid UTF-8 and holds one to three parts.
bool SplitParts(const Patterns& patterns, std::string_view subject, std::size_t begin, std::size_t end,
                std::vector<std::string_view>& parts) {
    MatchData match(pcre2_match_data_create_from_pattern(patterns.part.get(), nullptr));
    if (!match) {
        return false;
    }
    std::size_t at = begin;
    while (at < end) {
        const int rc = pcre2_match(patterns.part.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), end, at,
                                   PCRE2_NO_UTF_CHECK, match.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) {
            break;
        }
        if (rc < 0) {
            return false;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
        if (ovector[1] <= at) {
            return false; // the part pattern never matches empty; guard the loop anyway
        }
        parts.push_back(subject.substr(ovector[0], ovector[1] - ovector[0]));
        at = ovector[1];
    }
    return !parts.empty() && parts.size() <= 3;
}

} // namespace

std::string EditTargetParser::Unquote(std::string_view part) {
    return IsQuoted(part) ? std::string(part.substr(1, part.size() - 2)) : std::string(part);
}

bool EditTargetParser::TryParse(std::string_view sql, EditTarget& target) {
    if (util::IsBlank(sql)) {
        return false;
    }
    const Patterns& patterns = GetPatterns();
    if (!patterns.statement || !patterns.part || patterns.table_group == 0) {
        return false;
    }
    MatchData match(pcre2_match_data_create_from_pattern(patterns.statement.get(), nullptr));
    if (!match) {
        return false;
    }
    // Every negative answer counts as "not editable": no match, invalid
    // UTF-8, a match or memory limit.
    const int rc = pcre2_match(patterns.statement.get(), reinterpret_cast<PCRE2_SPTR>(sql.data()), sql.size(),
                               0, 0, match.get(), nullptr);
    if (rc < 0 || static_cast<std::uint32_t>(rc) <= patterns.table_group) {
        return false;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
    const PCRE2_SIZE begin = ovector[2 * patterns.table_group];
    const PCRE2_SIZE end = ovector[2 * patterns.table_group + 1];
    if (begin == PCRE2_UNSET || end < begin) {
        return false;
    }
    std::vector<std::string_view> parts;
    if (!SplitParts(patterns, sql, begin, end, parts)) {
        return false;
    }

    EditTarget result;
    result.Table.Type = data::DbObjectType::Table;
    result.Table.Name = Unquote(parts.back());
    result.NameQuoted = IsQuoted(parts.back());
    if (parts.size() >= 2) {
        const std::string_view schema = parts[parts.size() - 2];
        result.Table.Schema = Unquote(schema);
        result.SchemaQuoted = IsQuoted(schema);
    }
    if (parts.size() == 3) {
        result.Catalog = Unquote(parts.front());
        result.CatalogQuoted = IsQuoted(parts.front());
    }
    target = std::move(result);
    return true;
}

bool EditTargetParser::TryParse(std::string_view sql, data::DbObjectInfo& table) {
    EditTarget target;
    if (!TryParse(sql, target)) {
        return false;
    }
    table = std::move(target.Table);
    return true;
}

} // namespace dorvane::core::editing
