#pragma once
// Date and time text as the PostgreSQL and MariaDB servers write and read it
// ("2024-01-02 03:04:05.123456"), shared by both clients.

#include "core/util/date_time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::data {

// Reads a text from left to right; every Read* leaves the position alone
// when it fails.
class TextScanner {
public:
    explicit TextScanner(std::string_view text) noexcept : text_(text) {}

    bool AtEnd() const noexcept { return pos_ >= text_.size(); }
    std::string_view Rest() const noexcept { return text_.substr(pos_); }
    char Peek() const noexcept { return AtEnd() ? '\0' : text_[pos_]; }
    bool Skip(char c) noexcept;
    bool Skip(std::string_view word) noexcept;
    void SkipBlanks() noexcept;
    // At least one digit; at most max_digits (more are not taken).
    std::optional<std::int64_t> ReadNumber(int max_digits = 18) noexcept;
    // Exactly `count` digits.
    std::optional<int> ReadFixed(int count) noexcept;
    // "." and digits: ticks of a second (digits past the seventh dropped);
    // 0 when no "." follows.
    std::int64_t ReadFraction() noexcept;

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// "yyyy-MM-dd", with a 4-or-more-digit year; nullopt when the text does not
// start like that.
std::optional<util::CivilTime> ScanDate(TextScanner& s) noexcept;
// "HH:mm:ss[.fffffff]" into the time fields of c; hours up to 23.
bool ScanClock(TextScanner& s, util::CivilTime& c) noexcept;

// "yyyy-MM-dd HH:mm:ss" with `fraction_digits` digits of fraction (trailing
// zeros dropped, the point too when nothing is left).
std::string FormatServerDateTime(std::int64_t ticks, int fraction_digits);
// "[-]HH:mm:ss[.ffffff]" with hours that go past 24; fraction_digits as above.
std::string FormatServerClock(std::int64_t ticks, int fraction_digits);

} // namespace dorvane::core::data
