#pragma once

#include "core/logging/logger.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dorvane::core::logging {

// The process-wide logger factory. Until Initialize runs it has no provider,
// so loggers taken from it discard everything (and stay that way: Initialize
// replaces the factory, it does not change the old one).
class AppLog {
public:
    static std::shared_ptr<ILoggerFactory> Factory();

    // Replaces the factory by one with that minimum level whose only provider
    // is the daily file log in root/"logs" (created here). The composition
    // root calls it once, with the data folder and Information.
    // A log that cannot be written never stops the program.
    static void Initialize(const std::filesystem::path& root, LogLevel minimum);

    // Why the file log cannot be written (access denied, no folder), when
    // it cannot; the desktop shows it once.
    static std::optional<std::string> Problem();
};

} // namespace dorvane::core::logging
