#include "core/query/sql_keywords.hpp"

#include "core/util/text.hpp"

#include <algorithm>

#include <unicode/uchar.h>

namespace dorvane::core::query {

static_assert(std::is_sorted(SqlKeywords::All.begin(), SqlKeywords::All.end()),
              "the keyword list is searched by halving");

std::string_view SqlKeywords::KeywordSet::Find(std::string_view word) const noexcept {
    // Every keyword is ASCII, so a word matches only when each of its code
    // points upper-cases to ASCII ("ſ" and "ı" do, to S and I).
    char upper[MaxLength];
    std::size_t length = 0;
    std::size_t pos = 0;
    while (pos < word.size()) {
        if (length == MaxLength) {
            return {};
        }
        const auto cp = static_cast<UChar32>(util::DecodeUtf8(word, pos));
        const UChar32 mapped = cp < 0x80 ? (cp >= 'a' && cp <= 'z' ? cp - 32 : cp) : u_toupper(cp);
        if (mapped >= 0x80) {
            return {};
        }
        upper[length++] = static_cast<char>(mapped);
    }
    const std::string_view key(upper, length);
    const auto* it = std::lower_bound(All.begin(), All.end(), key);
    return it != All.end() && *it == key ? *it : std::string_view{};
}

} // namespace dorvane::core::query
