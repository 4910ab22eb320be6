#include "providers/file_tables/text_decoding.hpp"

#include "core/util/file_io.hpp"

#include <cstdint>
#include <cstring>

namespace dorvane::providers {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"sv;

// The bytes allowed after a lead byte (Unicode table 3-7): the first
// continuation byte has a narrower range after E0, ED, F0 and F4, which is what
// rules out overlong forms, surrogates and values past U+10FFFF.
struct LeadRule {
    std::uint8_t length; // 0: not a lead byte
    std::uint8_t low;
    std::uint8_t high;
};

constexpr LeadRule RuleFor(std::uint8_t b) noexcept {
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (b == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (b == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (b >= 0xE1 && b <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (b == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (b >= 0xF1 && b <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (b == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

// How many bytes at pos form one well-formed sequence (> 0), or minus the
// length of the maximal ill-formed subpart there (< 0).
int SequenceAt(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        return 1;
    }
    const LeadRule rule = RuleFor(b0);
    if (rule.length == 0) {
        return -1;
    }
    for (std::size_t i = 1; i < rule.length; ++i) {
        if (pos + i >= text.size()) {
            return -static_cast<int>(i);
        }
        const std::uint8_t b = byte(pos + i);
        const std::uint8_t low = i == 1 ? rule.low : 0x80;
        const std::uint8_t high = i == 1 ? rule.high : 0xBF;
        if (b < low || b > high) {
            return -static_cast<int>(i);
        }
    }
    return rule.length;
}

bool StartsWith(std::string_view bytes, std::string_view mark) noexcept {
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
}

std::string RepairUtf8(std::string_view text, std::size_t valid_prefix) {
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text.substr(0, valid_prefix));
    std::size_t pos = valid_prefix;
    while (pos < text.size()) {
        const int n = SequenceAt(text, pos);
        if (n > 0) {
            out.append(text.substr(pos, static_cast<std::size_t>(n)));
            pos += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            pos += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

} // namespace

std::size_t ValidUtf8Prefix(std::string_view text) noexcept {
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        // ASCII runs eight bytes at a time.
        if (pos + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        const int n = SequenceAt(text, pos);
        if (n < 0) {
            return pos;
        }
        pos += static_cast<std::size_t>(n);
    }
    return size;
}

std::string DecodeToUtf8(std::string bytes) {
    const std::string_view view(bytes);
    // A UTF-32 LE mark begins with the UTF-16 LE one, so the UTF-16/32 marks are
    // left to the core's decoder, which checks them in the right order.
    if (StartsWith(view, "\xFF\xFE"sv) || StartsWith(view, "\xFE\xFF"sv) ||
        StartsWith(view, "\x00\x00\xFE\xFF"sv)) {
        return core::util::DecodeText(view);
    }
    if (StartsWith(view, "\xEF\xBB\xBF"sv)) {
        bytes.erase(0, 3);
    }
    const std::size_t valid = ValidUtf8Prefix(bytes);
    if (valid == bytes.size()) {
        return bytes;
    }
    return RepairUtf8(bytes, valid);
}

} // namespace dorvane::providers
