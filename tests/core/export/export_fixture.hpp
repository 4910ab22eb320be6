#pragma once
// A small result with every kind of cell the exporter treats differently,
// and a way to run the outside tools (unzip, Python) that check its files.

#include "core/data/db_value.hpp"
#include "core/export/export_table.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace dorvane::tests::exporting {

namespace data = core::data;
namespace util = core::util;

inline data::DbRow Row(std::vector<data::DbValue> cells) {
    return cells;
}

inline util::DateTime Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                           std::int64_t fraction = 0) {
    return util::DateTime::FromCivil({y, mo, d, h, mi, s, fraction});
}

inline data::Decimal Dec(std::string_view text) {
    return *data::Decimal::Parse(text);
}

// Owns the names and rows that an ExportTable views.
struct SampleResult {
    std::vector<std::string> Columns;
    data::ResultRows Rows;
    core::exporting::ExportTable Table() const { return {Columns, Rows}; }
};

// Five rows over nine columns: text with commas, quotes, CR LF, Chinese,
// emoji and edge blanks; integers at their limits; doubles NaN, infinities
// and -0; decimals with their scale; NULLs; bytes; dates with and without
// time and offset; a GUID; booleans; a time span. The name "text" appears
// twice and one name needs quoting in every format.
inline SampleResult AllKinds() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const util::Guid guid = *util::Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    SampleResult r;
    r.Columns = {"id", "text", "num", "dec", "when", "blob", "misc", "text", "say \"hi\", ok"};
    r.Rows.push_back(Row({std::int64_t{1}, "plain", 1.5, Dec("1.50"), Date(2024, 1, 2),
                          data::Bytes{0x00, 0xFF, 0x10}, guid, "dup 1", true}));
    r.Rows.push_back(Row({std::int32_t{-2147483647 - 1}, "comma, \"quote\"\r\nnext line", nan, Dec("-0.001"),
                          Date(2024, 1, 2, 3, 4, 5, 5'000'000), data::Bytes{}, false, nullptr, nullptr}));
    r.Rows.push_back(
        Row({std::numeric_limits<std::int64_t>::max(), "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", inf,
             Dec("12345678901234567890.123456789"), Date(1999, 12, 31, 23, 59, 59), nullptr,
             util::TimeSpan{util::kTicksPerDay + 2 * util::kTicksPerHour + 3 * util::kTicksPerMinute +
                            4 * util::kTicksPerSecond + 5'000'000},
             "", std::numeric_limits<std::uint64_t>::max()}));
    r.Rows.push_back(Row({std::int16_t{-7}, " lead and trail ", -inf, nullptr,
                          util::DateTimeOffset{Date(2024, 1, 2, 3, 4, 5, 1'234'567).Ticks, 330}, nullptr,
                          0.1f, "it's", std::uint8_t{255}}));
    r.Rows.push_back(Row({std::uint64_t{42}, "tab\there", -0.0, Dec("0"),
                          util::DateTimeOffset{Date(2024, 6, 1).Ticks, -480},
                          data::Bytes{0xDE, 0xAD, 0xBE, 0xEF}, 1e15, "<a & b>", 1e-5}));
    return r;
}

struct CommandResult {
    int ExitCode = -1;
    std::string Output; // standard output and error
};

// Runs a shell command and collects what it prints.
inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        result.Output.append(buf, n);
    }
    const int status = ::pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string Quote(const std::string& path) {
    std::string out = "'";
    for (const char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

} // namespace dorvane::tests::exporting
