#include "core/util/text.hpp"

#include <unicode/uchar.h>

namespace dorvane::core::util {

char32_t DecodeUtf8(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // Length and the allowed range of the second byte; the narrowed ranges
    // exclude overlong forms, surrogates and values above U+10FFFF.
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        ++pos;
        return kReplacementChar;
    }
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const bool in_range = pos + i < text.size() && byte(pos + i) >= lo && byte(pos + i) <= hi;
        if (!in_range) {
            // One replacement character for the longest valid prefix, as the
            // Unicode "maximal subpart" rule (and .NET) has it.
            pos += i;
            return kReplacementChar;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    pos += len;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacementChar;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view text) noexcept { return ValidUtf8Prefix(text) == text.size(); }

std::size_t ValidUtf8Prefix(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (DecodeUtf8(text, pos) == kReplacementChar && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return start; // only a genuine U+FFFD (EF BF BD) is valid
        }
    }
    return pos;
}

std::string SanitizeUtf8(std::string_view text) {
    if (IsValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        AppendUtf8(out, DecodeUtf8(text, pos));
    }
    return out;
}

std::size_t CodePointCount(std::string_view text) noexcept {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size()) {
        DecodeUtf8(text, pos);
        ++count;
    }
    return count;
}

bool IsWhiteSpace(char32_t cp) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool IsBlank(std::optional<std::string_view> maybe) noexcept {
    if (!maybe) {
        return true;
    }
    const std::string_view text = *maybe;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!IsWhiteSpace(DecodeUtf8(text, pos))) {
            return false;
        }
    }
    return true;
}


namespace {

std::size_t FirstNonSpace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!IsWhiteSpace(DecodeUtf8(text, next))) {
            return pos;
        }
        pos = next;
    }
    return text.size();
}

std::size_t EndOfLastNonSpace(std::string_view text) {
    std::size_t pos = 0;
    std::size_t end = 0;
    while (pos < text.size()) {
        const char32_t cp = DecodeUtf8(text, pos);
        if (!IsWhiteSpace(cp)) {
            end = pos;
        }
    }
    return end;
}

template <typename Map> std::string MapCase(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = DecodeUtf8(text, pos);
        if (cp == kReplacementChar && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            out.append(text.substr(start, pos - start)); // keep invalid bytes as they are
        } else {
            AppendUtf8(out, static_cast<char32_t>(map(static_cast<UChar32>(cp))));
        }
    }
    return out;
}

} // namespace

std::string Trim(std::string_view text) {
    const std::size_t begin = FirstNonSpace(text);
    const std::string_view rest = text.substr(begin);
    return std::string(rest.substr(0, EndOfLastNonSpace(rest)));
}

std::string TrimStart(std::string_view text) { return std::string(text.substr(FirstNonSpace(text))); }

std::string TrimEnd(std::string_view text) { return std::string(text.substr(0, EndOfLastNonSpace(text))); }

std::string ToUpperInvariant(std::string_view text) { return MapCase(text, u_toupper); }

std::string ToLowerInvariant(std::string_view text) { return MapCase(text, u_tolower); }

int CompareOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const UChar32 x = u_toupper(static_cast<UChar32>(DecodeUtf8(a, i)));
        const UChar32 y = u_toupper(static_cast<UChar32>(DecodeUtf8(b, j)));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept {
    return CompareOrdinalIgnoreCase(a, b) == 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) noexcept { return text.starts_with(prefix); }

bool EndsWith(std::string_view text, std::string_view suffix) noexcept { return text.ends_with(suffix); }

bool StartsWithOrdinalIgnoreCase(std::string_view text, std::string_view prefix) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    while (j < prefix.size()) {
        if (i >= text.size()) {
            return false;
        }
        if (u_toupper(static_cast<UChar32>(DecodeUtf8(text, i))) !=
            u_toupper(static_cast<UChar32>(DecodeUtf8(prefix, j)))) {
            return false;
        }
    }
    return true;
}

} // namespace dorvane::core::util
