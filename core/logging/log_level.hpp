#pragma once

#include <cstdint>
#include <string_view>

namespace dorvane::core::logging {

// Severity of a log event. The numbers are fixed; None switches logging off
// and is never written.
enum class LogLevel : std::int32_t {
    Trace = 0,
    Debug = 1,
    Information = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    None = 6,
};

// The member name as written into a log line ("Information", "Warning").
std::string_view ToText(LogLevel level) noexcept;

} // namespace dorvane::core::logging
