/*
 * Scans and writes the date and time text the servers use: TextScanner steps through a string,
 * ScanDate and ScanClock commit a copy of it only after a full match, and the formatters build
 * text from ticks with a fraction cut to a given number of digits.
 */
#include "core/data/server_value_text.hpp"

namespace dorvane::core::data {

namespace {

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

void Append2(std::string& out, std::int64_t v) {
    // Writes the last two decimal digits of v: 2024 / 100 gives "20", 2024 % 100 gives "24".
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void AppendFraction(std::string& out, std::int64_t fraction_ticks, int digits) {
    if (digits <= 0) {
        return;
    }
    std::string text = std::to_string(fraction_ticks);
    // Left-pads to seven digits, then cuts and strips zeros: 1230000 ticks with 6 digits gives
    // ".123"; 500 ticks with 3 digits gives "000", so nothing is written.
    text.insert(0, 7 - text.size(), '0');
    text.resize(static_cast<std::size_t>(digits > 7 ? 7 : digits));
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty()) {
        out.push_back('.');
        out += text;
    }
}

} // namespace

bool TextScanner::Skip(char c) noexcept {
    // Peek gives '\0' at the end, so the AtEnd test stops Skip('\0') from stepping past it.
    if (Peek() == c && !AtEnd()) {
        ++pos_;
        return true;
    }
    return false;
}

bool TextScanner::Skip(std::string_view word) noexcept {
    if (Rest().substr(0, word.size()) == word) {
        pos_ += word.size();
        return true;
    }
    return false;
}

void TextScanner::SkipBlanks() noexcept {
    while (!AtEnd() && text_[pos_] == ' ') {
        ++pos_;
    }
}

std::optional<std::int64_t> TextScanner::ReadNumber(int max_digits) noexcept {
    std::size_t i = pos_;
    std::int64_t value = 0;
    int n = 0;
    while (i < text_.size() && IsDigit(text_[i]) && n < max_digits) {
        value = value * 10 + (text_[i] - '0');
        ++i;
        ++n;
    }
    // A digit right after the limit fails the read rather than splitting a longer number: with max
    // 4, "2024-" gives 2024 but "20245" fails.
    if (n == 0 || (i < text_.size() && IsDigit(text_[i]))) {
        return std::nullopt;
    }
    pos_ = i;
    return value;
}

std::optional<int> TextScanner::ReadFixed(int count) noexcept {
    // pos_ never passes the end, so the subtraction cannot wrap; what follows the digits is not
    // checked.
    if (text_.size() - pos_ < static_cast<std::size_t>(count) || count <= 0) {
        return std::nullopt;
    }
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const char c = text_[pos_ + static_cast<std::size_t>(k)];
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    return value;
}

std::int64_t TextScanner::ReadFraction() noexcept {
    // A point with no digit after it is left unread and counts as 0.
    if (Peek() != '.' || pos_ + 1 >= text_.size() || !IsDigit(text_[pos_ + 1])) {
        return 0;
    }
    ++pos_;
    std::int64_t ticks = 0;
    int n = 0;
    while (!AtEnd() && IsDigit(text_[pos_])) {
        if (n < 7) {
            ticks = ticks * 10 + (text_[pos_] - '0');
            ++n;
        }
        ++pos_;
    }
    // Scales to seven digits: ".5" gives 5000000; in ".123456789" the last two digits are read but
    // dropped.
    for (; n < 7; ++n) {
        ticks *= 10;
    }
    return ticks;
}

std::optional<util::CivilTime> ScanDate(TextScanner& s) noexcept {
    // Works on a copy so a partial match leaves s where it was.
    TextScanner probe = s;
    const auto year = probe.ReadNumber(9);
    if (!year || !probe.Skip('-')) {
        return std::nullopt;
    }
    const auto month = probe.ReadFixed(2);
    if (!month || !probe.Skip('-')) {
        return std::nullopt;
    }
    const auto day = probe.ReadFixed(2);
    if (!day) {
        return std::nullopt;
    }
    util::CivilTime c;
    c.Year = static_cast<int>(*year);
    c.Month = *month;
    c.Day = *day;
    s = probe;
    return c;
}

bool ScanClock(TextScanner& s, util::CivilTime& c) noexcept {
    TextScanner probe = s;
    const auto h = probe.ReadFixed(2);
    if (!h || !probe.Skip(':')) {
        return false;
    }
    const auto m = probe.ReadFixed(2);
    if (!m || !probe.Skip(':')) {
        return false;
    }
    const auto sec = probe.ReadFixed(2);
    if (!sec) {
        return false;
    }
    c.Hour = *h;
    c.Minute = *m;
    c.Second = *sec;
    // The fraction is optional; without one FractionTicks is set to 0.
    c.FractionTicks = probe.ReadFraction();
    s = probe;
    return true;
}

std::string FormatServerDateTime(std::int64_t ticks, int fraction_digits) {
    const util::CivilTime c = util::DateTime{ticks}.ToCivil();
    std::string out;
    // 27 is the 19 characters of date and time plus a point and seven fraction digits.
    out.reserve(27);
    Append2(out, c.Year / 100);
    Append2(out, c.Year % 100);
    out.push_back('-');
    Append2(out, c.Month);
    out.push_back('-');
    Append2(out, c.Day);
    out.push_back(' ');
    Append2(out, c.Hour);
    out.push_back(':');
    Append2(out, c.Minute);
    out.push_back(':');
    Append2(out, c.Second);
    AppendFraction(out, c.FractionTicks, fraction_digits);
    return out;
}

std::string FormatServerClock(std::int64_t ticks, int fraction_digits) {
    std::string out;
    // Magnitude through unsigned arithmetic, so the smallest value works.
    std::uint64_t magnitude = static_cast<std::uint64_t>(ticks);
    if (ticks < 0) {
        out.push_back('-');
        magnitude = ~magnitude + 1;
    }
    const std::uint64_t hours = magnitude / util::kTicksPerHour;
    std::uint64_t rest = magnitude % util::kTicksPerHour;
    // Hours get at least two digits but no upper limit: 25 hours gives "25:00:00", minus 90
    // minutes gives "-01:30:00".
    if (hours < 10) {
        out.push_back('0');
    }
    out += std::to_string(hours);
    out.push_back(':');
    Append2(out, static_cast<std::int64_t>(rest / util::kTicksPerMinute));
    rest %= util::kTicksPerMinute;
    out.push_back(':');
    Append2(out, static_cast<std::int64_t>(rest / util::kTicksPerSecond));
    AppendFraction(out, static_cast<std::int64_t>(rest % util::kTicksPerSecond), fraction_digits);
    return out;
}

} // namespace dorvane::core::data
