// Differential check of the edit-target matcher: its possessive pattern must
// accept exactly what the plain backtracking form of the same grammar
// accepts, and find the same table. The plain form runs without JIT under a
// step limit; inputs on which it gives up are skipped.
#include "core/editing/edit_target_parser.hpp"

// PCRE2 needs the code unit width set before its header is included; 8 picks the byte API, which
// matches the raw fuzz input taken as UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A failed property traps at once, so the fuzzer reports it as a crash with this input.
void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// W is one word character, S one white space, B a lookahead that no word character follows (a
// keyword's end), and PART one name part: double-quoted, bracketed, backquoted, or a bare run of
// word characters, $ and #.
#define W "[\\p{L}\\p{Mn}\\p{Nd}\\p{Pc}]"
#define S "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"
#define B "(?!" W ")"
#define PART "(?:\"[^\"]+\"|\\[[^\\]]+\\]|`[^`]+`|[\\p{L}\\p{Mn}\\p{Nd}\\p{Pc}$#]+)"

// A whole statement "select [top n] * from name [alias] [clause] [;]", where the name is one to
// three dot-separated parts captured as group t; keyword case is left to the compile options.
constexpr char kPlain[] =
    "^" S "*select" S "+(?:top" S "*\\(?" S "*\\p{Nd}+" S "*\\)?" S "+)?\\*" S "+from" S "+(?<t>" PART "(?:" S
    "*\\." S "*" PART "){0,2})(?:" S "+(?:as" S "+)?(?!where" B "|order" B "|limit" B "|fetch" B "|offset" B
    "|rows" B ")" W "+)?" S "*(?:(?:where|order" S "+by|limit|fetch|offset|rows)" B "(?:(?!;).)*)?;?" S "*$";
constexpr char kPart[] = PART;

#undef W
#undef S
#undef B
#undef PART

// Any pattern error stops the first run through Check, so a broken pattern can never pass as one
// that matches nothing.
pcre2_code* Compile(const char* pattern, std::uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options,
                                     &error, &offset, nullptr);
    Check(code != nullptr);
    return code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dorvane::core::editing::EditTarget;
    using dorvane::core::editing::EditTargetParser;

    // Built once per process. CASELESS lets keywords match in any case, and DOTALL lets the clause
    // tail cross newlines. The part pattern needs neither, since it only splits text the plain
    // form has already matched.
    static pcre2_code* const plain = Compile(kPlain, PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_DOTALL);
    static pcre2_code* const part = Compile(kPart, PCRE2_UTF | PCRE2_UCP);
    static pcre2_match_context* const limits = [] {
        pcre2_match_context* context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context, 2'000'000);
        return context;
    }();
    if (size > 4096) {
        return 0;
    }
    const std::string_view sql(reinterpret_cast<const char*>(data), size);

    EditTarget target;
    const bool accepted = EditTargetParser::TryParse(sql, target);

    pcre2_match_data* match = pcre2_match_data_create_from_pattern(plain, nullptr);
    // pcre2_match without JIT runs the backtracking interpreter, so the match limit in limits
    // bounds its work.
    const int rc = pcre2_match(plain, data, size, 0, 0, match, limits);
    // Any of these codes means the plain form gave up, so there is no answer to compare against.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        pcre2_match_data_free(match);
        return 0;
    }
    // Blank text never reaches the matcher, and the plain form refuses it too.
    Check(accepted == (rc > 0));
    if (accepted) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
        std::vector<std::string> parts;
        pcre2_match_data* piece = pcre2_match_data_create_from_pattern(part, nullptr);
        // ovector[2] and ovector[3] bound group t. Each search starts where the previous part
        // ended and may not run past ovector[3]. Dots and white space match no part, so the
        // unanchored search steps over them.
        PCRE2_SIZE at = ovector[2];
        while (pcre2_match(part, data, ovector[3], at, 0, piece, nullptr) > 0) {
            const PCRE2_SIZE* p = pcre2_get_ovector_pointer(piece);
            parts.push_back(EditTargetParser::Unquote(sql.substr(p[0], p[1] - p[0])));
            at = p[1];
        }
        pcre2_match_data_free(piece);
        // Like the parser, the plain form allows one to three parts: the last is the table, the
        // one before it the schema, and the first of three the catalog.
        Check(!parts.empty() && parts.size() <= 3);
        Check(target.Table.Name == parts.back());
        Check(target.Table.Schema ==
              (parts.size() >= 2 ? std::optional(parts[parts.size() - 2]) : std::nullopt));
        Check(target.Catalog == (parts.size() == 3 ? std::optional(parts.front()) : std::nullopt));
    }
    pcre2_match_data_free(match);
    return 0;
}
