#pragma once
// The conventions of a user's locale that matter when reading typed text
// back: the decimal separator, the order and separator of numeric dates, the
// AM/PM words and the month names. The invariant culture is the program's
// own fixed form ("1.5", "12/31/2024", English month names); the user's
// comes from the process environment (LC_ALL, LC_NUMERIC, LC_TIME, LANG),
// the same variables the desktop toolkit takes its locale from.

#include <array>
#include <string>
#include <string_view>

namespace dorvane::core::util {

enum class DateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

struct Culture {
    std::string Name; // "" for the invariant culture
    std::string DecimalSeparator = ".";
    DateOrder Order = DateOrder::MonthDayYear;
    std::string DateSeparator = "/";
    std::string TimeSeparator = ":";
    std::string AmDesignator = "AM";
    std::string PmDesignator = "PM";
    std::array<std::string, 12> MonthNames{"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
    std::array<std::string, 12> AbbreviatedMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

    static const Culture& Invariant();
    // A locale installed on this machine ("de_DE.UTF-8"); ArgumentError when
    // it is not.
    static Culture FromLocale(const std::string& name);
    // The locale the environment selects; the invariant culture when it
    // selects none or one that is not installed.
    static Culture FromEnvironment();

    friend bool operator==(const Culture&, const Culture&) = default;
};

} // namespace dorvane::core::util
