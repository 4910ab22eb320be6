#include "core/util/culture.hpp"

#include "core/util/errors.hpp"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace dorvane::core::util {

namespace {

// The day, month and year fields of a strftime date pattern ("%d.%m.%Y",
// "%m/%d/%y", "%Y-%m-%d", "%F", "%D"): their order and the text between
// the first two.
void ReadDatePattern(std::string_view pattern, Culture& culture) {
    if (pattern == "%D") {
        pattern = "%m/%d/%y";
    } else if (pattern == "%F") {
        pattern = "%Y-%m-%d";
    }
    std::string order;
    std::string separator;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            const char f = pattern[++i];
            if (f == 'd' || f == 'e') {
                order += 'd';
            } else if (f == 'm' || f == 'b' || f == 'B') {
                order += 'm';
            } else if (f == 'Y' || f == 'y') {
                order += 'y';
            }
            continue;
        }
        if (order.size() == 1) {
            separator += pattern[i];
        }
    }
    if (order.rfind("dm", 0) == 0) {
        culture.Order = DateOrder::DayMonthYear;
    } else if (order.rfind("ym", 0) == 0) {
        culture.Order = DateOrder::YearMonthDay;
    } else {
        culture.Order = DateOrder::MonthDayYear;
    }
    // Blanks around the separator ("2024. 01. 02.") are skipped by the reader.
    while (!separator.empty() && separator.back() == ' ') {
        separator.pop_back();
    }
    if (!separator.empty()) {
        culture.DateSeparator = separator;
    }
}

class Locale {
public:
    explicit Locale(const std::string& name)
        : handle_(::newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {}
    ~Locale() {
        if (handle_ != static_cast<locale_t>(nullptr)) {
            ::freelocale(handle_);
        }
    }
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;

    bool IsOpen() const noexcept { return handle_ != static_cast<locale_t>(nullptr); }
    std::string Info(nl_item item) const {
        const char* text = ::nl_langinfo_l(item, handle_);
        return text == nullptr ? std::string() : std::string(text);
    }

private:
    locale_t handle_;
};

Culture Read(const Locale& locale, std::string name) {
    Culture c;
    c.Name = std::move(name);
    if (auto radix = locale.Info(RADIXCHAR); !radix.empty()) {
        c.DecimalSeparator = radix;
    }
    ReadDatePattern(locale.Info(D_FMT), c);
    c.AmDesignator = locale.Info(AM_STR);
    c.PmDesignator = locale.Info(PM_STR);
    constexpr nl_item kMonths[] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6,
                                   MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    constexpr nl_item kShortMonths[] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                        ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    for (std::size_t i = 0; i < 12; ++i) {
        c.MonthNames[i] = locale.Info(kMonths[i]);
        c.AbbreviatedMonthNames[i] = locale.Info(kShortMonths[i]);
    }
    return c;
}

} // namespace

const Culture& Culture::Invariant() {
    static const Culture invariant;
    return invariant;
}

Culture Culture::FromLocale(const std::string& name) {
    const Locale locale(name);
    if (!locale.IsOpen()) {
        throw ArgumentError("The locale '" + name + "' is not installed on this machine.", "name");
    }
    return Read(locale, name);
}

Culture Culture::FromEnvironment() {
    const Locale locale("");
    if (!locale.IsOpen()) {
        return Invariant();
    }
    // The C locale is what a process gets without any locale settings; its
    // conventions are the invariant ones.
    Culture c = Read(locale, "");
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"}) {
        name = ::getenv(variable);
        if (name != nullptr && *name != '\0') {
            break;
        }
    }
    const std::string selected = name == nullptr ? "" : name;
    if (selected.empty() || selected == "C" || selected == "POSIX" || selected.rfind("C.", 0) == 0) {
        return Invariant();
    }
    c.Name = selected;
    return c;
}

} // namespace dorvane::core::util
