#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::util {

// Culture comparison ignoring case (an ICU collator at secondary strength):
// what sorted lists shown to the user (group names) use.
class CultureCollator {
public:
    // locale is an ICU locale id ("en_US", "de_DE"); nullopt takes the
    // process default. The POSIX locale (LANG=C, ICU's en_US_POSIX) orders
    // every upper-case letter before the lower-case ones, which no user
    // expects, so it collates as the root locale instead.
    explicit CultureCollator(const std::optional<std::string>& locale = std::nullopt);
    ~CultureCollator();
    CultureCollator(const CultureCollator&) = delete;
    CultureCollator& operator=(const CultureCollator&) = delete;

    // <0, 0, >0.
    int Compare(std::string_view a, std::string_view b) const;
    bool Less(std::string_view a, std::string_view b) const { return Compare(a, b) < 0; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace dorvane::core::util
