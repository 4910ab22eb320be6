#include "core/logging/log_level.hpp"

namespace dorvane::core::logging {

std::string_view ToText(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::Trace:
        return "Trace";
    case LogLevel::Debug:
        return "Debug";
    case LogLevel::Information:
        return "Information";
    case LogLevel::Warning:
        return "Warning";
    case LogLevel::Error:
        return "Error";
    case LogLevel::Critical:
        return "Critical";
    case LogLevel::None:
        return "None";
    }
    return "None";
}

} // namespace dorvane::core::logging
