#include "core/query/sql_text_scan.hpp"

#include "core/util/text.hpp"

#include <cstring>

namespace dorvane::core::query::detail {

namespace {

std::size_t Find(std::string_view text, char c, std::size_t from) noexcept {
    if (from >= text.size()) {
        return std::string_view::npos;
    }
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit == nullptr ? std::string_view::npos : static_cast<const char*>(hit) - text.data();
}

bool IsAsciiWhiteSpace(unsigned char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::size_t LineCommentEnd(std::string_view text, std::size_t pos, bool include_line_feed) noexcept {
    const std::size_t lf = Find(text, '\n', pos + 2);
    if (lf == std::string_view::npos) {
        return text.size();
    }
    return include_line_feed ? lf + 1 : lf;
}

std::size_t BlockCommentEnd(std::string_view text, std::size_t pos) noexcept {
    // Searching from after "/*" keeps "/*/" open.
    const std::size_t close = text.find("*/", pos + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
}

std::size_t QuotedRunEnd(std::string_view text, std::size_t pos, bool doubling,
                         bool backslash_escapes) noexcept {
    const char opener = text[pos];
    const char closer = opener == '[' ? ']' : opener;
    doubling = doubling && opener != '[';
    const bool escapes = backslash_escapes && (opener == '\'' || opener == '"');
    constexpr std::size_t kNone = std::string_view::npos;
    // Both positions are kept between steps and searched again only once the
    // scan has passed them, so a run of many backslashes stays linear.
    std::size_t hit = Find(text, closer, pos + 1);
    std::size_t backslash = escapes ? Find(text, '\\', pos + 1) : kNone;
    while (hit != kNone || backslash != kNone) {
        if (backslash < hit) {
            // The escaped byte may be a UTF-8 lead byte; its continuation
            // bytes are never delimiters, so stepping one byte is enough.
            const std::size_t i = backslash + 2;
            if (hit < i) {
                hit = Find(text, closer, i);
            }
            backslash = Find(text, '\\', i);
            continue;
        }
        if (doubling && hit + 1 < text.size() && text[hit + 1] == closer) {
            const std::size_t i = hit + 2;
            hit = Find(text, closer, i);
            if (backslash < i) {
                backslash = Find(text, '\\', i);
            }
            continue;
        }
        return hit + 1;
    }
    return text.size();
}

std::string_view TrimWhiteSpace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto b = static_cast<unsigned char>(text[begin]);
        if (b < 0x80) {
            if (!IsAsciiWhiteSpace(b)) {
                break;
            }
            ++begin;
            continue;
        }
        std::size_t next = begin;
        if (!util::IsWhiteSpace(util::DecodeUtf8(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto b = static_cast<unsigned char>(text[end - 1]);
        if (b < 0x80) {
            if (!IsAsciiWhiteSpace(b)) {
                break;
            }
            --end;
            continue;
        }
        // Step back to the byte that starts the last sequence. A byte that is
        // not a continuation byte is always where forward decoding starts a
        // code point, so decoding from it agrees with a scan from the front.
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        std::size_t next = lead;
        const char32_t cp = util::DecodeUtf8(text, next);
        if (next != end || !util::IsWhiteSpace(cp)) {
            break;
        }
        end = lead;
    }
    return text.substr(begin, end - begin);
}

} // namespace dorvane::core::query::detail
