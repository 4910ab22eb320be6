#pragma once

#include "core/logging/logger.hpp"

#include <filesystem>
#include <memory>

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
    static void Initialize(const std::filesystem::path& root, LogLevel minimum);
};

} // namespace dorvane::core::logging
